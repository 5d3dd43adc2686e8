// The message text as it is sent: normalisation, character count and part count.

#include "send/message_text.h"

#include <QTest>

using namespace Qt::StringLiterals;

// One data-driven test. Each row gives the typed text and the room per part, along with what
// normalising, counting and splitting must produce.
class tst_MessageText : public QObject
{
    Q_OBJECT

private slots:
    void lengthAndParts_data();
    void lengthAndParts();
};

// maximum is the number of characters one part may hold.
void tst_MessageText::lengthAndParts_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QString>("normalised");
    QTest::addColumn<int>("characters");
    QTest::addColumn<int>("parts");

    const QString chinese70 = QString(70, u'短');
    // A straight apostrophe is sent as a double quote.
    QTest::newRow("apostrophe") << u"it's"_s << 70 << u"it\"s"_s << 4 << 1;
    // Line breaks are removed and the lines are joined without a space.
    QTest::newRow("three pasted lines") << u"a\r\nb\nc"_s << 70 << u"abc"_s << 3 << 1;
    // Blanks and control characters are removed from both ends, while the space inside stays.
    QTest::newRow("blanks and controls at the ends") << u"\u0000\t a b \u001f\r\n"_s << 70 << u"a b"_s << 3 << 1;
    QTest::newRow("line break before a trailing space") << u"ab\r\n "_s << 70 << u"ab"_s << 2 << 1;
    // Empty text still counts as one part.
    QTest::newRow("blank only") << u" \r\n\t"_s << 70 << QString() << 0 << 1;
    QTest::newRow("empty") << QString() << 70 << QString() << 0 << 1;
    QTest::newRow("70 Chinese characters") << chinese70 << 70 << chinese70 << 70 << 1;
    QTest::newRow("71 characters") << chinese70 + u'a' << 70 << chinese70 + u'a' << 71 << 2;
    // The part count is the character count divided by the room, rounded up. 140 fills exactly two
    // parts of 70, and 141 needs a third.
    QTest::newRow("140 characters") << QString(140, u'x') << 70 << QString(140, u'x') << 140 << 2;
    QTest::newRow("141 characters") << QString(141, u'x') << 70 << QString(141, u'x') << 141 << 3;
    // A signature of four Chinese characters (8 GBK bytes) leaves 62.
    QTest::newRow("63 characters after a signature") << QString(63, u'x') << 62 << QString(63, u'x') << 63 << 2;
    // With no room, each character takes a part of its own.
    QTest::newRow("no room left: every character a part") << u"abcde"_s << 0 << u"abcde"_s << 5 << 5;
    // Negative room acts as zero: 3 characters give 3 parts.
    QTest::newRow("negative room") << u"abc"_s << -8 << u"abc"_s << 3 << 3;
}

void tst_MessageText::lengthAndParts()
{
    QFETCH(QString, typed);
    QFETCH(int, maximum);
    QFETCH(QString, normalised);
    QFETCH(int, characters);
    QFETCH(int, parts);

    const QString text = NormaliseMessageText(typed);
    QCOMPARE(text, normalised);
    QCOMPARE(NormaliseMessageText(text), text); // writing it back raises no further change
    QCOMPARE(MessageCharacterCount(text), characters);
    // The part count is computed from the character count, not from the text.
    QCOMPARE(MessagePartCount(MessageCharacterCount(text), maximum), parts);
}

QTEST_GUILESS_MAIN(tst_MessageText)
#include "tst_message_text.moc"
