#pragma once

#include "replies/replies.h"

#include <QAbstractTableModel>

#include <vector>

// The replies grid's model. The "选择" column is the selection that the answer acts on; the
// order in which rows were selected is kept.
class RepliesModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Select, Number, Name, Port, Time, Message, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    // Replaces the listing; the selection is cleared.
    void setListing(QList<ReplyRow> rows);
    const ReplyRow& rowAt(int row) const { return m_rows.at(row); }

    bool isSelected(int row) const;
    void setSelected(int row, bool selected);
    void selectAll();
    void clearSelection();
    int selectedCount() const { return m_selectedCount; }
    // The selected rows, in the order they were selected.
    QList<int> selectedRows() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void selectedCountChanged(int count);

private:
    void notifySelection(int firstRow, int lastRow);

    QList<ReplyRow> m_rows;
    // Per row: 0 when not selected, else its place in the order of selecting.
    std::vector<quint32> m_selectionOrder;
    quint32 m_nextOrder = 1;
    int m_selectedCount = 0;
};
