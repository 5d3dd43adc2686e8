/*
 * Cuts a message text once into literal pieces and placeholder slots, then fill rebuilds it for
 * each number by putting the pieces and that number's fields back in turn. The text is normalised
 * only when the filled result holds a character the normal form would change. AddressBookFields
 * loads the fields for each number from the account's telbook rows, and HasPlaceholders is the
 * same cut, done only for its answer.
 */
#include "send/personal_message.h"

#include "common/text.h"
#include "send/message_text.h"
#include "store/database.h"

using namespace Qt::StringLiterals;

namespace {

constexpr struct
{
    QStringView name;
    // The slot is cast straight to Slot, so these numbers must follow the enum's order: Name,
    // Number, OtherContact, Memo.
    int slot;
} kPlaceholders[] = {{u"{姓名}", 0}, {u"{号码}", 1}, {u"{其它联系方式}", 2}, {u"{备注}", 3}};

} // namespace

MessageTemplate::MessageTemplate(const QString& text) : m_text(text)
{
    const QStringView view(m_text);
    qsizetype literalStart = 0;
    qsizetype at = 0;
    // At each brace every placeholder is tried; a match closes the literal before it and jumps
    // past it, otherwise the scan steps one character on. For "Hi {号码}!" the literals are {0, 3}
    // and {7, 1}, with one Number slot.
    while ((at = view.indexOf(u'{', at)) >= 0) {
        bool matched = false;
        for (const auto& placeholder : kPlaceholders) {
            if (view.sliced(at).startsWith(placeholder.name)) {
                m_literals.append(Span{literalStart, at - literalStart});
                m_slots.append(static_cast<Slot>(placeholder.slot));
                at += placeholder.name.size();
                literalStart = at;
                matched = true;
                break;
            }
        }
        if (!matched)
            ++at;
    }
    // The trailing literal is always added, even when empty, so there is always one more literal
    // than there are slots.
    m_literals.append(Span{literalStart, view.size() - literalStart});
}

QString MessageTemplate::fill(QStringView number, const PersonalFields* fields) const
{
    if (m_slots.isEmpty())
        return m_text;
    QString out;
    out.reserve(m_text.size() + 32);
    const QStringView text(m_text);
    for (qsizetype i = 0; i < m_slots.size(); ++i) {
        out.append(text.sliced(m_literals[i].start, m_literals[i].length));
        switch (m_slots[i]) {
        case Slot::Number:
            out.append(number);
            break;
        case Slot::Name:
            if (fields)
                out.append(fields->name);
            break;
        case Slot::OtherContact:
            if (fields)
                out.append(fields->otherContact);
            break;
        case Slot::Memo:
            if (fields)
                out.append(fields->memo);
            break;
        }
    }
    // The last literal, after the final slot, is the one the loop's pairing of literal and slot
    // leaves out.
    out.append(text.sliced(m_literals.last().start, m_literals.last().length));
    // An address-book field may hold a line break or a single quote, which no sent text holds,
    // or blanks at an end; most hold none, and are not copied again.
    const bool normal = !out.isEmpty() && out.front().unicode() > 32 && out.back().unicode() > 32 &&
                        !out.contains(u'\'') && !out.contains(u'\n') && !out.contains(u'\r');
    return normal ? out : NormaliseMessageText(out);
}

bool HasPlaceholders(const QString& text)
{
    return MessageTemplate(text).hasPlaceholders();
}

PersonalFieldsByNumber AddressBookFields(Database& db, const QString& uid)
{
    PersonalFieldsByNumber fields;
    Statement s(db, u"SELECT mobno, tname, othertel, memo FROM telbook WHERE uid = ? ORDER BY id"_s);
    s.bind(1, Trim(uid));
    while (s.step()) {
        const QString number = Trim(s.text(0));
        // Rows come in id order and a number already held is skipped, so the lowest id wins.
        // Numbers are trimmed before use, and a blank number is dropped.
        if (!number.isEmpty() && !fields.contains(number))
            fields.insert(number, PersonalFields{s.text(1), s.text(2), s.text(3)});
    }
    return fields;
}
