/*
 * Tests the Phrases statements against a fresh database for each test function: init builds a
 * StoreFixture, opens a Database on it and wraps that in Phrases, and cleanup releases them in
 * reverse order. Rows go in through AddPhrase. They come back as id lists from the List, Search
 * and Delete calls, and Fetch turns those ids into rows. The tests pin these rules: an account
 * sees its own phrases plus those stored under the uid guest, lists are newest first, search is
 * literal, and category deletion touches only own rows. They also pin the text length limit and
 * what happens to phrases another connection deleted.
 */
#include "common/error.h"
#include "phrases/phrases.h"
#include "store/store_fixture.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The phrase library's statements over a temporary database.
class tst_Phrases : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test function, so each one starts on an empty temporary store.
    void init();
    void cleanup();
    void scopeIsOwnAndGuest();
    void recentIsThe100NewestRootIsAll();
    void searchIsLiteral_data();
    void searchIsLiteral();
    void categoryDeleteTakesOnlyOwn();
    void storedTextIsExactWithinTheLimit_data();
    void storedTextIsExactWithinTheLimit();
    void phraseGoneMeanwhile();

private:
    // Returns the id of the new row; ids grow with insertion order, which the newest-first checks
    // below rely on.
    qint64 add(const QString& uid, qint32 tid, const QString& msg) { return m_phrases->AddPhrase(uid, tid, msg); }
    // Maps ids to message texts in the order Fetch returns them, so list order can be compared as
    // plain strings.
    QStringList texts(const QList<qint64>& ids)
    {
        QStringList result;
        for (const PhraseRow& row : m_phrases->Fetch(ids))
            result.append(row.msg);
        return result;
    }

    // Declared and released store, connection, statements: Phrases is built from a Database
    // reference and the Database from the fixture, so cleanup must reset them from the bottom up.
    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<Phrases> m_phrases;
};

void tst_Phrases::init()
{
    m_store = std::make_unique<StoreFixture>();
    m_db = m_store->connect();
    m_phrases = std::make_unique<Phrases>(*m_db);
}

void tst_Phrases::cleanup()
{
    m_phrases.reset();
    m_db.reset();
    m_store.reset();
}

void tst_Phrases::scopeIsOwnAndGuest()
{
    // Inserted in this order, so ids ascend from "own root" to "own in 4" and newest-first lists
    // reverse this order.
    add(u"acct"_s, 0, u"own root"_s);
    add(u"guest"_s, 3, u"guest in 3"_s);
    add(u"other"_s, 3, u"other's in 3"_s);
    add(u"acct"_s, 3, u"own in 3"_s);
    add(u"acct"_s, 4, u"own in 4"_s);
    // The uid " acct " has blanks and must still match acct, so the uid is trimmed; category 0
    // lists every category.
    QCOMPARE(texts(m_phrases->ListPhrases(u" acct "_s, 0)),
             (QStringList{u"own in 4"_s, u"own in 3"_s, u"guest in 3"_s, u"own root"_s}));
    QCOMPARE(texts(m_phrases->ListPhrases(u"acct"_s, 3)), (QStringList{u"own in 3"_s, u"guest in 3"_s}));
    // Another account sees its own rows plus the guest row, never acct's.
    QCOMPARE(texts(m_phrases->ListPhrases(u"other"_s, 0)), (QStringList{u"other's in 3"_s, u"guest in 3"_s}));
    QCOMPARE(texts(m_phrases->ListPhrases(u"guest"_s, 0)), (QStringList{u"guest in 3"_s}));
    QCOMPARE(texts(m_phrases->ListRecentPhrases(u"other"_s)), (QStringList{u"other's in 3"_s, u"guest in 3"_s}));
    QCOMPARE(texts(m_phrases->ListOwnPhrases(u"acct"_s)), (QStringList{u"own in 4"_s, u"own in 3"_s, u"own root"_s}));
    // The search runs in other's scope only, and neither of its rows contains "own".
    QCOMPARE(texts(m_phrases->SearchPhrases(u"other"_s, u"own"_s)), QStringList());
    // Account ids ignore letter case, as the log-in does.
    QCOMPARE(m_phrases->ListPhrases(u"ACCT"_s, 3).size(), 2);
}

void tst_Phrases::recentIsThe100NewestRootIsAll()
{
    // One transaction around the 151 inserts, so they commit once instead of per row.
    m_db->exec(u"BEGIN"_s);
    for (int i = 1; i <= 150; ++i)
        add(i % 3 == 0 ? u"guest"_s : u"acct"_s, i % 2, u"p%1"_s.arg(i));
    add(u"other"_s, 0, u"not mine"_s);
    m_db->exec(u"COMMIT"_s);
    const QList<qint64> recent = m_phrases->ListRecentPhrases(u"acct"_s);
    QCOMPARE(recent.size(), 100);
    QCOMPARE(texts(recent).first(), u"p150"_s);
    // The 100 newest of p1..p150 run from p150 down to p51; the cap is 100 even though 150 are
    // visible.
    QCOMPARE(texts(recent).last(), u"p51"_s);
    const QList<qint64> all = m_phrases->ListPhrases(u"acct"_s, 0);
    QCOMPARE(all.size(), 150);
    QVERIFY(std::is_sorted(all.begin(), all.end(), std::greater<>()));
    // Odd i from 1 to 149 gives 75 rows in category 1.
    QCOMPARE(m_phrases->ListPhrases(u"acct"_s, 1).size(), 75);
}

void tst_Phrases::searchIsLiteral_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("found");
    // Each key must match as a literal substring: % and _ are not wildcards, a backslash and a
    // quote are plain characters, and the injection text matches nothing. Letters compare without
    // case, the key is trimmed, and a blank key lists every phrase in scope, newest first.
    QTest::newRow("percent") << u"%"_s << QStringList{u"满100%返现"_s};
    QTest::newRow("underscore") << u"a_b"_s << QStringList{u"a_b"_s};
    QTest::newRow("backslash") << u"\\"_s << QStringList{u"C:\\dir"_s};
    QTest::newRow("quote") << u"'"_s << QStringList{u"it's"_s};
    QTest::newRow("injection") << u"' OR 1=1 --"_s << QStringList{};
    QTest::newRow("letter case") << u"hello"_s << QStringList{u"Say HELLO"_s};
    QTest::newRow("trimmed key") << u"  返现 "_s << QStringList{u"满100%返现"_s};
    QTest::newRow("empty key: all") << u"   "_s << QStringList{u"Say HELLO"_s, u"C:\\dir"_s, u"it's"_s,
                                                               u"axb"_s,       u"a_b"_s,     u"满100%返现"_s};
}

void tst_Phrases::searchIsLiteral()
{
    QFETCH(QString, key);
    QFETCH(QStringList, found);
    for (const QString& msg : {u"满100%返现"_s, u"a_b"_s, u"axb"_s, u"it's"_s, u"C:\\dir"_s, u"Say HELLO"_s})
        add(u"acct"_s, 0, msg);
    // other's row contains every special key but must never appear in acct's results.
    add(u"other"_s, 0, u"other's % _ ' hello"_s);
    QCOMPARE(texts(m_phrases->SearchPhrases(u"acct"_s, key)), found);
    // The query object form must give the same ids as the direct call.
    QCOMPARE(m_phrases->List(PhrasesQuery::Search(u"acct"_s, key)), m_phrases->SearchPhrases(u"acct"_s, key));
}

void tst_Phrases::categoryDeleteTakesOnlyOwn()
{
    add(u"acct"_s, 5, u"own in 5"_s);
    add(u"guest"_s, 5, u"guest in 5"_s);
    add(u"other"_s, 5, u"other's in 5"_s);
    add(u"acct"_s, 6, u"own in 6"_s);
    // The uid " acct" is trimmed; only acct's row in 5 goes (count 1), the guest and other rows
    // stay, and category 6 is untouched.
    QCOMPARE(m_phrases->DeleteCategoryPhrases(u" acct"_s, 5), 1);
    QCOMPARE(texts(m_phrases->ListPhrases(u"acct"_s, 5)), QStringList{u"guest in 5"_s});
    QCOMPARE(texts(m_phrases->ListPhrases(u"other"_s, 5)), (QStringList{u"other's in 5"_s, u"guest in 5"_s}));
    QCOMPARE(texts(m_phrases->ListOwnPhrases(u"acct"_s)), QStringList{u"own in 6"_s});
}

void tst_Phrases::storedTextIsExactWithinTheLimit_data()
{
    QTest::addColumn<QString>("msg");
    QTest::addColumn<bool>("stored");
    // The limit is 255 characters. Each emoji takes two UTF-16 units, so 255 emoji is 510 QChars
    // yet is still stored: the limit counts code points, not QString::size.
    QTest::newRow("255 characters") << QString(255, u'字') << true;
    QTest::newRow("256 characters") << QString(256, u'字') << false;
    QString emoji;
    for (int i = 0; i < 255; ++i)
        emoji += u"😀"_s;
    QTest::newRow("255 emoji") << emoji << true;
    QTest::newRow("256 emoji") << emoji + u"😀"_s << false;
    QTest::newRow("quotes, percent, line breaks") << u"他说\"好\"\n100% 'ok'\r\n"_s << true;
}

void tst_Phrases::storedTextIsExactWithinTheLimit()
{
    QFETCH(QString, msg);
    QFETCH(bool, stored);
    if (stored) {
        const qint64 id = add(u"acct"_s, 2, msg);
        QCOMPARE(m_phrases->PhraseText(id), std::optional<QString>(msg));
        // Concatenating tid and uid checks both stored columns in one string: 2 and the plain
        // acct.
        QCOMPARE(m_db->scalar(u"SELECT tid || uid FROM mbsms WHERE id = ?"_s, {id}).toString(), u"2acct"_s);
    } else {
        // A text over the limit throws StoreError and leaves no row behind.
        QVERIFY_THROWS_EXCEPTION(StoreError, add(u"acct"_s, 2, msg));
        QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM mbsms"_s).toInt(), 0);
    }
}

void tst_Phrases::phraseGoneMeanwhile()
{
    const qint64 kept = add(u"acct"_s, 0, u"kept"_s);
    const qint64 gone = add(u"guest"_s, 0, u"gone"_s);
    // The listing is taken before the deletion, as the page would hold it.
    const QList<qint64> listing = m_phrases->ListPhrases(u"acct"_s, 0);
    std::unique_ptr<Database> other = m_store->connect();
    // A second connection over the same store deletes the guest row.
    QVERIFY(Phrases(*other).DeletePhrase(gone)); // a guest phrase goes for everyone
    // Deleting again reports false rather than throwing.
    QVERIFY(!m_phrases->DeletePhrase(gone));
    QCOMPARE(m_phrases->PhraseText(gone), std::nullopt);
    // Fetch returns one row per requested id in listing order: the newer, deleted id comes first
    // with an empty msg.
    const QList<PhraseRow> rows = m_phrases->Fetch(listing);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).msg, QString());
    QCOMPARE(rows.at(1).msg, u"kept"_s);
    // After the deletion, other's scope has nothing left.
    QCOMPARE(m_phrases->ListPhrases(u"other"_s, 0), QList<qint64>());
    QCOMPARE(m_phrases->ListPhrases(u"acct"_s, 0), QList<qint64>{kept});
}

QTEST_GUILESS_MAIN(tst_Phrases)
#include "tst_phrases.moc"
