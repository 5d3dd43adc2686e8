/*
 * Shows and edits a RecipientList in place, line by line, with no separate copy of the text.
 * Positions are (row, column) pairs, converted to and from character offsets in the LF-joined text
 * through the list's LineOffset and LineAtOffset. Every change the user makes goes through edit(),
 * which records it in the undo history and calls replaceRange(). replaceRange() rewrites only the
 * touched rows while m_editing is set, so handleListChanged ignores the list's echo of that
 * change. Changes from anywhere else clear the history and move the caret and anchor along.
 * Geometry is a fixed cell grid from Cells(), and each change or caret move is passed on to
 * assistive tools.
 */
#include "send/number_list_edit.h"

#include "send/number_list_edit_accessible.h"
#include "send/recipient_list.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Space left of the text, in pixels.
constexpr int kMargin = 4;
// Edits the history keeps (typed characters in a row are one).
constexpr std::size_t kUndoLimit = 1000;

// Characters are laid out on a grid of cells of the fixed-pitch font: one cell for most
// characters, two for East Asian ones and for a character outside the basic plane (its
// high surrogate; the low one takes none). Finding a column then never needs the font to
// measure a whole line, which keeps a line of millions of characters cheap.
int Cells(QChar c)
{
    // A surrogate pair takes two cells in total: its high half takes two and its low half none.
    // Example: "a" followed by one pair gives 1 + 2 + 0 = 3 cells.
    const char16_t u = c.unicode();
    if (u >= 0xDC00 && u <= 0xDFFF)
        return 0;
    if (u >= 0xD800 && u <= 0xDBFF)
        return 2;
    // Only the ranges listed here count as wide; every other code unit, combining marks included,
    // takes one cell.
    const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3) ||
                      (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
                      (u >= 0xFFE0 && u <= 0xFFE6);
    return wide ? 2 : 1;
}

// Sums the cells of each UTF-16 unit. Example: "1a" followed by one character from a wide range
// gives 1 + 1 + 2 = 4.
qsizetype CellsOf(QStringView text)
{
    qsizetype cells = 0;
    for (QChar c : text)
        cells += Cells(c);
    return cells;
}

// CRLF must be replaced before lone CR, or "\r\n" would become "\n\n", two breaks. Example:
// "a\r\nb\rc" becomes "a\nb\nc".
QString Normalised(QString text)
{
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(u'\r', u'\n');
    return text;
}

} // namespace

NumberListEdit::NumberListEdit(RecipientList& list, QWidget* parent) : QAbstractScrollArea(parent), m_list(list)
{
    // The cell grid assumes a fixed-pitch font: every x position is a cell count times the advance
    // of '0'.
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);
    // Every ReplaceLines emits linesReplaced, including this widget's own; handleListChanged tells
    // them apart by m_editing.
    connect(&m_list, &RecipientList::linesReplaced, this, &NumberListEdit::handleListChanged);
    // Cached so handleListChanged can work out how much text another writer removed once the list
    // already reports its new length.
    m_length = m_list.Length();
    updateScrollBars();
    // A function-local static, so the factory is installed once per process however many editors
    // are built.
    [[maybe_unused]] static const bool accessible = [] {
        QAccessible::installFactory(&NumberListEditAccessible::create);
        return true;
    }();
}

NumberListEdit::~NumberListEdit() = default;

QString NumberListEdit::toPlainText() const
{
    // Builds the whole text in one string on each call, so its cost grows with the list.
    return m_list.LinesText(0, m_list.LineCount());
}

// --- positions

qsizetype NumberListEdit::offsetOf(Position position) const
{
    // LineOffset(row) is where the row starts in the LF-joined text, and the column adds to it.
    // Example: for lines "123" and "45", {1,1} gives 4 + 1 = 5.
    return m_list.LineOffset(position.row) + position.column;
}

NumberListEdit::Position NumberListEdit::positionOf(qsizetype offset) const
{
    // Out-of-range offsets, such as ones from assistive tools, land at the text's ends rather than
    // on a row that does not exist.
    offset = std::clamp<qsizetype>(offset, 0, m_list.Length());
    const qsizetype row = m_list.LineAtOffset(offset);
    // clip() moves an offset that falls on a low surrogate back to the start of its pair.
    return clip({row, offset - m_list.LineOffset(row)});
}

NumberListEdit::Position NumberListEdit::clip(Position position) const
{
    // Rows past the end go to the last line and negative rows go to 0; the column is then bounded
    // by that line's length.
    position.row = std::clamp<qsizetype>(position.row, 0, m_list.LineCount() - 1);
    const QString line = m_list.Line(position.row);
    position.column = std::clamp<qsizetype>(position.column, 0, line.size());
    // never between the two halves of a surrogate pair
    if (position.column > 0 && position.column < line.size() && line.at(position.column).isLowSurrogate())
        --position.column;
    return position;
}

// Gives the position just after `text` if it were inserted at `start`. With no break, the column
// simply advances. With breaks, the start column no longer matters. Example: start {3,5} and
// "ab\ncd\ne" (7 units, last break at 5) give {5, 7 - 5 - 1} = {5,1}.
NumberListEdit::Position NumberListEdit::endOf(Position start, QStringView text) const
{
    const qsizetype breaks = text.count(u'\n');
    if (breaks == 0)
        return {start.row, start.column + text.size()};
    return {start.row + breaks, text.size() - text.lastIndexOf(u'\n') - 1};
}

// The argument order does not matter. Across rows it joins the first row's tail, an LF, the middle
// rows already joined by LinesText, another LF, and the last row's head. Example: over
// "abc","d","e","fg", {0,2} to {3,1} gives "c\nd\ne\nf".
QString NumberListEdit::textBetween(Position from, Position to) const
{
    if (to < from)
        std::swap(from, to);
    if (from.row == to.row)
        return m_list.Line(from.row).mid(from.column, to.column - from.column);
    QString text = m_list.Line(from.row).mid(from.column);
    text += u'\n';
    if (to.row - from.row > 1) {
        text += m_list.LinesText(from.row + 1, to.row - from.row - 1);
        text += u'\n';
    }
    text += QStringView(m_list.Line(to.row)).left(to.column);
    return text;
}

NumberListEdit::Position NumberListEdit::replaceRange(Position from, Position to, const QString& text)
{
    // m_editing stays true until return, so the linesReplaced signal raised inside ReplaceLines is
    // skipped by handleListChanged.
    QScopedValueRollback guard(m_editing, true);
    // The removed text must be read now, while it is still in the list; it is read only if a tool
    // is listening.
    const QString removed = QAccessible::isActive() ? announcedText(from, to) : QString();
    const QString first = m_list.Line(from.row);
    const QString last = to.row == from.row ? first : m_list.Line(to.row);
    // The affected rows are rebuilt as one string: the first row's head, the new text, and the
    // last row's tail. Example: rows "123","456" with {0,1}..{1,2} replaced by "x" give "1x6" in
    // place of both rows.
    QString lines = first.left(from.column);
    lines += text;
    lines += QStringView(last).mid(to.column);
    m_list.ReplaceLines(from.row, to.row - from.row + 1, lines);
    m_length = m_list.Length();
    const Position end = endOf(from, text);
    // Caret and anchor both land after the new text, so every edit, undo and redo ends with no
    // selection.
    m_caret = m_anchor = end;
    updateScrollBars();
    ensureCaretVisible();
    restartBlink();
    viewport()->update();
    if (QAccessible::isActive())
        announceTextChange(offsetOf(from), removed, announcedText(from, end));
    announceCaret();
    return end;
}

void NumberListEdit::setCursorPosition(Position position, bool keepAnchor)
{
    // Only the caret is clipped; with keepAnchor, the anchor stays wherever it was.
    m_caret = clip(position);
    if (!keepAnchor)
        m_anchor = m_caret;
    ensureCaretVisible();
    restartBlink();
    viewport()->update();
    announceCaret();
}

QString NumberListEdit::selectedText() const
{
    return textBetween(m_anchor, m_caret);
}

// --- edits

void NumberListEdit::edit(Position from, Position to, const QString& text, bool typing)
{
    // Ordering the ends lets callers pass the anchor and caret either way round.
    if (to < from)
        std::swap(from, to);
    // Captures the text that goes before it is replaced; the inserted text is stored with LF
    // breaks only, as it will be in the list.
    Edit change{from, textBetween(from, to), Normalised(text), typing};
    // A change with nothing removed and nothing inserted is dropped without touching redo, for
    // example Delete at the end of the text.
    if (change.removed.isEmpty() && change.inserted.isEmpty())
        return;
    // Any new recorded edit makes the redo steps invalid.
    m_redo.clear();
    // Merges pure insertions typed in a row. Example: typing "1","2","3" from {0,0} records "1";
    // "2" starts at endOf({0,0},"1") = {0,1}, so it becomes "12", then "123". One undo then
    // removes all three. A line break always starts a new step.
    if (typing && change.removed.isEmpty() && !m_undo.empty() && m_undo.back().typing &&
        m_undo.back().removed.isEmpty() && endOf(m_undo.back().start, m_undo.back().inserted) == from &&
        !change.inserted.contains(u'\n')) {
        m_undo.back().inserted += change.inserted;
    } else {
        m_undo.push_back(change);
        // Past kUndoLimit the oldest step is dropped; erasing at the front shifts the whole
        // vector.
        if (m_undo.size() > kUndoLimit)
            m_undo.erase(m_undo.begin());
    }
    // Inserts the normalised text, so endOf over the stored text matches what is now in the list.
    replaceRange(from, to, change.inserted);
}

void NumberListEdit::insertText(const QString& text)
{
    // Not marked as typing, so it is never merged with neighbouring steps.
    edit(m_anchor, m_caret, text, false);
}

void NumberListEdit::selectAll()
{
    // Unlike setCursorPosition, this does not restart the caret's blink.
    m_anchor = {0, 0};
    const qsizetype last = m_list.LineCount() - 1;
    m_caret = {last, m_list.Line(last).size()};
    ensureCaretVisible();
    viewport()->update();
    announceCaret();
}

void NumberListEdit::cut()
{
    // Copies, then deletes through edit(), so a cut can be undone.
    if (!hasSelection())
        return;
    copy();
    edit(m_anchor, m_caret, {}, false);
}

void NumberListEdit::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void NumberListEdit::paste()
{
    // Any CR or CRLF breaks in the clipboard text become LF in edit().
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty())
        edit(m_anchor, m_caret, text, false);
}

// The inserted text spans from start to endOf(start, inserted); putting `removed` back over that
// span restores the old text. Clearing `typing` keeps a redone step from merging with later
// typing.
void NumberListEdit::undo()
{
    if (m_undo.empty())
        return;
    Edit change = std::move(m_undo.back());
    m_undo.pop_back();
    replaceRange(change.start, endOf(change.start, change.inserted), change.removed);
    change.typing = false;
    m_redo.push_back(std::move(change));
}

// After an undo, the removed text occupies start..endOf(start, removed), and that span gets the
// inserted text again.
void NumberListEdit::redo()
{
    if (m_redo.empty())
        return;
    Edit change = std::move(m_redo.back());
    m_redo.pop_back();
    replaceRange(change.start, endOf(change.start, change.removed), change.inserted);
    m_undo.push_back(std::move(change));
}

void NumberListEdit::handleListChanged(qsizetype first, qsizetype removed, qsizetype inserted)
{
    // This widget's own changes were already fully handled in replaceRange.
    if (m_editing)
        return;
    const qsizetype oldLength = m_length;
    m_length = m_list.Length();
    // Someone else changed the list: positions in the history no longer hold.
    m_undo.clear();
    m_redo.clear();
    // The composition may sit at a caret position that no longer exists.
    m_preedit.clear();
    // Rows after the replaced block shift by inserted - removed. Rows inside it go no further than
    // the last inserted row, or to `first` if none were inserted. Example: with first 10, removed
    // 3, inserted 1, row 20 becomes 18, row 12 becomes 10, and row 5 stays.
    const auto follow = [&](Position p) {
        if (p.row >= first + removed)
            p.row += inserted - removed;
        else if (p.row >= first)
            p.row = std::min(p.row, first + std::max<qsizetype>(inserted - 1, 0));
        return clip(p);
    };
    m_caret = follow(m_caret);
    m_anchor = follow(m_anchor);
    updateScrollBars();
    viewport()->update();
    if (QAccessible::isActive() && (removed > 0 || inserted > 0)) {
        // The changed lines as a change of characters: the lines' texts, and the one line
        // break that came or went with them when as many lines were added or taken out.
        qsizetype start = m_list.LineOffset(first);
        // With rows inserted, the text of the last inserted row ends one before the next row's
        // offset, which is where the LF sits.
        qsizetype end = inserted > 0 ? m_list.LineOffset(first + inserted) - 1 : start;
        // A pure insertion or removal also adds or takes away one LF. If a row follows the block,
        // the LF after it counts. If the block was at the end of the text, the LF before it
        // counts, so the start moves back one and the end is the end of the text.
        if (removed == 0 || inserted == 0) {
            if (first + inserted < m_list.LineCount()) {
                end = inserted > 0 ? end + 1 : start;
            } else {
                start = std::max<qsizetype>(start - 1, 0);
                end = m_length;
            }
        }
        // What went is no longer there to read; its length is told with spaces, as the
        // toolkit's own editors do.
        const qsizetype removedLength = oldLength - m_length + (end - start);
        announceTextChange(start, QString(std::min(removedLength, kAnnouncedTextLimit), u' '),
                           announcedText(positionOf(start), positionOf(end)));
    }
    announceCaret();
}

QString NumberListEdit::announcedText(Position from, Position to) const
{
    const qsizetype start = offsetOf(from);
    // Longer spans are cut to kAnnouncedTextLimit characters from `from`; positionOf then keeps
    // the cut off the middle of a surrogate pair.
    if (offsetOf(to) - start > kAnnouncedTextLimit)
        to = positionOf(start + kAnnouncedTextLimit);
    return textBetween(from, to);
}

void NumberListEdit::announceTextChange(qsizetype offset, const QString& removed, const QString& inserted)
{
    if (removed.isEmpty() && inserted.isEmpty())
        return;
    // Chooses the event type: an insert when nothing went, a removal when nothing came, and an
    // update otherwise. Offsets narrow to int for Qt's events.
    if (removed.isEmpty()) {
        QAccessibleTextInsertEvent event(this, int(offset), inserted);
        QAccessible::updateAccessibility(&event);
    } else if (inserted.isEmpty()) {
        QAccessibleTextRemoveEvent event(this, int(offset), removed);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextUpdateEvent event(this, int(offset), removed, inserted);
        QAccessible::updateAccessibility(&event);
    }
}

void NumberListEdit::announceCaret()
{
    // The announced state is updated even when no tool is active, so a tool that starts listening
    // later is compared with the current state, not an old one.
    const Position oldCaret = std::exchange(m_announcedCaret, m_caret);
    const Position oldAnchor = std::exchange(m_announcedAnchor, m_anchor);
    if (!QAccessible::isActive())
        return;
    // All empty selections map to the same empty pair, so moving a collapsed caret is not a
    // selection change. Non-empty ones are ordered, so swapping the anchor and caret is not a
    // change either.
    const auto selection = [](Position a, Position b) {
        return a == b ? std::pair<Position, Position>() : std::pair(std::min(a, b), std::max(a, b));
    };
    if (selection(oldAnchor, oldCaret) != selection(m_anchor, m_caret)) {
        const Position start = std::min(m_caret, m_anchor);
        const Position end = std::max(m_caret, m_anchor);
        QAccessibleTextSelectionEvent event(this, int(offsetOf(start)), int(offsetOf(end)));
        event.setCursorPosition(int(offsetOf(m_caret)));
        QAccessible::updateAccessibility(&event);
    } else if (oldCaret != m_caret) {
        QAccessibleTextCursorEvent event(this, int(offsetOf(m_caret)));
        QAccessible::updateAccessibility(&event);
    }
}

// --- caret movement

void NumberListEdit::moveCaret(Move move, bool keepAnchor)
{
    setCursorPosition(movedCaret(move, keepAnchor), keepAnchor);
}

NumberListEdit::Position NumberListEdit::movedCaret(Move move, bool keepAnchor) const
{
    // Works out the position without moving anything; Backspace and Delete use it to find the span
    // they remove.
    Position p = m_caret;
    const QString line = m_list.Line(p.row);
    const qsizetype lastRow = m_list.LineCount() - 1;
    // Up and down keep the caret's cell column where the line allows.
    const auto sameCell = [&](qsizetype row) {
        const qsizetype cells = CellsOf(QStringView(line).left(p.column));
        const QString target = m_list.Line(row);
        qsizetype column = 0, at = 0;
        while (column < target.size() && at + Cells(target.at(column)) <= cells)
            at += Cells(target.at(column++));
        return clip({row, column});
    };
    switch (move) {
    case Move::Left:
        // Without Shift, an existing selection collapses to its start instead of the caret moving.
        if (!keepAnchor && hasSelection()) {
            p = std::min(m_caret, m_anchor);
        } else if (p.column > 0) {
            // Steps over a whole surrogate pair in one move.
            p.column -= (p.column > 1 && line.at(p.column - 1).isLowSurrogate()) ? 2 : 1;
        } else if (p.row > 0) {
            // At column 0, Left moves to the end of the previous row.
            p = {p.row - 1, m_list.Line(p.row - 1).size()};
        }
        break;
    case Move::Right:
        if (!keepAnchor && hasSelection()) {
            p = std::max(m_caret, m_anchor);
        } else if (p.column < line.size()) {
            // A high surrogate followed by its low half is stepped over as one character.
            p.column += line.at(p.column).isHighSurrogate() && p.column + 1 < line.size() ? 2 : 1;
        } else if (p.row < lastRow) {
            p = {p.row + 1, 0};
        }
        break;
    // Word moves stay in the current row. Example: in "123, 456", WordLeft from 8 skips "456" to
    // 5; from 5 it skips ", " and then "123" to 0.
    case Move::WordLeft:
        while (p.column > 0 && !line.at(p.column - 1).isLetterOrNumber())
            --p.column;
        while (p.column > 0 && line.at(p.column - 1).isLetterOrNumber())
            --p.column;
        break;
    case Move::WordRight:
        // Finishes the current word, then skips the separators, landing at the start of the next
        // word.
        while (p.column < line.size() && line.at(p.column).isLetterOrNumber())
            ++p.column;
        while (p.column < line.size() && !line.at(p.column).isLetterOrNumber())
            ++p.column;
        break;
    case Move::Up:
        // Up on the first row goes to the text's start; Down on the last row goes to its end.
        p = p.row > 0 ? sameCell(p.row - 1) : Position{0, 0};
        break;
    case Move::Down:
        p = p.row < lastRow ? sameCell(p.row + 1) : Position{lastRow, line.size()};
        break;
    case Move::PageUp:
        // Moves one line less than a screenful, but at least one line, so one line of context
        // stays in view.
        p = sameCell(std::max<qsizetype>(p.row - std::max(visibleLines() - 1, 1), 0));
        break;
    case Move::PageDown:
        p = sameCell(std::min<qsizetype>(p.row + std::max(visibleLines() - 1, 1), lastRow));
        break;
    case Move::LineStart:
        p.column = 0;
        break;
    case Move::LineEnd:
        p.column = line.size();
        break;
    case Move::TextStart:
        p = {0, 0};
        break;
    case Move::TextEnd:
        p = {lastRow, m_list.Line(lastRow).size()};
        break;
    }
    return p;
}

// --- geometry

int NumberListEdit::lineHeight() const
{
    // At least 1, so the divisions by the line height elsewhere never divide by zero.
    return std::max(fontMetrics().lineSpacing(), 1);
}

int NumberListEdit::visibleLines() const
{
    // Counts only whole lines, with a minimum of one.
    return std::max(viewport()->height() / lineHeight(), 1);
}

qreal NumberListEdit::xOf(const QString& line, qsizetype column) const
{
    // Example: for "1" followed by a wide character and then "2", column 2 sits 3 cells from the
    // left.
    return qreal(CellsOf(QStringView(line).left(column))) * fontMetrics().horizontalAdvance(u'0');
}

qsizetype NumberListEdit::columnAt(const QString& line, qreal x) const
{
    // Returns the character boundary nearest to x. Example: with 8-pixel cells, x = 3 is in the
    // left half of the first character, giving 0; x = 5 gives 1. Points past the end give the
    // line's length.
    const qreal cell = fontMetrics().horizontalAdvance(u'0');
    qreal at = 0;
    for (qsizetype column = 0; column < line.size(); ++column) {
        const qreal width = Cells(line.at(column)) * cell;
        if (x < at + width / 2)
            return column;
        at += width;
    }
    return line.size();
}

QRect NumberListEdit::characterRect(Position position) const
{
    const QString line = m_list.Line(position.row);
    const qreal cell = fontMetrics().horizontalAdvance(u'0');
    const qreal x = kMargin - horizontalScrollBar()->value() + xOf(line, position.column);
    // At the end of a line, the rectangle is one cell wide.
    const int cells = position.column < line.size() ? std::max(Cells(line.at(position.column)), 1) : 1;
    const int y = int(position.row - verticalScrollBar()->value()) * lineHeight();
    return QRectF(x, y, cells * cell, lineHeight()).toAlignedRect();
}

NumberListEdit::Position NumberListEdit::positionAt(const QPoint& point) const
{
    // Above or below the view (a selection dragged out of it) is the line there, so the
    // caret brings it into view.
    const int offset = point.y() >= 0 ? point.y() / lineHeight() : (point.y() + 1) / lineHeight() - 1;
    const qsizetype row = std::clamp<qsizetype>(verticalScrollBar()->value() + offset, 0, m_list.LineCount() - 1);
    const QString line = m_list.Line(row);
    // The point is moved into content coordinates before the column is found.
    return clip({row, columnAt(line, point.x() + horizontalScrollBar()->value() - kMargin)});
}

// The vertical value is the top row. Example: 1000 lines with 20 visible give the range 0..980.
// The horizontal range is in pixels, taken from m_widest, which only grows.
void NumberListEdit::updateScrollBars()
{
    const int lines = visibleLines();
    verticalScrollBar()->setPageStep(lines);
    verticalScrollBar()->setRange(0, int(std::clamp<qsizetype>(m_list.LineCount() - lines, 0, INT_MAX)));
    // Content width is the widest line plus the margin on both sides and 2 pixels, clamped to int.
    const int content = int(std::min<qreal>(m_widest + 2 * kMargin + 2, INT_MAX));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(fontMetrics().horizontalAdvance(u'0') * 2);
    horizontalScrollBar()->setRange(0, std::max(content - viewport()->width(), 0));
}

void NumberListEdit::ensureCaretVisible()
{
    ensureVisible(m_caret);
}

void NumberListEdit::ensureVisible(Position position)
{
    QScrollBar* vertical = verticalScrollBar();
    const int lines = visibleLines();
    if (position.row < vertical->value())
        vertical->setValue(int(position.row));
    else if (position.row >= vertical->value() + lines)
        vertical->setValue(int(position.row - lines + 1));

    const qreal x = xOf(m_list.Line(position.row), position.column);
    // Widening to the caret lets the horizontal range reach a caret past any width painted so far.
    m_widest = std::max(m_widest, x);
    updateScrollBars();
    QScrollBar* horizontal = horizontalScrollBar();
    // Four cells of slack, so a scroll leaves the caret a little way from the edge.
    const int margin = fontMetrics().horizontalAdvance(u'0') * 4;
    if (x < horizontal->value())
        horizontal->setValue(int(std::max<qreal>(x - margin, 0)));
    else if (x + 2 * kMargin > horizontal->value() + viewport()->width())
        horizontal->setValue(int(x + 2 * kMargin + margin - viewport()->width()));
}

void NumberListEdit::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void NumberListEdit::scrollContentsBy(int, int)
{
    // Painting reads the scroll bar values directly, so a repaint is enough and no pixels are
    // scrolled.
    viewport()->update();
}

// --- painting

void NumberListEdit::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const int height = lineHeight();
    const int ascent = fontMetrics().ascent();
    const qreal cell = fontMetrics().horizontalAdvance(u'0');
    const qsizetype first = verticalScrollBar()->value();
    // One more than the whole visible lines, so a partly shown bottom line is drawn; fewer near
    // the end.
    const qsizetype count = std::min<qsizetype>(visibleLines() + 1, m_list.LineCount() - first);
    if (count <= 0)
        return;
    const qreal left = kMargin - horizontalScrollBar()->value();
    const qreal right = viewport()->width();
    const Position selStart = std::min(m_caret, m_anchor);
    const Position selEnd = std::max(m_caret, m_anchor);
    const QPalette& colours = palette();
    // One LinesText call for every visible row, split back on LF.
    const QStringList lines = m_list.LinesText(first, count).split(u'\n');
    bool widened = false;

    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype row = first + i;
        QString line = lines.at(i);
        qsizetype preeditAt = -1;
        // The composition goes into this local copy of the line only; the list changes when text
        // is committed.
        if (row == m_caret.row && !m_preedit.isEmpty()) {
            preeditAt = m_caret.column;
            line.insert(preeditAt, m_preedit);
        }
        const int top = int(i) * height;

        // the selection's background, a cell wider where it runs on past the line's end (not
        // on the line being composed: the composition takes the selection's place)
        if (hasSelection() && preeditAt < 0 && row >= selStart.row && row <= selEnd.row) {
            const qsizetype from = row == selStart.row ? selStart.column : 0;
            const qsizetype to = row == selEnd.row ? selEnd.column : line.size();
            const qreal x1 = left + xOf(line, from);
            // When the selection runs on to the next row, half a cell past the end shows that the
            // line break is selected.
            const qreal x2 = left + xOf(line, to) + (row < selEnd.row ? cell / 2 : 0);
            painter.fillRect(QRectF(x1, top, x2 - x1, height), colours.brush(QPalette::Highlight));
        }

        // only the characters in view are drawn, each run on its cells
        qreal x = left;
        qsizetype column = 0;
        // Skips, without drawing, every character lying wholly left of the viewport.
        while (column < line.size() && x + Cells(line.at(column)) * cell < 0)
            x += Cells(line.at(column++)) * cell;
        while (column < line.size() && x < right) {
            const qsizetype runStart = column;
            const qreal runX = x;
            const bool selected =
                hasSelection() && Position{row, column} >= selStart && Position{row, column} < selEnd && preeditAt < 0;
            const bool composing = preeditAt >= 0 && column >= preeditAt && column < preeditAt + m_preedit.size();
            // a run: characters of one width class and the same selection state
            const int width = std::max(Cells(line.at(column)), 1);
            while (column < line.size() && x < right && std::max(Cells(line.at(column)), 1) == width &&
                   (hasSelection() && Position{row, column} >= selStart && Position{row, column} < selEnd &&
                    preeditAt < 0) == selected &&
                   (preeditAt >= 0 && column >= preeditAt && column < preeditAt + m_preedit.size()) == composing) {
                x += Cells(line.at(column)) * cell;
                ++column;
            }
            QFont font = painter.font();
            font.setUnderline(composing);
            painter.setFont(font);
            painter.setPen(colours.color(selected ? QPalette::HighlightedText : QPalette::Text));
            // One-cell runs are drawn as a single string. Wider characters are drawn one by one at
            // their own cell x, so their glyph widths cannot shift the characters after them.
            if (width == 1) {
                painter.drawText(QPointF(runX, top + ascent), line.mid(runStart, column - runStart));
            } else {
                qreal cx = runX;
                for (qsizetype c = runStart; c < column; ++c) {
                    const int cells = Cells(line.at(c));
                    if (cells == 0)
                        continue;
                    const qsizetype n = line.at(c).isHighSurrogate() && c + 1 < column ? 2 : 1;
                    painter.drawText(QPointF(cx, top + ascent), line.mid(c, n));
                    cx += cells * cell;
                }
            }
        }
        {
            // If the walk reached the line's end, x already gives the full width; otherwise the
            // rest of the line is counted by cells. The width includes any composition.
            const qreal width = column >= line.size() ? x - left : CellsOf(line) * cell;
            if (width > m_widest) {
                m_widest = width;
                widened = true;
            }
        }

        if (row == m_caret.row && hasFocus() && m_caretShown) {
            // The one-pixel caret is drawn after the composition text.
            const qreal caretX = left + xOf(line, m_caret.column + m_preedit.size());
            painter.fillRect(QRectF(caretX, top, 1, height), colours.color(QPalette::Text));
        }
    }
    if (widened)
        QMetaObject::invokeMethod(this, &NumberListEdit::updateScrollBars, Qt::QueuedConnection);
}

// --- input

void NumberListEdit::keyPressEvent(QKeyEvent* event)
{
    // Standard shortcuts are matched first, so the platform's bindings take precedence over the
    // key switch below.
    if (event == QKeySequence::Undo) {
        undo();
    } else if (event == QKeySequence::Redo) {
        redo();
    } else if (event == QKeySequence::Cut) {
        cut();
    } else if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::Paste) {
        paste();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else {
        const bool shift = event->modifiers() & Qt::ShiftModifier;
        const bool control = event->modifiers() & Qt::ControlModifier;
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter replaces the selection with one line break and is always its own undo step.
            edit(m_anchor, m_caret, u"\n"_s, false);
            break;
        case Qt::Key_Backspace:
            if (hasSelection()) {
                edit(m_anchor, m_caret, {}, false);
            } else if (m_caret != Position{0, 0}) {
                edit(movedCaret(control ? Move::WordLeft : Move::Left, false), m_caret, {}, false);
            }
            break;
        case Qt::Key_Delete:
            if (hasSelection()) {
                edit(m_anchor, m_caret, {}, false);
            } else {
                // At the text's end, the move returns the caret itself, and edit() ignores the
                // empty change.
                edit(m_caret, movedCaret(control ? Move::WordRight : Move::Right, false), {}, false);
            }
            break;
        case Qt::Key_Left:
            moveCaret(control ? Move::WordLeft : Move::Left, shift);
            break;
        case Qt::Key_Right:
            moveCaret(control ? Move::WordRight : Move::Right, shift);
            break;
        case Qt::Key_Up:
            moveCaret(Move::Up, shift);
            break;
        case Qt::Key_Down:
            moveCaret(Move::Down, shift);
            break;
        case Qt::Key_PageUp:
            moveCaret(Move::PageUp, shift);
            break;
        case Qt::Key_PageDown:
            moveCaret(Move::PageDown, shift);
            break;
        case Qt::Key_Home:
            moveCaret(control ? Move::TextStart : Move::LineStart, shift);
            break;
        case Qt::Key_End:
            moveCaret(control ? Move::TextEnd : Move::LineEnd, shift);
            break;
        default: {
            const QString text = event->text();
            const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
            // Empty text, command chords, control characters and DEL go to the base class instead
            // of being inserted.
            if (text.isEmpty() || command || text.at(0).unicode() < 32 || text.at(0).unicode() == 127) {
                QAbstractScrollArea::keyPressEvent(event);
                return;
            }
            // Marked as typing, so consecutive characters undo together.
            edit(m_anchor, m_caret, text, true);
        }
        }
    }
    event->accept();
}

void NumberListEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // Text is committed over the selection, or over a range next to the caret given by the input
    // method.
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        Position from = std::min(m_caret, m_anchor);
        Position to = std::max(m_caret, m_anchor);
        if (event->replacementLength() > 0 && !hasSelection()) {
            // replacementStart counts from the caret column and may be negative; clip bounds the
            // range. Example: caret at 5, start -2 and length 2 replace columns 3..5.
            from = clip({m_caret.row, m_caret.column + event->replacementStart()});
            to = clip({m_caret.row, from.column + event->replacementLength()});
        }
        edit(from, to, event->commitString(), true);
    }
    // Set after the commit, so the composition shows at the caret's new place.
    m_preedit = event->preeditString();
    viewport()->update();
    event->accept();
}

QVariant NumberListEdit::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle: {
        const qreal x = kMargin - horizontalScrollBar()->value() + xOf(m_list.Line(m_caret.row), m_caret.column);
        const int y = int(m_caret.row - verticalScrollBar()->value()) * lineHeight();
        // Moved from viewport to widget coordinates.
        return QRectF(x, y, 1, lineHeight()).translated(viewport()->pos());
    }
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        // Positions are given within the caret's row, to match ImSurroundingText, which is just
        // that row.
        return int(m_caret.column);
    case Qt::ImAnchorPosition:
        // An anchor on another row is reported as the caret's column: no selection within the row.
        return int(m_anchor.row == m_caret.row ? m_anchor.column : m_caret.column);
    case Qt::ImSurroundingText:
        return m_list.Line(m_caret.row);
    case Qt::ImCurrentSelection:
        return m_anchor.row == m_caret.row ? selectedText() : QString();
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void NumberListEdit::mousePressEvent(QMouseEvent* event)
{
    // Shift-click extends the selection. A right click moves the caret only when nothing is
    // selected, so the menu acts on any existing selection.
    if (event->button() == Qt::LeftButton)
        setCursorPosition(positionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    else if (event->button() == Qt::RightButton && !hasSelection())
        setCursorPosition(positionAt(event->position().toPoint()));
}

void NumberListEdit::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        setCursorPosition(positionAt(event->position().toPoint()), true);
}

void NumberListEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // a double click takes the whole line: one number
    const Position at = positionAt(event->position().toPoint());
    // Anchor at the row's start and caret at its end select the whole row.
    m_anchor = {at.row, 0};
    setCursorPosition({at.row, m_list.Line(at.row).size()}, true);
}

void NumberListEdit::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    // Each entry is enabled from the state when the menu opens; Delete goes through edit(), so it
    // can be undone.
    menu.addAction(u"撤销"_s, QKeySequence::Undo, this, &NumberListEdit::undo)->setEnabled(isUndoAvailable());
    menu.addAction(u"重做"_s, QKeySequence::Redo, this, &NumberListEdit::redo)->setEnabled(isRedoAvailable());
    menu.addSeparator();
    menu.addAction(u"剪切"_s, QKeySequence::Cut, this, &NumberListEdit::cut)->setEnabled(hasSelection());
    menu.addAction(u"复制"_s, QKeySequence::Copy, this, &NumberListEdit::copy)->setEnabled(hasSelection());
    menu.addAction(u"粘贴"_s, QKeySequence::Paste, this, &NumberListEdit::paste)
        ->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    menu.addAction(u"删除"_s, this, [this] { edit(m_anchor, m_caret, {}, false); })->setEnabled(hasSelection());
    menu.addSeparator();
    menu.addAction(u"全选"_s, QKeySequence::SelectAll, this, &NumberListEdit::selectAll);
    // exec() blocks until the menu closes, so the local menu lives long enough.
    menu.exec(event->globalPos());
}

// --- the caret's blinking

void NumberListEdit::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    restartBlink();
    viewport()->update();
}

void NumberListEdit::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // The caret is painted only with focus, so the timer has no work without it.
    if (m_blinkTimer)
        killTimer(m_blinkTimer);
    m_blinkTimer = 0;
    viewport()->update();
}

void NumberListEdit::restartBlink()
{
    // The caret shows solid after each move or edit. The timer fires at half the flash time,
    // giving one on/off cycle per flash time; a flash time of 0 or less leaves it steady.
    m_caretShown = true;
    if (m_blinkTimer)
        killTimer(m_blinkTimer);
    m_blinkTimer = 0;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0)
        m_blinkTimer = startTimer(flash / 2);
}

void NumberListEdit::timerEvent(QTimerEvent* event)
{
    // Timers other than the blink timer go to the base class.
    if (event->timerId() != m_blinkTimer) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    m_caretShown = !m_caretShown;
    // Only the caret row's strip is repainted.
    const int y = int(m_caret.row - verticalScrollBar()->value()) * lineHeight();
    viewport()->update(0, y, viewport()->width(), lineHeight());
}
