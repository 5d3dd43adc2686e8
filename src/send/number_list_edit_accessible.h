#pragma once

#include <QAccessibleWidget>

class NumberListEdit;
class RecipientList;

// What screen readers and automation tools see of the number box: a multi-line editable
// text over the list's own lines. Offsets count the characters of the lines joined by LF;
// every range is read from the list, so a list of a million numbers is never joined into
// one string unless a tool asks for all of it. The value is the count of numbers the list
// holds (what `hm` shows); text can be set through the editable-text interface, through
// the Value text, or by giving the value a string.
class NumberListEditAccessible : public QAccessibleWidget,
                                 public QAccessibleTextInterface,
                                 public QAccessibleEditableTextInterface,
                                 public QAccessibleValueInterface
{
public:
    explicit NumberListEditAccessible(NumberListEdit* edit);

    // The factory the box installs.
    static QAccessibleInterface* create(const QString& className, QObject* object);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text which) const override;
    void setText(QAccessible::Text which, const QString& text) override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

    // QAccessibleValueInterface
    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

private:
    struct Span
    {
        qsizetype start = 0;
        qsizetype end = 0;
    };

    NumberListEdit* edit() const;
    const RecipientList& list() const;
    // The piece of text of the boundary's kind that holds `offset`.
    Span spanAt(qsizetype offset, QAccessible::TextBoundaryType boundaryType) const;
    QString textOf(Span span, int* startOffset, int* endOffset) const;
};
