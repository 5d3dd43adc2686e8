// The number box over a recipient list: editing keys, undo and redo, the clipboard, input
// method text, the mouse, and changes made to the list by others.

#include "send/number_list_edit.h"
#include "send/recipient_list.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using Position = NumberListEdit::Position;

Q_DECLARE_METATYPE(Position)

class tst_NumberListEdit : public QObject
{
    Q_OBJECT

private slots:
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

private:
    // Keys written as in a QKeySequence ("Ctrl+End") or, quoted, as text typed ("'12'").
    void press(const QStringList& keys);

    std::unique_ptr<RecipientList> m_list;
    std::unique_ptr<NumberListEdit> m_box;
};

void tst_NumberListEdit::init()
{
    m_list = std::make_unique<RecipientList>();
    m_box = std::make_unique<NumberListEdit>(*m_list);
    m_box->resize(300, 200);
    m_box->show();
    m_box->setFocus();
    QVERIFY(QTest::qWaitForWindowExposed(m_box.get()));
}

void tst_NumberListEdit::cleanup()
{
    m_box.reset();
    m_list.reset();
}

void tst_NumberListEdit::press(const QStringList& keys)
{
    for (const QString& key : keys) {
        if (key.startsWith(u'\'')) {
            // QTest types Latin-1 only; other characters come as a key press carrying them.
            for (QChar c : key.mid(1, key.size() - 2)) {
                if (c.unicode() < 128) {
                    QTest::keyClick(m_box.get(), char(c.unicode()));
                } else {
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

void tst_NumberListEdit::editingKeys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Position>("caret");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("after");
    QTest::addColumn<Position>("caretAfter");

    QTest::newRow("typing") << u"138"_s << Position{0, 3} << QStringList{u"'00,1'"_s} << u"13800,1"_s << Position{0, 7};
    QTest::newRow("Enter splits the line")
        << u"12345"_s << Position{0, 2} << QStringList{u"Return"_s} << u"12\n345"_s << Position{1, 0};
    QTest::newRow("Backspace joins lines")
        << u"1\n2"_s << Position{1, 0} << QStringList{u"Backspace"_s} << u"12"_s << Position{0, 1};
    QTest::newRow("Delete joins lines") << u"1\n2"_s << Position{0, 1} << QStringList{u"Del"_s} << u"12"_s
                                        << Position{0, 1};
    QTest::newRow("Backspace at the start")
        << u"1"_s << Position{0, 0} << QStringList{u"Backspace"_s} << u"1"_s << Position{0, 0};
    QTest::newRow("Delete at the end") << u"1\n2"_s << Position{1, 1} << QStringList{u"Del"_s} << u"1\n2"_s
                                       << Position{1, 1};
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
    QTest::newRow("Down to a shorter line")
        << u"12345\n1"_s << Position{0, 4} << QStringList{u"Down"_s} << u"12345\n1"_s << Position{1, 1};
    QTest::newRow("Left over a line break")
        << u"12\n3"_s << Position{1, 0} << QStringList{u"Left"_s, u"'x'"_s} << u"12x\n3"_s << Position{0, 3};
    QTest::newRow("Backspace takes a whole emoji")
        << u"a\U0001F600b"_s << Position{0, 3} << QStringList{u"Backspace"_s} << u"ab"_s << Position{0, 1};
    QTest::newRow("Chinese typed") << u"张三"_s << Position{0, 1} << QStringList{u"Right"_s, u"'李'"_s} << u"张三李"_s
                                   << Position{0, 3};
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
    QCOMPARE(m_list->Text(), QString(after).replace(u"\n"_s, u"\r\n"_s));
    QVERIFY(m_box->cursorPosition() == caretAfter);
    QVERIFY(!m_box->hasSelection());
}

void tst_NumberListEdit::undoAndRedo()
{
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
    for (qsizetype i = history.size() - 2; i >= 0; --i) {
        m_box->redo();
        QCOMPARE(m_box->toPlainText(), history.at(i));
    }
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
    m_box->setCursorPosition({2, 2}, true);
    press({u"Ctrl+C"_s});
    QCOMPARE(QGuiApplication::clipboard()->text(), u"11\n222\n33"_s);
    press({u"Ctrl+X"_s});
    QCOMPARE(m_box->toPlainText(), u"13"_s);

    // Pasted line breaks of any kind become lines of the list.
    QGuiApplication::clipboard()->setText(u"4\r\n5\r6\n"_s);
    press({u"Ctrl+V"_s});
    QCOMPARE(m_box->toPlainText(), u"14\n5\n6\n3"_s);
    QCOMPARE(m_list->LineCount(), 4);
    QVERIFY(m_box->cursorPosition() == (Position{3, 0}));
    m_box->undo();
    QCOMPARE(m_box->toPlainText(), u"13"_s);
}

void tst_NumberListEdit::inputMethod()
{
    m_list->SetText(u"会议"_s);
    m_box->setCursorPosition({0, 2});
    QInputMethodEvent composing(u"tongzhi"_s, {});
    QApplication::sendEvent(m_box.get(), &composing);
    QCOMPARE(m_list->Text(), u"会议"_s); // the composition is not yet text
    QInputMethodEvent commit;
    commit.setCommitString(u"通知"_s);
    QApplication::sendEvent(m_box.get(), &commit);
    QCOMPARE(m_list->Text(), u"会议通知"_s);
    QVERIFY(m_box->cursorPosition() == (Position{0, 4}));
    QCOMPARE(m_box->inputMethodQuery(Qt::ImSurroundingText).toString(), u"会议通知"_s);
    QCOMPARE(m_box->inputMethodQuery(Qt::ImCursorPosition).toInt(), 4);
}

void tst_NumberListEdit::mouse()
{
    m_list->SetText(u"111\r\n222\r\n333"_s);
    const int line = m_box->fontMetrics().lineSpacing();
    QWidget* viewport = m_box->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(viewport->width() - 2, line + line / 2));
    QVERIFY(m_box->cursorPosition() == (Position{1, 3}));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, QPoint(1, line / 2));
    QCOMPARE(m_box->selectedText(), u"111\n222"_s);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(1, 2 * line + line / 2));
    QCOMPARE(m_box->selectedText(), u"333"_s);
}

void tst_NumberListEdit::listChangedByOthers()
{
    m_list->SetText(u"1\r\n2\r\n3"_s);
    m_box->setCursorPosition({2, 1});
    press({u"'4'"_s});
    // Lines removed above the caret: it stays on its line, and the history is gone.
    m_list->DeleteLine(0);
    QVERIFY(m_box->cursorPosition() == (Position{1, 2}));
    QVERIFY(!m_box->isUndoAvailable());
    press({u"'5'"_s});
    QCOMPARE(m_box->toPlainText(), u"2\n345"_s);
    m_list->Clear();
    QVERIFY(m_box->cursorPosition() == (Position{0, 0}));
    press({u"'6'"_s});
    QCOMPARE(m_list->Text(), u"6"_s);
}

// One line of 10 MB: shown, scrolled to its end and edited without reading it all per key.
void tst_NumberListEdit::longLine()
{
    const QString line = QString(5'000'000, u'1') + u"张"_s + QString(5'000'000, u'2');
    m_list->SetText(line);
    QVERIFY(!m_box->grab().isNull());
    QTRY_VERIFY(m_box->horizontalScrollBar()->maximum() > 10'000'000); // painted: the range covers the line
    press({u"End"_s, u"','"_s});
    QCOMPARE(m_list->Count(), 2);
    QVERIFY(m_box->horizontalScrollBar()->value() > 0);
    QVERIFY(!m_box->grab().isNull());
    press({u"Home"_s, u"'9'"_s});
    QCOMPARE(m_box->horizontalScrollBar()->value(), 0);
    QCOMPARE(m_list->Line(0).size(), line.size() + 2);
}

QTEST_MAIN(tst_NumberListEdit)
#include "tst_number_list_edit.moc"
