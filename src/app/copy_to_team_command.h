#pragma once

#include <QStringList>

#include <memory>

class Database;

// `quillo --copy-to-team [--data-folder DIR]`: copies the data folder's local file, every
// account's rows, into the team database install.ini names, printing progress lines and a
// summary. Running it again adds nothing twice. Exit codes: kCopyExit*.
inline constexpr int kCopyExitDone = 0;
inline constexpr int kCopyExitFailed = 1;   // nothing was written to the team database
inline constexpr int kCopyExitBadSetup = 3; // options, the local file or the [store] setting unusable

// Whether the command line asks for the copy.
bool IsCopyToTeamCommand(int argc, char** argv);
// Runs it; `arguments` as QCoreApplication::arguments() gives them. Needs a QCoreApplication.
int RunCopyToTeamCommand(const QStringList& arguments);

// The local file of `folder` prepared for a copy as start-up prepares it (brought up to the
// current layout), or null with the reason for the user in `failure`.
std::unique_ptr<Database> OpenLocalFileForCopy(const QString& folder, const QString& password, QString* failure);
