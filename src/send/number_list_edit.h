#pragma once

#include <QAbstractScrollArea>
#include <QString>

#include <vector>

class QMenu;
class RecipientList;

// The send page's number box: a plain-text editor that shows and edits a RecipientList in
// place. Only the visible lines are read from the list and painted, and each edit replaces
// just the lines it touches, so a list of a million numbers loads, scrolls and takes key
// presses as quickly as a short one, without a second copy of the text in a document.
//
// It is a whole editor for the user: caret and selection by keys and mouse, typing,
// Backspace/Delete, Enter, cut/copy/paste, select all, undo/redo, input method text
// (Chinese input shows its composition at the caret), a context menu and wheel scrolling.
// Lines are shown without wrapping. Changes made to the list by others show at once; they
// clear the undo history, whose positions they would invalidate.
//
// Screen readers and automation tools see it as a multi-line editable text
// (NumberListEditAccessible): they read ranges of the list's lines by character offsets
// (lines joined by LF), move the caret and selection and set, insert and delete text, and
// hear of every change of the text, caret and selection.
class NumberListEdit : public QAbstractScrollArea
{
    Q_OBJECT
    friend class NumberListEditAccessible;

public:
    struct Position
    {
        qsizetype row = 0;
        qsizetype column = 0;
        friend bool operator==(const Position&, const Position&) = default;
        friend auto operator<=>(const Position&, const Position&) = default;
    };

    // The longest text a change announcement carries to assistive tools, and the longest
    // text the box gives as its value; longer texts are read by ranges.
    static constexpr qsizetype kAnnouncedTextLimit = 64 * 1024;

    explicit NumberListEdit(RecipientList& list, QWidget* parent = nullptr);
    ~NumberListEdit() override;

    // The list's lines joined by LF, as a plain text box gives its text.
    QString toPlainText() const;

    Position cursorPosition() const { return m_caret; }
    Position anchorPosition() const { return m_anchor; }
    // Moves the caret (clipped to the text); `keepAnchor` extends the selection.
    void setCursorPosition(Position position, bool keepAnchor = false);
    bool hasSelection() const { return m_caret != m_anchor; }
    QString selectedText() const; // lines joined by LF

    // The edits the user can make, also reachable by keys and the context menu.
    void insertText(const QString& text); // replaces the selection
    void selectAll();
    void cut();
    void copy() const;
    void paste();
    void undo();
    void redo();
    bool isUndoAvailable() const { return !m_undo.empty(); }
    bool isRedoAvailable() const { return !m_redo.empty(); }

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // One edit as the undo history keeps it: at `start`, `removed` gave way to `inserted`.
    struct Edit
    {
        Position start;
        QString removed;
        QString inserted;
        bool typing = false; // consecutive typed characters undo together
    };

    enum class Move {
        Left,
        Right,
        Up,
        Down,
        LineStart,
        LineEnd,
        PageUp,
        PageDown,
        TextStart,
        TextEnd,
        WordLeft,
        WordRight
    };

    // Character offsets in the lines joined by LF, as the accessibility interface counts.
    qsizetype offsetOf(Position position) const;
    Position positionOf(qsizetype offset) const;
    // Where the character at `position` is drawn, in viewport coordinates.
    QRect characterRect(Position position) const;

    Position clip(Position position) const;
    Position endOf(Position start, QStringView text) const;
    QString textBetween(Position from, Position to) const;
    // Puts `text` in place of [from, to) and leaves the caret after it; returns the end.
    Position replaceRange(Position from, Position to, const QString& text);
    void edit(Position from, Position to, const QString& text, bool typing);
    void moveCaret(Move move, bool keepAnchor);
    Position movedCaret(Move move, bool keepAnchor) const; // where the move takes the caret
    Position positionAt(const QPoint& viewportPoint) const;
    qsizetype columnAt(const QString& line, qreal x) const;
    qreal xOf(const QString& line, qsizetype column) const;
    int lineHeight() const;
    int visibleLines() const;
    void updateScrollBars();
    void ensureCaretVisible();
    void ensureVisible(Position position);
    // Tell assistive tools what changed: a text change at `offset` (its texts cut to a
    // length a screen reader can take), and the caret or selection when they moved.
    void announceTextChange(qsizetype offset, const QString& removed, const QString& inserted);
    void announceCaret();
    QString announcedText(Position from, Position to) const;
    void restartBlink();
    void handleListChanged(qsizetype first, qsizetype removed, qsizetype inserted);

    RecipientList& m_list;
    Position m_caret;
    Position m_anchor;
    QString m_preedit;
    std::vector<Edit> m_undo;
    std::vector<Edit> m_redo;
    bool m_editing = false; // our own change to the list, not someone else's
    bool m_caretShown = true;
    int m_blinkTimer = 0;
    qreal m_widest = 0;     // widest line painted so far, for the horizontal range
    qsizetype m_length = 0; // of the text, to size a change others make to the list
    Position m_announcedCaret;
    Position m_announcedAnchor;
};
