// The number box over a recipient list: editing keys, undo and redo, the clipboard, input
// method text, the mouse, changes made to the list by others, and the box as screen readers
// and automation tools see it (text, editable text and value interfaces, change events).

#include "send/number_list_edit.h"
#include "send/recipient_list.h"
#include "support/accessibility_bus.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>

#include <memory>
#include <tuple>
#include <utility>

using namespace Qt::StringLiterals;
using Position = NumberListEdit::Position;

// Registers Position so it can serve as a QTest column and be read with QFETCH.
Q_DECLARE_METATYPE(Position)

class tst_NumberListEdit : public QObject
{
    Q_OBJECT

private slots:
    // init runs before each test function and each data row. Every test therefore starts with an
    // empty list and a shown, focused box over it.
    void init();
    void cleanup();

    void editingKeys_data();
    void editingKeys();
    void undoAndRedo();
    void clipboard();
    void inputMethod();
    void mouse();
    void listChangedByOthers();
    void longLine();
    void accessibleReading_data();
    void accessibleReading();
    void accessibleEditing();
    void accessibleEvents();

private:
    // Keys written as in a QKeySequence ("Ctrl+End") or, quoted, as text typed ("'12'").
    void press(const QStringList& keys);

    // Returns null when the box has no accessible interface.
    QAccessibleTextInterface* textInterface() const;

    // Recreated by init and dropped by cleanup around each test.
    std::unique_ptr<RecipientList> m_list;
    std::unique_ptr<NumberListEdit> m_box;
};

namespace {

// What an assistive tool heard: an event's kind, position and texts.
struct Heard
{
    // InvalidEvent and -1 remain when an event is not one Listen reads.
    QAccessible::Event type = QAccessible::InvalidEvent;
    int position = -1;
    QString removed;
    // For a selection change, this field holds "start-end" instead of text.
    QString inserted;
};

// Points at the current test's list only while accessibleEvents is listening. While it is null,
// Listen records nothing.
QList<Heard>* g_heard = nullptr;

// Once installed, this receives every accessibility update. It keeps only events of a
// NumberListEdit of the five text and caret kinds, and reads each field through the event's own
// class.
void Listen(QAccessibleEvent* event)
{
    if (!g_heard || !qobject_cast<NumberListEdit*>(event->object()))
        return;
    Heard heard;
    heard.type = event->type();
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        heard.position = e->changePosition();
        heard.inserted = e->textInserted();
        break;
    }
    case QAccessible::TextRemoved: {
        const auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        heard.position = e->changePosition();
        heard.removed = e->textRemoved();
        break;
    }
    case QAccessible::TextUpdated: {
        const auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
        heard.position = e->changePosition();
        heard.removed = e->textRemoved();
        heard.inserted = e->textInserted();
        break;
    }
    case QAccessible::TextCaretMoved:
        heard.position = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
        break;
    case QAccessible::TextSelectionChanged: {
        const auto* e = static_cast<QAccessibleTextSelectionEvent*>(event);
        heard.position = e->cursorPosition();
        // The selection bounds are stored in the inserted field, as in "4-7", and position holds
        // the caret.
        heard.inserted = QString::number(e->selectionStart()) + u'-' + QString::number(e->selectionEnd());
        break;
    }
    default:
        return;
    }
    g_heard->append(heard);
}

// `lines` twelve-digit numbers, more than one chunk of the list for a few thousand.
QString NumberLines(int lines)
{
    QStringList numbers;
    for (int i = 0; i < lines; ++i)
        numbers.append(QString::number(138'0000'0000LL + i * 37));
    return numbers.join(u"\r\n"_s);
}

} // namespace

void tst_NumberListEdit::init()
{
    m_list = std::make_unique<RecipientList>();
    m_box = std::make_unique<NumberListEdit>(*m_list);
    m_box->resize(300, 200);
    m_box->show();
    m_box->setFocus();
    // The window must be shown before key and mouse events are sent to it.
    QVERIFY(QTest::qWaitForWindowExposed(m_box.get()));
}

// The box goes first: it was built over *m_list and must not outlive it.
void tst_NumberListEdit::cleanup()
{
    m_box.reset();
    m_list.reset();
}

// A quoted key is typed character by character, taking what lies between its quotes. Anything else
// is parsed as a key sequence, and only its first combination is pressed.
void tst_NumberListEdit::press(const QStringList& keys)
{
    for (const QString& key : keys) {
        if (key.startsWith(u'\'')) {
            // QTest types Latin-1 only; other characters come as a key press carrying them.
            for (QChar c : key.mid(1, key.size() - 2)) {
                if (c.unicode() < 128) {
                    QTest::keyClick(m_box.get(), char(c.unicode()));
                } else {
                    // The key is sent as Key_unknown, with the character carried as the event's
                    // text.
                    QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                    QApplication::sendEvent(m_box.get(), &typed);
                }
            }
        } else {
            const QKeyCombination combination = QKeySequence(key)[0];
            QTest::keyClick(m_box.get(), combination.key(), combination.keyboardModifiers());
        }
    }
}

// Position is {line, column}, with the column counted in UTF-16 units within that line.
void tst_NumberListEdit::editingKeys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Position>("caret");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("after");
    QTest::addColumn<Position>("caretAfter");

    // A typed comma stays within the line; only Enter makes a new line.
    QTest::newRow("typing") << u"138"_s << Position{0, 3} << QStringList{u"'00,1'"_s} << u"13800,1"_s << Position{0, 7};
    // The box shows line breaks as \n, while the list stores them as \r\n.
    QTest::newRow("Enter splits the line")
        << u"12345"_s << Position{0, 2} << QStringList{u"Return"_s} << u"12\n345"_s << Position{1, 0};
    QTest::newRow("Backspace joins lines")
        << u"1\n2"_s << Position{1, 0} << QStringList{u"Backspace"_s} << u"12"_s << Position{0, 1};
    QTest::newRow("Delete joins lines") << u"1\n2"_s << Position{0, 1} << QStringList{u"Del"_s} << u"12"_s
                                        << Position{0, 1};
    // There is nothing before the start, so the text and caret stay unchanged.
    QTest::newRow("Backspace at the start")
        << u"1"_s << Position{0, 0} << QStringList{u"Backspace"_s} << u"1"_s << Position{0, 0};
    QTest::newRow("Delete at the end") << u"1\n2"_s << Position{1, 1} << QStringList{u"Del"_s} << u"1\n2"_s
                                       << Position{1, 1};
    // From {0,1}, two Shift+Down presses extend the selection to {2,1}. Typing x replaces
    // "23\n456\n7", leaving "1x89" with the caret after the x.
    QTest::newRow("selection across lines typed over")
        << u"123\n456\n789"_s << Position{0, 1} << QStringList{u"Shift+Down"_s, u"Shift+Down"_s, u"'x'"_s} << u"1x89"_s
        << Position{0, 2};
    QTest::newRow("whole line deleted") << u"11\n22\n33"_s << Position{1, 0}
                                        << QStringList{u"Shift+Down"_s, u"Backspace"_s} << u"11\n33"_s
                                        << Position{1, 0};
    QTest::newRow("Ctrl+End then typing")
        << u"1\n2"_s << Position{0, 0} << QStringList{u"Ctrl+End"_s, u"'3'"_s} << u"1\n23"_s << Position{1, 2};
    QTest::newRow("Home then typing") << u"abc"_s << Position{0, 2} << QStringList{u"Home"_s, u"'x'"_s} << u"xabc"_s
                                      << Position{0, 1};
    // The column is clamped to the shorter line's length, which is 1.
    QTest::newRow("Down to a shorter line")
        << u"12345\n1"_s << Position{0, 4} << QStringList{u"Down"_s} << u"12345\n1"_s << Position{1, 1};
    QTest::newRow("Left over a line break")
        << u"12\n3"_s << Position{1, 0} << QStringList{u"Left"_s, u"'x'"_s} << u"12x\n3"_s << Position{0, 3};
    // Column 3 lies after both units of the emoji, and Backspace removes both units.
    QTest::newRow("Backspace takes a whole emoji")
        << u"a\U0001F600b"_s << Position{0, 3} << QStringList{u"Backspace"_s} << u"ab"_s << Position{0, 1};
    QTest::newRow("Chinese typed") << u"张三"_s << Position{0, 1} << QStringList{u"Right"_s, u"'李'"_s} << u"张三李"_s
                                   << Position{0, 3};
    // Everything is removed, leaving empty text and the caret at {0,0}.
    QTest::newRow("select all and delete")
        << u"1\n2\n3"_s << Position{1, 0} << QStringList{u"Ctrl+A"_s, u"Del"_s} << QString() << Position{0, 0};
}

void tst_NumberListEdit::editingKeys()
{
    QFETCH(QString, text);
    QFETCH(Position, caret);
    QFETCH(QStringList, keys);
    QFETCH(QString, after);
    QFETCH(Position, caretAfter);

    m_list->SetText(text);
    m_box->setCursorPosition(caret);
    press(keys);
    QCOMPARE(m_box->toPlainText(), after);
    // The list keeps its own CRLF text in step with every key.
    QCOMPARE(m_list->Text(), QString(after).replace(u"\n"_s, u"\r\n"_s));
    QVERIFY(m_box->cursorPosition() == caretAfter);
    QVERIFY(!m_box->hasSelection());
}

void tst_NumberListEdit::undoAndRedo()
{
    // Two lines and a trailing comma count as 3.
    press({u"'13800000001'"_s, u"Return"_s, u"'13800000002,'"_s});
    QCOMPARE(m_list->Count(), 3);
    m_box->setCursorPosition({0, 0});
    press({u"Shift+End"_s, u"Del"_s});
    QCOMPARE(m_box->toPlainText(), u"\n13800000002,"_s);

    // Each step back restores the text and the count; typed characters go back together.
    const QStringList history{u"13800000001\n13800000002,"_s, u"13800000001\n"_s, u"13800000001"_s, QString()};
    for (const QString& expected : history) {
        press({u"Ctrl+Z"_s});
        QCOMPARE(m_box->toPlainText(), expected);
    }
    QVERIFY(!m_box->isUndoAvailable());
    QCOMPARE(m_list->Count(), 0);
    // Redo walks back through the same history, starting from the empty text, one step per call.
    for (qsizetype i = history.size() - 2; i >= 0; --i) {
        m_box->redo();
        QCOMPARE(m_box->toPlainText(), history.at(i));
    }
    // The last redo reapplies the deletion, and the list counts 2 again.
    m_box->redo();
    QCOMPARE(m_box->toPlainText(), u"\n13800000002,"_s);
    QCOMPARE(m_list->Count(), 2);

    // A new edit drops what could be redone.
    m_box->undo();
    press({u"'9'"_s});
    QVERIFY(!m_box->isRedoAvailable());
}

void tst_NumberListEdit::clipboard()
{
    m_list->SetText(u"111\r\n222\r\n333"_s);
    m_box->setCursorPosition({0, 1});
    // Passing true keeps the anchor at {0,1}, so the selection runs from there to {2,2}.
    m_box->setCursorPosition({2, 2}, true);
    press({u"Ctrl+C"_s});
    // The copied text uses \n between lines, not the list's CRLF.
    QCOMPARE(QGuiApplication::clipboard()->text(), u"11\n222\n33"_s);
    press({u"Ctrl+X"_s});
    // Cutting joins the "1" left on the first line to the "3" left on the last.
    QCOMPARE(m_box->toPlainText(), u"13"_s);

    // Pasted line breaks of any kind become lines of the list.
    QGuiApplication::clipboard()->setText(u"4\r\n5\r6\n"_s);
    press({u"Ctrl+V"_s});
    // Pasting at {0,1} gives "1" + "4\n5\n6\n" + "3", which is four lines. The caret ends after
    // the last pasted break, at the start of "3".
    QCOMPARE(m_box->toPlainText(), u"14\n5\n6\n3"_s);
    QCOMPARE(m_list->LineCount(), 4);
    QVERIFY(m_box->cursorPosition() == (Position{3, 0}));
    m_box->undo();
    // The whole paste is a single undo step.
    QCOMPARE(m_box->toPlainText(), u"13"_s);
}

void tst_NumberListEdit::inputMethod()
{
    m_list->SetText(u"会议"_s);
    m_box->setCursorPosition({0, 2});
    // A composition without a commit string is only shown as preedit text.
    QInputMethodEvent composing(u"tongzhi"_s, {});
    QApplication::sendEvent(m_box.get(), &composing);
    QCOMPARE(m_list->Text(), u"会议"_s); // the composition is not yet text
    QInputMethodEvent commit;
    commit.setCommitString(u"通知"_s);
    QApplication::sendEvent(m_box.get(), &commit);
    QCOMPARE(m_list->Text(), u"会议通知"_s);
    // The commit inserts 通知 at the caret and moves the caret past it, to column 4.
    QVERIFY(m_box->cursorPosition() == (Position{0, 4}));
    QCOMPARE(m_box->inputMethodQuery(Qt::ImSurroundingText).toString(), u"会议通知"_s);
    // The input method is given the surrounding text and the caret as a column within it.
    QCOMPARE(m_box->inputMethodQuery(Qt::ImCursorPosition).toInt(), 4);
}

void tst_NumberListEdit::mouse()
{
    m_list->SetText(u"111\r\n222\r\n333"_s);
    // Clicks are placed by line spacing, so y = line + line/2 is the middle of the second line.
    const int line = m_box->fontMetrics().lineSpacing();
    QWidget* viewport = m_box->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(viewport->width() - 2, line + line / 2));
    QVERIFY(m_box->cursorPosition() == (Position{1, 3}));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, QPoint(1, line / 2));
    QCOMPARE(m_box->selectedText(), u"111\n222"_s);
    // A double click selects the word under it, which is the whole "333".
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(1, 2 * line + line / 2));
    QCOMPARE(m_box->selectedText(), u"333"_s);
}

void tst_NumberListEdit::listChangedByOthers()
{
    m_list->SetText(u"1\r\n2\r\n3"_s);
    // The caret sits after "3", so typing 4 gives "34" and moves the caret to {2,2}.
    m_box->setCursorPosition({2, 1});
    press({u"'4'"_s});
    // Lines removed above the caret: it stays on its line, and the history is gone.
    m_list->DeleteLine(0);
    QVERIFY(m_box->cursorPosition() == (Position{1, 2}));
    QVERIFY(!m_box->isUndoAvailable());
    press({u"'5'"_s});
    QCOMPARE(m_box->toPlainText(), u"2\n345"_s);
    // After Clear the caret goes to {0,0}, and typing starts a new list.
    m_list->Clear();
    QVERIFY(m_box->cursorPosition() == (Position{0, 0}));
    press({u"'6'"_s});
    QCOMPARE(m_list->Text(), u"6"_s);
}

// One line of 10 MB: shown, scrolled to its end and edited without reading it all per key.
void tst_NumberListEdit::longLine()
{
    // The line is 5,000,000 ones, then 张, then 5,000,000 twos: 10,000,001 characters in all.
    const QString line = QString(5'000'000, u'1') + u"张"_s + QString(5'000'000, u'2');
    m_list->SetText(line);
    QVERIFY(!m_box->grab().isNull());
    // QTRY_VERIFY waits because the scroll range is only set once the box has painted.
    QTRY_VERIFY(m_box->horizontalScrollBar()->maximum() > 10'000'000); // painted: the range covers the line
    // End scrolls right, and the comma typed there makes 2 tokens.
    press({u"End"_s, u"','"_s});
    QCOMPARE(m_list->Count(), 2);
    QVERIFY(m_box->horizontalScrollBar()->value() > 0);
    QVERIFY(!m_box->grab().isNull());
    // Home scrolls back to 0. The 9 and the comma add 2 characters to the line.
    press({u"Home"_s, u"'9'"_s});
    QCOMPARE(m_box->horizontalScrollBar()->value(), 0);
    QCOMPARE(m_list->Line(0).size(), line.size() + 2);
}

QAccessibleTextInterface* tst_NumberListEdit::textInterface() const
{
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(m_box.get());
    return box ? box->textInterface() : nullptr;
}

// Ranges read by offsets match the same ranges of the joined text, across the chunks the
// list keeps, for every kind of boundary a screen reader asks for.
void tst_NumberListEdit::accessibleReading_data()
{
    QTest::addColumn<int>("boundary");
    QTest::newRow("char") << int(QAccessible::CharBoundary);
    QTest::newRow("line") << int(QAccessible::LineBoundary);
    QTest::newRow("word") << int(QAccessible::WordBoundary);
    QTest::newRow("whole text") << int(QAccessible::NoBoundary);
}

void tst_NumberListEdit::accessibleReading()
{
    QFETCH(int, boundary);
    const auto type = QAccessible::TextBoundaryType(boundary);
    // The joined text is 4000 number lines, then an empty line, then "abc 张三". It runs well past
    // offset 16*1024, so reads cross the list's chunks.
    m_list->SetText(NumberLines(4000) + u"\r\n\r\nabc 张三"_s);
    const QString plain = m_box->toPlainText();
    QAccessibleTextInterface* text = textInterface();
    QVERIFY(text);
    // The character count includes the \n joins between lines, as toPlainText does.
    QCOMPARE(text->characterCount(), plain.size());

    // The piece of the joined text that holds `offset`, found in the plain string.
    const auto expected = [&](int offset) -> std::pair<int, int> {
        // Offsets outside the text are clamped into it.
        offset = std::clamp(offset, 0, int(plain.size()));
        if (type == QAccessible::NoBoundary)
            return {0, int(plain.size())};
        // A line starts one past the last \n before the offset, or at 0.
        const int lineStart = offset == 0 ? 0 : int(plain.lastIndexOf(u'\n', offset - 1)) + 1;
        const int lineBreak = int(plain.indexOf(u'\n', offset));
        if (type == QAccessible::LineBoundary)
            return {lineStart, lineBreak < 0 ? int(plain.size()) : lineBreak + 1};
        // At the very end of the text, every piece is empty.
        if (offset == plain.size())
            return {offset, offset};
        // A \n is a piece of its own, for both char and word boundaries.
        if (plain.at(offset) == u'\n' || type == QAccessible::CharBoundary)
            return {offset, offset + 1};
        // words: a run of digits or letters, a space, a single Chinese character
        const auto kind = [](QChar c) { return c.isSpace() ? 0 : c.unicode() < 128 ? 1 : 2; };
        int start = offset, end = offset + 1;
        while (kind(plain.at(offset)) == 1 && start > lineStart && kind(plain.at(start - 1)) == 1)
            --start;
        while (kind(plain.at(offset)) == 1 && end < plain.size() && kind(plain.at(end)) == 1)
            ++end;
        return {start, end};
    };

    // 11 and 12 are the end of the first number and its \n, and 13 starts the next line.
    QList<int> offsets = {0, 1, 11, 12, 13, int(plain.size()) - 3, int(plain.size()) - 1, int(plain.size())};
    for (int offset = 16 * 1024 - 40; offset < 16 * 1024 + 40; ++offset) // the first chunk's end
        offsets.append(offset);
    // Taking every 997th offset spreads samples over the whole text.
    for (int offset = 100; offset < plain.size(); offset += 997)
        offsets.append(offset);
    for (int offset : std::as_const(offsets)) {
        int start = -1, end = -1;
        const auto [wantStart, wantEnd] = expected(offset);
        // Both the text and the bounds returned must match.
        QCOMPARE(text->textAtOffset(offset, type, &start, &end), plain.mid(wantStart, wantEnd - wantStart));
        QCOMPARE(std::pair(start, end), std::pair(wantStart, wantEnd));
        if (type == QAccessible::NoBoundary)
            continue;
        // The piece before is the one holding wantStart-1, read only when such a piece exists.
        // Only its text is compared.
        if (wantStart > 0) {
            const auto [beforeStart, beforeEnd] = expected(wantStart - 1);
            QCOMPARE(text->textBeforeOffset(offset, type, &start, &end),
                     plain.mid(beforeStart, beforeEnd - beforeStart));
        }
        if (wantEnd < plain.size()) {
            const auto [afterStart, afterEnd] = expected(wantEnd);
            QCOMPARE(text->textAfterOffset(offset, type, &start, &end), plain.mid(afterStart, afterEnd - afterStart));
        }
        // text() reaching past the end is expected to stop at the end, as QString::mid does.
        QCOMPARE(text->text(offset, offset + 30), plain.mid(offset, 30));
    }
}

// The caret, the selection and the text set through the interfaces are the box's own, and
// the edits are the user's: one undo takes each back.
void tst_NumberListEdit::accessibleEditing()
{
    m_list->SetText(u"13800000001\r\n13800000002\r\n13800000003"_s);
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(m_box.get());
    QAccessibleTextInterface* text = box->textInterface();
    QAccessibleEditableTextInterface* editable = box->editableTextInterface();
    QVERIFY(text && editable && box->valueInterface());
    QCOMPARE(box->role(), QAccessible::EditableText);
    QCOMPARE(box->text(QAccessible::Name), m_box->accessibleName());
    QVERIFY(box->state().editable && box->state().multiLine);
    // The value interface reports how many numbers the list has, here 3.
    QCOMPARE(box->valueInterface()->currentValue().toLongLong(), 3);

    // the caret's line, as a screen reader reads it while the caret moves
    press({u"Ctrl+End"_s, u"Up"_s});
    int start = -1, end = -1;
    QCOMPARE(text->cursorPosition(), 12 + 11);
    QCOMPARE(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end), u"13800000002\n"_s);
    // An offset set through the interface maps back to {line, column}.
    text->setCursorPosition(3);
    QVERIFY(m_box->cursorPosition() == (Position{0, 3}));
    // Offset 14 is {1,2}. 40 lies past the end and is held at 35, which is {2,11}.
    text->setSelection(0, 14, 40);
    QVERIFY(m_box->anchorPosition() == (Position{1, 2}) && m_box->cursorPosition() == (Position{2, 11}));
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(std::pair(start, end), std::pair(14, 35));
    QCOMPARE(m_box->selectedText(), text->text(14, 35));
    text->removeSelection(0);
    QCOMPARE(text->selectionCount(), 0);

    editable->insertText(12, u"13900000000\n"_s);
    QCOMPARE(m_list->Text(), u"13800000001\r\n13900000000\r\n13800000002\r\n13800000003"_s);
    QCOMPARE(box->valueInterface()->currentValue().toLongLong(), 4);
    editable->deleteText(0, 12);
    QCOMPARE(m_list->Text(), u"13900000000\r\n13800000002\r\n13800000003"_s);
    // Offsets 12 to 23 are now the whole second line, 13800000002.
    editable->replaceText(12, 23, u"010-1234567"_s);
    QCOMPARE(m_list->Text(), u"13900000000\r\n010-1234567\r\n13800000003"_s);
    // One undo takes back only the replace.
    press({u"Ctrl+Z"_s});
    QCOMPARE(m_list->Text(), u"13900000000\r\n13800000002\r\n13800000003"_s);

    // Setting the value replaces the whole list, and its \n is stored as CRLF.
    box->setText(QAccessible::Value, u"1\n2"_s);
    QCOMPARE(m_list->Text(), u"1\r\n2"_s);
    QCOMPARE(box->text(QAccessible::Value), u"1\n2"_s);
    // setCurrentValue also replaces the whole text.
    box->valueInterface()->setCurrentValue(u"3"_s);
    QCOMPARE(m_list->Text(), u"3"_s);
}

// With a screen reader listening: each change of the text is told with its place and texts,
// each move of the caret or the selection with the new place.
void tst_NumberListEdit::accessibleEvents()
{
    m_list->SetText(u"111\r\n222"_s);
    // The text and caret are set before listening starts, so their events are not heard.
    press({u"Ctrl+End"_s});
    if (!AccessibilityBusActive())
        QSKIP("no accessibility bus: the test command runs this again under scripts/with-atspi.sh");
    QList<Heard> heard;
    g_heard = &heard;
    // From here on, every accessibility update goes to Listen.
    QAccessible::installUpdateHandler(&Listen);
    // Removes the handler and clears the pointer on any return, including a failed comparison, so
    // later tests are not heard.
    const auto cleanup = qScopeGuard([] {
        QAccessible::installUpdateHandler(nullptr);
        g_heard = nullptr;
    });

    // Hands over what was heard and empties the list for the next step.
    const auto take = [&heard] { return std::exchange(heard, {}); };
    // The caret is at 7, the end of "111\n222". Typing gives exactly one insert at 7 and one caret
    // move to 8.
    press({u"'3'"_s});
    QList<Heard> got = take();
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].type, QAccessible::TextInserted);
    QCOMPARE(std::tuple(got[0].position, got[0].inserted), std::tuple(7, u"3"_s));
    QCOMPARE(got[1].type, QAccessible::TextCaretMoved);
    QCOMPARE(got[1].position, 8);

    press({u"Backspace"_s});
    got = take();
    // value(0) returns a default Heard when nothing arrived, so the type check fails instead of
    // indexing past the end.
    QCOMPARE(got.value(0).type, QAccessible::TextRemoved);
    QCOMPARE(std::tuple(got[0].position, got[0].removed), std::tuple(7, u"3"_s));

    // Shift+Home changes only the selection: caret 4, selection 4-7, and a single event.
    press({u"Shift+Home"_s});
    got = take();
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].type, QAccessible::TextSelectionChanged);
    QCOMPARE(std::tuple(got[0].position, got[0].inserted), std::tuple(4, u"4-7"_s));

    // Typing over the selection is one update at 4 that removes "222" and inserts "9"; the
    // selection change follows.
    press({u"'9'"_s});
    got = take();
    QCOMPARE(got.value(0).type, QAccessible::TextUpdated);
    QCOMPARE(std::tuple(got[0].position, got[0].removed, got[0].inserted), std::tuple(4, u"222"_s, u"9"_s));
    QCOMPARE(got.value(1).type, QAccessible::TextSelectionChanged);

    press({u"Up"_s});
    got = take();
    QCOMPARE(got.size(), 1);
    QCOMPARE(std::tuple(got[0].type, got[0].position), std::tuple(QAccessible::TextCaretMoved, 1));

    // Changes made to the list by others, as whole lines: at the end, in the middle, all.
    m_list->AppendLine(u"444");
    // The text is "111\n9", 5 characters long, so the new line arrives at 5 with a leading \n.
    got = take();
    QCOMPARE(got.value(0).type, QAccessible::TextInserted);
    QCOMPARE(std::tuple(got[0].position, got[0].inserted), std::tuple(5, u"\n444"_s));
    m_list->DeleteLine(1);
    got = take();
    QCOMPARE(got.value(0).type, QAccessible::TextRemoved);
    QCOMPARE(std::tuple(got[0].position, got[0].removed.size()), std::tuple(4, qsizetype(2)));
    QCOMPARE(m_box->toPlainText(), u"111\n444"_s);
    // Clear removes all 7 characters of "111\n444", starting from 0.
    m_list->Clear();
    got = take();
    QCOMPARE(got.value(0).type, QAccessible::TextRemoved);
    QCOMPARE(std::tuple(got[0].position, got[0].removed.size()), std::tuple(0, qsizetype(7)));

    // A long list loaded is told with a text cut to what a screen reader takes.
    m_list->SetText(NumberLines(20'000));
    got = take();
    QCOMPARE(got.value(0).type, QAccessible::TextInserted);
    // Only the first kAnnouncedTextLimit characters are sent, and they are the start of the full
    // text.
    QCOMPARE(got[0].inserted.size(), NumberListEdit::kAnnouncedTextLimit);
    QVERIFY(m_box->toPlainText().startsWith(got[0].inserted));
}

// QTEST_MAIN builds a QApplication, which widgets need.
QTEST_MAIN(tst_NumberListEdit)
#include "tst_number_list_edit.moc"
