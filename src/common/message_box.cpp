/*
 * Sends every box of the program through show() or AskChoice(). Each either builds a modal
 * QMessageBox with Chinese button texts or, while a MessageBoxRecorder exists, hands the box's
 * details to that recorder and returns its scripted answer. The recorder is found through one
 * file-level pointer that its constructor sets and its destructor clears, so recording needs no
 * change to the calling code. The Show helpers discard the answer, while AskQuestion and AskChoice
 * return it.
 */
#include "common/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {
MessageBoxRecorder* activeRecorder = nullptr;

MessageBoxes::Answer show(QWidget* parent, MessageBoxes::Kind kind, const QString& caption, const QString& text,
                          MessageBoxes::Buttons buttons)
{
    using namespace MessageBoxes;
    // With a recorder active no widget is created, so a test neither needs a display nor blocks on
    // a modal box.
    if (activeRecorder)
        return activeRecorder->record({kind, caption, text, buttons, {}});

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (kind) {
    case Kind::Plain:
        break;
    case Kind::Information:
        icon = QMessageBox::Information;
        break;
    case Kind::Warning:
        icon = QMessageBox::Warning;
        break;
    case Kind::Question:
        icon = QMessageBox::Question;
        break;
    case Kind::Error:
        icon = QMessageBox::Critical;
        break;
    }
    // Buttons::Choices is not matched here and gets a single OK; AskChoice builds its own buttons
    // instead.
    QMessageBox::StandardButtons standard = QMessageBox::Ok;
    if (buttons == Buttons::YesNo)
        standard = QMessageBox::Yes | QMessageBox::No;
    else if (buttons == Buttons::OkCancel)
        standard = QMessageBox::Ok | QMessageBox::Cancel;

    QMessageBox box(icon, caption, text, standard, parent);
    // The caption doubles as the accessible name, so assistive tools can tell boxes apart.
    box.setAccessibleName(caption);
    if (auto* yes = box.button(QMessageBox::Yes))
        yes->setText(u"是(&Y)"_s);
    if (auto* no = box.button(QMessageBox::No))
        no->setText(u"否(&N)"_s);
    if (auto* ok = box.button(QMessageBox::Ok))
        ok->setText(u"确定"_s);
    if (auto* cancel = box.button(QMessageBox::Cancel))
        cancel->setText(u"取消"_s);
    // Any result other than Yes, No or Cancel is reported as Ok.
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Cancel:
        return Answer::Cancel;
    default:
        return Answer::Ok;
    }
}
} // namespace

namespace MessageBoxes {

QString ApplicationTitle()
{
    return u"Quillo"_s;
}

void ShowPlain(QWidget* parent, const QString& text)
{
    show(parent, Kind::Plain, ApplicationTitle(), text, Buttons::Ok);
}

void ShowInformation(QWidget* parent, const QString& text, const QString& caption)
{
    show(parent, Kind::Information, caption, text, Buttons::Ok);
}

void ShowWarning(QWidget* parent, const QString& text, const QString& caption)
{
    show(parent, Kind::Warning, caption, text, Buttons::Ok);
}

void ShowError(QWidget* parent, const QString& text)
{
    show(parent, Kind::Error, ApplicationTitle(), text, Buttons::Ok);
}

Answer AskQuestion(QWidget* parent, const QString& text, const QString& caption, Buttons buttons)
{
    return show(parent, Kind::Question, caption, text, buttons);
}

int AskChoice(QWidget* parent, const QString& text, const QString& caption, const QStringList& choices)
{
    if (activeRecorder)
        return activeRecorder->recordChoice({Kind::Question, caption, text, Buttons::Choices, choices});
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, parent);
    box.setAccessibleName(caption);
    QList<QAbstractButton*> buttons;
    for (const QString& choice : choices)
        buttons.append(box.addButton(choice, QMessageBox::ActionRole));
    box.exec();
    // clickedButton() is null when the box is closed without a choice, and indexOf gives -1 for
    // it.
    return int(buttons.indexOf(box.clickedButton()));
}

} // namespace MessageBoxes

MessageBoxRecorder::MessageBoxRecorder()
{
    activeRecorder = this;
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    // Only the recorder still registered unregisters, so destroying an older recorder leaves a
    // newer one active.
    if (activeRecorder == this)
        activeRecorder = nullptr;
}

QStringList MessageBoxRecorder::texts() const
{
    QStringList result;
    for (const Entry& e : m_entries)
        result.append(e.text);
    return result;
}

int MessageBoxRecorder::recordChoice(Entry entry)
{
    m_entries.append(std::move(entry));
    // With no queued choice left, the first choice, index 0, is returned.
    return m_choices.isEmpty() ? 0 : m_choices.takeFirst();
}

MessageBoxes::Answer MessageBoxRecorder::record(Entry entry)
{
    using MessageBoxes::Answer;
    using MessageBoxes::Buttons;
    const Buttons buttons = entry.buttons;
    m_entries.append(std::move(entry));
    // An OK-only box takes no queued answer, so answers queued for questions are not used up by
    // messages shown in between.
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    if (!m_answers.isEmpty())
        return m_answers.takeFirst();
    // With the queue empty, a YesNo question gets Yes and an OkCancel question gets Ok.
    return buttons == Buttons::YesNo ? Answer::Yes : Answer::Ok;
}
