#include "addressbook/contact_import.h"

#include "addressbook/workbook_reader.h"
#include "common/text.h"
#include "store/database.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// Progress is reported every this many rows; often enough for a bar, rare enough to cost nothing.
constexpr qsizetype kProgressStep = 1000;

bool Report(const ImportProgress& progress, qsizetype done)
{
    return !progress || progress(done);
}

} // namespace

ContactFileKind ContactFileKindOf(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"csv"_s)
        return ContactFileKind::Csv;
    if (suffix == u"vcf"_s || suffix == u"vcard"_s)
        return ContactFileKind::Vcard;
    return ContactFileKind::Workbook;
}

void ReadContactRows(const QString& path, const ContactRowSink& sink)
{
    switch (ContactFileKindOf(path)) {
    case ContactFileKind::Csv:
        return ReadContactsCsv(path, sink);
    case ContactFileKind::Vcard:
        return ReadContactsVcard(path, sink);
    case ContactFileKind::Workbook:
        break;
    }
    const auto book = WorkbookReader::Open(path);
    ContactRowChunks rows(sink);
    const int last = book->lastRow();
    for (int row = 2; row <= last; ++row) {
        ContactRow contact;
        contact.mobno = book->cellText(row, 1);
        if (contact.mobno.isEmpty())
            break;
        contact.tname = book->cellText(row, 2);
        contact.othertel = book->cellText(row, 3);
        contact.memo = book->cellText(row, 4);
        contact.line = row;
        if (!rows.add(std::move(contact)))
            return;
        // The rows taken are copies: the sheet's memory goes as the database's cache grows.
        if (row % kProgressStep == 0)
            book->releaseRowsBefore(row + 1);
    }
    rows.flush();
}

QList<ContactRow> ReadContactRows(const QString& path)
{
    return CollectContactRows([&path](const ContactRowSink& sink) { ReadContactRows(path, sink); });
}

ImportOutcome StoreContacts(Database& db, const ContactRowSource& source, const QString& accountId, qint64 categoryId,
                            const ImportProgress& progress)
{
    ImportOutcome outcome;
    const QString uid = Trim(accountId);
    // A large import writes thousands of pages in its one transaction; with the default
    // cache they would spill to the log (encrypted, written, then read back) before the
    // commit. The connection's own setting comes back afterwards, and the memory with it.
    const QVariant cacheSize = db.scalar(u"PRAGMA cache_size"_s);
    db.exec(u"PRAGMA cache_size = -65536"_s); // 64 MiB at most, taken only as pages are used
    struct RestoreCache
    {
        Database& db;
        qint64 size;
        ~RestoreCache()
        {
            try {
                db.exec(u"PRAGMA cache_size = %1"_s.arg(size));
                db.releaseMemory();
            } catch (...) {
            }
        }
    } restoreCache{db, cacheSize.toLongLong()};
    // A source that throws part way (a file unreadable further on) leaves the transaction
    // rolled back: nothing stored, as for a file refused at once.
    Transaction transaction(db);
    {
        Statement insert(db,
                         u"INSERT INTO telbook (mobno, tname, othertel, memo, uid, tid) VALUES (?, ?, ?, ?, ?, ?)"_s);
        source([&](const QList<ContactRow>& chunk) {
            for (const ContactRow& row : chunk) {
                if (outcome.stored % kProgressStep == 0 && !Report(progress, outcome.stored)) {
                    outcome.cancelled = true;
                    return false;
                }
                try {
                    insert.reset();
                    insert.bind(1, row.mobno).bind(2, row.tname).bind(3, row.othertel).bind(4, row.memo);
                    insert.bind(5, uid).bind(6, categoryId);
                    insert.step();
                } catch (const StoreError& error) {
                    outcome.failedLine = row.line;
                    outcome.failure = error.message();
                    return false;
                }
                ++outcome.stored;
            }
            return true;
        });
    }
    if (outcome.cancelled) {
        outcome.stored = 0;
        return outcome; // rolled back
    }
    try {
        transaction.commit();
    } catch (const StoreError&) {
        // The team database ends a transaction at its first refused row: nothing was kept.
        if (outcome.failedLine == 0)
            throw;
        outcome.stored = 0;
        return outcome;
    }
    Report(progress, outcome.stored);
    return outcome;
}

ImportOutcome StoreContacts(Database& db, const QList<ContactRow>& rows, const QString& accountId, qint64 categoryId,
                            const ImportProgress& progress)
{
    return StoreContacts(
        db, [&rows](const ContactRowSink& sink) { sink(rows); }, accountId, categoryId, progress);
}

ImportOutcome ImportContacts(Database& db, const QString& path, const QString& accountId, qint64 categoryId,
                             const ImportProgress& progress)
{
    return StoreContacts(
        db, [&path](const ContactRowSink& sink) { ReadContactRows(path, sink); }, accountId, categoryId, progress);
}

QStringList ExtractNumbers(const QString& path, const ImportProgress& progress, QList<ContactRow>* rows)
{
    QStringList numbers;
    auto keep = [&numbers](const QString& value) {
        if (GbkLength(value) >= 10)
            numbers.append(value);
    };
    if (ContactFileKindOf(path) != ContactFileKind::Workbook) {
        bool cancelled = false;
        ReadContactRows(path, [&](const QList<ContactRow>& chunk) {
            for (const ContactRow& row : chunk)
                keep(row.mobno);
            cancelled = !Report(progress, numbers.size());
            return !cancelled;
        });
        if (cancelled)
            return {};
        Report(progress, numbers.size());
        return numbers;
    }
    const auto book = WorkbookReader::Open(path);
    const int last = book->lastRow();
    for (int row = 2; row <= last; ++row) {
        if (row % kProgressStep == 0 && !Report(progress, row - 1))
            return {};
        const QString number = book->cellText(row, 1);
        keep(number);
        if (rows && GbkLength(number) >= 10) {
            ContactRow fields{Trim(number), book->cellText(row, 2), book->cellText(row, 3), book->cellText(row, 4),
                              row};
            if (!fields.tname.isEmpty() || !fields.othertel.isEmpty() || !fields.memo.isEmpty())
                rows->append(fields);
        }
    }
    Report(progress, last > 1 ? last - 1 : 0);
    return numbers;
}
