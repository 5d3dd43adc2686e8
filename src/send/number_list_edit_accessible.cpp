/*
 * Presents the number box to assistive tools without ever building the joined text, except for a
 * short list's Value. Every offset a tool gives is turned into a box position with positionOf, and
 * every position goes back through offsetOf. spanAt finds words, characters and lines from the
 * list's line table, and the before, at and after queries all go through it. All editing,
 * including a replaced Value, ends in replaceText and so in the box's own edit. The numeric value
 * is the list's count, with a fixed range from 0 to that count.
 */
#include "send/number_list_edit_accessible.h"

#include "send/number_list_edit.h"
#include "send/recipient_list.h"

#include <QScrollBar>
#include <QTextBoundaryFinder>

#include <algorithm>

using namespace Qt::StringLiterals;

// The widget gets the EditableText role here; state() adds the editable, multi-line and selectable
// flags on top of the widget's own.
NumberListEditAccessible::NumberListEditAccessible(NumberListEdit* edit)
    : QAccessibleWidget(edit, QAccessible::EditableText)
{
}

// Returns nullptr for any other class name, or for an object that is not a NumberListEdit, so the
// factory only answers for the number box.
QAccessibleInterface* NumberListEditAccessible::create(const QString& className, QObject* object)
{
    if (className == u"NumberListEdit"_s) {
        if (auto* edit = qobject_cast<NumberListEdit*>(object))
            return new NumberListEditAccessible(edit);
    }
    return nullptr;
}

NumberListEdit* NumberListEditAccessible::edit() const
{
    // The static_cast holds because this interface is only ever built over a NumberListEdit: the
    // constructor takes one and create checks with qobject_cast.
    return static_cast<NumberListEdit*>(widget());
}

const RecipientList& NumberListEditAccessible::list() const
{
    // Reads the box's own list member, so every count and range reflects the current contents at
    // the moment of the call.
    return edit()->m_list;
}

// The class inherits all three interfaces itself, so each case returns this, adjusted to that
// base; any other type is left to the widget.
void* NumberListEditAccessible::interface_cast(QAccessible::InterfaceType type)
{
    switch (type) {
    case QAccessible::TextInterface:
        return static_cast<QAccessibleTextInterface*>(this);
    case QAccessible::EditableTextInterface:
        return static_cast<QAccessibleEditableTextInterface*>(this);
    case QAccessible::ValueInterface:
        return static_cast<QAccessibleValueInterface*>(this);
    default:
        return QAccessibleWidget::interface_cast(type);
    }
}

QAccessible::State NumberListEditAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

QString NumberListEditAccessible::text(QAccessible::Text which) const
{
    // A long list is read by ranges; its value text would be megabytes.
    if (which == QAccessible::Value)
        return list().Length() <= NumberListEdit::kAnnouncedTextLimit ? edit()->toPlainText() : QString();
    // Every other text kind, such as name or description, is the widget's.
    return QAccessibleWidget::text(which);
}

void NumberListEditAccessible::setText(QAccessible::Text which, const QString& text)
{
    if (which != QAccessible::Value) {
        QAccessibleWidget::setText(which, text);
        return;
    }
    // The whole range 0..characterCount is replaced, so setting the Value goes through the same
    // undoable edit path as the editable-text calls.
    replaceText(0, characterCount(), text);
}

// --- reading

int NumberListEditAccessible::characterCount() const
{
    // The list's length is a qsizetype but the interface counts in int, so a longer text is
    // reported as INT_MAX characters.
    return int(std::min<qsizetype>(list().Length(), INT_MAX));
}

QString NumberListEditAccessible::text(int startOffset, int endOffset) const
{
    const NumberListEdit* box = edit();
    // Both offsets are mapped to box positions, and only that range is read out of the list.
    return box->textBetween(box->positionOf(startOffset), box->positionOf(endOffset));
}

NumberListEditAccessible::Span NumberListEditAccessible::spanAt(qsizetype offset,
                                                                QAccessible::TextBoundaryType boundaryType) const
{
    const qsizetype length = list().Length();
    // Out-of-range offsets from a tool are pulled to the nearest end instead of failing.
    offset = std::clamp<qsizetype>(offset, 0, length);
    if (boundaryType == QAccessible::NoBoundary)
        return {0, length};
    const qsizetype row = list().LineAtOffset(offset);
    const qsizetype lineStart = list().LineOffset(row);
    const QString line = list().Line(row);
    const qsizetype column = offset - lineStart;
    const qsizetype lineEnd = lineStart + line.size();
    // Sentences and paragraphs are lines here: one number a line. A line's span takes in
    // the line break that ends it.
    if (boundaryType == QAccessible::LineBoundary || boundaryType == QAccessible::ParagraphBoundary ||
        boundaryType == QAccessible::SentenceBoundary)
        return {lineStart, std::min(lineEnd + 1, length)};
    // At the end of the text the span is empty, {length, length}, because of the min with length.
    if (column >= line.size()) // the line break, or the end of the text
        return {offset, std::min(offset + 1, length)};
    if (boundaryType == QAccessible::CharBoundary) {
        // A surrogate pair counts as one character of two offsets; a high surrogate that ends the
        // line is taken alone.
        const bool pair = line.at(column).isHighSurrogate() && column + 1 < line.size();
        return {offset, offset + (pair ? 2 : 1)};
    }
    // Words are found within one line only, so a word span never crosses a line break.
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, line);
    words.setPosition(column);
    // toPreviousBoundary gives -1 when there is none, which the max below turns into the line's
    // start; an end of -1 likewise becomes the line's end.
    const qsizetype start = words.isAtBoundary() ? column : words.toPreviousBoundary();
    words.setPosition(column);
    const qsizetype end = words.toNextBoundary();
    return {lineStart + std::max<qsizetype>(start, 0), end < 0 ? lineEnd : lineStart + end};
}

QString NumberListEditAccessible::textOf(Span span, int* startOffset, int* endOffset) const
{
    *startOffset = int(span.start);
    *endOffset = int(span.end);
    // The spans from spanAt lie within the length, and are narrowed to int for the out-parameters
    // and the read.
    return text(int(span.start), int(span.end));
}

QString NumberListEditAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                               int* endOffset) const
{
    return textOf(spanAt(offset, boundaryType), startOffset, endOffset);
}

QString NumberListEditAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                   int* startOffset, int* endOffset) const
{
    const Span at = spanAt(offset, boundaryType);
    // The previous piece is the one holding the offset just before this span's start; at the start
    // of the text there is none and the empty span {0, 0} is returned.
    return textOf(at.start > 0 ? spanAt(at.start - 1, boundaryType) : Span{}, startOffset, endOffset);
}

QString NumberListEditAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                  int* startOffset, int* endOffset) const
{
    const Span at = spanAt(offset, boundaryType);
    const qsizetype length = list().Length();
    // The next piece starts at this span's end; past the last one the empty span at the end of the
    // text is returned.
    return textOf(at.end < length ? spanAt(at.end, boundaryType) : Span{length, length}, startOffset, endOffset);
}

QString NumberListEditAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    // One plain style for the whole text.
    Q_UNUSED(offset)
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

QRect NumberListEditAccessible::characterRect(int offset) const
{
    const NumberListEdit* box = edit();
    const QRect rect = box->characterRect(box->positionOf(offset));
    // The box gives the rectangle in viewport coordinates, and the interface wants screen
    // coordinates, so only its corner is mapped.
    return QRect(box->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

int NumberListEditAccessible::offsetAtPoint(const QPoint& point) const
{
    const NumberListEdit* box = edit();
    const QPoint local = box->viewport()->mapFromGlobal(point);
    // A point outside the visible viewport has no offset and gives -1.
    if (!box->viewport()->rect().contains(local))
        return -1;
    return int(box->offsetOf(box->positionAt(local)));
}

void NumberListEditAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    NumberListEdit* box = edit();
    box->ensureVisible(box->positionOf(endIndex));
    // The start is made visible after the end, so when the range does not fit, this later call
    // decides where the view rests.
    box->ensureVisible(box->positionOf(startIndex));
    box->viewport()->update();
}

// --- caret and selection

int NumberListEditAccessible::cursorPosition() const
{
    return int(edit()->offsetOf(edit()->cursorPosition()));
}

void NumberListEditAccessible::setCursorPosition(int position)
{
    edit()->setCursorPosition(edit()->positionOf(position));
}

int NumberListEditAccessible::selectionCount() const
{
    // The box holds at most one selection, so the count is 0 or 1.
    return edit()->hasSelection() ? 1 : 0;
}

void NumberListEditAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    const NumberListEdit* box = edit();
    // The out-parameters are zeroed first, so a wrong index or no selection reads as an empty
    // range at 0.
    if (selectionIndex != 0 || !box->hasSelection())
        return;
    *startOffset = int(box->offsetOf(std::min(box->cursorPosition(), box->anchorPosition())));
    *endOffset = int(box->offsetOf(std::max(box->cursorPosition(), box->anchorPosition())));
}

void NumberListEditAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    NumberListEdit* box = edit();
    box->setCursorPosition(box->positionOf(startOffset));
    // The cursor first goes to the start, then to the end with the flag set; this is how
    // start..end is made the one selection.
    box->setCursorPosition(box->positionOf(endOffset), true);
}

void NumberListEditAccessible::addSelection(int startOffset, int endOffset)
{
    // The box has one selection: a new one takes its place.
    setSelection(0, startOffset, endOffset);
}

void NumberListEditAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        edit()->setCursorPosition(edit()->cursorPosition());
}

// --- editing, undoable like the user's own edits

void NumberListEditAccessible::deleteText(int startOffset, int endOffset)
{
    // Deleting is replacing with nothing, and inserting is replacing an empty range, so all three
    // edits share one path.
    replaceText(startOffset, endOffset, {});
}

void NumberListEditAccessible::insertText(int offset, const QString& text)
{
    replaceText(offset, offset, text);
}

void NumberListEditAccessible::replaceText(int startOffset, int endOffset, const QString& text)
{
    NumberListEdit* box = edit();
    // Both offsets become box positions, and the box's own edit applies the change, the same path
    // the user's typing takes.
    box->edit(box->positionOf(startOffset), box->positionOf(endOffset), text, false);
}

// --- the value: the count of numbers

QVariant NumberListEditAccessible::currentValue() const
{
    // The current value is also the maximum, so a tool sees it at the top of a 0..count range with
    // steps of 1.
    return list().Count();
}

void NumberListEditAccessible::setCurrentValue(const QVariant& value)
{
    // A text given as the value replaces the list (as an automation tool sets a text box's
    // value); a number cannot, the count follows the text.
    if (value.typeId() == QMetaType::QString)
        setText(QAccessible::Value, value.toString());
}

QVariant NumberListEditAccessible::maximumValue() const
{
    return list().Count();
}

QVariant NumberListEditAccessible::minimumValue() const
{
    return 0;
}

QVariant NumberListEditAccessible::minimumStepSize() const
{
    return 1;
}
