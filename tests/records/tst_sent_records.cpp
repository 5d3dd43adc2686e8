/*
 * Checks the queries behind the sent-records listing and its text helpers against a store that is
 * built anew for each test. init fills the send table with eight rows whose sids run 1 to 8 and
 * whose numbers are the same digits as the sid, so a listing can be checked either by key or by
 * the export's number column. The data-driven listings test runs each query through both ListKeys
 * and ListForExport, which must agree in rows and in order. The other tests cover deleting,
 * fetching by key, a delete that meets another connection's write lock, and the helpers that turn
 * comma-separated numbers into lines.
 */
#include "records/sent_records.h"
#include "store/store_fixture.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Registers the query type with the meta-type system so that QTest::addColumn and QFETCH can carry
// it through the data table.
Q_DECLARE_METATYPE(SentRecordsQuery)

class tst_SentRecords : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void listings_data();
    void listings();
    void deleteRemovesOnlyGivenRows();
    void deleteWaitsForAnotherWriter();
    void numbersText_data();
    void numbersText();
    void resendText_data();
    void resendText();

private:
    qint64 add(const QString& uid, const QString& mobno, const QVariant& msg, const QString& tag,
               const QString& intime);

    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<Database> m_db;
};

qint64 tst_SentRecords::add(const QString& uid, const QString& mobno, const QVariant& msg, const QString& tag,
                            const QString& intime)
{
    // num is one more than the number of commas, so "1380,1390" gives 2 and a single number gives
    // 1; lastInsertId then hands back the new sid.
    m_db->exec(u"INSERT INTO send (uid, mobno, num, msg, tag, intime) VALUES (?, ?, ?, ?, ?, ?)"_s,
               {uid, mobno, mobno.count(u',') + 1, msg, tag, intime});
    return m_db->lastInsertId();
}

void tst_SentRecords::init()
{
    // A fresh store and connection for each test means one test's deletes never reach the next
    // one.
    m_store = std::make_unique<StoreFixture>();
    m_db = m_store->connect();
    // sid 1..8 in this order.
    add(u"acct"_s, u"1"_s, u"开始"_s, u"成功"_s, u"2024-05-10 00:00:00"_s);                // on the first bound
    add(u"acct"_s, u"2"_s, u"你好 100% 'a'_b--"_s, u"成功:2"_s, u"2024-05-10 00:00:01"_s); // just inside
    add(u"acct"_s, u"3"_s, QVariant(), u"失败-07"_s, u"2024-05-12 12:00:00"_s);            // null message
    add(u"other"_s, u"4"_s, u"你好"_s, u"成功"_s, u"2024-05-12 12:00:00"_s);               // another account
    add(u"acct"_s, u"5"_s, u"你好吗"_s, u"失败"_s, u"2024-05-14 23:59:58"_s);              // just inside
    add(u"acct"_s, u"6"_s, u"结束"_s, u"成功"_s, u"2024-05-14 23:59:59"_s);                // on the last bound
    // Rows 7 and 8 fall outside the search window, so they show only that status matching looks at
    // the start of the tag: both are in the full listing, and neither is in the success or failure
    // listing.
    add(u"acct"_s, u"7"_s, u"x"_s, u"发送成功"_s, u"2024-05-20 08:00:00"_s);               // "成功" not at start
    add(u"acct"_s, u"8"_s, u"x"_s, u"失"_s, u"2024-05-20 08:00:00"_s);                     // one character only
}

void tst_SentRecords::cleanup()
{
    m_db.reset();
    m_store.reset();
}

void tst_SentRecords::listings_data()
{
    QTest::addColumn<SentRecordsQuery>("query");
    QTest::addColumn<QList<qint64>>("sids");
    const QDate first(2024, 5, 10);
    const QDate last(2024, 5, 14);
    // Initial ignores status and dates and returns every acct row by descending sid, with the tab
    // and space around the account stripped; sid 4 belongs to another account and never appears.
    QTest::newRow("initial, newest first, trimmed id")
        << SentRecordsQuery::Initial(u" acct\t"_s) << QList<qint64>{8, 7, 6, 5, 3, 2, 1};
    QTest::newRow("initial before log-in") << SentRecordsQuery::Initial(QString()) << QList<qint64>{};
    QTest::newRow("all") << SentRecordsQuery::ByStatus(u"acct"_s, QString()) << QList<qint64>{8, 7, 6, 5, 3, 2, 1};
    // Status matches the opening characters of the tag: "成功:2" counts as success and "失败-07" as
    // failure, while "发送成功" and a lone "失" match neither.
    QTest::newRow("success") << SentRecordsQuery::ByStatus(u"acct"_s, u"成功"_s) << QList<qint64>{6, 2, 1};
    QTest::newRow("failure") << SentRecordsQuery::ByStatus(u"acct"_s, u"失败"_s) << QList<qint64>{5, 3};
    QTest::newRow("draft") << SentRecordsQuery::ByStatus(u"acct"_s, u"草稿"_s) << QList<qint64>{};
    // The window runs from 2024-05-10 to 2024-05-14. Sid 1, at the first instant, and sid 6, at
    // the last second, are left out, and sid 3 falls inside but has no message, so only 2 and 5
    // remain, listed oldest first.
    QTest::newRow("search, bounds exclusive, null msg left out")
        << SentRecordsQuery::Search(u"acct"_s, first, last, QString()) << QList<qint64>{2, 5};
    QTest::newRow("search Chinese, oldest first")
        << SentRecordsQuery::Search(u"acct"_s, first, last, u"你好"_s) << QList<qint64>{2, 5};
    // The key is matched as plain text, so "0%" finds only the "100%" in sid 2.
    QTest::newRow("search percent literally")
        << SentRecordsQuery::Search(u"acct"_s, first, last, u"0%"_s) << QList<qint64>{2};
    QTest::newRow("search quote and underscore")
        << SentRecordsQuery::Search(u"acct"_s, first, last, u"'a'_b--"_s) << QList<qint64>{2};
    QTest::newRow("search underscore is no wildcard")
        << SentRecordsQuery::Search(u"acct"_s, first, last, u"a_'"_s) << QList<qint64>{};
    // Reversed dates give an empty result, not an error.
    QTest::newRow("search first day after last")
        << SentRecordsQuery::Search(u"acct"_s, last, first, QString()) << QList<qint64>{};
}

void tst_SentRecords::listings()
{
    QFETCH(SentRecordsQuery, query);
    QFETCH(QList<qint64>, sids);
    SentRecords records(*m_db);
    QCOMPARE(records.ListKeys(query), sids);
    // The export runs the same statement, with the export's fields.
    const QueryResult result = records.ListForExport(query);
    QCOMPARE(result.columns, (QStringList{u"mobno"_s, u"tag"_s, u"intime"_s, u"msg"_s}));
    QStringList numbers;
    for (const QVariantList& row : result.rows)
        numbers.append(row.at(0).toString());
    // Every number here equals its sid, so writing each expected sid as a string gives the
    // export's first column.
    QStringList expected;
    for (qint64 sid : sids)
        expected.append(QString::number(sid));
    QCOMPARE(numbers, expected);
}

void tst_SentRecords::deleteRemovesOnlyGivenRows()
{
    SentRecords records(*m_db);
    // Delete answers with the keys it was given, including 99, which names no row; only rows 5 and
    // 2 leave the table.
    QCOMPARE(records.Delete({5, 2, 99}), (QList<qint64>{5, 2, 99}));
    QCOMPARE(records.ListKeys(SentRecordsQuery::ByStatus(u"acct"_s, QString())), (QList<qint64>{8, 7, 6, 3, 1}));
    // Fetch keeps the requested order and skips keys that no longer exist: 5 is gone, so rows 6
    // and 3 come back, and sid 3's null message stays null.
    const QList<SentRecord> rows = records.Fetch({6, 5, 3});
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).sid, 6);
    QCOMPARE(rows.at(1).mobno, u"3"_s);
    QVERIFY(rows.at(1).msg.isNull());
}

void tst_SentRecords::deleteWaitsForAnotherWriter()
{
    QUILLO_LOCAL_ENGINE_ONLY();
    // Another connection holds the write lock for a while; the delete waits and then goes through.
    auto other = m_store->connect();
    // BEGIN IMMEDIATE takes the write lock at once on the second connection, so the delete below
    // has to contend with it.
    other->exec(u"BEGIN IMMEDIATE"_s);
    SentRecords records(*m_db);
    // A short busy timeout makes the first attempt give up quickly. Delete reports that with an
    // empty list rather than a throw, and the retry after COMMIT removes both rows, leaving 8, 7,
    // 6, 5 and 3.
    m_db->setBusyTimeout(100);
    QCOMPARE(records.Delete({1, 2}), QList<qint64>{}); // the lock outlasts the wait: nothing deleted
    other->exec(u"COMMIT"_s);
    QCOMPARE(records.Delete({1, 2}), (QList<qint64>{1, 2}));
    QCOMPARE(records.ListKeys(SentRecordsQuery::ByStatus(u"acct"_s, QString())), (QList<qint64>{8, 7, 6, 5, 3}));
}

void tst_SentRecords::numbersText_data()
{
    QTest::addColumn<QString>("mobno");
    QTest::addColumn<QString>("text");
    QTest::newRow("two numbers") << u"1380,1390"_s << u"1380\r\n1390"_s;
    QTest::newRow("trailing comma") << u"1380,"_s << u"1380\r\n"_s;
    QTest::newRow("two commas") << u"1,,2"_s << u"1\r\n\r\n2"_s;
    // Every comma becomes CRLF, empty fields included. In the line-break row, each of \n, \r, \n\r
    // and \r\n counts as one break and is written as CRLF.
    QTest::newRow("line breaks") << u"1\n2\r3\n\r4\r\n5\n"_s << u"1\r\n2\r\n3\r\n4\r\n5\r\n"_s;
    QTest::newRow("empty") << QString() << QString();
}

void tst_SentRecords::numbersText()
{
    QFETCH(QString, mobno);
    QFETCH(QString, text);
    QCOMPARE(NumbersText(mobno), text);
}

void tst_SentRecords::resendText_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("text");
    // ResendText appends each number, with its commas split into lines and each line ending in
    // CRLF. A list with no final break gets one first and an empty list gets none, so "9" and
    // "9\r\n" give the same text.
    QTest::newRow("empty list") << QString() << u"1,2\r\n3\r\n"_s;
    QTest::newRow("last line without break") << u"9"_s << u"9\r\n1,2\r\n3\r\n"_s;
    QTest::newRow("last line with break") << u"9\r\n"_s << u"9\r\n1,2\r\n3\r\n"_s;
}

void tst_SentRecords::resendText()
{
    QFETCH(QString, list);
    QFETCH(QString, text);
    // The rows spell the first number as "1,2", and replace turns it into the split form that the
    // call returns.
    QCOMPARE(ResendText(list, {u"1,2"_s, u"3"_s}), QString(text).replace(u"1,2"_s, u"1\r\n2"_s));
}

QTEST_GUILESS_MAIN(tst_SentRecords)
#include "tst_sent_records.moc"
