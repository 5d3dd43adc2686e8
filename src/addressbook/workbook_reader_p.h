#pragma once

// workbook_reader_p.h: what the readers behind WorkbookReader share - the texts of their
// errors and the table the cells are kept in. workbook_reader.cpp opens a file and hands it
// to xls_records.cpp (binary workbooks, through the reader process) or xlsx_package.cpp (the
// zipped parts), which reads its sheet with sheet_scanners.cpp.

#include "addressbook/workbook_reader.h"
#include "common/text.h"

#include <QString>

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
        m_cells.push_back({row, static_cast<quint16>(column), static_cast<quint32>(m_text.size()),
                           static_cast<quint32>(trimmed.size())});
        m_text.append(trimmed);
        m_lastRow = std::max(m_lastRow, row);
    }

    // Room for about this many characters of text, so the buffer is not copied as it grows.
    void reserve(qsizetype characters) { m_text.reserve(characters); }

    void finish()
    {
        if (!m_sorted) {
            // Later cells of the same place win, as when a sheet is read in order.
            std::stable_sort(m_cells.begin(), m_cells.end(),
                             [](const Cell& a, const Cell& b) { return Key(a.row, a.column) < Key(b.row, b.column); });
            m_sorted = true;
        }
    }

    QString text(int row, int column) const
    {
        const qint64 key = Key(row, column);
        auto it = std::upper_bound(m_cells.begin(), m_cells.end(), key,
                                   [](qint64 k, const Cell& c) { return k < Key(c.row, c.column); });
        if (it == m_cells.begin())
            return {};
        --it;
        if (Key(it->row, it->column) != key)
            return {};
        return m_text.mid(it->offset, it->length);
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
    struct Cell
    {
        int row;
        quint16 column;
        quint32 offset;
        quint32 length;
    };
    static qint64 Key(int row, int column) { return (qint64(row) << 16) | column; }

    std::vector<Cell> m_cells;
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
