// The recipient list: its token count (kept up to date through edits), the typed-number
// rule, duplicates removal, line deletion, file loading and the export tokens.

#include "common/error.h"
#include "common/text.h"
#include "send/recipient_list.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The count as the rule defines it, computed from scratch.
qint64 referenceCount(const QString& text)
{
    // Only plain spaces are stripped, so a tab stays in the text for CountDelimited to split on;
    // the "names and numbers" row counts 3 tokens for that reason: 张三13800000001, 李四 and
    // 13900000002.
    QString prepared = text;
    prepared.remove(u' ');
    return CountDelimited(prepared, u',');
}

// Joins with CRLF, the break that Text() writes back for every kind of line break, so a model
// built with this compares directly with the list's own text.
QString lines(const QStringList& list)
{
    return list.join(u"\r\n"_s);
}

} // namespace

// QtTest runs each private slot as a test function, and runs each X_data slot first to supply the
// rows that X reads with QFETCH.
class tst_RecipientList : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void count_data();
    void count();
    void countFollowsEdits();
    void linesAndBreaks();
    void appendLine();
    void acceptTyped_data();
    void acceptTyped();
    void removeDuplicateLines_data();
    void removeDuplicateLines();
    void deleteLineAndClear_data();
    void deleteLineAndClear();
    void loadFromFile_data();
    void loadFromFile();
    void unreadableFileLeavesList();
    void exportTokens_data();
    void exportTokens();
    void deliverable_data();
    void deliverable();
};

// QtTest calls this after every test function. removeDuplicateLines changes the default locale,
// and without this reset later functions would build their lists under that collation.
void tst_RecipientList::cleanup()
{
    QLocale::setDefault(QLocale::c());
}

void tst_RecipientList::count_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("two lines") << u"13800000001\r\n13800000002"_s << qint64(2);
    // Once spaces are removed, a comma with nothing after it still ends a token, so two numbers
    // and a trailing comma give 3: the two numbers and one empty token.
    QTest::newRow("comma and trailing comma") << u"13800000001,13800000002,"_s << qint64(3);
    // Unlike commas, line breaks by themselves produce no token, so blank lines count 0.
    QTest::newRow("two empty lines") << u"\r\n\r\n"_s << qint64(0);
    QTest::newRow("empty") << QString() << qint64(0);
    // The spaces are removed before counting, so the three groups join into a single number.
    QTest::newRow("spaces inside a number") << u"138 0000 0001"_s << qint64(1);
    QTest::newRow("semicolon is no separator") << u"13800000001;13800000002"_s << qint64(1);
    QTest::newRow("leading comma") << u",13800000001"_s << qint64(2);
    // The empty token between two commas counts, giving a, the empty token and b.
    QTest::newRow("two commas in a row") << u"a,,b"_s << qint64(3);
    // A comma followed by a line break adds no empty token: "a,\r\nb" counts 2 and "a,\r\n" counts
    // 1. A trailing comma with nothing after it does add one, as row 77 shows.
    QTest::newRow("comma ending a line that is not the last") << u"a,\r\nb"_s << qint64(2);
    QTest::newRow("comma before a final line break") << u"a,\r\n"_s << qint64(1);
    QTest::newRow("comma starting a line") << u"a\r\n,b"_s << qint64(2);
    // Inside quotes, neither the line break nor the comma splits, so the quoted part is one token
    // and d is the second.
    QTest::newRow("quoted token across lines") << u"\"a\r\nb,c\",d"_s << qint64(2);
    // An unclosed quote runs to the end of the text and swallows both breaks, giving a single
    // token.
    QTest::newRow("unclosed quote") << u"\"a\r\nb\r\nc"_s << qint64(1);
    QTest::newRow("doubled quotes") << u"\"a\"\"b\""_s << qint64(1);
    // Removing the space makes this the same text as the doubled-quote row, so it is also one
    // token.
    QTest::newRow("spaces removed between quotes") << u"\"a\" \"b\""_s << qint64(1);
    QTest::newRow("token right after a quote") << u"\"a\"b"_s << qint64(2);
    // A quote in the middle of an unquoted token does not start quoting, so the comma still splits
    // it.
    QTest::newRow("quote inside a plain token") << u"a\"b,c"_s << qint64(2);
    QTest::newRow("names and numbers") << u"张三 13800000001\r\n李四\t13900000002"_s << qint64(3);
    QTest::newRow("control character separates") << u"a\u0001b"_s << qint64(2);
    // The explicit length keeps the embedded NUL inside the string. The test expects the NUL not
    // to split the token.
    QTest::newRow("NUL is no blank") << QStringView(u"a\0b", 3).toString() << qint64(1);
    QTest::newRow("lone CR and LF") << u"a\rb\nc"_s << qint64(3);
    // Scale check: 200,000 break characters must still count 0. The 10 MB row that follows checks
    // that one very long token counts 1.
    QTest::newRow("100,000 blank lines") << QString(u"\r\n"_s).repeated(100'000) << qint64(0);
    QTest::newRow("one line of 10 MB") << QString(10'000'000, u'7') << qint64(1);
    // Single quotes do not group, so 'q' is an ordinary token. The double-quoted "x,y" is one
    // token, which gives abc, 中文, "x,y" and 'q'.
    QTest::newRow("letters, Chinese, quotes") << u"abc\r\n中文,\"x,y\"\r\n'q'"_s << qint64(4);
}

void tst_RecipientList::count()
{
    QFETCH(QString, text);
    QFETCH(qint64, expected);

    QCOMPARE(referenceCount(text), expected); // the table itself follows the rule
    RecipientList list;
    QSignalSpy counts(&list, &RecipientList::countChanged);
    list.SetText(text);
    QCOMPARE(list.Count(), expected);
    // A new list counts 0, so SetText signals only when the count moves away from 0. It signals
    // exactly once, even for 100,000 lines.
    QCOMPARE(counts.size(), expected == 0 ? 0 : 1);
}

// Random edits of a list of several chunks, with the characters that make the count depend
// on what went before (quotes, commas, blanks): after each edit the kept count equals a
// count from scratch, the text equals a plain model, and the notifications describe the edit.
void tst_RecipientList::countFollowsEdits()
{
    // The fixed seed repeats the same edit sequence on every run, so a failing round can be
    // reproduced.
    QRandomGenerator random(20240611);
    const QStringList pieces{u"13800000001"_s, u"139"_s, u","_s, u"\""_s, u" "_s, u"\t"_s, u"a b"_s, u"张三"_s, u";"_s};
    auto randomLine = [&random, &pieces] {
        QString line;
        // bounded(5) gives 0 to 4 pieces, so empty lines appear as well. No piece contains a line
        // break, so each random line stays a single line.
        const int parts = random.bounded(5);
        for (int i = 0; i < parts; ++i)
            line += pieces[random.bounded(pieces.size())];
        return line;
    };

    QStringList model;
    for (int i = 0; i < 20'000; ++i)
        model.append(i % 97 == 0 ? randomLine() : QString::number(13'800'000'000LL + i));
    RecipientList list;
    list.SetText(lines(model));
    QVERIFY(list.LineCount() == model.size());

    // The spies are set up after the initial SetText so that they record only the edits.
    QSignalSpy replaced(&list, &RecipientList::linesReplaced);
    QSignalSpy counts(&list, &RecipientList::countChanged);
    for (int round = 0; round < 250; ++round) {
        const qint64 before = list.Count();
        // The ends of the list, where lines are added and taken, come up often.
        const int where = random.bounded(8);
        // Case 0 edits at the head and case 1 at the tail, where first equals the size and the
        // edit is a pure append. The other six cases pick any position from 0 to the size.
        const qsizetype first = where == 0 ? 0 : where == 1 ? model.size() : random.bounded(model.size() + 1);
        // Removal is limited to 4 lines and to the lines after first. For example, with 10 lines
        // and first 8, min(4, 2) + 1 = 3, so 0 to 2 lines go, and at the tail nothing is removed.
        const qsizetype removed = random.bounded(qMin<qsizetype>(4, model.size() - first) + 1);
        QStringList inserted;
        // Kinds 0–4 insert one line, 5–7 insert zero to two lines, 8 inserts a 3000-line paste,
        // and 9 inserts nothing, which makes the round a pure removal.
        const int kind = random.bounded(10);
        if (kind < 8) {
            const int n = kind < 5 ? 1 : random.bounded(3);
            for (int i = 0; i < n; ++i)
                inserted.append(randomLine());
        } else if (kind == 8) {
            for (int i = 0; i < 3000; ++i) // a paste that makes new chunks
                inserted.append(QString::number(15'000'000'000LL + i));
        }
        // A round that neither inserts nor removes would send no notification to check, so it is
        // skipped.
        if (inserted.isEmpty() && removed == 0)
            continue;

        replaced.clear();
        counts.clear();
        // Inserted lines reach ReplaceLines joined by LF, and the list must split them back into
        // separate lines. The model inserts them one by one.
        if (inserted.isEmpty())
            list.RemoveLines(first, removed);
        else
            list.ReplaceLines(first, removed, inserted.join(u'\n'));
        model.remove(first, removed);
        for (qsizetype i = 0; i < inserted.size(); ++i)
            model.insert(first + i, inserted[i]);
        qsizetype reported = inserted.size();
        // A list never has zero lines; a new list has one empty line. When an edit removes
        // everything, one empty line remains and the signal reports one inserted line.
        if (model.isEmpty()) {
            model.append(QString());
            reported = 1;
        }

        const QString text = lines(model);
        QCOMPARE(list.Text(), text);
        QCOMPARE(list.LineCount(), model.size());
        QCOMPARE(list.Count(), referenceCount(text));
        QCOMPARE(replaced.size(), 1);
        // linesReplaced carries the first row, the number of lines removed and the number of lines
        // inserted, in that order.
        QCOMPARE(replaced[0][0].value<qsizetype>(), first);
        QCOMPARE(replaced[0][1].value<qsizetype>(), removed);
        QCOMPARE(replaced[0][2].value<qsizetype>(), reported);
        // countChanged fires only when the total actually changes, for example when the edit swaps
        // a number for another number.
        QCOMPARE(counts.size(), list.Count() == before ? 0 : 1);
    }
}

void tst_RecipientList::linesAndBreaks()
{
    RecipientList list;
    // An empty list still has one line, and that line is empty.
    QCOMPARE(list.LineCount(), 1);
    QVERIFY(list.IsEmpty());

    list.SetText(u"a\rb\nc\r\n\r\nd\r\n"_s);
    // Lone CR, lone LF and CRLF are all rewritten as CRLF. The trailing break leaves an empty
    // sixth line, which is why LineCount is 6.
    QCOMPARE(list.Text(), u"a\r\nb\r\nc\r\n\r\nd\r\n"_s);
    QCOMPARE(list.LineCount(), 6);
    QCOMPARE(list.Line(2), u"c"_s);
    QCOMPARE(list.Line(5), QString());
    // Line(5) is that trailing empty line. Line(6) is past the end and also returns an empty
    // string instead of failing.
    QCOMPARE(list.Line(6), QString());
    QCOMPARE(list.LinesText(1, 3), u"b\nc\n"_s);
    QCOMPARE(list.LinesText(4, 100, u"|"), u"d|"_s);

    // Across chunk boundaries.
    QStringList many;
    for (int i = 0; i < 5000; ++i)
        many.append(QString::number(13'000'000'000LL + i));
    list.SetText(lines(many));
    QCOMPARE(list.Line(4321), many[4321]);
    QCOMPARE(list.LinesText(1000, 3000, u"\r\n"), lines(many.mid(1000, 3000)));
    QCOMPARE(list.Text(), lines(many));
}

void tst_RecipientList::appendLine()
{
    RecipientList list;
    QSignalSpy replaced(&list, &RecipientList::linesReplaced);
    // On an empty list the first number fills the single empty line, so no line break is added.
    list.AppendLine(u"13800000001");
    QCOMPARE(list.Text(), u"13800000001"_s);
    list.AppendLine(u"13800000002");
    QCOMPARE(list.Text(), u"13800000001\r\n13800000002"_s);
    // The second append is reported as one line inserted at row 1 with none removed.
    QCOMPARE(replaced.last(), (QVariantList{qsizetype(1), qsizetype(0), qsizetype(1)}));

    // A line break at the end leaves an empty last line, which the next number fills.
    list.SetText(u"a\r\n"_s);
    list.AppendLine(u"b");
    QCOMPARE(list.Text(), u"a\r\nb"_s);

    QSignalSpy counts(&list, &RecipientList::countChanged);
    list.AppendLines({u"c"_s, u"d"_s, u"e"_s});
    QCOMPARE(list.Text(), u"a\r\nb\r\nc\r\nd\r\ne"_s);
    QCOMPARE(counts.size(), 1);
    // Three appended lines produce a single count notification, and it carries the new total: a
    // and b plus c, d and e make 5.
    QCOMPARE(counts[0][0].toLongLong(), 5);
}

void tst_RecipientList::acceptTyped_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("accepted");

    // The rows show the rule: the entry is accepted when it has 10 to 12 characters and starts
    // with 1 or 0.
    QTest::newRow("ten digits from 1") << u"1380000000"_s << true;
    QTest::newRow("twelve digits from 0") << u"075512345678"_s << true;
    QTest::newRow("ten digits from 2") << u"2380000000"_s << false;
    QTest::newRow("nine digits") << u"138000000"_s << false;
    QTest::newRow("thirteen digits") << u"1380000000000"_s << false;
    QTest::newRow("empty") << QString() << false;
    // Pasted text is not filtered: only its length and first character count.
    QTest::newRow("pasted letters") << u"1abc defghi"_s << true;
}

void tst_RecipientList::acceptTyped()
{
    QFETCH(QString, entry);
    QFETCH(bool, accepted);

    RecipientList list;
    list.SetText(u"13900000000"_s);
    QCOMPARE(list.AcceptTyped(entry), accepted);
    // An accepted entry goes on a new line after the existing text. A rejected entry leaves the
    // text untouched.
    QCOMPARE(list.Text(), accepted ? u"13900000000\r\n"_s + entry : u"13900000000"_s);

    QVERIFY(RecipientList::IsTypedNumberKey(u'0'));
    QVERIFY(RecipientList::IsTypedNumberKey(u'9'));
    // Besides the digit characters, the key codes 8 and 13 also count as number keys. Letters and
    // '-' do not.
    QVERIFY(RecipientList::IsTypedNumberKey(8));
    QVERIFY(RecipientList::IsTypedNumberKey(13));
    QVERIFY(!RecipientList::IsTypedNumberKey(u'a'));
    QVERIFY(!RecipientList::IsTypedNumberKey(u'-'));
}

void tst_RecipientList::removeDuplicateLines_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");

    // The result is sorted and each exact duplicate is removed, whatever position it had.
    QTest::newRow("equal numbers") << u"C"_s << QStringList{u"13900000001"_s, u"13800000001"_s, u"13900000001"_s}
                                   << QStringList{u"13800000001"_s, u"13900000001"_s};
    // Lines are ordered character by character, not by numeric value: 0755 comes before 138, and
    // 139 comes before its extension 1390.
    QTest::newRow("leading 0 first, shorter first")
        << u"zh_CN"_s << QStringList{u"139"_s, u"1390"_s, u"0755"_s, u"138"_s, u"139"_s}
        << QStringList{u"0755"_s, u"138"_s, u"139"_s, u"1390"_s};
    QTest::newRow("digit lines longer than 16")
        << u"C"_s << QStringList{u"12345678901234567890"_s, u"1234567890123456789"_s, u"12345678901234567890"_s}
        << QStringList{u"1234567890123456789"_s, u"12345678901234567890"_s};
    // In the C locale, "1 2" and "12" stay as two different lines, and so do "A" and "a". The
    // space sorts before the digit and the capital before the small letter.
    QTest::newRow("case and spaces make no duplicate")
        << u"C"_s << QStringList{u"a"_s, u"b"_s, u"A"_s, u"a"_s, u"1 2"_s, u"12"_s, u"a"_s}
        << QStringList{u"1 2"_s, u"12"_s, u"A"_s, u"a"_s, u"b"_s};
    // en_US sorts without regard to case, with the capital first within each pair. The four copies
    // of a and A become one of each.
    QTest::newRow("case-blind order, exact duplicates all go")
        << u"en_US"_s << QStringList{u"a"_s, u"B"_s, u"A"_s, u"b"_s, u"a"_s, u"A"_s, u"a"_s}
        << QStringList{u"A"_s, u"a"_s, u"B"_s, u"b"_s};
    QTest::newRow("one empty line survives and sorts first")
        << u"C"_s << QStringList{u""_s, u"139"_s, u""_s, u"138"_s, u""_s} << QStringList{u""_s, u"138"_s, u"139"_s};
    // The empty line that the final break creates is dropped, and the result has no trailing
    // break. In the row above, an empty line in the middle of the text is kept once.
    QTest::newRow("a final line break is no empty line")
        << u"C"_s << QStringList{u"139"_s, u"138"_s, u"139"_s, u""_s} << QStringList{u"138"_s, u"139"_s};
    // The user's collation: pinyin li before zhang, where code points put 张 first.
    QTest::newRow("Chinese in the user's collation")
        << u"zh_CN"_s << QStringList{u"张三"_s, u"李四"_s, u"张三"_s} << QStringList{u"李四"_s, u"张三"_s};
    QTest::newRow("Chinese in the C locale")
        << u"C"_s << QStringList{u"张三"_s, u"李四"_s, u"张三"_s} << QStringList{u"张三"_s, u"李四"_s};
}

void tst_RecipientList::removeDuplicateLines()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);

    // The default locale must be set before the list sorts. cleanup restores the C locale
    // afterwards.
    QLocale::setDefault(QLocale(locale));
    RecipientList list;
    list.SetText(lines(before));
    QSignalSpy replaced(&list, &RecipientList::linesReplaced);
    QSignalSpy counts(&list, &RecipientList::countChanged);
    list.RemoveDuplicateLines();
    QCOMPARE(list.Text(), lines(after));
    QCOMPARE(list.Count(), referenceCount(lines(after)));
    QCOMPARE(replaced.size(), 1); // one notification for the whole rebuild
    // The count may stay the same, for example when only duplicates are removed, so the test
    // allows zero or one count notification.
    QVERIFY(counts.size() <= 1);
}

void tst_RecipientList::deleteLineAndClear_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("row");
    QTest::addColumn<QString>("expected");

    QTest::newRow("second of three") << u"a\r\nb\r\nc"_s << qsizetype(1) << u"a\r\nc"_s;
    QTest::newRow("last line") << u"a\r\nb"_s << qsizetype(1) << u"a"_s;
    QTest::newRow("only line") << u"a,b"_s << qsizetype(0) << QString();
    QTest::newRow("empty list") << QString() << qsizetype(0) << QString();
    // Row 2 is past the last line, so the text is left unchanged. The same holds for -1 in the
    // next row.
    QTest::newRow("no such row") << u"a\r\nb"_s << qsizetype(2) << u"a\r\nb"_s;
    QTest::newRow("negative row") << u"a\r\nb"_s << qsizetype(-1) << u"a\r\nb"_s;
}

void tst_RecipientList::deleteLineAndClear()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, row);
    QFETCH(QString, expected);

    RecipientList list;
    list.SetText(text);
    list.DeleteLine(row);
    QCOMPARE(list.Text(), expected);
    QCOMPARE(list.Count(), referenceCount(expected));

    QSignalSpy counts(&list, &RecipientList::countChanged);
    list.SetText(u"1,2,3"_s);
    list.Clear();
    QVERIFY(list.IsEmpty());
    QCOMPARE(list.Count(), 0);
    // Clear brings the count from 3 (set by "1,2,3") down to 0. The last notification carries that
    // 0.
    QCOMPARE(counts.last()[0].toLongLong(), 0);
}

void tst_RecipientList::loadFromFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    const QString names = u"张三 13800000001\r\n李四,13900000002\r\n"_s;
    // The byte-order mark, UTF-8 and GBK all decode to the same text, and the mark itself is not
    // kept.
    QTest::newRow("UTF-8 with byte-order mark") << QByteArray("\xEF\xBB\xBF") + names.toUtf8() << names;
    QTest::newRow("UTF-8") << names.toUtf8() << names;
    QTest::newRow("GBK") << ToGbk(names) << names;
    // A plain LF in the file becomes CRLF in the list, as it does with SetText.
    QTest::newRow("ASCII with LF") << QByteArray("13800000001\n13800000002") << u"13800000001\r\n13800000002"_s;
    QTest::newRow("empty file") << QByteArray() << QString();
}

void tst_RecipientList::loadFromFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    // A non-ASCII file name, so the path has to travel through the file-name encoding correctly.
    const QString path = dir.filePath(u"号码.txt"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    RecipientList list;
    // "old" must be replaced by the file's contents, not added to them. The empty-file row
    // therefore expects an empty list.
    list.SetText(u"old"_s);
    list.LoadFromFile(path);
    QCOMPARE(list.Text(), expected);
    QCOMPARE(list.Count(), referenceCount(expected));
}

void tst_RecipientList::unreadableFileLeavesList()
{
    QTemporaryDir dir;
    RecipientList list;
    list.SetText(u"13800000001"_s);
    try {
        list.LoadFromFile(dir.filePath(u"missing.txt"_s));
        QFAIL("a missing file was read");
    } catch (const QuilloError& error) {
        // The message names the path with native separators.
        QCOMPARE(error.message(), u"无法打开文件："_s + QDir::toNativeSeparators(dir.filePath(u"missing.txt"_s)));
    }
    // A name in GBK bytes ("名单.txt" from an archive made on Windows) reaches the program with
    // stand-in characters: the user is told to rename the file.
    const QByteArray gbkName = QFile::encodeName(dir.path()) + "/\xC3\xFB\xB5\xA5.txt";
    // The POSIX call creates the file under these exact bytes. Opening it through a QString would
    // re-encode the name.
    const int fd = ::open(gbkName.constData(), O_WRONLY | O_CREAT, 0600);
    QVERIFY(fd >= 0);
    // 11 digits and LF make the 12 bytes written.
    QVERIFY(::write(fd, "13900000001\n", 12) == 12);
    ::close(fd);
    try {
        // The name is decoded the way Qt decodes file names and handed back. The test expects the
        // load to be refused and the user to be asked to rename the file, not given the file's
        // contents.
        list.LoadFromFile(QFile::decodeName(gbkName));
        QFAIL("a file was read by a name it does not have");
    } catch (const QuilloError& error) {
        QVERIFY2(error.message().startsWith(u"文件名不是 UTF-8 编码"_s), qPrintable(error.message()));
        QVERIFY2(error.message().contains(u"改名"_s), qPrintable(error.message()));
    }
    // After both failed loads, the earlier text and its count are still there.
    QCOMPARE(list.Text(), u"13800000001"_s);
    QCOMPARE(list.Count(), 1);
}

void tst_RecipientList::exportTokens_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tokens");

    QTest::newRow("empty list") << QString() << QStringList();
    // On export a semicolon splits tokens, although Count treats it as part of a token (row
    // "semicolon is no separator").
    QTest::newRow("semicolon separates") << u"13800000001;13800000002"_s
                                         << QStringList{u"13800000001"_s, u"13800000002"_s};
    // A blank line becomes an empty token, and so does the line left by a trailing break (last
    // row), although Count gives neither a token.
    QTest::newRow("blank line gives an empty row") << u"138\r\n\r\n139"_s << QStringList{u"138"_s, QString(), u"139"_s};
    QTest::newRow("spaces removed") << u"138 001\r\n 139"_s << QStringList{u"138001"_s, u"139"_s};
    // The quotes are removed on export and the comma inside them is kept.
    QTest::newRow("quoted comma stays") << u"\"a,b\"\r\nc"_s << QStringList{u"a,b"_s, u"c"_s};
    QTest::newRow("trailing line break") << u"138\r\n"_s << QStringList{u"138"_s, QString()};
}

void tst_RecipientList::exportTokens()
{
    QFETCH(QString, text);
    QFETCH(QStringList, tokens);

    RecipientList list;
    list.SetText(text);
    QCOMPARE(list.ExportTokens(), tokens);
}

void tst_RecipientList::deliverable_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("deliverable");

    // A token is deliverable when its length is 10 to 12, counting each Chinese character as 2
    // bytes. Its characters are not checked, so ten letters are deliverable.
    QTest::newRow("9 digits") << u"138000000"_s << false;
    QTest::newRow("10 digits") << u"1380000000"_s << true;
    QTest::newRow("12 digits") << u"075512345678"_s << true;
    QTest::newRow("13 digits") << u"1380000000000"_s << false;
    QTest::newRow("5 Chinese characters are 10 bytes") << u"张三李四王"_s << true;
    QTest::newRow("7 Chinese characters are 14 bytes") << u"张三李四王五六"_s << false;
    QTest::newRow("letters") << u"abcdefghij"_s << true;
    QTest::newRow("empty") << QString() << false;
}

void tst_RecipientList::deliverable()
{
    QFETCH(QString, token);
    QFETCH(bool, deliverable);
    QCOMPARE(RecipientList::IsDeliverable(token), deliverable);
}

QTEST_GUILESS_MAIN(tst_RecipientList)
#include "tst_recipient_list.moc"
