#pragma once

// contact_import.h holds ImportContacts and ExtractNumbers, the import window's logic: contact
// files (workbooks, CSV, vCard) into the address book or into the send page's number list.

#include "addressbook/contact_files.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class Database;

// Told the number of rows handled so far; returns false to cancel.
using ImportProgress = std::function<bool(qsizetype rowsDone)>;

enum class ContactFileKind { Workbook, Csv, Vcard };

// By the file name's ending: .csv, .vcf/.vcard, anything else a workbook (whose format its
// reader tells by content).
ContactFileKind ContactFileKindOf(const QString& path);

// The contacts of a file, in file order. A workbook's sheet gives one contact per row from
// row 2 (row 1 holds headings) up to the first row whose column 1 is empty; columns 1 to 4
// are number, name, other contact details, remark. Throws WorkbookError or ContactFileError
// when the file cannot be read.
QList<ContactRow> ReadContactRows(const QString& path);

struct ImportOutcome
{
    qsizetype stored = 0;   // rows in the database after the import
    bool cancelled = false; // the user cancelled: nothing was stored
    int failedLine = 0;     // the row that could not be stored (0: none failed)
    QString failure;        // the database's text for it
};

// Stores the rows in telbook under `accountId` (trimmed) and `categoryId`, in one
// transaction. A row that fails ends the import: the rows before it are committed and stay
// stored, the failing row and those after it are not; the outcome says how far it got. A
// cancel rolls the whole import back. A failure to begin or commit throws StoreError.
ImportOutcome StoreContacts(Database& db, const QList<ContactRow>& rows, const QString& accountId, qint64 categoryId,
                            const ImportProgress& progress = {});

// ReadContactRows then StoreContacts.
ImportOutcome ImportContacts(Database& db, const QString& path, const QString& accountId, qint64 categoryId,
                             const ImportProgress& progress = {});

// The numbers of a file for the send page, in file order. A workbook: column 1 of the first
// sheet from row 2 to the sheet's last used row, blank rows skipped; CSV and vCard: the
// contacts' numbers. Only values of at least 10 GBK bytes are kept. Throws like
// ReadContactRows.
// `rows`, when given, receives the workbook rows of the numbers that carry something in
// columns 2-4 (name, other contact details, remark).
QStringList ExtractNumbers(const QString& path, const ImportProgress& progress = {}, QList<ContactRow>* rows = nullptr);
