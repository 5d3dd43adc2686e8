// The CSV and vCard contact readers. The first byte of an input chooses the reader (even:
// CSV, odd: vCard), the rest is the file.
// Properties: a file gives contacts or ContactFileError; every contact has a number; the
// contacts read from a file, written by our CSV writer and read again, come back the same.

#include "addressbook/contact_files.h"
#include "fuzz_check.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {
bool SameContacts(const QList<ContactRow>& a, const QList<ContactRow>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].mobno != b[i].mobno || a[i].tname != b[i].tname || a[i].othertel != b[i].othertel ||
            a[i].memo != b[i].memo)
            return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool vcard = data[0] & 1;
    const QString stem = QDir::tempPath() + QStringLiteral("/quillo-contacts-fuzz-%1").arg(qint64(getpid()));
    const QString path = stem + QString::fromUtf16(vcard ? u".vcf" : u".csv");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }
    QList<ContactRow> rows;
    try {
        rows = vcard ? ReadContactsVcard(path) : ReadContactsCsv(path);
    } catch (const ContactFileError&) {
        return 0;
    }
    for (const ContactRow& row : rows)
        FUZZ_CHECK(!row.mobno.isEmpty());

    const QString copy = stem + QStringLiteral("-copy.csv");
    WriteContactsCsv(copy, rows);
    const QList<ContactRow> again = ReadContactsCsv(copy);
    if (!SameContacts(again, rows)) {
        const auto print = [](const char* what, const QList<ContactRow>& list) {
            for (const ContactRow& row : list)
                std::fprintf(stderr, "%s: [%s] [%s] [%s] [%s]\n", what, qPrintable(row.mobno), qPrintable(row.tname),
                             qPrintable(row.othertel), qPrintable(row.memo));
        };
        print("read", rows);
        print("again", again);
    }
    FUZZ_CHECK(SameContacts(again, rows));
    return 0;
}
