#pragma once

// xls_cells.h: the half of the binary workbook (.xls) reader that runs in a child process,
// quillo-xls-reader. The binary format is read through FreeXL, a library that a crafted file
// can make write outside its buffers; in a process of its own such a fault costs only that
// read, never the program's memory, its unsaved list or a running send job. The child writes
// the first worksheet's cells as records to a stream, which WorkbookReader reads back and
// checks as it would any outside input.
//
// Records, numbers in the machine's own byte order (both ends are the same program):
//   'R' row:u32                             the row of the cells that follow
//   'C' column:u8 length:u32 bytes          a cell's text, UTF-8: a number as the program shows
//                                           it (PlainNumberChars), a date as FreeXL gives it
//   'E' status:u8                           the end; nothing follows
// Rows and columns count from 0. Only the first kXlsKeptColumns columns are written. Every
// cell arrives as the text the program keeps, so the program copies it once, into its table.

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum class XlsStatus : std::uint8_t { Ok = 0, Corrupt = 1, Encrypted = 2, TooLarge = 3 };

constexpr int kXlsKeptColumns = 64;
// The declared sheet size (rows x columns) FreeXL may lay out in memory, at about 16 bytes a
// cell (135 MB); the format's own limit is 65,536 x 256. A larger sheet is TooLarge.
constexpr std::uint64_t kXlsMaxCells = 65536ULL * 128;

// Reads the first worksheet of the .xls at `path` and writes its records to `out`, the
// end record last. Returns the status written.
XlsStatus WriteXlsCells(const char* path, std::FILE* out);

// The longest text PlainNumberChars writes (a minus, "0.", 307 zeros and 15 digits).
constexpr std::size_t kMaxPlainNumberChars = 336;

// A number as a cell shows it: plain decimal (never an exponent), at most 15 significant
// digits, no trailing zeros after the point. Writes at most kMaxPlainNumberChars bytes to
// `out` and returns their count; 0 for a value that is not finite.
std::size_t PlainNumberChars(double value, char* out);
