#include "addressbook/contact_import.h"
#include "addressbook/workbook_reader.h"
#include "store/store_fixture.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {
QString Fixture(const char* name)
{
    return QStringLiteral(FIXTURES "/") + QString::fromUtf8(name);
}
} // namespace

class tst_ContactImport : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void importsEveryFormat_data();
    void importsEveryFormat();
    void importStoresTheOwnerAndCategory();
    void importTwiceAddsTwice();
    void failingRowKeepsTheRowsBefore();
    void cancelStoresNothing();
    void unreadableFileStoresNothing();
    void extractNumbers_data();
    void extractNumbers();
    void extractedNumbersCarryTheirColumns_data();
    void extractedNumbersCarryTheirColumns();

private:
    QStringList storedNumbers();

    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<Database> m_db;
};

void tst_ContactImport::init()
{
    m_store = std::make_unique<StoreFixture>();
    m_db = m_store->connect();
}

void tst_ContactImport::cleanup()
{
    m_db.reset();
    m_store.reset();
}

QStringList tst_ContactImport::storedNumbers()
{
    QStringList numbers;
    for (const QVariantList& row : m_db->query(u"SELECT mobno FROM telbook ORDER BY id"_s).rows)
        numbers.append(row.at(0).toString());
    return numbers;
}

void tst_ContactImport::importsEveryFormat_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("numbers");

    // The sheet's contacts end at the blank row 9; row 10 is not read.
    const QStringList sheet = {u"13800138000"_s, u"13900139000"_s, u"15012345678"_s, u"18600001111"_s,
                               u"123456789"_s,   u"1234567890"_s,  u"五个汉字啊"_s};
    QTest::newRow("xls") << Fixture("contacts.xls") << sheet;
    QTest::newRow("xlsx") << Fixture("contacts.xlsx") << sheet;
    QTest::newRow("xlsx with dates in column 1")
        << Fixture("dates.xlsx")
        << QStringList{u"2024-03-05"_s, u"2024-03-05 14:30:00"_s, u"TRUE"_s, u"0.3"_s, u"100000000000000000000"_s};
    // Row 2 is empty: nothing is added.
    QTest::newRow("used range from row 3") << Fixture("offset.xlsx") << QStringList();
    QTest::newRow("csv") << Fixture("contacts-gbk.csv") << QStringList{u"13600136000"_s, u"13500135000"_s};
    QTest::newRow("vcard") << Fixture("contacts-30.vcf")
                           << QStringList{u"13800138000"_s, u"13900139000"_s, u"075512345678"_s};
}

void tst_ContactImport::importsEveryFormat()
{
    QFETCH(QString, file);
    QFETCH(QStringList, numbers);
    const ImportOutcome outcome = ImportContacts(*m_db, file, u"demo"_s, 0);
    QCOMPARE(outcome.stored, numbers.size());
    QCOMPARE(outcome.failedLine, 0);
    QCOMPARE(storedNumbers(), numbers);
}

void tst_ContactImport::importStoresTheOwnerAndCategory()
{
    ImportContacts(*m_db, Fixture("contacts.xlsx"), u"  demo \t"_s, 42);
    const QueryResult rows =
        m_db->query(u"SELECT mobno, tname, othertel, memo, uid, tid FROM telbook ORDER BY id LIMIT 1"_s);
    QCOMPARE(rows.rows.size(), 1);
    QCOMPARE(rows.rows[0], (QVariantList{u"13800138000"_s, u"张三"_s, u"010-88886666"_s, u"老客户"_s, u"demo"_s, 42}));
}

void tst_ContactImport::importTwiceAddsTwice()
{
    ImportContacts(*m_db, Fixture("contacts-gbk.csv"), u"demo"_s, 0);
    ImportContacts(*m_db, Fixture("contacts-gbk.csv"), u"demo"_s, 0);
    QCOMPARE(storedNumbers(), (QStringList{u"13600136000"_s, u"13500135000"_s, u"13600136000"_s, u"13500135000"_s}));
}

void tst_ContactImport::failingRowKeepsTheRowsBefore()
{
    // Row 4 holds a name of 32,767 characters, more than the table takes.
    // The team database ends the import's transaction at the refused row: nothing is kept.
    const QStringList kept = TestingTeamEngine() ? QStringList() : QStringList{u"13800138000"_s, u"13900139000"_s};
    const ImportOutcome outcome = ImportContacts(*m_db, Fixture("longcell.xlsx"), u"demo"_s, 0);
    QCOMPARE(outcome.stored, kept.size());
    QCOMPARE(outcome.failedLine, 4);
    QVERIFY(!outcome.failure.isEmpty());
    QCOMPARE(storedNumbers(), kept);
    // The connection is usable afterwards: no transaction was left open.
    QCOMPARE(m_db->exec(u"DELETE FROM telbook"_s), kept.size());
}

void tst_ContactImport::cancelStoresNothing()
{
    QList<ContactRow> rows;
    for (int i = 0; i < 2500; ++i)
        rows.append(ContactRow{QString::number(13800000000LL + i), {}, {}, {}, i + 2});
    QList<qsizetype> reports;
    const ImportOutcome outcome = StoreContacts(*m_db, rows, u"demo"_s, 0, [&reports](qsizetype done) {
        reports.append(done);
        return done < 2000;
    });
    QVERIFY(outcome.cancelled);
    QCOMPARE(outcome.stored, 0);
    QCOMPARE(reports, (QList<qsizetype>{0, 1000, 2000}));
    QCOMPARE(storedNumbers(), QStringList());
}

void tst_ContactImport::unreadableFileStoresNothing()
{
    QVERIFY_THROWS_EXCEPTION(WorkbookError, ImportContacts(*m_db, Fixture("bomb.xlsx"), u"demo"_s, 0));
    QVERIFY_THROWS_EXCEPTION(ContactFileError, ImportContacts(*m_db, Fixture("broken-quote.csv"), u"demo"_s, 0));
    QCOMPARE(storedNumbers(), QStringList());
}

void tst_ContactImport::extractNumbers_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("numbers");

    // Blank rows are skipped; 9 digits are too short; five Chinese characters are 10 bytes.
    const QStringList sheet = {u"13800138000"_s, u"13900139000"_s, u"15012345678"_s, u"18600001111"_s,
                               u"1234567890"_s,  u"五个汉字啊"_s,  u"13700137000"_s};
    QTest::newRow("xls") << Fixture("contacts.xls") << sheet;
    QTest::newRow("xlsx") << Fixture("contacts.xlsx") << sheet;
    // Used range rows 3 to 9: its row count (7) would stop at row 7; every row is read.
    QStringList offset;
    for (int i = 1; i <= 6; ++i)
        offset.append(QString::number(13800000000LL + i));
    QTest::newRow("xls used range from row 3") << Fixture("offset.xls") << offset;
    QTest::newRow("xlsx used range from row 3") << Fixture("offset.xlsx") << offset;
    QTest::newRow("vcard") << Fixture("contacts-21.vcf") << QStringList{u"13712345678"_s};
}

void tst_ContactImport::extractNumbers()
{
    QFETCH(QString, file);
    QFETCH(QStringList, numbers);
    QCOMPARE(ExtractNumbers(file), numbers);
}

void tst_ContactImport::extractedNumbersCarryTheirColumns_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("xls") << Fixture("contacts.xls");
    QTest::newRow("xlsx") << Fixture("contacts.xlsx");
}

// The rows behind the numbers, for a personalised message: only those with something in
// columns 2-4, and only for numbers that were kept.
void tst_ContactImport::extractedNumbersCarryTheirColumns()
{
    QFETCH(QString, file);
    QList<ContactRow> rows;
    ExtractNumbers(file, {}, &rows);
    QStringList got;
    for (const ContactRow& row : rows)
        got.append(QStringList{row.mobno, row.tname, row.othertel, row.memo}.join(u'|'));
    QCOMPARE(got.mid(0, 2), (QStringList{u"13800138000|张三|010-88886666|老客户"_s, u"13900139000|李四||"_s}));
    QCOMPARE(got.filter(u"九位"_s), QStringList());        // too short to send to
    QCOMPARE(got.filter(u"18600001111"_s), QStringList()); // nothing besides the number
    QCOMPARE(got.last(), u"13700137000|空行之后||"_s);
}

QTEST_GUILESS_MAIN(tst_ContactImport)
#include "tst_contact_import.moc"
