/*
 * Table-driven tests of the text helpers: Trim, GBK byte length and conversion, SplitDelimited
 * together with CountDelimited, and DecodeTextFile under both of its policies. Each _data slot
 * fills rows that the slot of the same name fetches and compares. CountDelimited is checked
 * against the size of SplitDelimited's expected list, so the two must agree on every row.
 */
#include "common/text.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestText : public QObject
{
    Q_OBJECT

private slots:
    void trim_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Space, tab, CR, LF and the other control characters below 0x20 are stripped at both
        // ends.
        QTest::newRow("blanks and controls") << u" \t\r\n abc \x01\x1f"_s << u"abc"_s;
        QTest::newRow("inner blanks kept") << u"  a b  "_s << u"a b"_s;
        QTest::newRow("nul counts as blank") << QString(QChar(0)) + u"x"_s + QChar(0) << u"x"_s;
        // Trim does not treat U+3000, the full-width space, as a blank, so only ASCII blanks and
        // controls are removed.
        QTest::newRow("full-width space kept") << u"\u3000中\u3000"_s << u"\u3000中\u3000"_s;
        QTest::newRow("only blanks") << u" \r\n"_s << QString();
    }
    void trim()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(Trim(input), expected);
    }

    void gbkLength_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<qsizetype>("expected");
        QTest::newRow("ascii") << u"abc 123"_s << qsizetype(7);
        // GBK takes two bytes per Chinese character and one per ASCII character: 4 × 2 = 8 here,
        // and 6 + 2 × 2 = 10 in the next row.
        QTest::newRow("four chinese") << u"【演示】"_s << qsizetype(8);
        QTest::newRow("mixed") << u"Quillo短信"_s << qsizetype(10);
        QTest::newRow("empty") << QString() << qsizetype(0);
    }
    void gbkLength()
    {
        QFETCH(QString, input);
        QFETCH(qsizetype, expected);
        QCOMPARE(GbkLength(input), expected);
    }

    void gbkRoundTrip()
    {
        const QString text = u"账号：张三"_s;
        // Five characters, each two bytes in GBK, give ten bytes.
        QCOMPARE(ToGbk(text), QByteArray("\xd5\xcb\xba\xc5\xa3\xba\xd5\xc5\xc8\xfd"));
        QCOMPARE(FromGbk(ToGbk(text)), text);
    }

    void splitDelimited_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QChar>("delimiter");
        QTest::addColumn<QStringList>("expected");
        const QChar comma(u',');
        QTest::newRow("empty item between") << u"a,,b"_s << comma << QStringList{u"a"_s, QString(), u"b"_s};
        QTest::newRow("trailing delimiter") << u"a,"_s << comma << QStringList{u"a"_s, QString()};
        // Blanks also separate items, even when the delimiter is a comma.
        QTest::newRow("blank separates") << u"a b"_s << comma << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("blanks around") << u"  a ,\r\n b  "_s << comma << QStringList{u"a"_s, u"b"_s};
        // A trailing delimiter makes an empty last item, but not when only blanks follow it.
        QTest::newRow("delimiter then blank at end") << u"a, "_s << comma << QStringList{u"a"_s};
        QTest::newRow("leading delimiter") << u",a"_s << comma << QStringList{QString(), u"a"_s};
        QTest::newRow("quoted with delimiter") << u"\"a,b\",c"_s << comma << QStringList{u"a,b"_s, u"c"_s};
        // Inside quotes, a doubled quote stands for one quote character.
        QTest::newRow("doubled quotes") << u"\"say \"\"hi\"\"\",x"_s << comma << QStringList{u"say \"hi\""_s, u"x"_s};
        QTest::newRow("quoted blank") << u"\" a b \""_s << comma << QStringList{u" a b "_s};
        // With no closing quote the item loses its last character. The next row shows that a
        // surrogate pair is dropped as a whole, so no lone half is left.
        QTest::newRow("unclosed quote") << u"x,\"abc"_s << comma << QStringList{u"x"_s, u"ab"_s};
        QTest::newRow("unclosed quote ending outside the basic plane")
            << u"x,\"a😀"_s << comma << QStringList{u"x"_s, u"a"_s};
        QTest::newRow("lone quote") << u"\""_s << comma << QStringList{QString()};
        // Text right after a closing quote starts a new item.
        QTest::newRow("text after closing quote") << u"\"ab\"cd"_s << comma << QStringList{u"ab"_s, u"cd"_s};
        QTest::newRow("empty text") << QString() << comma << QStringList{};
        QTest::newRow("only blanks") << u" \t\r\n"_s << comma << QStringList{};
        QTest::newRow("space as delimiter")
            << u"4.2.0.0 4.3.0.0"_s << QChar(u' ') << QStringList{u"4.2.0.0"_s, u"4.3.0.0"_s};
        QTest::newRow("chinese") << u"张三,李四"_s << comma << QStringList{u"张三"_s, u"李四"_s};
        // CR and LF separate items as blanks do, and the final line break adds no empty item.
        QTest::newRow("lines") << u"13800000001\r\n13800000002\r\n"_s << comma
                               << QStringList{u"13800000001"_s, u"13800000002"_s};
    }
    void splitDelimited()
    {
        QFETCH(QString, input);
        QFETCH(QChar, delimiter);
        QFETCH(QStringList, expected);
        QCOMPARE(SplitDelimited(input, delimiter), expected);
        QCOMPARE(CountDelimited(input, delimiter), expected.size());
    }

    // One rule for every text file the program reads; the policy says only what happens to
    // bytes that do not decode. "-" stands for "unreadable".
    void decodeTextFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("strict");
        QTest::addColumn<QString>("lenient");

        const QString numbers = u"号码 13800138000"_s;
        const QByteArray utf8 = numbers.toUtf8();
        QByteArray utf16le("\xFF\xFE");
        // Builds UTF-16 LE by hand after its FF FE mark, writing the low byte and then the high
        // byte of each unit. Every character here is in the basic plane, so each takes one unit.
        for (QChar c : numbers)
            utf16le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        QByteArray utf16be("\xFE\xFF");
        for (QChar c : numbers)
            utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
        // GBK bytes carry no mark, yet both policies must still recover the text.
        const QByteArray gbk = ToGbk(numbers);

        QTest::newRow("UTF-8") << utf8 << numbers << numbers;
        QTest::newRow("UTF-8 with its mark") << "\xEF\xBB\xBF"_ba + utf8 << numbers << numbers;
        QTest::newRow("UTF-16 LE by its mark") << utf16le << numbers << numbers;
        QTest::newRow("UTF-16 BE by its mark") << utf16be << numbers << numbers;
        QTest::newRow("GBK") << gbk << numbers << numbers;
        // Dropping the last byte leaves half a unit. Strict refuses the file, while Lenient drops
        // the half and, with it, the final 0.
        QTest::newRow("UTF-16 cut inside a unit") << utf16le.chopped(1) << u"-"_s << numbers.chopped(1);
        // After a UTF-8 mark the bytes are read as UTF-8, and Lenient puts U+FFFD in place of the
        // bad byte.
        QTest::newRow("broken UTF-8 after its mark")
            << "\xEF\xBB\xBF"_ba + "1\xFF"_ba << u"-"_s << u"1"_s + QChar(0xFFFD);
        // Under both policies, empty input gives a value, an empty string, not a refusal.
        QTest::newRow("empty") << QByteArray() << QString() << QString();
    }

    void decodeTextFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, strict);
        QFETCH(QString, lenient);
        const auto strictText = DecodeTextFile(bytes, TextFileDecoding::Strict);
        QCOMPARE(strictText.value_or(u"-"_s), strict);
        // value() throws if Lenient gives nothing, and every row expects it to give text.
        QCOMPARE(DecodeTextFile(bytes, TextFileDecoding::Lenient).value(), lenient);
    }
};

QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
