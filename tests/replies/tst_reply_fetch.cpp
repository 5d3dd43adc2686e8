/*
 * Tests how the gateway's reply answers are read, stored, listed and fetched. ParseReplyAnswer
 * splits an answer into records, ReplyTimeText normalises reply times, and StoreReplyAnswer
 * combines both to write rows into backsms. Replies lists, searches and deletes those rows joined
 * with telbook, and OptOutList gathers senders whose whole reply is an opt-out word. init gives
 * every test its own StoreFixture and connection and cleanup drops both, so rows never carry from
 * one test to the next. storedRows reads the table back for comparison.
 */
#include "common/install_config.h"
#include "common/text.h"
#include "gateway/gateway_error.h"
#include "gateway_sim.h"
#include "replies/replies.h"
#include "replies/reply_fetch.h"
#include "store/opt_out_list.h"
#include "store/store_fixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

// Registers ReplyFetchOutcome as a metatype, so QTest::addColumn and QFETCH can carry it in the
// storeAnswer data table.
Q_DECLARE_METATYPE(ReplyFetchOutcome)

class tst_ReplyFetch : public QObject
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
        // The connection is released before the fixture it came from, the reverse of the order
        // init made them in.
        m_db.reset();
        m_store.reset();
    }

    void parse_data();
    void parse();
    void timeText_data();
    void timeText();
    void storeAnswer_data();
    void storeAnswer();
    void unreadableTimeStoredAsFetchTime();
    void listingJoinsNamesAndSearches();
    void optOutRepliesListAndMarkSenders();
    void fetchFromGateway();
    void largeAnswerStoredQuickly();
    void largeListing();

private:
    // Joins each row's uid, mobno, msg, msp and intime with '|' in bid order, giving strings such
    // as "acct|13800000001|好的|106|2024-05-06 07:08:09" that one QStringList comparison can check.
    QStringList storedRows()
    {
        QStringList rows;
        const QueryResult result = m_db->query(u"SELECT uid, mobno, msg, msp, intime FROM backsms ORDER BY bid"_s);
        for (const QVariantList& row : result.rows) {
            QStringList fields;
            for (const QVariant& value : row)
                fields.append(value.toString());
            rows.append(fields.join(u'|'));
        }
        return rows;
    }

    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<Database> m_db;
};

// No value comes back for an empty answer, one without '|' or one that starts with '|'. Records
// split on "<br>" and also on '/', and trailing CR/LF is dropped. In a four-field record '^' in
// the text becomes a space, while a fifth field keeps its '^'.
void tst_ReplyFetch::parse_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("carriesReplies");
    QTest::addColumn<QList<QStringList>>("records");
    QTest::newRow("empty") << QString() << false << QList<QStringList>{};
    QTest::newRow("no bar") << u"0"_s << false << QList<QStringList>{};
    QTest::newRow("bar first") << u"|138|x|1|2024-01-01 00:00:00"_s << false << QList<QStringList>{};
    QTest::newRow("two records, spaces and caret")
        << u"138|好 的|106|2024-05-06 07:08:09<br>139|a^b|107|20240506070809\r\n"_s << true
        << QList<QStringList>{{u"138"_s, u"好 的"_s, u"106"_s, u"2024-05-06 07:08:09"_s},
                              {u"139"_s, u"a b"_s, u"107"_s, u"20240506070809"_s}};
    QTest::newRow("trailing br gives an empty record")
        << u"138|x|1|t<br>"_s << true << QList<QStringList>{{u"138"_s, u"x"_s, u"1"_s, u"t"_s}, {}};
    QTest::newRow("slash cuts the text") << u"138|a/b|1|t"_s << true
                                         << QList<QStringList>{{u"138"_s, u"a"_s}, {u"b"_s, u"1"_s, u"t"_s}};
    QTest::newRow("extra fields kept, caret only in four")
        << u"138|x|1|t|e^f"_s << true << QList<QStringList>{{u"138"_s, u"x"_s, u"1"_s, u"t"_s, u"e^f"_s}};
}

void tst_ReplyFetch::parse()
{
    QFETCH(QString, answer);
    QFETCH(bool, carriesReplies);
    QFETCH(QList<QStringList>, records);
    // The optional tells whether the answer carries replies at all; only then are the split
    // records compared.
    const auto parsed = ParseReplyAnswer(answer);
    QCOMPARE(parsed.has_value(), carriesReplies);
    if (parsed)
        QCOMPARE(*parsed, records);
}

// Accepted forms are dash or slash dates with one- or two-digit parts, an optional time with or
// without seconds, a 'T' separator, or compact 8, 12 or 14 digits. A fraction is dropped and
// blanks around are trimmed. The output is always "yyyy-MM-dd HH:mm:ss", so "2024-5-6 7:8:9"
// becomes "2024-05-06 07:08:09". Impossible calendar values, a time alone, plain words and empty
// text give no value.
void tst_ReplyFetch::timeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    QTest::newRow("full") << u"2024-05-06 07:08:09"_s << u"2024-05-06 07:08:09"_s;
    QTest::newRow("short parts") << u"2024-5-6 7:8:9"_s << u"2024-05-06 07:08:09"_s;
    QTest::newRow("no seconds") << u"2024-05-06 07:08"_s << u"2024-05-06 07:08:00"_s;
    QTest::newRow("compact") << u"20240506070809"_s << u"2024-05-06 07:08:09"_s;
    QTest::newRow("blanks around") << u" 2024-05-06 07:08:09 "_s << u"2024-05-06 07:08:09"_s;
    QTest::newRow("not a time") << u"soon"_s << QString();
    QTest::newRow("month 13") << u"2024-13-01 00:00:00"_s << QString();
    QTest::newRow("hour 24") << u"2024-01-01 24:00:00"_s << QString();
    QTest::newRow("29 February of a common year") << u"20230229000000"_s << QString();
    QTest::newRow("date only") << u"2024-05-06"_s << u"2024-05-06 00:00:00"_s;
    QTest::newRow("slashes") << u"2024/5/6 07:08:09"_s << u"2024-05-06 07:08:09"_s;
    QTest::newRow("T between, fraction") << u"2024-05-06T07:08:09.250"_s << u"2024-05-06 07:08:09"_s;
    QTest::newRow("slashes, date only") << u"2024/05/06"_s << u"2024-05-06 00:00:00"_s;
    QTest::newRow("compact without seconds") << u"202405060708"_s << u"2024-05-06 07:08:00"_s;
    QTest::newRow("compact date") << u"20240506"_s << u"2024-05-06 00:00:00"_s;
    QTest::newRow("compact with T") << u"20240506T070809"_s << u"2024-05-06 07:08:09"_s;
    QTest::newRow("time without date") << u"07:08:09"_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void tst_ReplyFetch::timeText()
{
    QFETCH(QString, text);
    QFETCH(QString, stored);
    // value_or maps "no value" to a null QString, so the rows that expect a rejection compare
    // against QString().
    QCOMPARE(ReplyTimeText(text).value_or(QString()), stored);
}

// The outcome is None for the "0" answer and Stored when every record is good. It is Failed when
// any record is bad, yet the good records are still stored.
void tst_ReplyFetch::storeAnswer_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<ReplyFetchOutcome>("outcome");
    QTest::addColumn<QStringList>("rows");
    const QString a = u"13800000001|好的|106|2024-05-06 07:08:09"_s;
    const QString rowA = u"acct|13800000001|好的|106|2024-05-06 07:08:09"_s;
    const QString b = u"13900000002|It's^fine|107|2024-5-6 7:8:9"_s;
    const QString rowB = u"acct|13900000002|It's fine|107|2024-05-06 07:08:09"_s;
    QTest::newRow("nothing") << u"0"_s << ReplyFetchOutcome::None << QStringList{};
    QTest::newRow("two, line break at end")
        << a + u"<br>"_s + b + u"<br>\r\n"_s << ReplyFetchOutcome::Stored << QStringList{rowA, rowB};
    // The empty record after the last "<br>" counts as bad; the reply before it is kept.
    QTest::newRow("br at the very end") << a + u"<br>"_s << ReplyFetchOutcome::Failed << QStringList{rowA};
    // A bad record in the middle no longer costs the replies after it.
    QTest::newRow("slash in the middle record") << a + u"<br>139|a/b|1|20240101000000<br>"_s + b + u"\n"_s
                                                << ReplyFetchOutcome::Failed << QStringList{rowA, rowB};
    // A record with three fields is bad; the good record after it still gets stored.
    QTest::newRow("three fields") << u"139|a|1<br>"_s + a << ReplyFetchOutcome::Failed << QStringList{rowA};
    // Starting from four fields, the loop adds 36 more to make forty. Only the first four are
    // stored, and the record still counts as good.
    QString forty = u"139|x|1|2024-01-01 00:00:00"_s;
    for (int i = 4; i < 40; ++i)
        forty += u"|f"_s;
    QTest::newRow("forty fields") << forty << ReplyFetchOutcome::Stored
                                  << QStringList{u"acct|139|x|1|2024-01-01 00:00:00"_s};
    // 300 text characters and a 30-digit number are stored whole, with no truncation.
    const QString longText(300, u'长');
    const QString longNumber(30, u'1');
    QTest::newRow("long text and number stored whole")
        << longNumber + u"|"_s + longText + u"|1|20240101000000"_s << ReplyFetchOutcome::Stored
        << QStringList{u"acct|"_s + longNumber + u"|"_s + longText + u"|1|2024-01-01 00:00:00"_s};
    // The team database keeps a reply once, however many desktops fetch it.
    QTest::newRow("same reply twice") << a + u"<br>"_s + a + u"\r\n"_s << ReplyFetchOutcome::Stored
                                      << (TestingTeamEngine() ? QStringList{rowA} : QStringList{rowA, rowA});
}

void tst_ReplyFetch::storeAnswer()
{
    QFETCH(QString, answer);
    QFETCH(ReplyFetchOutcome, outcome);
    QFETCH(QStringList, rows);
    // The account goes in with blanks around it, yet the expected rows hold "acct", so
    // StoreReplyAnswer trims it.
    QCOMPARE(StoreReplyAnswer(*m_db, u" acct "_s, answer), outcome);
    QCOMPARE(storedRows(), rows);
}

// A time in no known form costs neither the reply nor the polling: the reply is kept with
// the time it was fetched, the text the gateway sent goes to the log.
void tst_ReplyFetch::unreadableTimeStoredAsFetchTime()
{
    // One second earlier, because stored times have whole-second resolution; a fetch time rounded
    // down could otherwise fall before a millisecond-precise start.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    // QTest fails the test if an expected warning never appears, so both unreadable times must be
    // logged, each with the text the gateway sent.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"reply time not understood.*: 明天上午$"_s));
    // A "|" in the text shifts the fields: the time field holds the port.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"reply time not understood.*: 1$"_s));
    QCOMPARE(StoreReplyAnswer(*m_db, u"acct"_s,
                              u"139|x|1|明天上午<br>138|a|b|1|2024-01-01 00:00:00<br>"
                              u"13800000001|好的|106|2024-05-06 07:08:09\n"_s),
             ReplyFetchOutcome::Stored);
    const QStringList rows = storedRows();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(2), u"acct|13800000001|好的|106|2024-05-06 07:08:09"_s);
    QVERIFY2(rows.at(0).startsWith(u"acct|139|x|1|"_s), qPrintable(rows.at(0)));
    QVERIFY2(rows.at(1).startsWith(u"acct|138|a|b|"_s), qPrintable(rows.at(1)));
    // The first two rows are the ones whose times could not be read. Their intime, the fifth '|'
    // field, must lie between the start of the test and now.
    for (const QString& row : rows.first(2)) {
        const QDateTime stored = QDateTime::fromString(row.section(u'|', 4), u"yyyy-MM-dd HH:mm:ss"_s);
        QVERIFY(stored >= before && stored <= QDateTime::currentDateTime());
    }
}

void tst_ReplyFetch::listingJoinsNamesAndSearches()
{
    // Three replies for "acct", plus one for "other" from the same first number.
    QCOMPARE(StoreReplyAnswer(*m_db, u"acct"_s,
                              u"13800000001|第一|1|2024-01-01 00:00:00<br>13900000002|second|2|2024-01-02 00:00:00<br>"
                              u"13700000003|第三|3|2024-01-03 00:00:00\n"_s),
             ReplyFetchOutcome::Stored);
    QCOMPARE(StoreReplyAnswer(*m_db, u"other"_s, u"13800000001|theirs|1|2024-01-04 00:00:00\n"_s),
             ReplyFetchOutcome::Stored);
    // Two contacts (of any account) share the first number; the third number has none.
    m_db->exec(u"INSERT INTO telbook (mobno, tname, uid) VALUES ('13800000001', '张三', 'acct'), "
               u"('13800000001', '李四', 'x'), ('13900000002', '王五', 'acct')"_s);
    Replies replies(*m_db);
    const auto names = [&replies](const RepliesQuery& query) {
        QStringList lines;
        for (const ReplyRow& row : replies.List(query))
            lines.append(row.mobno + u' ' + row.tname);
        return lines;
    };
    // The account matches despite blanks and case. The three acct replies give four lines because
    // the first number joins both contacts, whatever their account, and the "other" reply is left
    // out.
    QCOMPARE(names(RepliesQuery::All(u" ACCT "_s)).size(), 4);
    // The reply of 2024-01-03, stored last, comes first, with an empty name because its number has
    // no contact.
    QCOMPARE(names(RepliesQuery::All(u"acct"_s)).first(), u"13700000003 "_s);
    // "0000000" occurs in all three numbers, so all four joined lines come back.
    QCOMPARE(names(RepliesQuery::Search(u"acct"_s, RepliesQuery::Field::Number, u"0000000"_s)).size(), 4);
    QCOMPARE(names(RepliesQuery::Search(u"acct"_s, RepliesQuery::Field::Number, u"3900"_s)),
             QStringList{u"13900000002 王五"_s});
    // "第" is in 第一 and 第三. 第一's number joins two contacts, so there are three lines.
    QCOMPARE(names(RepliesQuery::Search(u"acct"_s, RepliesQuery::Field::Text, u"第"_s)).size(), 3);
    // A key is literal: "%" is no wildcard.
    QVERIFY(names(RepliesQuery::Search(u"acct"_s, RepliesQuery::Field::Text, u"%"_s)).isEmpty());
    // Deleting one of the two lines of a shared number deletes the reply: both lines go.
    const QList<ReplyRow> rows = replies.List(RepliesQuery::All(u"acct"_s));
    replies.Delete(rows.last().bid);
    QCOMPARE(names(RepliesQuery::All(u"acct"_s)), (QStringList{u"13700000003 "_s, u"13900000002 王五"_s}));
    QCOMPARE(replies.ListForExport(RepliesQuery::All(u"acct"_s)).rows.size(), 2);
}

// A reply that is only an opt-out word puts its sender on the account's list; the listing
// marks every reply of that sender.
void tst_ReplyFetch::optOutRepliesListAndMarkSenders()
{
    // With the default words, a full-width "Ｔ" from +8613800000001 opts out, and so does "^td^"
    // once its carets become blanks. "退订了" does not, since it holds more than the word, and
    // neither does "你好".
    const QStringList words = ParseOptOutWords(QString::fromUtf16(kDefaultOptOutWords));
    QCOMPARE(StoreReplyAnswer(*m_db, u"acct"_s,
                              u"13800000001|你好|1|2024-01-01 00:00:00<br>+8613800000001|Ｔ|1|2024-01-02 00:00:00<br>"
                              u"13800000002|退订了|1|2024-01-03 00:00:00<br>13800000003|^td^|1|2024-01-04 00:00:00\n"_s,
                              words),
             ReplyFetchOutcome::Stored);
    // Lists are per account: the same sender's "t" to "other" lands only on other's list.
    QCOMPARE(StoreReplyAnswer(*m_db, u"other"_s, u"13800000002|t|1|2024-01-05 00:00:00\n"_s, words),
             ReplyFetchOutcome::Stored);
    // Without words (as before the list) nothing opts out.
    QCOMPARE(StoreReplyAnswer(*m_db, u"acct"_s, u"13800000004|T|1|2024-01-06 00:00:00\n"_s), ReplyFetchOutcome::Stored);

    // The +86 form is listed as 13800000001. 13800000004 is absent because its answer was stored
    // without words.
    QCOMPARE(OptOutList(*m_db).Numbers(u"acct"_s), (QSet<QString>{u"13800000001"_s, u"13800000003"_s}));
    QCOMPARE(OptOutList(*m_db).Numbers(u"other"_s), QSet<QString>{u"13800000002"_s});
    QStringList marked;
    for (const ReplyRow& row : Replies(*m_db).List(RepliesQuery::All(u"acct"_s))) {
        if (row.optedOut)
            marked.append(row.mobno);
    }
    // Marking goes by sender, so even 13800000001's "你好" is marked, along with the +86 form of the
    // same number. The rows come newest first: 01-04, 01-02, 01-01.
    QCOMPARE(marked, (QStringList{u"13800000003"_s, u"+8613800000001"_s, u"13800000001"_s}));
}

void tst_ReplyFetch::fetchFromGateway()
{
    using namespace std::chrono_literals;
    GatewaySim sim;
    QVERIFY2(sim.listen(), qPrintable(sim.errorString()));
    InstallConfig::setCurrent(sim.installConfig());
    sim.setReplyDelay(0ms);
    sim.setAccount(u"acct"_s, u"pw"_s, 10);
    sim.queueReply(u"acct"_s, u"13900000009"_s, u"回复 带空格"_s, u"106901"_s,
                   QDateTime(QDate(2024, 5, 1), QTime(8, 30)));
    // Credentials with blanks around them still authenticate. The queued 08:30 time is stored as
    // "08:30:00".
    QCOMPARE(StoreReplyAnswer(*m_db, u"acct"_s, RequestReplyAnswer(u" acct "_s, u" pw "_s)), ReplyFetchOutcome::Stored);
    // Handed out once: the next fetch has nothing.
    QCOMPARE(StoreReplyAnswer(*m_db, u"acct"_s, RequestReplyAnswer(u"acct"_s, u"pw"_s)), ReplyFetchOutcome::None);

    // Sent as GBK, with a bad record in the middle: the good ones on both sides are kept.
    sim.forceMoAnswer(u"13800000001|你好^世界|1069|2024-05-02 09:00:00<br>坏记录<br>"
                      u"13800000002|It's \"ok\"|1069|20240502090100<br>\r\n"_s);
    // The "坏记录" record makes the outcome Failed, but the replies on both sides of it are stored.
    QCOMPARE(StoreReplyAnswer(*m_db, u"acct"_s, RequestReplyAnswer(u"acct"_s, u"pw"_s)), ReplyFetchOutcome::Failed);
    QCOMPARE(storedRows(), (QStringList{u"acct|13900000009|回复 带空格|106901|2024-05-01 08:30:00"_s,
                                        u"acct|13800000001|你好 世界|1069|2024-05-02 09:00:00"_s,
                                        u"acct|13800000002|It's \"ok\"|1069|2024-05-02 09:01:00"_s}));

    // A 500 status whose body looks like a record must throw rather than be stored, and so must a
    // dropped connection; the table stays at three rows.
    sim.forceHttpStatus(u"/sys_port/Gateway/mo.asp"_s, 500, "13800000003|x|1|20240101000000"_ba);
    QVERIFY_THROWS_EXCEPTION(GatewayError, RequestReplyAnswer(u"acct"_s, u"pw"_s));
    sim.forceDrop(u"/sys_port/Gateway/mo.asp"_s);
    QVERIFY_THROWS_EXCEPTION(GatewayError, RequestReplyAnswer(u"acct"_s, u"pw"_s));
    QCOMPARE(storedRows().size(), 3);
    InstallConfig::setCurrent(InstallConfig::defaults());
}

void tst_ReplyFetch::largeAnswerStoredQuickly()
{
    // 10,000 records, each insert committed on its own, and a 10 MB reply text that is stored whole.
    QString answer;
    // Each number is "1380" plus i padded to seven digits: i = 42 gives "13800000042", so all
    // 10,000 numbers differ.
    for (int i = 0; i < 10000; ++i)
        answer += u"1380%1|回复^%1|1069|2024-05-06 07:08:09<br>"_s.arg(i, 7, 10, QChar(u'0'));
    answer += u"\r\n"_s;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(StoreReplyAnswer(*m_db, u"acct"_s, answer), ReplyFetchOutcome::Stored);
    // The elapsed time is only logged; no limit is asserted.
    qInfo("10000 records stored in %lld ms", timer.elapsed());
    QCOMPARE(m_db->scalar(u"SELECT count(*) FROM backsms"_s).toInt(), 10000);
    // 10 × 1024 × 1024 = 10,485,760 characters, and SQLite's length() on text counts characters,
    // so any truncation shows.
    const QString huge = u"139|"_s + QString(10 * 1024 * 1024, u'x') + u"|1|20240101000000"_s;
    QCOMPARE(StoreReplyAnswer(*m_db, u"acct"_s, huge), ReplyFetchOutcome::Stored);
    QCOMPARE(m_db->scalar(u"SELECT length(msg) FROM backsms WHERE mobno = '139'"_s).toInt(), 10 * 1024 * 1024);
}

void tst_ReplyFetch::largeListing()
{
    // 100,000 replies joined with 100,000 contacts, one per number.
    m_db->exec(
        u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
        u"INSERT INTO backsms (uid, mobno, msg, msp, intime) "
        u"SELECT 'acct', '138' || substr(CAST(100000000 + i AS TEXT), 2), 'text ' || i, '1069', '2024-05-06 07:08:09' FROM n"_s);
    m_db->exec(
        u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
        u"INSERT INTO telbook (uid, mobno, tname) SELECT 'acct', '138' || substr(CAST(100000000 + i AS TEXT), 2), 'name ' || i FROM n"_s);
    Replies replies(*m_db);
    QElapsedTimer timer;
    timer.start();
    // What the grid needs for its first rows: every key, and the fields of one block.
    const QList<ReplyKey> keys = replies.ListKeys(RepliesQuery::All(u"acct"_s));
    // Only the first block of 256 keys is fetched in full, as the grid would do for its first
    // screen.
    const QList<ReplyRow> first = replies.Fetch(keys.mid(0, 256));
    qInfo("first rows of 100000 joined rows in %lld ms", timer.elapsed());
    QCOMPARE(keys.size(), 100000);
    // With equal times, the last inserted row comes first. The 256th row is therefore i = 100000 −
    // 255 = 99745.
    QCOMPARE(first.first().tname, u"name 100000"_s);
    QCOMPARE(first.last().msg, u"text 99745"_s);
}

QTEST_GUILESS_MAIN(tst_ReplyFetch)
#include "tst_reply_fetch.moc"
