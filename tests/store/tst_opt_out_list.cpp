// The opt-out words and the account's opt-out list.
#include "store/opt_out_list.h"

#include "common/program_folder.h"
#include "common/text.h"
#include "store_fixture.h"

#include <QFile>

#include <QTest>

// Each test gets a fresh StoreFixture from init and a Database connection to it, and cleanup drops
// both.
class TestOptOutList : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_store = std::make_unique<StoreFixture>();
        m_db = m_store->connect();
    }
    void cleanup()
    {
        // The connection goes before the fixture, so the store is not torn down under an open
        // connection.
        m_db.reset();
        m_store.reset();
    }

    void optOutReply_data();
    void optOutReply();
    void wordsSetting();
    void normalize_data();
    void normalize();
    void addSearchRemove();
    void recordReplyAddsSenderOnce();

private:
    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<Database> m_db;
};

void TestOptOutList::optOutReply_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("optsOut");
    QTest::newRow("T") << u"T"_s << true;
    QTest::newRow("lower case td") << u"td"_s << true;
    QTest::newRow("blanks and line break around") << u"  Td\r\n"_s << true;
    QTest::newRow("full-width letters") << u"ＴＤ"_s << true;
    QTest::newRow("full-width space around") << u"\u3000ｔ\u3000"_s << true;
    QTest::newRow("N is no opt-out") << u"N"_s << false;
    QTest::newRow("Chinese word") << u"退订"_s << true;
    QTest::newRow("word inside a longer text") << u"退订了"_s << false;
    QTest::newRow("word and more words") << u"T 谢谢"_s << false;
    QTest::newRow("other letter") << u"Y"_s << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("blank") << u"   "_s << false;
}

void TestOptOutList::optOutReply()
{
    QFETCH(QString, text);
    QFETCH(bool, optsOut);
    // The default words go through the same parsing as a user's setting. Blanks, line breaks, the
    // ideographic space U+3000 and full-width letters around a word still match. A word with other
    // text beside it does not.
    QCOMPARE(IsOptOutReply(text, ParseOptOutWords(QString::fromUtf16(kDefaultOptOutWords))), optsOut);
}

void TestOptOutList::wordsSetting()
{
    // Folded, de-duplicated, empty items dropped; a full-width comma separates too.
    QCOMPARE(ParseOptOutWords(u" T, td ,,ＴＤ，取消 "_s), (QStringList{u"t"_s, u"td"_s, u"取消"_s}));
    // An empty setting yields no words, and with no words even "T" is not an opt-out reply.
    QVERIFY(ParseOptOutWords(QString()).isEmpty());
    QVERIFY(!IsOptOutReply(u"T"_s, {}));

    // pelta.ini of the program folder; the default without the key.
    SetProgramFolderForTesting(m_store->dir.path());
    // The program folder is the fixture's temporary folder, which has no pelta.ini yet, so the
    // default words come back.
    QCOMPARE(ReadOptOutWords(), (QStringList{u"t"_s, u"td"_s, u"退订"_s}));
    QFile ini(m_store->dir.filePath(u"pelta.ini"_s));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The file is written GBK-encoded with CRLF line ends, as the setting is read from such a
    // file.
    ini.write(ToGbk(u"[OptOut]\r\nwords=取消,QX,N\r\n"_s));
    ini.close();
    // A setting the user wrote stays as written, "N" included.
    QCOMPARE(ReadOptOutWords(), (QStringList{u"取消"_s, u"qx"_s, u"n"_s}));
}

void TestOptOutList::normalize_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("normalized");
    QTest::newRow("plain") << u"13800000001"_s << u"13800000001"_s;
    QTest::newRow("blanks") << u" 138 0000 0001 "_s << u"13800000001"_s;
    QTest::newRow("+86") << u"+8613800000001"_s << u"13800000001"_s;
    QTest::newRow("0086") << u"008613800000001"_s << u"13800000001"_s;
    QTest::newRow("86") << u"8613800000001"_s << u"13800000001"_s;
    // The leading 86 stays when what follows is not a mobile number, so 86108 is kept whole.
    // Dashes are dropped from a fixed-line number as blanks are.
    QTest::newRow("86 then no mobile") << u"86108"_s << u"86108"_s;
    QTest::newRow("fixed line kept") << u"010-62345678"_s << u"01062345678"_s;
}

void TestOptOutList::normalize()
{
    QFETCH(QString, number);
    QFETCH(QString, normalized);
    QCOMPARE(OptOutList::Normalize(number), normalized);
}

void TestOptOutList::addSearchRemove()
{
    OptOutList list(*m_db);
    QVERIFY(list.Add(u"demo"_s, u"13800000001"_s));
    QVERIFY(list.Add(u"demo"_s, u"+8613800000002"_s));
    QVERIFY(!list.Add(u"DEMO"_s, u"13800000001"_s)); // already there: ids ignore case
    // A blank number is refused, not stored as an empty entry.
    QVERIFY(!list.Add(u"demo"_s, u"  "_s));
    QVERIFY(list.Add(u"other"_s, u"13800000003"_s));

    QVERIFY(list.IsOptedOut(u"Demo"_s, u"8613800000002"_s));
    QVERIFY(!list.IsOptedOut(u"demo"_s, u"13800000003"_s));
    // Numbers come back normalized: the +8613800000002 added above is held as 13800000002.
    QCOMPARE(list.Numbers(u"demo"_s), (QSet<QString>{u"13800000001"_s, u"13800000002"_s}));

    const QList<OptOutEntry> found = list.Search(u"demo"_s, u"0002"_s);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().mobno, u"13800000002"_s);
    QVERIFY(!found.first().intime.isEmpty());
    QCOMPARE(list.Search(u"demo"_s, QString()).size(), 2);
    QCOMPARE(list.Search(u"demo"_s, u"%"_s).size(), 0); // typed wildcards are literal
    QCOMPARE(list.ListForExport(u"demo"_s, QString()).rows.size(), 2);

    // Remove counts only the rows it deleted. 13800000003 belongs to "other", so one row goes and
    // "other" keeps its number.
    QCOMPARE(list.Remove(u"demo"_s, {u"13800000001"_s, u"13800000003"_s}), 1);
    QCOMPARE(list.Numbers(u"demo"_s), (QSet<QString>{u"13800000002"_s}));
    QVERIFY(list.IsOptedOut(u"other"_s, u"13800000003"_s));
}

void TestOptOutList::recordReplyAddsSenderOnce()
{
    const QStringList words = ParseOptOutWords(QString::fromUtf16(kDefaultOptOutWords));
    // The first reply lists the sender and returns true. The same number written without +86
    // returns false because it is already listed. A longer text holding T is no opt-out reply, so
    // one number is stored in all.
    QVERIFY(RecordOptOutReply(*m_db, u"demo"_s, u"+8613800000001"_s, u" ｔ "_s, words));
    QVERIFY(!RecordOptOutReply(*m_db, u"demo"_s, u"13800000001"_s, u"T"_s, words));
    QVERIFY(!RecordOptOutReply(*m_db, u"demo"_s, u"13800000002"_s, u"请T我"_s, words));
    QCOMPARE(OptOutList(*m_db).Numbers(u"demo"_s), (QSet<QString>{u"13800000001"_s}));
}

QTEST_GUILESS_MAIN(TestOptOutList)
#include "tst_opt_out_list.moc"
