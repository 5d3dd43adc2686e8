/*
 * Qt Test cases for the contact file readers and writers. CSV and vCard fixtures must read into
 * the expected ContactRow lists, broken or oversized files must throw a ContactFileError whose
 * message contains a given text, and written files must read back unchanged. Data functions pair
 * each file with its expected rows or message, and the test functions fetch those columns, so a
 * new case needs only a newRow line. Rows are compared field by field, leaving out the line field
 * that Row sets to 0.
 */
#include "addressbook/contact_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Registering the list type lets it serve as a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(QList<ContactRow>)

namespace {
QString Fixture(const char* name)
{
    // FIXTURES must expand to a string literal, since it is joined with "/" inside QStringLiteral.
    return QStringLiteral(FIXTURES "/") + QString::fromUtf8(name);
}

ContactRow Row(const QString& mobno, const QString& tname, const QString& othertel = {}, const QString& memo = {})
{
    // The line field is left 0, and CompareRows never reads it.
    return ContactRow{mobno, tname, othertel, memo, 0};
}

// Compares the stored fields, not where a row came from.
void CompareRows(const QList<ContactRow>& actual, const QList<ContactRow>& expected)
{
    // Sizes are checked first so the loop never indexes past either list. QCOMPARE returns only
    // from this helper on a mismatch; the test is still marked failed.
    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        QCOMPARE(actual[i].mobno, expected[i].mobno);
        QCOMPARE(actual[i].tname, expected[i].tname);
        QCOMPARE(actual[i].othertel, expected[i].othertel);
        QCOMPARE(actual[i].memo, expected[i].memo);
    }
}
} // namespace

class tst_ContactFiles : public QObject
{
    Q_OBJECT
private slots:
    void readsCsv_data();
    void readsCsv();
    void readsVcard_data();
    void readsVcard();
    void refusesBadFiles_data();
    void refusesBadFiles();
    void writersReadBack();
    void csvWriterForm();
};

void tst_ContactFiles::readsCsv_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<ContactRow>>("expected");

    // English headings in another order; quotes, commas and a line break inside fields; the
    // line without a number left out; +86 and separators dropped.
    QTest::newRow("UTF-8 with BOM, headings")
        << Fixture("contacts-utf8.csv")
        << QList<ContactRow>{Row(u"13800138000"_s, u"张三"_s, u"a@example.com"_s, u"说 \"你好\", 再见"_s),
                             Row(u"13900139000"_s, u"Li, Si"_s, {}, u"第一行\n第二行"_s),
                             Row(u"15012345678"_s, u"王五"_s)};
    // The reader must handle both the semicolon separator and the GBK bytes without being told
    // about either.
    QTest::newRow("GBK with semicolons") << Fixture("contacts-gbk.csv")
                                         << QList<ContactRow>{
                                                Row(u"13600136000"_s, u"赵六"_s, u"0755-1234567"_s, u"深圳"_s),
                                                Row(u"13500135000"_s, u"钱七"_s, {}, u"广州"_s)};
    // With no heading line, fields are placed by column position rather than by heading text.
    QTest::newRow("no heading line: sheet column order")
        << Fixture("contacts-noheader.csv")
        << QList<ContactRow>{Row(u"13800138000"_s, u"张三"_s, {}, u"老客户"_s), Row(u"13900139000"_s, u"李四"_s)};
    // Found by fuzzing: a control character hiding "tel:" and "+86", which a second reading
    // of our own export would have cleaned off.
    QTest::newRow("control character inside tel:")
        << Fixture("control-in-number.csv") << QList<ContactRow>{Row(u"13800138000"_s, u"王五"_s)};
}

void tst_ContactFiles::readsCsv()
{
    QFETCH(QString, file);
    QFETCH(QList<ContactRow>, expected);
    CompareRows(ReadContactsCsv(file), expected);
}

void tst_ContactFiles::readsVcard_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<ContactRow>>("expected");

    // A 120-character remark, ten characters repeated twelve times, expected unchanged on both
    // cards made from the one contact.
    const QString longNote = QString(u"这是一段很长的备注，"_s).repeated(12);
    // Each mobile number a contact; the work number and the e-mail in othertel; the card
    // with only a home number gives that number; the card without TEL gives nothing.
    QTest::newRow("3.0 folded, several TEL")
        << Fixture("contacts-30.vcf")
        << QList<ContactRow>{Row(u"13800138000"_s, u"张三"_s, u"zhang@example.com 010-88886666"_s, longNote),
                             Row(u"13900139000"_s, u"张三"_s, u"zhang@example.com 010-88886666"_s, longNote),
                             Row(u"075512345678"_s, u"只有座机"_s)};
    QTest::newRow("2.1 quoted-printable, UTF-8 and GBK")
        << Fixture("contacts-21.vcf")
        << QList<ContactRow>{Row(u"13712345678"_s, u"王小明"_s, u"020-87654321"_s, u"备注第一部分，备注第二部分"_s)};
    // The other number keeps its +86 and hyphens in othertel, while the mobile number is reduced
    // to digits.
    QTest::newRow("4.0 tel URIs") << Fixture("contacts-40.vcf")
                                  << QList<ContactRow>{Row(u"18800001111"_s, u"Zhou Ba"_s, u"+86-21-5555-6666"_s)};
    // Found by fuzzing: control characters inside a number are dropped like its separators.
    QTest::newRow("control characters in TEL")
        << Fixture("control-in-tel.vcf") << QList<ContactRow>{Row(u"18800001111"_s, u"Zhou Ba"_s)};
    // ...and from the text fields, which our own CSV export would not keep.
    QTest::newRow("control characters in text fields")
        << Fixture("control-in-fields.vcf")
        << QList<ContactRow>{Row(u"18800001111"_s, u"Zhou Ba"_s, u"021-55556666"_s, u"line one\nline two"_s)};
    // Found by fuzzing: a card whose only other "number" cleans to nothing gives no contact.
    QTest::newRow("card without a number")
        << Fixture("no-number-card.vcf") << QList<ContactRow>{Row(u"18800001111"_s, u"Zhou Ba"_s)};
}

void tst_ContactFiles::readsVcard()
{
    QFETCH(QString, file);
    QFETCH(QList<ContactRow>, expected);
    CompareRows(ReadContactsVcard(file), expected);
}

void tst_ContactFiles::refusesBadFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content"); // written to `file` in a temporary folder when set
    QTest::addColumn<QString>("textPart");

    // Rows with null content read the fixture as it is; the others get their bytes written under
    // the given name in a temporary folder.
    QTest::newRow("broken quote") << Fixture("broken-quote.csv") << QByteArray() << u"引号"_s;
    QTest::newRow("unknown charset") << Fixture("unknown-charset.vcf") << QByteArray() << u"X-KLINGON"_s;
    QTest::newRow("unknown encoding") << u"e.vcf"_s
                                      << QByteArray("BEGIN:VCARD\r\nTEL;ENCODING=X-ROT13:123\r\nEND:VCARD\r\n")
                                      << u"X-ROT13"_s;
    QTest::newRow("card left open") << u"o.vcf"_s << QByteArray("BEGIN:VCARD\r\nTEL;CELL:13800138000\r\n")
                                    << u"END:VCARD"_s;
    QTest::newRow("not a vCard") << u"n.vcf"_s << QByteArray("13800138000\r\n") << u"不是 vCard"_s;
    // "sparse" is a marker, not content: refusesBadFiles turns it into a file one byte past
    // kMaxContactFileBytes.
    QTest::newRow("over the size bound") << u"big.csv"_s << QByteArray("sparse") << u"文件太大"_s;
    // Found by fuzzing: a UTF-16 text with half a unit or half a pair at its end.
    QTest::newRow("UTF-16 cut inside a unit") << u"u.csv"_s
                                              << QByteArray("\xFF\xFE"
                                                            "1\x00"
                                                            "3\x00"
                                                            "8",
                                                            7)
                                              << u"编码"_s;
    QTest::newRow("UTF-16 cut inside a pair") << u"p.csv"_s
                                              << QByteArray("\xFF\xFE"
                                                            "1\x00"
                                                            ",\x00"
                                                            "\x3D\xD8",
                                                            8)
                                              << u"编码"_s;
    QTest::newRow("neither UTF-8 nor GBK") << u"b.csv"_s << QByteArray("\x81\x20\xFF\xFE\x30,1\r\n") << u"编码"_s;
}

void tst_ContactFiles::refusesBadFiles()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, textPart);
    // Made for every row but used only when content is written; the folder and its files are
    // removed when it goes out of scope.
    QTemporaryDir dir;
    if (!content.isNull()) {
        file = dir.filePath(file);
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // resize gives the file its size without building those bytes in memory.
        if (content == "sparse")
            QVERIFY(out.resize(kMaxContactFileBytes + 1));
        else
            out.write(content);
    }
    try {
        // The reader is chosen by extension, and its result is discarded; only the throw matters.
        file.endsWith(u".csv"_s) ? ReadContactsCsv(file) : ReadContactsVcard(file);
        // Reaching this line means the file was accepted, which fails the row.
        QFAIL("read");
    } catch (const ContactFileError& error) {
        // Only part of the message must match; on a mismatch the whole message is printed.
        QVERIFY2(error.message().contains(textPart), qPrintable(error.message()));
    }
}

void tst_ContactFiles::writersReadBack()
{
    // The rows stress both writers: a comma, quotes, a semicolon and a line break inside fields, a
    // 60-character name, a 200-character remark, and a row with only a number.
    const QList<ContactRow> rows = {
        Row(u"13800138000"_s, u"张三"_s, u"010-1234, 分机 5"_s, u"说 \"你好\";\n第二行"_s),
        Row(u"13900139000"_s, QString(60, u'长'), {}, QString(200, u'注')),
        Row(u"15012345678"_s, {}, {}, {}),
    };
    QTemporaryDir dir;
    WriteContactsCsv(dir.filePath(u"out.csv"_s), rows);
    CompareRows(ReadContactsCsv(dir.filePath(u"out.csv"_s)), rows);
    WriteContactsVcard(dir.filePath(u"out.vcf"_s), rows);
    QList<ContactRow> vcardRows = rows;
    vcardRows[0].memo = u"说 \"你好\";\n第二行"_s;
    CompareRows(ReadContactsVcard(dir.filePath(u"out.vcf"_s)), vcardRows);

    QFile vcf(dir.filePath(u"out.vcf"_s));
    QVERIFY(vcf.open(QIODevice::ReadOnly));
    for (const QByteArray& line : vcf.readAll().split('\n')) {
        QVERIFY2(line.size() <= 76, line.constData());     // 75 bytes and the CR
        // A fold inside a multibyte character would not survive decoding and re-encoding, so this
        // comparison catches such a cut.
        QVERIFY(QString::fromUtf8(line).toUtf8() == line); // no cut UTF-8 sequence
    }
}

void tst_ContactFiles::csvWriterForm()
{
    QTemporaryDir dir;
    // The whole file is checked byte for byte: the leading bytes, the heading line, then the row
    // with CR LF and its two empty fields as bare trailing commas.
    WriteContactsCsv(dir.filePath(u"out.csv"_s), {Row(u"13800138000"_s, u"张三"_s)});
    QFile csv(dir.filePath(u"out.csv"_s));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(csv.readAll(),
             "\xEF\xBB\xBF"_ba + u"手机号码,姓名,其它联系方式,备注\r\n13800138000,张三,,\r\n"_s.toUtf8());
}

// Creates a QCoreApplication rather than a QApplication for the run.
QTEST_GUILESS_MAIN(tst_ContactFiles)
#include "tst_contact_files.moc"
