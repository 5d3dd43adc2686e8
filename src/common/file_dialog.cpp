#include "common/file_dialog.h"

#include <QFileDialog>

namespace {
// Only the most recently built recorder is active; destroying an earlier one does not clear a
// later one.
FileDialogRecorder* activeRecorder = nullptr;
} // namespace

namespace FileDialogs {

QString OpenFileName(QWidget* parent, const QString& caption, const QString& directory, const QString& filter)
{
    if (activeRecorder)
        return activeRecorder->record({FileDialogRecorder::Kind::Open, caption, directory, filter});
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

QString SaveFileName(QWidget* parent, const QString& caption, const QString& proposedPath, const QString& filter,
                     Overwrite overwrite)
{
    if (activeRecorder)
        return activeRecorder->record({FileDialogRecorder::Kind::Save, caption, proposedPath, filter});
    const QFileDialog::Options options =
        overwrite == Overwrite::DontConfirm ? QFileDialog::DontConfirmOverwrite : QFileDialog::Options();
    return QFileDialog::getSaveFileName(parent, caption, proposedPath, filter, nullptr, options);
}

} // namespace FileDialogs

FileDialogRecorder::FileDialogRecorder()
{
    activeRecorder = this;
}

FileDialogRecorder::~FileDialogRecorder()
{
    if (activeRecorder == this)
        activeRecorder = nullptr;
}

QString FileDialogRecorder::record(Entry entry)
{
    m_entries.append(std::move(entry));
    // Answers are used first in, first out; once the queue is empty every dialog reads as
    // cancelled.
    return m_answers.isEmpty() ? QString() : m_answers.takeFirst();
}
