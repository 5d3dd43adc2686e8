#include "addressbook/xls_cells.h"

#include <freexl.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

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
    for (std::size_t i = 0; i + 18 <= size; ++i) {
        // BIFF8 DIMENSIONS: id 0x0200, length 14, first row, last row + 1, first column,
        // last column + 1, a reserved zero.
        if (bytes[i] != 0x00 || bytes[i + 1] != 0x02 || bytes[i + 2] != 0x0E || bytes[i + 3] != 0x00)
            continue;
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

void PutPlace(std::FILE* out, char kind, unsigned int row, unsigned short column)
{
    std::fputc(kind, out);
    Put<std::uint32_t>(out, row);
    Put<std::uint16_t>(out, column);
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
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < kept; ++c) {
            if (freexl_get_cell_value(xls.handle, r, c, &value) != FREEXL_OK)
                return XlsStatus::Corrupt;
            switch (value.type) {
            case FREEXL_CELL_INT:
                PutPlace(out, 'I', r, c);
                Put<std::int64_t>(out, value.value.int_value);
                break;
            case FREEXL_CELL_DOUBLE:
                PutPlace(out, 'F', r, c);
                Put<double>(out, value.value.double_value);
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME: {
                const char* text = value.value.text_value ? value.value.text_value : "";
                const std::size_t length = std::strlen(text);
                PutPlace(out, 'T', r, c);
                Put<std::uint32_t>(out, std::uint32_t(length));
                std::fwrite(text, 1, length, out);
                break;
            }
            default:
                break;
            }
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
