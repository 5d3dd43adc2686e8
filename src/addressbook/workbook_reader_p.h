#pragma once

// workbook_reader_p.h: what the readers behind WorkbookReader share - the texts of their
// errors and the table the cells are kept in. workbook_reader.cpp opens a file and hands it
// to xls_records.cpp (binary workbooks, through the reader process) or xlsx_package.cpp (the
// zipped parts), which reads its sheet with sheet_scanners.cpp.

#include "addressbook/workbook_reader.h"
#include "common/text.h"

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <memory>

#include <algorithm>
#include <vector>

namespace workbook {

inline const QString kCorrupt = QStringLiteral("无法读取该工作簿：文件已损坏或不是 Excel 工作簿。");
inline const QString kEncrypted = QStringLiteral("无法读取该工作簿：文件设有打开密码，请在 Excel 中取消密码后再导入。");

QString TooLarge(const QString& what);

// Cells kept in row order with the text in one shared buffer, so a sheet of a million cells
// costs a few bytes per cell besides its text. Its bodies stay here: the scanners call add()
// once a cell.
class CellTable
{
public:
    void add(int row, int column, QStringView text)
    {
        if (column > WorkbookReader::kKeptColumns)
            return;
        QStringView trimmed = text;
        while (!trimmed.isEmpty() && IsBlankCode(trimmed.front().unicode()))
            trimmed = trimmed.sliced(1);
        while (!trimmed.isEmpty() && IsBlankCode(trimmed.back().unicode()))
            trimmed.chop(1);
        if (trimmed.isEmpty())
            return;
        if (m_text.size() + trimmed.size() > WorkbookReader::kMaxSheetTextChars)
            throw WorkbookError(TooLarge(QStringLiteral("工作表")));
        if (!m_cells.empty() && Key(row, column) <= Key(m_cells.back().row, m_cells.back().column))
            m_sorted = false;
        if (trimmed.size() > WorkbookReader::kMaxCellChars)
            throw WorkbookError(TooLarge(QStringLiteral("单元格内容")));
        m_cells.push_back({row, static_cast<quint32>(m_text.size()), static_cast<quint16>(trimmed.size()),
                           static_cast<quint8>(column)});
        m_text.append(trimmed);
        m_lastRow = std::max(m_lastRow, row);
    }

    // A text given as UTF-8, decoded straight into the shared buffer and trimmed there: no
    // string of its own. False for a text longer than a cell holds.
    bool addUtf8(int row, int column, QByteArrayView utf8)
    {
        if (column > WorkbookReader::kKeptColumns)
            return true;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const qsizetype start = m_text.size();
        m_text.resize(start + decoder.requiredSpace(utf8.size()));
        QChar* const first = m_text.data() + start;
        QChar* end = decoder.appendToBuffer(first, utf8);
        if (end - first > WorkbookReader::kMaxCellChars) {
            m_text.resize(start);
            return false;
        }
        QChar* begin = first;
        while (begin < end && IsBlankCode(begin->unicode()))
            ++begin;
        while (end > begin && IsBlankCode(end[-1].unicode()))
            --end;
        std::copy(begin, end, first);
        const qsizetype length = end - begin;
        m_text.resize(start + length);
        if (length == 0)
            return true;
        if (m_text.size() > WorkbookReader::kMaxSheetTextChars)
            throw WorkbookError(TooLarge(QStringLiteral("工作表")));
        if (!m_cells.empty() && Key(row, column) <= Key(m_cells.back().row, m_cells.back().column))
            m_sorted = false;
        m_cells.push_back(
            {row, static_cast<quint32>(start), static_cast<quint16>(length), static_cast<quint8>(column)});
        m_lastRow = std::max(m_lastRow, row);
        return true;
    }

    // Room for about this many characters and cells, so the buffers are not copied as they
    // grow; room never used costs address space, not memory.
    void reserve(qsizetype characters, qsizetype cells)
    {
        m_text.reserve(characters);
        m_cells.reserve(std::size_t(cells));
    }

    // Sorts the cells and indexes their rows; text() asks only a finished table.
    void finish()
    {
        if (!m_sorted) {
            // Later cells of the same place win, as when a sheet is read in order.
            std::stable_sort(m_cells.begin(), m_cells.end(),
                             [](const Cell& a, const Cell& b) { return Key(a.row, a.column) < Key(b.row, b.column); });
            m_sorted = true;
        }
        m_rowStart.assign(std::size_t(m_lastRow) + 2, quint32(m_cells.size()));
        for (std::size_t i = m_cells.size(); i-- > 0;)
            m_rowStart[std::size_t(m_cells[i].row)] = quint32(i);
        for (std::size_t row = m_rowStart.size() - 1; row-- > 0;)
            m_rowStart[row] = std::min(m_rowStart[row], m_rowStart[row + 1]);
    }

    QString text(int row, int column) const
    {
        if (row < 1 || row > m_lastRow)
            return {};
        // The last cell of the place, among the row's few.
        for (quint32 i = m_rowStart[std::size_t(row) + 1]; i-- > m_rowStart[std::size_t(row)];)
            if (m_cells[i].column == column)
                return m_text.mid(m_cells[i].offset, m_cells[i].length);
        return {};
    }

    int lastRow() const { return m_lastRow; }

    // The same cells in the same order, after finish(); the fuzz target compares the scanners.
    bool operator==(const CellTable& other) const
    {
        return m_cells.size() == other.m_cells.size() &&
               std::equal(m_cells.begin(), m_cells.end(), other.m_cells.begin(), [&](const Cell& a, const Cell& b) {
                   return a.row == b.row && a.column == b.column &&
                          QStringView(m_text).sliced(a.offset, a.length) ==
                              QStringView(other.m_text).sliced(b.offset, b.length);
               });
    }

private:
    // 12 bytes: a sheet of a million cells is touched (and its pages faulted in) once.
    struct Cell
    {
        int row;
        quint32 offset;
        quint16 length;
        quint8 column;
    };
    static qint64 Key(int row, int column) { return (qint64(row) << 16) | column; }

    std::vector<Cell> m_cells;
    std::vector<quint32> m_rowStart; // the first cell of each row, by finish()
    QString m_text;
    bool m_sorted = true;
    int m_lastRow = 0;
};

class TableWorkbook : public WorkbookReader
{
public:
    explicit TableWorkbook(CellTable table) : m_table(std::move(table)) { m_table.finish(); }
    QString cellText(int row, int column) const override { return m_table.text(row, column); }
    int lastRow() const override { return m_table.lastRow(); }

private:
    CellTable m_table;
};

std::unique_ptr<WorkbookReader> OpenXls(const QString& path);
std::unique_ptr<WorkbookReader> OpenXlsx(const QString& path);

} // namespace workbook
