/*
 * Keeps the contacts grid's listing as a list of keys, in which 0 marks a new row not yet stored,
 * and reads row contents through a block cache whose loader is fetchBlock. An optional Edit holds
 * the one row whose typed changes are pending; shownRow prefers it over the cache, so the grid
 * shows changes before they are stored. setFieldData opens the Edit, storeRow checks and writes it
 * through Contacts, and cancelEdit drops it or removes a new row. Since the cache cuts its blocks
 * by row number, a removal or a store clears it, while an append only tells it where the listing
 * grew.
 */
#include "addressbook/contacts_model.h"

#include "common/error.h"

#include <QHash>
#include <QSet>

using namespace Qt::StringLiterals;

ContactsModel::ContactsModel(Contacts& contacts, QObject* parent)
    : KeyedListingModel({u"选择"_s, u"号码"_s, u"姓名"_s, u"其它联系方式"_s, u"备注"_s}, parent), m_contacts(contacts),
      m_cache([this](const QList<qint64>& ids) { return fetchBlock(ids); })
{
}

void ContactsModel::setListing(QList<qint64> ids)
{
    beginResetModel();
    m_ids = std::move(ids);
    m_edit.reset();
    resetSelection(m_ids.size());
    m_cache.clear();
    endResetModel();
    emitSelectedCount();
}

void ContactsModel::appendListing(const QList<qint64>& ids)
{
    if (ids.isEmpty())
        return;
    const int first = int(m_ids.size());
    // The inserted range is inclusive: three keys appended to ten rows are announced as rows 10 to
    // 12.
    beginInsertRows({}, first, first + int(ids.size()) - 1);
    m_cache.grewFrom(first);
    m_ids.append(ids);
    insertSelectionRows(first, int(ids.size()));
    endInsertRows();
}

void ContactsModel::removeKeys(const QList<qint64>& ids)
{
    const QSet<qint64> gone(ids.cbegin(), ids.cend());
    // Walking from the last row backwards keeps the rows still to be checked in place as rows are
    // removed; a key of 0, a new row, never matches.
    for (int row = int(m_ids.size()) - 1; row >= 0; --row) {
        if (m_ids.at(row) != 0 && gone.contains(m_ids.at(row)))
            removeRow(row);
    }
    emitSelectedCount();
}

void ContactsModel::removeRow(int row)
{
    // The edit of the row goes before the view hears of the removal: closing its editor and
    // moving the current row must not find the row still pending.
    if (m_edit && m_edit->row == row)
        m_edit.reset();
    beginRemoveRows({}, row, row);
    removeSelectionRow(row);
    m_ids.removeAt(row);
    // The blocks are cut by row number, which has moved.
    m_cache.clear();
    endRemoveRows();
    // A pending edit below the removed row moves up with it: an edit at row 7 is at row 6 after
    // row 3 goes.
    if (m_edit && m_edit->row > row)
        --m_edit->row;
}

QList<TelbookRow> ContactsModel::fetchBlock(const QList<qint64>& ids) const
{
    QHash<qint64, TelbookRow> found;
    for (TelbookRow& row : m_contacts.Fetch(ids))
        found.insert(row.id, std::move(row));
    // Rows gone from the database meanwhile, and new rows, keep their place.
    QList<TelbookRow> rows(ids.size());
    // Fetch leaves out ids whose row is gone, so the block is rebuilt in the order of `ids`; a
    // missing row becomes an empty row carrying only its id, keeping every later row at its
    // position.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        auto it = found.constFind(ids.at(i));
        if (it != found.constEnd())
            rows[i] = *it;
        else
            rows[i].id = ids.at(i);
    }
    return rows;
}

const TelbookRow& ContactsModel::shownRow(int row) const
{
    if (m_edit && m_edit->row == row)
        return m_edit->values;
    return m_cache.at(m_ids, row);
}

TelbookRow ContactsModel::rowAt(int row) const
{
    // A row out of range gives an empty TelbookRow with id 0 rather than touching the cache.
    return row >= 0 && row < m_ids.size() ? shownRow(row) : TelbookRow{};
}

int ContactsModel::appendNewRow(const TelbookRow& defaults)
{
    const int row = int(m_ids.size());
    beginInsertRows({}, row, row);
    // Key 0 marks the row as new until storeRow puts the key from Insert in its place.
    m_ids.append(0);
    insertSelectionRows(row, 1);
    m_edit = Edit{row, defaults, true, false};
    // The id is forced to 0 whatever the defaults carry, so the edit is stored by insert.
    m_edit->values.id = 0;
    endInsertRows();
    return row;
}

bool ContactsModel::isNewRow(int row) const
{
    return row >= 0 && row < m_ids.size() && m_ids.at(row) == 0;
}

ContactsModel::StoreResult ContactsModel::storeRow(int row)
{
    if (!m_edit || m_edit->row != row)
        return StoreResult::NothingToStore;
    // An existing row opened but left unchanged just closes its edit.
    if (!m_edit->isNew && !m_edit->modified) {
        m_edit.reset();
        return StoreResult::NothingToStore;
    }
    // A copy, because cancelEdit below resets m_edit.
    const TelbookRow values = m_edit->values;
    StoreResult result = StoreResult::Stored;
    if (values.mobno.isEmpty())
        result = StoreResult::EmptyNumber;
    else if (!IsValidNumber(values.mobno))
        result = StoreResult::InvalidNumber;
    // A refused row's changes are dropped; a new row is removed altogether.
    if (result != StoreResult::Stored) {
        cancelEdit();
        return result;
    }
    try {
        // The new key replaces 0 in m_ids, so the row counts as stored from now on.
        if (m_edit->isNew)
            m_ids[row] = m_contacts.Insert(values);
        else
            m_contacts.Update(values);
    } catch (const QuilloError&) {
        cancelEdit();
        return StoreResult::Failed;
    }
    m_edit.reset();
    // The cache is cleared so the stored row is read back from the database, not from the dropped
    // edit.
    m_cache.clear();
    emit dataChanged(index(row, Number), index(row, Memo));
    return StoreResult::Stored;
}

void ContactsModel::cancelEdit()
{
    if (!m_edit)
        return;
    const int row = m_edit->row;
    // A new row may be ticked, so its removal is followed by a new selected count.
    if (m_edit->isNew) {
        removeRow(row);
        emitSelectedCount();
        return;
    }
    m_edit.reset();
    // The row is redrawn from the cache, showing the stored values again.
    emit dataChanged(index(row, Number), index(row, Memo));
}

QList<qint64> ContactsModel::selectedKeys() const
{
    QList<qint64> keys;
    for (int row : selectedRows()) {
        // A ticked new row has key 0 and is left out, so the result may be shorter than
        // selectedRows().
        if (m_ids.at(row) != 0)
            keys.append(m_ids.at(row));
    }
    return keys;
}

QList<TelbookRow> ContactsModel::selectedContacts() const
{
    QList<TelbookRow> rows;
    // shownRow gives pending changes and new rows as well, so a new row's typed number is
    // included.
    for (int row : selectedRows())
        rows.append(shownRow(row));
    return rows;
}

QVariant ContactsModel::fieldData(int row, int column, int) const
{
    const TelbookRow& contact = shownRow(row);
    switch (column) {
    case Number:
        return contact.mobno;
    case Name:
        return contact.tname;
    case OtherTel:
        return contact.othertel;
    case Memo:
        return contact.memo;
    default:
        return {};
    }
}

bool ContactsModel::setFieldData(int row, int column, const QVariant& value)
{
    // One row is edited at a time; the page stores or cancels it before another is edited.
    if (m_edit && m_edit->row != row)
        return false;
    // An edit of an existing row starts from its cached values; a new row without an edit cannot
    // be edited.
    if (!m_edit) {
        if (m_ids.at(row) == 0)
            return false;
        m_edit = Edit{row, m_cache.at(m_ids, row), false, false};
    }
    const QString text = value.toString();
    QString* field = nullptr;
    switch (column) {
    case Number:
        field = &m_edit->values.mobno;
        break;
    case Name:
        field = &m_edit->values.tname;
        break;
    case OtherTel:
        field = &m_edit->values.othertel;
        break;
    case Memo:
        field = &m_edit->values.memo;
        break;
    default:
        return false;
    }
    // Only a real change marks the row modified: retyping the same text leaves it unmodified, and
    // storeRow then finds nothing to store.
    if (*field != text) {
        *field = text;
        m_edit->modified = true;
        emit dataChanged(index(row, column), index(row, column));
    }
    return true;
}

Qt::ItemFlags ContactsModel::fieldFlags(int, int) const
{
    // The same flags for every row and column passed here.
    return Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
}
