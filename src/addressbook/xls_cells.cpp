#include "addressbook/xls_cells.h"

#include <freexl.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

class XlsHandle
{
public:
    ~XlsHandle()
    {
        if (handle)
            freexl_close(handle);
    }
    const void* handle = nullptr;
};

// The largest sheet a binary workbook declares in its DIMENSIONS records (rows x columns).
// FreeXL lays out every declared cell in memory as it opens the file, so a file of a few
// kilobytes can ask for hundreds of megabytes; the records are looked for in the raw bytes
// before that. A record cut by a sector boundary goes unseen: the format's own limit
// (65,536 x 256 cells) then bounds the reader.
std::uint64_t LargestDeclaredSheet(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat info
    {
    };
    const std::size_t size = fstat(fd, &info) == 0 && info.st_size > 0 ? std::size_t(info.st_size) : 0;
    void* mapped = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    close(fd);
    if (mapped == MAP_FAILED)
        return 0;
    const auto* bytes = static_cast<const unsigned char*>(mapped);
    auto u16 = [bytes](std::size_t at) { return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8; };
    auto u32 = [&u16](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::uint64_t largest = 0;
    // BIFF8 DIMENSIONS: id 0x0200, length 14, first row, last row + 1, first column,
    // last column + 1, a reserved zero. memmem finds the head at memory speed.
    static constexpr unsigned char kHead[] = {0x00, 0x02, 0x0E, 0x00};
    for (std::size_t i = 0; i + 18 <= size; ++i) {
        const void* found = memmem(bytes + i, size - i, kHead, sizeof kHead);
        if (!found)
            break;
        i = std::size_t(static_cast<const unsigned char*>(found) - bytes);
        if (i + 18 > size)
            break;
        const std::uint32_t firstRow = u32(i + 4), endRow = u32(i + 8);
        const std::uint32_t firstColumn = u16(i + 12), endColumn = u16(i + 14);
        if (u16(i + 16) != 0 || firstRow > endRow || endRow > 65536 || firstColumn > endColumn || endColumn > 256)
            continue;
        largest = std::max(largest, std::uint64_t(endRow) * endColumn);
    }
    munmap(mapped, size);
    return largest;
}

template <typename T> void Put(std::FILE* out, T value)
{
    std::fwrite(&value, sizeof value, 1, out);
}

void PutCell(std::FILE* out, unsigned short column, const char* text, std::size_t length)
{
    // One write a cell: the record's head, then its text.
    char head[1 + 1 + 4];
    const auto size = std::uint32_t(length);
    head[0] = 'C';
    head[1] = char(column);
    std::memcpy(head + 2, &size, 4);
    std::fwrite(head, 1, sizeof head, out);
    std::fwrite(text, 1, length, out);
}

XlsStatus ReadSheet(const char* path, std::FILE* out)
{
    if (LargestDeclaredSheet(path) > kXlsMaxCells)
        return XlsStatus::TooLarge;
    XlsHandle xls;
    const int opened = freexl_open(path, &xls.handle);
    if (opened == FREEXL_INSUFFICIENT_MEMORY)
        return XlsStatus::TooLarge;
    if (opened != FREEXL_OK)
        return XlsStatus::Corrupt;
    unsigned int password = 0;
    if (freexl_get_info(xls.handle, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK && password == FREEXL_BIFF_OBFUSCATED)
        return XlsStatus::Encrypted;
    unsigned int sheets = 0;
    if (freexl_get_info(xls.handle, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0)
        return XlsStatus::Corrupt;
    if (freexl_select_active_worksheet(xls.handle, 0) != FREEXL_OK)
        return XlsStatus::Corrupt;
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_worksheet_dimensions(xls.handle, &rows, &columns) != FREEXL_OK)
        return XlsStatus::Corrupt;

    const unsigned short kept = std::min<unsigned short>(columns, kXlsKeptColumns);
    FreeXL_CellValue value;
    char number[kMaxPlainNumberChars];
    for (unsigned int r = 0; r < rows; ++r) {
        bool rowWritten = false;
        for (unsigned short c = 0; c < kept; ++c) {
            if (freexl_get_cell_value(xls.handle, r, c, &value) != FREEXL_OK)
                return XlsStatus::Corrupt;
            const char* text = nullptr;
            std::size_t length = 0;
            switch (value.type) {
            case FREEXL_CELL_INT:
                text = number;
                length = std::size_t(std::to_chars(number, number + sizeof number, value.value.int_value).ptr - number);
                break;
            case FREEXL_CELL_DOUBLE:
                text = number;
                length = PlainNumberChars(value.value.double_value, number);
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
                text = value.value.text_value ? value.value.text_value : "";
                length = std::strlen(text);
                break;
            default:
                break;
            }
            if (length == 0)
                continue;
            if (!rowWritten) {
                std::fputc('R', out);
                Put<std::uint32_t>(out, r);
                rowWritten = true;
            }
            PutCell(out, c, text, length);
        }
    }
    return XlsStatus::Ok;
}

} // namespace

XlsStatus WriteXlsCells(const char* path, std::FILE* out)
{
    const XlsStatus status = ReadSheet(path, out);
    std::fputc('E', out);
    Put<std::uint8_t>(out, std::uint8_t(status));
    std::fflush(out);
    return status;
}

std::size_t PlainNumberChars(double value, char* out)
{
    if (!std::isfinite(value))
        return 0;
    if (value == 0) {
        *out = '0';
        return 1;
    }
    // A whole number of at most 15 digits is its own digits (every number cell of a contact list).
    if (std::fabs(value) < 1e15 && std::trunc(value) == value)
        return std::size_t(std::to_chars(out, out + kMaxPlainNumberChars, static_cast<std::int64_t>(value)).ptr - out);
    // 15 significant digits in scientific form, then the point moved by the exponent.
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    if (ec != std::errc())
        return 0;
    const std::string_view text(buf, std::size_t(end - buf));
    const std::size_t e = text.find('e');
    char digits[16];
    std::size_t count = 0;
    for (char c : text.substr(0, e))
        if (c >= '0' && c <= '9')
            digits[count++] = c;
    int exponent = 0;
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    while (count > 1 && digits[count - 1] == '0')
        --count;
    // The first digit stands for 10^exponent.
    char* p = out;
    if (text.front() == '-')
        *p++ = '-';
    if (exponent < 0) {
        *p++ = '0';
        *p++ = '.';
        p = std::fill_n(p, -exponent - 1, '0');
        p = std::copy_n(digits, count, p);
    } else if (std::size_t(exponent) + 1 >= count) {
        p = std::copy_n(digits, count, p);
        p = std::fill_n(p, std::size_t(exponent) + 1 - count, '0');
    } else {
        p = std::copy_n(digits, exponent + 1, p);
        *p++ = '.';
        p = std::copy_n(digits + exponent + 1, count - std::size_t(exponent) - 1, p);
    }
    return std::size_t(p - out);
}
