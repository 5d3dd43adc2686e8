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

// Cells kept in row order with their text in shared buffers, so that a sheet of a million
// cells costs a few bytes per cell besides its text. The cells go in blocks of a fixed count,
// each with its own text, so that a reader going down the rows can give back the blocks it
// has passed. Its bodies stay here: the scanners call add() once a cell.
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
        if (m_textChars + trimmed.size() > WorkbookReader::kMaxSheetTextChars)
            throw WorkbookError(TooLarge(QStringLiteral("工作表")));
        if (trimmed.size() > WorkbookReader::kMaxCellChars)
            throw WorkbookError(TooLarge(QStringLiteral("单元格内容")));
        Block& block = openBlock();
        block.cells.push_back({row, static_cast<quint32>(block.text.size()), static_cast<quint16>(trimmed.size()),
                               static_cast<quint8>(column)});
        block.text.append(trimmed);
        noteCell(row, column, trimmed.size());
    }

    // A text given as UTF-8, decoded straight into the shared buffer and trimmed there: no
    // string of its own. False for a text longer than a cell holds.
    bool addUtf8(int row, int column, QByteArrayView utf8)
    {
        if (column > WorkbookReader::kKeptColumns)
            return true;
        Block& block = openBlock();
        QString& text = block.text;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const qsizetype start = text.size();
        text.resize(start + decoder.requiredSpace(utf8.size()));
        QChar* const first = text.data() + start;
        QChar* end = decoder.appendToBuffer(first, utf8);
        if (end - first > WorkbookReader::kMaxCellChars) {
            text.resize(start);
            return false;
        }
        QChar* begin = first;
        while (begin < end && IsBlankCode(begin->unicode()))
            ++begin;
        while (end > begin && IsBlankCode(end[-1].unicode()))
            --end;
        std::copy(begin, end, first);
        const qsizetype length = end - begin;
        text.resize(start + length);
        if (length == 0)
            return true;
        if (m_textChars + length > WorkbookReader::kMaxSheetTextChars)
            throw WorkbookError(TooLarge(QStringLiteral("工作表")));
        block.cells.push_back(
            {row, static_cast<quint32>(start), static_cast<quint16>(length), static_cast<quint8>(column)});
        noteCell(row, column, length);
        return true;
    }

    // About this many characters in about this many cells: each block takes room for its share
    // at once, so that its buffers are not copied as they grow.
    void reserve(qsizetype characters, qsizetype cells)
    {
        m_cellsHint = std::max<qsizetype>(cells, 1);
        m_charsPerCell = characters / m_cellsHint + 1;
    }

    // Sorts the cells and indexes their rows; text() asks only a finished table.
    void finish()
    {
        if (!m_sorted) {
            // Later cells of the same place win, as when a sheet is read in order.
            m_order.resize(m_count);
            for (std::size_t i = 0; i < m_count; ++i)
                m_order[i] = quint32(i);
            std::stable_sort(m_order.begin(), m_order.end(), [this](quint32 a, quint32 b) {
                return Key(cell(a).row, cell(a).column) < Key(cell(b).row, cell(b).column);
            });
        }
        m_rowStart.assign(std::size_t(m_lastRow) + 2, quint32(m_count));
        for (std::size_t i = m_count; i-- > 0;)
            m_rowStart[std::size_t(ordered(i).row)] = quint32(i);
        for (std::size_t row = m_rowStart.size() - 1; row-- > 0;)
            m_rowStart[row] = std::min(m_rowStart[row], m_rowStart[row + 1]);
    }

    // The text of a cell; empty for a row given back by releaseRowsBefore().
    QString text(int row, int column) const
    {
        if (row < std::max(1, m_releasedBefore) || row > m_lastRow)
            return {};
        // The last cell of the place, among the row's few.
        for (quint32 i = m_rowStart[std::size_t(row) + 1]; i-- > m_rowStart[std::size_t(row)];)
            if (ordered(i).column == column)
                return textOf(m_order.empty() ? i : m_order[i]).toString();
        return {};
    }

    // Gives back the memory of the rows before `row`, which will not be asked again. A table
    // whose sheet was not in row order keeps everything.
    void releaseRowsBefore(int row)
    {
        if (!m_order.empty() || row <= m_releasedBefore)
            return;
        m_releasedBefore = row;
        for (; m_releasedBlocks < m_blocks.size(); ++m_releasedBlocks) {
            Block& block = m_blocks[m_releasedBlocks];
            if (block.cells.empty() || block.cells.back().row >= row || m_releasedBlocks + 1 == m_blocks.size())
                break;
            block = Block();
        }
    }

    int lastRow() const { return m_lastRow; }

    // The same cells in the same order, after finish(); the fuzz target compares the scanners.
    bool operator==(const CellTable& other) const
    {
        if (m_count != other.m_count)
            return false;
        for (std::size_t i = 0; i < m_count; ++i) {
            const std::size_t a = m_order.empty() ? i : m_order[i];
            const std::size_t b = other.m_order.empty() ? i : other.m_order[i];
            if (cell(a).row != other.cell(b).row || cell(a).column != other.cell(b).column ||
                textOf(a) != other.textOf(b))
                return false;
        }
        return true;
    }

private:
    // 12 bytes: a sheet of a million cells is touched (and its pages faulted in) once.
    struct Cell
    {
        int row;
        quint32 offset; // in its block's text
        quint16 length;
        quint8 column;
    };
    struct Block
    {
        std::vector<Cell> cells;
        QString text;
    };
    static constexpr std::size_t kBlockCells = 65536;
    static qint64 Key(int row, int column) { return (qint64(row) << 16) | column; }

    // The block the next cell goes into.
    Block& openBlock()
    {
        if (m_blocks.empty() || m_blocks.back().cells.size() == kBlockCells) {
            Block& block = m_blocks.emplace_back();
            const qsizetype cells = std::min<qsizetype>(m_cellsHint, kBlockCells);
            block.cells.reserve(std::size_t(cells));
            block.text.reserve(cells * m_charsPerCell);
        }
        return m_blocks.back();
    }
    void noteCell(int row, int column, qsizetype length)
    {
        if (m_count > 0) {
            const Cell& previous = cell(m_count - 1);
            if (Key(row, column) <= Key(previous.row, previous.column))
                m_sorted = false;
        }
        ++m_count;
        m_textChars += length;
        m_lastRow = std::max(m_lastRow, row);
    }
    const Cell& cell(std::size_t i) const { return m_blocks[i / kBlockCells].cells[i % kBlockCells]; }
    const Cell& ordered(std::size_t i) const { return cell(m_order.empty() ? i : m_order[i]); }
    QStringView textOf(std::size_t i) const
    {
        const Cell& c = cell(i);
        return QStringView(m_blocks[i / kBlockCells].text).sliced(c.offset, c.length);
    }

    std::vector<Block> m_blocks;
    std::size_t m_count = 0;
    qint64 m_textChars = 0;
    std::vector<quint32> m_order;    // a sheet not in row order: its cells in row order, by finish()
    std::vector<quint32> m_rowStart; // the first cell (in row order) of each row, by finish()
    qsizetype m_cellsHint = kBlockCells;
    qsizetype m_charsPerCell = 16;
    std::size_t m_releasedBlocks = 0;
    int m_releasedBefore = 0;
    bool m_sorted = true;
    int m_lastRow = 0;
};

class TableWorkbook : public WorkbookReader
{
public:
    explicit TableWorkbook(CellTable table) : m_table(std::move(table)) { m_table.finish(); }
    QString cellText(int row, int column) const override { return m_table.text(row, column); }
    int lastRow() const override { return m_table.lastRow(); }
    void releaseRowsBefore(int row) override { m_table.releaseRowsBefore(row); }

private:
    CellTable m_table;
};

std::unique_ptr<WorkbookReader> OpenXls(const QString& path);
std::unique_ptr<WorkbookReader> OpenXlsx(const QString& path);

} // namespace workbook
