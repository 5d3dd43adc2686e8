// The forbidden words of keyword.txt: the file read in either encoding, and every occurrence
// found in a message, overlapping ones and words inside words included.

#include "common/text.h"
#include "send/forbidden_words.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Turns the matches into "start:word" pairs joined by spaces, in the order Matches returned them.
// Each match's word field is an index into words.words(). With 赌博 and 发票 over "网上赌博和发票" it gives
// "2:赌博 5:发票".
QString describe(const ForbiddenWords& words, const QList<ForbiddenWordMatch>& matches)
{
    QStringList parts;
    for (const ForbiddenWordMatch& m : matches)
        parts.append(u"%1:%2"_s.arg(m.start).arg(words.words().at(m.word)));
    return parts.join(u' ');
}

// Writes each span as "start-end", where end is one past the last unit covered, so 赌博 at 2 gives
// "2-4". Overlapping or touching marks come back as a single span: "abc" and "bcd" over "abcd"
// give only "0-4".
QString describe(const QList<ForbiddenSpan>& spans)
{
    QStringList parts;
    for (const ForbiddenSpan& span : spans)
        parts.append(u"%1-%2"_s.arg(span.start).arg(span.end));
    return parts.join(u' ');
}

// True only when the file opens and every byte is written. An empty array writes nothing and still
// succeeds, which leaves the empty file the "empty" row needs.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Each private slot is a test that QTest runs. A slot with the _data suffix fills the rows, and
// the slot of the same name then runs once for each row.
class tst_ForbiddenWords : public QObject
{
    Q_OBJECT

private slots:
    void matches_data();
    void matches();
    void readFile_data();
    void readFile();
    void fileReadAgainWhenChanged();
};

// Positions are QString (UTF-16) indexes. expectedFound lists each word once, in the order of its
// first match rather than the order of the word list.
void tst_ForbiddenWords::matches_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expectedMatches"); // start:word, in the order found
    QTest::addColumn<QString>("expectedSpans");   // start-end of what is underlined
    QTest::addColumn<QStringList>("expectedFound");

    // With no words nothing can match, whatever the text is.
    QTest::newRow("no words") << QStringList{} << u"网上赌博"_s << QString() << QString() << QStringList{};
    QTest::newRow("none in the text") << QStringList{u"赌博"_s} << u"你好，明天见"_s << QString() << QString()
                                      << QStringList{};
    // 网上 takes indexes 0 and 1, so 赌博 starts at 2 and ends before 4. 和 sits at 4, so 发票 starts at
    // 5.
    QTest::newRow("chinese") << QStringList{u"赌博"_s, u"发票"_s} << u"网上赌博和发票"_s << u"2:赌博 5:发票"_s
                             << u"2-4 5-7"_s << QStringList{u"赌博"_s, u"发票"_s};
    QTest::newRow("overlapping") << QStringList{u"abc"_s, u"bcd"_s} << u"abcd"_s << u"0:abc 1:bcd"_s << u"0-4"_s
                                 << QStringList{u"abc"_s, u"bcd"_s};
    // 代开 ends first, at 3. 代开发票 and 发票 both end at 5, and the longer one is listed first. The
    // marks 1-3, 1-5 and 3-5 merge into the single span 1-5. expectedFound follows this order, not
    // the order of the list.
    QTest::newRow("words inside a word") << QStringList{u"发票"_s, u"代开发票"_s, u"代开"_s} << u"请代开发票"_s
                                         << u"1:代开 1:代开发票 3:发票"_s << u"1-5"_s
                                         << QStringList{u"代开"_s, u"代开发票"_s, u"发票"_s};
    // The long word ends last and reaches back over two marks of its own inner words.
    QTest::newRow("word over earlier marks")
        << QStringList{u"a"_s, u"c"_s, u"abcd"_s} << u"xabcdx"_s << u"1:a 3:c 1:abcd"_s << u"1-5"_s
        << QStringList{u"a"_s, u"c"_s, u"abcd"_s};
    // Found only through the fail links: "she" leaves "he" and "hers" to follow.
    QTest::newRow("through fail links") << QStringList{u"he"_s, u"she"_s, u"his"_s, u"hers"_s} << u"ushers"_s
                                        << u"1:she 2:he 2:hers"_s << u"1-6"_s
                                        << QStringList{u"she"_s, u"he"_s, u"hers"_s};
    // Every occurrence is a match, yet the word is found once. The marks 0-1 and 1-2 touch and
    // join into 0-2, while the x keeps 3-4 apart.
    QTest::newRow("repeated, touching") << QStringList{u"赌"_s} << u"赌赌x赌"_s << u"0:赌 1:赌 3:赌"_s << u"0-2 3-4"_s
                                        << QStringList{u"赌"_s};
    // The blank word matches nothing, and the repeated 赌博 gives one match, not two.
    QTest::newRow("blank and repeated words")
        << QStringList{u""_s, u"赌博"_s, u"赌博"_s} << u"赌博"_s << u"0:赌博"_s << u"0-2"_s << QStringList{u"赌博"_s};
    // Matching is exact, so the lower-case "vip" at 0 is not a match.
    QTest::newRow("case counts") << QStringList{u"VIP"_s} << u"vip VIP"_s << u"4:VIP"_s << u"4-7"_s
                                 << QStringList{u"VIP"_s};
    // 𠀀 is a surrogate pair of two UTF-16 units, so it covers 1-3 and b sits at 3.
    QTest::newRow("beyond the basic plane")
        << QStringList{u"𠀀"_s} << u"a𠀀b"_s << u"1:𠀀"_s << u"1-3"_s << QStringList{u"𠀀"_s};
}

void tst_ForbiddenWords::matches()
{
    QFETCH(QStringList, words);
    QFETCH(QString, text);
    QFETCH(QString, expectedMatches);
    QFETCH(QString, expectedSpans);
    QFETCH(QStringList, expectedFound);

    // One object answers all three queries, and each query reads the text afresh.
    const ForbiddenWords forbidden(words);
    QCOMPARE(describe(forbidden, forbidden.Matches(text)), expectedMatches);
    QCOMPARE(describe(forbidden.Spans(text)), expectedSpans);
    QCOMPARE(forbidden.WordsIn(text), expectedFound);
}

void tst_ForbiddenWords::readFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");

    // Lines starting with # and blank lines are skipped. Spaces around a word are trimmed, both
    // CRLF and LF end a line, and a last line without a break still counts.
    QTest::newRow("utf-8, comments and blanks")
        << u"# 每行一个\r\n赌博\r\n\r\n  发票  \r\n   \r\n#中奖\n代开"_s.toUtf8()
        << QStringList{u"赌博"_s, u"发票"_s, u"代开"_s};
    // The byte order mark is dropped, so the only word read is 赌博 itself.
    QTest::newRow("utf-8 with byte order mark")
        << QByteArray("\xEF\xBB\xBF") + u"赌博\n"_s.toUtf8() << QStringList{u"赌博"_s};
    // The same words stored as GBK bytes through ToGbk read back as the same text; the comment
    // line is skipped as in UTF-8.
    QTest::newRow("gbk") << ToGbk(u"# 以下词语不能出现在短信内容中\r\n赌博\r\n代开发票\r\n"_s)
                         << QStringList{u"赌博"_s, u"代开发票"_s};
    // An empty file and a file of comments only both give an empty list.
    QTest::newRow("empty") << QByteArray() << QStringList{};
    QTest::newRow("comments only") << QByteArray("#a\n# b\n") << QStringList{};
}

void tst_ForbiddenWords::readFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);

    // The temporary directory, and the file written into it, are removed when dir goes out of
    // scope.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"keyword.txt"_s);
    QVERIFY(writeFile(path, bytes));
    QCOMPARE(ForbiddenWords::ReadFile(path).words(), expected);
}

// refresh() returns true when it took a new state of the file, and false when nothing changed
// since the last look.
void tst_ForbiddenWords::fileReadAgainWhenChanged()
{
    QTemporaryDir dir;
    ForbiddenWordsFile file(dir.filePath(u"keyword.txt"_s));
    QVERIFY(file.refresh()); // the first look, at a missing file: no words
    QVERIFY(file.words().isEmpty());
    // The file is still missing, so nothing has changed and refresh returns false.
    QVERIFY(!file.refresh());

    QVERIFY(writeFile(file.path(), u"赌博\n"_s.toUtf8()));
    QVERIFY(file.refresh());
    QCOMPARE(file.words().words(), QStringList{u"赌博"_s});
    QVERIFY(!file.refresh()); // unchanged: not read again

    // A rewrite in another encoding is noticed and decoded. Of the two words, only 发票 occurs in
    // "开发票".
    QVERIFY(writeFile(file.path(), ToGbk(u"赌博\r\n发票\r\n"_s)));
    QVERIFY(file.refresh());
    QCOMPARE(file.words().WordsIn(u"开发票"_s), QStringList{u"发票"_s});

    // Removing the file is a change too: refresh returns true and the words are emptied.
    QVERIFY(QFile::remove(file.path()));
    QVERIFY(file.refresh());
    QVERIFY(file.words().isEmpty());
}

// No widget is used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(tst_ForbiddenWords)
#include "tst_forbidden_words.moc"
