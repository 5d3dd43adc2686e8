#include "addressbook/workbook_reader.h"

#include "addressbook/workbook_reader_p.h"

#include <QFile>
#include <QFileInfo>

#include <charconv>
#include <cmath>
#include <string>

using namespace Qt::StringLiterals;

WorkbookReader::~WorkbookReader() = default;

QString PlainNumberText(double value)
{
    if (!std::isfinite(value))
        return {};
    if (value == 0)
        return u"0"_s;
    // 15 significant digits in scientific form, then the point moved by the exponent.
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    if (ec != std::errc())
        return {};
    const std::string_view text(buf, end - buf);
    const bool negative = text.front() == '-';
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c >= '0' && c <= '9')
            digits += c;
    int exponent = 0;
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    // The first digit stands for 10^exponent.
    std::string out;
    if (exponent < 0) {
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
        out = digits + std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<std::size_t>(exponent) + 1) + '.' +
              digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    if (negative)
        out.insert(out.begin(), '-');
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

QString workbook::TooLarge(const QString& what)
{
    return u"无法读取该工作簿：%1太大，超出了可以导入的范围。"_s.arg(what);
}

std::unique_ptr<WorkbookReader> WorkbookReader::Open(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw WorkbookError(u"无法打开文件：%1"_s.arg(path));
    if (file.size() > kMaxFileBytes)
        throw WorkbookError(workbook::TooLarge(u"文件"_s));
    const QByteArray head = file.read(8);
    if (head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        // A compound file: a binary workbook, or an encrypted .xlsx wrapped in one.
        const QByteArray start = file.read(1024 * 1024);
        const QByteArray marker = QByteArray::fromRawData(reinterpret_cast<const char*>(u"EncryptedPackage"), 32);
        file.close();
        if (start.contains(marker))
            throw WorkbookError(workbook::kEncrypted);
        return workbook::OpenXls(path);
    }
    file.close();
    if (head.startsWith("PK\x03\x04"))
        return workbook::OpenXlsx(path);
    throw WorkbookError(workbook::kCorrupt);
}
