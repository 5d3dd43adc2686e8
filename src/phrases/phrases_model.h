#pragma once

#include "phrases/phrases.h"

#include <QAbstractTableModel>
#include <QHash>

// The phrase grid's model: one column, the phrase text. The listing is held as row ids;
// texts are read a block of rows at a time as the view asks for them, keeping a bounded
// number of blocks.
class PhrasesModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit PhrasesModel(Phrases& phrases, QObject* parent = nullptr);

    void setListing(QList<qint64> ids);
    qint64 idAt(int row) const { return m_ids.value(row); }
    QString textAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    static constexpr int kBlockRows = 256;
    static constexpr int kMaxBlocks = 64;

    Phrases& m_phrases;
    QList<qint64> m_ids;
    mutable QHash<int, QList<PhraseRow>> m_blocks;
};
