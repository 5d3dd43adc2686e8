#pragma once

#include <QString>

// The program's log: one message handler sends every qInfo, qWarning, qCritical and
// qFatal of the program (and of the toolkit) to quillo.log, one line each with time,
// level and category, and on to the previous handler (standard error). Debug messages
// only go on. The file is rotated before it passes maxBytes: quillo.log becomes
// quillo.log.1, that one quillo.log.2, and so on up to keptFiles files in all.
//
// Nothing secret goes into a message: account ids yes, passwords and message texts no.
namespace LogFile {

constexpr qint64 kMaxBytes = 5 * 1024 * 1024;
constexpr int kKeptFiles = 3;

// Starts logging into folder/quillo.log. False (and no handler) when the file cannot be
// written: the program then runs without a log.
bool start(const QString& folder, qint64 maxBytes = kMaxBytes, int keptFiles = kKeptFiles);

// Closes the file and puts the previous handler back.
void stop();

// The file being written, or empty when there is none.
QString path();

// The same for a signal handler, which may only open and write: the file's name, encoded
// for the file system, or nullptr when there is none. Set by start(), cleared by stop().
const char* signalSafePath() noexcept;

} // namespace LogFile
