#pragma once

#include "addressbook/contacts.h"
#include "common/keyed_listing_model.h"

#include <optional>

// The contacts grid's model: the listing is held as its keys only and read from the database
// a block of rows at a time as the view asks for them; the "选择" column is the selection,
// in the order of ticking. Number, name, other contact details and remark are edited in
// place: the changes of one row are held until the row is stored (storeRow) or its changes
// are cancelled, like a new row appended at the end, which exists only in the grid until
// then.
class ContactsModel : public KeyedListingModel
{
    Q_OBJECT
public:
    enum Column { Select, Number, Name, OtherTel, Memo, ColumnCount };

    enum class StoreResult {
        NothingToStore, // the row has no changes
        Stored,
        EmptyNumber,   // changes cancelled
        InvalidNumber, // changes cancelled
        Failed,        // the database refused the row; changes cancelled
    };

    explicit ContactsModel(Contacts& contacts, QObject* parent = nullptr);

    // Replaces the listing; the selection and any pending changes are dropped.
    void setListing(QList<qint64> ids);
    // Adds keys read later to the end of the listing (a listing read a slice at a time).
    void appendListing(const QList<qint64>& ids);
    // Takes these rows out of the listing (after a delete).
    void removeKeys(const QList<qint64>& ids);

    // 0 for a new row not stored yet.
    qint64 keyAt(int row) const { return m_ids.at(row); }
    // The row as shown: with its pending changes; only the `id` when it has gone from the database.
    TelbookRow rowAt(int row) const;

    // Appends a new row with these fields (the new contact defaults) and returns its row.
    // A row with pending changes must be stored or cancelled first.
    int appendNewRow(const TelbookRow& defaults);
    bool isNewRow(int row) const;
    // The row whose changes are pending, or -1.
    int editedRow() const { return m_edit ? m_edit->row : -1; }
    // True once the user has changed a field of the edited row.
    bool isEditedRowModified() const { return m_edit && m_edit->modified; }

    // Checks and stores the edited row `row`: an empty number and a number that fails
    // IsValidNumber are refused, as is a row the database refuses; a refused row's changes
    // are cancelled (a new row goes away).
    StoreResult storeRow(int row);
    // Drops the pending changes; a new row goes away.
    void cancelEdit();

    // The stored rows among the selected ones, in tick order (a new row has no key yet).
    QList<qint64> selectedKeys() const;
    // The selected rows as shown, in tick order.
    QList<TelbookRow> selectedContacts() const;

protected:
    QVariant fieldData(int row, int column, int role) const override;
    bool setFieldData(int row, int column, const QVariant& value) override;
    Qt::ItemFlags fieldFlags(int row, int column) const override;

private:
    struct Edit
    {
        int row = -1;
        TelbookRow values;
        bool isNew = false;
        bool modified = false;
    };

    QList<TelbookRow> fetchBlock(const QList<qint64>& ids) const;
    const TelbookRow& shownRow(int row) const;
    void removeRow(int row);

    Contacts& m_contacts;
    QList<qint64> m_ids;
    RowBlockCache<qint64, TelbookRow> m_cache;
    std::optional<Edit> m_edit;
};
