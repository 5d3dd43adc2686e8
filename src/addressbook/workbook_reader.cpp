/*
 * Opens a workbook file by checking its size and first eight bytes, then handing its path to the
 * binary or the .xlsx reader. Also holds small helpers for number text and size messages.
 */
#include "addressbook/workbook_reader.h"

#include "addressbook/workbook_reader_p.h"
#include "addressbook/xls_cells.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

WorkbookReader::~WorkbookReader() = default;

QString PlainNumberText(double value)
{
    // PlainNumberChars writes into this buffer and returns its count, so the string takes that
    // length and needs no terminator.
    char text[kMaxPlainNumberChars];
    return QString::fromLatin1(text, qsizetype(PlainNumberChars(value, text)));
}

QString workbook::TooLarge(const QString& what)
{
    return u"无法读取该工作簿：%1太大，超出了可以导入的范围。"_s.arg(what);
}

std::unique_ptr<WorkbookReader> WorkbookReader::Open(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw WorkbookError(CannotOpenFileText(path));
    // The size is checked before any byte is read, so an oversized file throws unparsed.
    if (file.size() > kMaxFileBytes)
        throw WorkbookError(workbook::TooLarge(u"文件"_s));
    const QByteArray head = file.read(8);
    if (head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        // A compound file: a binary workbook, or an encrypted .xlsx wrapped in one.
        const QByteArray start = file.read(1024 * 1024);
        // The name in UTF-16, 16 characters at 2 bytes each, without the terminator.
        const QByteArray marker = QByteArray::fromRawData(reinterpret_cast<const char*>(u"EncryptedPackage"), 32);
        file.close();
        if (start.contains(marker))
            throw WorkbookError(workbook::kEncrypted);
        return workbook::OpenXls(path);
    }
    file.close();
    if (head.startsWith("PK\x03\x04"))
        return workbook::OpenXlsx(path);
    // Any other header ends here, including files shorter than eight bytes.
    throw WorkbookError(workbook::kCorrupt);
}
