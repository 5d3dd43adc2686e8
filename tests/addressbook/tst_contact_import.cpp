#include "addressbook/contact_import.h"
#include "addressbook/workbook_reader.h"
#include "store/store_fixture.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
QString Fixture(const char* name)
{
    return QStringLiteral(FIXTURES "/") + QString::fromUtf8(name);
}

// Text files are read a mebibyte at a time; these files run over three such pieces.
constexpr qint64 kPiece = 1024 * 1024;

struct BigFile
{
    QByteArray bytes;
    QList<ContactRow> rows; // what the file holds, worked out as it was written
};

// Where a piece ends inside a CSV row, to catch state lost between pieces.
enum class Cut {
    InsideQuotes,    // after a line feed within a quoted field
    BetweenCrAndLf,  // a CR LF line end split
    InsideCharacter, // within a character's bytes (both halves of a surrogate pair for UTF-16)
};

// A CSV file of several pieces in `encoding`: headings, then contacts with Chinese names,
// quoted remarks holding commas, doubled quotes and line breaks, CR LF line ends. Padding
// rows place the end of the first three pieces at each kind of cut.
BigFile MakeCsv(const char* encoding, QByteArray bom, const QString& nameSuffix)
{
    QStringEncoder encode(encoding);
    BigFile file;
    file.bytes = bom + QByteArray(encode(u"号码,姓名,电话,备注\r\n"_s));
    const qint64 start = bom.size(); // pieces are counted after the byte order mark
    int line = 2;
    const auto add = [&](const ContactRow& row, const QString& memoField) {
        const QString text = row.mobno + u',' + row.tname + u',' + row.othertel + u',' + memoField + u"\r\n"_s;
        file.bytes += QByteArray(encode(text));
        file.rows.append(row);
        file.rows.last().line = line;
        line += 1 + int(row.memo.count(u'\n'));
    };
    const Cut cuts[] = {Cut::InsideQuotes, Cut::BetweenCrAndLf, Cut::InsideCharacter};
    int placed = 0;
    for (int i = 0; file.rows.size() < 1000 || file.bytes.size() < start + 3 * kPiece + 100; ++i) {
        ContactRow row{QString::number(13800000000LL + i), u"联系人%1"_s.arg(i) + nameSuffix, u"010-%1"_s.arg(i),
                       i % 3 == 0 ? u"第%1位,\n说\"好\""_s.arg(i) : u"客户%1"_s.arg(i)};
        const QString memoField = i % 3 == 0 ? u"\"第%1位,\n说\"\"好\"\"\""_s.arg(i) : row.memo;
        const QString text = row.mobno + u',' + row.tname + u',' + row.othertel + u',' + memoField + u"\r\n"_s;
        const qint64 boundary = start + (file.bytes.size() - start) / kPiece * kPiece + kPiece;
        const int cutIndex = int((boundary - start) / kPiece) - 1;
        const qint64 perChar = QByteArray(encode(u"x"_s)).size();
        // The padding's remark stays within the 255 characters a remark holds.
        if (i % 3 == 0 && cutIndex == placed && cutIndex < 3 && boundary - file.bytes.size() < 240 * perChar) {
            // Bytes of `text` before the cut.
            qsizetype at = 0;
            switch (cuts[cutIndex]) {
            case Cut::InsideQuotes:
                at = QByteArray(encode(text.left(text.indexOf(u'\n') + 1))).size();
                break;
            case Cut::BetweenCrAndLf:
                at = QByteArray(encode(text.chopped(1))).size();
                break;
            case Cut::InsideCharacter:
                // One byte into a Chinese character; two (one UTF-16 unit) into the pair.
                at = nameSuffix.isEmpty() ? QByteArray(encode(text.left(text.indexOf(u'联')))).size() + 1
                                          : QByteArray(encode(text.left(text.indexOf(nameSuffix)))).size() + 2;
                break;
            }
            const QString padPrefix = u"13900000000,pad,,"_s;
            const qint64 fill = boundary - at - file.bytes.size() - QByteArray(encode(padPrefix + u"\r\n"_s)).size();
            if (fill < 0 || fill % perChar != 0)
                return {}; // no room for the padding: the test fails on the empty file
            add(ContactRow{u"13900000000"_s, u"pad"_s, {}, QString(int(fill / perChar), u'x')},
                QString(int(fill / perChar), u'x'));
            ++placed;
        }
        add(row, memoField);
    }
    if (placed != 3)
        return {};
    return file;
}

// A vCard file of several pieces: folded names, quoted-printable remarks with soft line breaks.
BigFile MakeVcard()
{
    BigFile file;
    for (int i = 1; file.bytes.size() < 3 * kPiece + 100; ++i) {
        const QString name = u"联系人%1"_s.arg(i);
        const QByteArray utf8 = name.toUtf8();
        file.bytes += "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:" + utf8.left(3) + "\r\n " + utf8.mid(3) + "\r\n";
        file.bytes += "TEL;CELL:" + QByteArray::number(13800000000LL + i) + "\r\n";
        file.bytes += "NOTE;ENCODING=QUOTED-PRINTABLE:=E5=AE=A2=\r\n=E6=88=B7" + QByteArray::number(i) + "\r\n";
        file.bytes += "END:VCARD\r\n";
        file.rows.append(ContactRow{QString::number(13800000000LL + i), name, {}, u"客户%1"_s.arg(i), i});
    }
    return file;
}

QString Write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return {};
    return path;
}

QStringList Texts(const QList<ContactRow>& rows)
{
    QStringList texts;
    for (const ContactRow& row : rows)
        texts.append(QStringList{row.mobno, row.tname, row.othertel, row.memo, QString::number(row.line)}.join(u'|'));
    return texts;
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
    void largeFilesStoreEveryRow_data();
    void largeFilesStoreEveryRow();
    void faultLateInTheFileStoresNothing_data();
    void faultLateInTheFileStoresNothing();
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

void tst_ContactImport::largeFilesStoreEveryRow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<ContactRow>>("rows");

    const auto add = [](const char* row, const QString& name, const BigFile& file) {
        QTest::newRow(row) << name << file.bytes << file.rows;
    };
    add("csv, UTF-8", u"u.csv"_s, MakeCsv("UTF-8", {}, {}));
    add("csv, GBK", u"g.csv"_s, MakeCsv("GB18030", {}, {}));
    add("csv, UTF-16 with a byte order mark", u"w.csv"_s, MakeCsv("UTF-16LE", "\xFF\xFE", u"😀"_s));
    add("vcard", u"v.vcf"_s, MakeVcard());
}

// Rows travel from the reader to the store in chunks: every row arrives once, in file order,
// whatever piece or chunk it fell on.
void tst_ContactImport::largeFilesStoreEveryRow()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QList<ContactRow>, rows);
    QTemporaryDir dir;
    const QString path = Write(dir, name, bytes);
    QVERIFY(!path.isEmpty() && !rows.isEmpty());

    QCOMPARE(Texts(ReadContactRows(path)), Texts(rows));
    QList<qsizetype> reports;
    const ImportOutcome outcome = ImportContacts(*m_db, path, u"demo"_s, 0, [&reports](qsizetype done) {
        reports.append(done);
        return true;
    });
    QCOMPARE(outcome.stored, rows.size());
    QCOMPARE(outcome.failedLine, 0);
    QCOMPARE(reports.size(), rows.size() / 1000 + 2); // every thousand rows, and the end
    QStringList stored;
    for (const QVariantList& row : m_db->query(u"SELECT mobno, tname, othertel, memo FROM telbook ORDER BY id"_s).rows)
        stored.append(
            QStringList{row[0].toString(), row[1].toString(), row[2].toString(), row[3].toString()}.join(u'|'));
    QStringList expected;
    for (const ContactRow& row : rows)
        expected.append(QStringList{row.mobno, row.tname, row.othertel, row.memo}.join(u'|'));
    QCOMPARE(stored, expected);
}

void tst_ContactImport::faultLateInTheFileStoresNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    const QByteArray csv = MakeCsv("UTF-8", {}, {}).bytes;
    QTest::newRow("csv, quote left open at the end") << u"q.csv"_s << csv + "13700000000,\"open\r\n"
                                                     << u"引号没有结束"_s;
    // Not UTF-8, so GBK; the last bytes are not GBK either.
    QTest::newRow("csv, bytes no encoding knows at the end")
        << u"e.csv"_s << MakeCsv("GB18030", {}, {}).bytes + "13700000000,\x81\x20\xFF\r\n"
        << u"文字编码"_s;
    QTest::newRow("vcard, card left open at the end")
        << u"o.vcf"_s << MakeVcard().bytes + "BEGIN:VCARD\r\nTEL;CELL:13700000000\r\n"
        << u"END:VCARD"_s;
}

// The rows before the fault were already handed to the store: the one transaction takes
// them back, as when the file is refused at once.
void tst_ContactImport::faultLateInTheFileStoresNothing()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = Write(dir, name, bytes);
    QVERIFY(!path.isEmpty());
    qsizetype handedOver = 0;
    try {
        ImportContacts(*m_db, path, u"demo"_s, 0, [&handedOver](qsizetype done) {
            handedOver = done;
            return true;
        });
        QFAIL("imported");
    } catch (const ContactFileError& error) {
        QVERIFY2(error.message().contains(message), qPrintable(error.message()));
    }
    QVERIFY(handedOver >= 1000);
    QCOMPARE(storedNumbers(), QStringList());
    QCOMPARE(m_db->exec(u"INSERT INTO telbook (mobno) VALUES ('1')"_s), 1); // no transaction left open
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
