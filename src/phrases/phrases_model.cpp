/*
 * Backs a one-column table with a list of phrase ids and reads the texts lazily through
 * Phrases::Fetch, in blocks of 256 rows, caching up to 64 blocks. setListing replaces the ids and
 * drops the cache inside a model reset. data serves display, tooltip and accessible text from
 * textAt.
 */
#include "phrases/phrases_model.h"

using namespace Qt::StringLiterals;

PhrasesModel::PhrasesModel(Phrases& phrases, QObject* parent) : QAbstractTableModel(parent), m_phrases(phrases) {}

void PhrasesModel::setListing(QList<qint64> ids)
{
    beginResetModel();
    m_ids = std::move(ids);
    m_blocks.clear();
    endResetModel();
}

QString PhrasesModel::textAt(int row) const
{
    if (row < 0 || row >= m_ids.size())
        return {};
    // Row 600 lies in block 2, which starts at row 512, and is entry 88 of it.
    const int block = row / kBlockRows;
    auto it = m_blocks.constFind(block);
    if (it == m_blocks.constEnd()) {
        // At the limit the whole cache is dropped at once rather than one block.
        if (m_blocks.size() >= kMaxBlocks)
            m_blocks.clear();
        const qsizetype first = qsizetype(block) * kBlockRows;
        QList<PhraseRow> rows;
        try {
            // The last block may be short: with 1000 ids, block 3 fetches the 232 ids from 768 on.
            rows = m_phrases.Fetch(m_ids.mid(first, qMin<qsizetype>(kBlockRows, m_ids.size() - first)));
        } catch (const std::exception&) {
            return {}; // painting never throws; the next paint tries again
        }
        it = m_blocks.insert(block, rows);
    }
    return it->at(row - block * kBlockRows).msg;
}

int PhrasesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_ids.size());
}

int PhrasesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant PhrasesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() != 0)
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
        return textAt(index.row());
    return {};
}

QVariant PhrasesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole)
        return u"短语管理 (双击即可选中)"_s;
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags PhrasesModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
