#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

// Every message box of the program goes through these helpers, so tests can
// swap in a MessageBoxRecorder and read the exact texts without a modal box.
namespace MessageBoxes {

enum class Kind { Plain, Information, Warning, Question, Error };
enum class Buttons { Ok, YesNo, OkCancel, Choices };
enum class Answer { Ok, Cancel, Yes, No };

// The caption of a plain box: the application's title.
QString ApplicationTitle();

// Caption "Quillo", OK button, no icon.
void ShowPlain(QWidget* parent, const QString& text);
void ShowInformation(QWidget* parent, const QString& text, const QString& caption);
void ShowWarning(QWidget* parent, const QString& text, const QString& caption);
// The program's general error report: the failure's own text, caption "Quillo".
void ShowError(QWidget* parent, const QString& text);
Answer AskQuestion(QWidget* parent, const QString& text, const QString& caption, Buttons buttons);
// A question box with buttons of its own captions, in order; returns the index of the one
// pressed, or -1 when the box was closed without an answer.
int AskChoice(QWidget* parent, const QString& text, const QString& caption, const QStringList& choices);

} // namespace MessageBoxes

// While alive, boxes are recorded instead of shown; questions take the queued
// answers in order, then Yes (or Ok for OK/Cancel questions).
class MessageBoxRecorder
{
public:
    struct Entry
    {
        MessageBoxes::Kind kind;
        QString caption;
        QString text;
        MessageBoxes::Buttons buttons;
        QStringList choices; // with Buttons::Choices
    };

    MessageBoxRecorder();
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    void queueAnswer(MessageBoxes::Answer answer) { m_answers.append(answer); }
    // Answers to AskChoice, in order; then the first choice.
    void queueChoice(int index) { m_choices.append(index); }
    const QList<Entry>& entries() const { return m_entries; }
    QStringList texts() const;
    void clear() { m_entries.clear(); }

    // Used by the helpers.
    MessageBoxes::Answer record(Entry entry);
    int recordChoice(Entry entry);

private:
    QList<Entry> m_entries;
    QList<MessageBoxes::Answer> m_answers;
    QList<int> m_choices;
};
