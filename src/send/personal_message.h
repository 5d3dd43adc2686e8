#pragma once

// Personalised messages: placeholders in the message text filled per number from the
// account's address book, or from the columns of the workbook the numbers came from.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

class Database;

// What fills a number's placeholders besides the number itself.
struct PersonalFields
{
    QString name;         // {姓名}
    QString otherContact; // {其它联系方式}
    QString memo;         // {备注}
};

// Keyed by the number as the list holds it (blanks trimmed).
using PersonalFieldsByNumber = QHash<QString, PersonalFields>;

// The message text cut once at its placeholders {姓名}, {号码}, {其它联系方式} and {备注}, then
// filled for each number. Braces around anything else are left as they are.
class MessageTemplate
{
public:
    explicit MessageTemplate(const QString& text);

    bool hasPlaceholders() const { return !m_slots.isEmpty(); }
    // The message as `number` receives it, in the normalised form (NormaliseMessageText):
    // a number without fields gets only {号码}, the other placeholders become empty.
    QString fill(QStringView number, const PersonalFields* fields) const;

private:
    enum class Slot : quint8 { Name, Number, OtherContact, Memo };
    struct Span
    {
        qsizetype start = 0;
        qsizetype length = 0;
    };
    QList<Span> m_literals; // the text between the placeholders: one more than m_slots
    QList<Slot> m_slots;
    QString m_text;
};

bool HasPlaceholders(const QString& text);

// Each number of the account's address book (`telbook`) with its first entry's fields (the
// lowest id). Throws StoreError.
PersonalFieldsByNumber AddressBookFields(Database& db, const QString& uid);
