/*
 * Checks the contacts operations of the address book against a database file opened through
 * StoreFixture. The operations are listing, searching, inserting, moving and deleting contacts,
 * plus the free helpers NewContact, IsValidNumber and SelectedNumbers. Each test starts from
 * init's fresh fixture: four contacts of account "acct" spread over the root (0), category 1 and
 * its subcategory 2, and one contact of account "other" in category 1. The helpers add, names and
 * tids reduce setup and results to plain lists, so each test can compare with QCOMPARE.
 */
#include "addressbook/contacts.h"
#include "store/store_fixture.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The contacts page's operations over a real database file.
class tst_Contacts : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void listByCategory_data();
    void listByCategory();
    void searchIgnoresCategory_data();
    void searchIgnoresCategory();
    void newContactIsFiledUnderTheCategory();
    void deleteCategoryContactsKeepsSubcategories();
    void moveIsOneTransaction();
    void deleteSelectedIsOneTransaction();
    void isValidNumber_data();
    void isValidNumber();
    void selectedNumbersInTickOrder();

private:
    // Builds the row through NewContact, as the page does, so uid and tid are filled the same way,
    // and returns Insert's result, the key that Fetch later takes.
    qint64 add(const QString& mobno, const QString& tname, const QString& uid, qint64 tid);
    QStringList names(const QList<TelbookRow>& rows);
    // Category ids of the rows Fetch returns for the keys, in Fetch's order.
    QList<qint64> tids(const QList<qint64>& ids);

    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<Contacts> m_contacts;
};

void tst_Contacts::init()
{
    m_store = std::make_unique<StoreFixture>();
    m_db = m_store->connect();
    m_contacts = std::make_unique<Contacts>(*m_db);
    // Category 1 holds subcategory 2; "other" is a second account with a contact in category 1.
    add(u"13800000001"_s, u"张三"_s, u"acct"_s, 0);
    add(u"13800000002"_s, u"李四"_s, u"acct"_s, 1);
    add(u"13800000003"_s, u"王五 Wang"_s, u"acct"_s, 1);
    add(u"13800000004"_s, u"赵六 50%_off"_s, u"acct"_s, 2);
    add(u"13900000005"_s, u"张三"_s, u"other"_s, 1);
}

void tst_Contacts::cleanup()
{
    // Torn down in the reverse order of init, so the Contacts built over *m_db goes before the
    // connection and the connection before the fixture that made it.
    m_contacts.reset();
    m_db.reset();
    m_store.reset();
}

qint64 tst_Contacts::add(const QString& mobno, const QString& tname, const QString& uid, qint64 tid)
{
    TelbookRow row = NewContact(uid, tid);
    row.mobno = mobno;
    row.tname = tname;
    return m_contacts->Insert(row);
}

QStringList tst_Contacts::names(const QList<TelbookRow>& rows)
{
    QStringList result;
    for (const TelbookRow& row : rows)
        result.append(row.tname);
    // Sorted so results compare independently of List's row order; the tests sort their expected
    // lists the same way.
    result.sort();
    return result;
}

QList<qint64> tst_Contacts::tids(const QList<qint64>& ids)
{
    QList<qint64> result;
    for (const TelbookRow& row : m_contacts->Fetch(ids))
        result.append(row.tid);
    return result;
}

void tst_Contacts::listByCategory_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<qint64>("category");
    QTest::addColumn<QStringList>("expected");
    // The root lists every contact of the account; a category only its own, not its subcategories'.
    QTest::newRow("root") << u" acct "_s << qint64(0)
                          << QStringList{u"张三"_s, u"李四"_s, u"王五 Wang"_s, u"赵六 50%_off"_s};
    QTest::newRow("category") << u"acct"_s << qint64(1) << QStringList{u"李四"_s, u"王五 Wang"_s};
    QTest::newRow("subcategory") << u"acct"_s << qint64(2) << QStringList{u"赵六 50%_off"_s};
    QTest::newRow("other account") << u"other"_s << qint64(0) << QStringList{u"张三"_s};
    // A category with no rows gives an empty list, not an error.
    QTest::newRow("empty category") << u"acct"_s << qint64(7) << QStringList{};
}

void tst_Contacts::listByCategory()
{
    QFETCH(QString, account);
    QFETCH(qint64, category);
    QFETCH(QStringList, expected);
    expected.sort();
    QCOMPARE(names(m_contacts->List(ContactsQuery::ListContacts(account, category))), expected);
}

void tst_Contacts::searchIgnoresCategory_data()
{
    QTest::addColumn<bool>("byName");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("expected");
    // Only acct's 张三 matches; the other account's 张三 is left out, so the search stays within its
    // account.
    QTest::newRow("name in every category") << true << u"张"_s << QStringList{u"张三"_s};
    QTest::newRow("letter case ignored") << true << u"wANG"_s << QStringList{u"王五 Wang"_s};
    // "%" and "_" are matched as literal characters: "5_" would match "50" if "_" were a wildcard,
    // yet it finds nothing.
    QTest::newRow("percent is literal") << true << u"%"_s << QStringList{u"赵六 50%_off"_s};
    QTest::newRow("underscore is literal") << true << u"%_o"_s << QStringList{u"赵六 50%_off"_s};
    QTest::newRow("underscore is no wildcard") << true << u"5_"_s << QStringList{};
    // "0000000" occurs in all four acct numbers and in the other account's 13900000005, which must
    // still be excluded.
    QTest::newRow("number contains") << false << u"0000000"_s
                                     << QStringList{u"张三"_s, u"李四"_s, u"王五 Wang"_s, u"赵六 50%_off"_s};
    QTest::newRow("number of another account") << false << u"139"_s << QStringList{};
    // A quote in the key yields an empty result rather than a failed query.
    QTest::newRow("quote in key") << true << u"'"_s << QStringList{};
}

void tst_Contacts::searchIgnoresCategory()
{
    QFETCH(bool, byName);
    QFETCH(QString, key);
    QFETCH(QStringList, expected);
    expected.sort();
    const ContactsQuery query = ContactsQuery::SearchContacts(u"acct"_s, byName, key);
    QCOMPARE(names(m_contacts->List(query)), expected);
    // Read a key at a time, as a page shows a long search: the same keys in the same order.
    const auto reader = m_contacts->ReadKeys(query);
    QList<qint64> sliced;
    // One key per next call with a one-hour limit, so only the slicing and not the time budget
    // decides what each call returns.
    while (!reader->atEnd())
        sliced += reader->next(1, std::chrono::hours(1));
    QCOMPARE(sliced, m_contacts->ListKeys(query));
}

void tst_Contacts::newContactIsFiledUnderTheCategory()
{
    // The account is trimmed, the category kept, and id 0 marks a row not yet stored.
    const TelbookRow row = NewContact(u"  acct "_s, 2);
    QCOMPARE(row.uid, u"acct"_s);
    QCOMPARE(row.tid, 2);
    QCOMPARE(row.id, 0);
    const qint64 id = add(u"1"_s, u"新"_s, u"acct"_s, 2);
    QCOMPARE(tids({id}), QList<qint64>{2});
}

void tst_Contacts::deleteCategoryContactsKeepsSubcategories()
{
    // Removes 李四 and 王五 and returns 2; 赵六 in subcategory 2 and the other account's contact in
    // category 1 are untouched.
    QCOMPARE(m_contacts->DeleteCategoryContacts(u" acct"_s, 1), 2);
    // The subcategory's contact and the other account's contact in category 1 stay.
    QCOMPARE(names(m_contacts->List(ContactsQuery::ListContacts(u"acct"_s, 0))),
             (QStringList{u"张三"_s, u"赵六 50%_off"_s}));
    QCOMPARE(names(m_contacts->List(ContactsQuery::ListContacts(u"other"_s, 1))), QStringList{u"张三"_s});
    // The root's own contacts (tid 0) go when the root is "deleted".
    QCOMPARE(m_contacts->DeleteCategoryContacts(u"acct"_s, 0), 1);
    QCOMPARE(names(m_contacts->List(ContactsQuery::ListContacts(u"acct"_s, 0))), QStringList{u"赵六 50%_off"_s});
}

void tst_Contacts::moveIsOneTransaction()
{
    // Skipped unless the local engine runs, since the test relies on that engine's triggers.
    QUILLO_LOCAL_ENGINE_ONLY(); // a trigger of the file's engine refuses the row
    QList<qint64> ids = m_contacts->ListKeys(ContactsQuery::ListContacts(u"acct"_s, 0));
    QCOMPARE(ids.size(), 4);
    // Moving all four to the root first gives a known starting state for the rollback check.
    m_contacts->MoveContacts(ids, 0);
    QCOMPARE(tids(ids), (QList<qint64>{0, 0, 0, 0}));

    // A failure at the last row (a trigger stands in for a full disk) moves none of them.
    m_db->exec(u"CREATE TRIGGER refuse BEFORE UPDATE OF tid ON telbook WHEN OLD.id = "_s + QString::number(ids.last()) +
               u" BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
    // The trigger aborts the update of the last key only; since every tid still reads 0
    // afterwards, the rows updated before it were rolled back too.
    QVERIFY_THROWS_EXCEPTION(StoreError, m_contacts->MoveContacts(ids, 5));
    QCOMPARE(tids(ids), (QList<qint64>{0, 0, 0, 0}));
    m_db->exec(u"DROP TRIGGER refuse"_s);

    // 10,000 rows move together.
    m_db->executeScript(u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                        "INSERT INTO telbook (mobno, uid, tid) SELECT printf('137%08d', i), 'big', 3 FROM n"_s);
    ids = m_contacts->ListKeys(ContactsQuery::ListContacts(u"big"_s, 3));
    QCOMPARE(ids.size(), 10000);
    m_contacts->MoveContacts(ids, 4);
    QCOMPARE(m_contacts->ListKeys(ContactsQuery::ListContacts(u"big"_s, 4)).size(), 10000);
}

void tst_Contacts::deleteSelectedIsOneTransaction()
{
    QUILLO_LOCAL_ENGINE_ONLY(); // a trigger of the file's engine refuses the row
    const QList<qint64> ids = m_contacts->ListKeys(ContactsQuery::ListContacts(u"acct"_s, 1));
    m_db->exec(u"CREATE TRIGGER refuse BEFORE DELETE ON telbook WHEN OLD.id = "_s + QString::number(ids.last()) +
               u" BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
    // The trigger refuses the second of the two keys, and both rows must still be found
    // afterwards.
    QVERIFY_THROWS_EXCEPTION(StoreError, m_contacts->DeleteContacts(ids));
    QCOMPARE(m_contacts->Fetch(ids).size(), 2);
    m_db->exec(u"DROP TRIGGER refuse"_s);
    m_contacts->DeleteContacts(ids);
    QCOMPARE(m_contacts->Fetch(ids).size(), 0);
    // The connection is back in its own-commit mode: a later single statement is kept.
    add(u"2"_s, u"后"_s, u"acct"_s, 0);
    // Reopening the connection shows that the insert after the transaction was committed, not held
    // in a transaction left open.
    m_db.reset();
    m_db = m_store->connect();
    QCOMPARE(Contacts(*m_db).List(ContactsQuery::SearchContacts(u"acct"_s, true, u"后"_s)).size(), 1);
}

void tst_Contacts::isValidNumber_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("valid");
    // Valid numbers are ASCII digits with at most one point, which may not be first or last.
    QTest::newRow("digits") << u"13800138000"_s << true;
    QTest::newRow("one digit") << u"7"_s << true;
    QTest::newRow("point inside") << u"0571.88886666"_s << true;
    QTest::newRow("empty") << u""_s << false;
    QTest::newRow("point alone") << u"."_s << false;
    QTest::newRow("leading point") << u".138"_s << false;
    QTest::newRow("trailing point") << u"138."_s << false;
    QTest::newRow("two points") << u"1.3.8"_s << false;
    QTest::newRow("plus") << u"+8613800138000"_s << false;
    QTest::newRow("hyphen") << u"0571-8888"_s << false;
    QTest::newRow("space") << u"138 0013"_s << false;
    // Only ASCII 0–9 count; full-width and Arabic-Indic digits are refused although they are
    // digits in Unicode.
    QTest::newRow("full-width digit") << u"１３８"_s << false;
    QTest::newRow("Arabic-Indic digit") << u"١٢٣"_s << false;
    QTest::newRow("letter") << u"138a"_s << false;
}

void tst_Contacts::isValidNumber()
{
    QFETCH(QString, number);
    QFETCH(bool, valid);
    QCOMPARE(IsValidNumber(number), valid);
}

void tst_Contacts::selectedNumbersInTickOrder()
{
    TelbookRow a, b, c;
    a.mobno = u"1"_s;
    b.mobno = u"2"_s;
    c.mobno = u"1"_s;
    // Given b, a, c, the result is "2", "1", "1": input order is kept, and the repeated number
    // stays.
    QCOMPARE(SelectedNumbers({b, a, c}), (QStringList{u"2"_s, u"1"_s, u"1"_s}));
}

QTEST_GUILESS_MAIN(tst_Contacts)
#include "tst_contacts.moc"
