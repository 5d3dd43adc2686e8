#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Every file-open and file-save dialog of the program goes through these helpers, so tests
// can swap in a FileDialogRecorder that answers with a chosen path instead of a modal dialog.
namespace FileDialogs {

// An empty result means the user cancelled. `filter` uses the toolkit's notation,
// e.g. "文本文件 (*.txt);;所有文件 (*)".
QString OpenFileName(QWidget* parent, const QString& caption, const QString& directory, const QString& filter);
enum class Overwrite { Confirm, DontConfirm };
// `proposedPath` is the folder and file name offered at first.
QString SaveFileName(QWidget* parent, const QString& caption, const QString& proposedPath, const QString& filter,
                     Overwrite overwrite = Overwrite::Confirm);

} // namespace FileDialogs

// While alive, dialogs are recorded instead of shown and answered with the queued paths in
// order, then with the empty text (cancelled).
class FileDialogRecorder
{
public:
    enum class Kind { Open, Save };
    struct Entry
    {
        Kind kind;
        QString caption;
        QString proposedPath; // the directory or proposed file path given
        QString filter;
    };

    FileDialogRecorder();
    ~FileDialogRecorder();
    FileDialogRecorder(const FileDialogRecorder&) = delete;
    FileDialogRecorder& operator=(const FileDialogRecorder&) = delete;

    void queueAnswer(const QString& path) { m_answers.append(path); }
    const QList<Entry>& entries() const { return m_entries; }

    // Used by the helpers.
    QString record(Entry entry);

private:
    QList<Entry> m_entries;
    QStringList m_answers;
};
