// The delimited split and the recipient token count, over text decoded from UTF-8 and from
// GBK: the count agrees with the split, the incremental count of the recipient list agrees
// with the count of the whole text, and no item holds half of a surrogate pair.

#include "fuzz_check.h"
#include "send/recipient_list.h"

namespace {
void CheckText(const QString& text)
{
    for (const QChar delimiter : {u',', u' ', u';', u'|'}) {
        const QStringList items = SplitDelimited(text, delimiter);
        FUZZ_CHECK(CountDelimited(text, delimiter) == items.size());
        if (IsWellFormedUtf16(text)) {
            for (const QString& item : items)
                FUZZ_CHECK(IsWellFormedUtf16(item));
        }
    }

    RecipientList list;
    list.SetText(text);
    QString prepared = list.Text();
    prepared.remove(u' ');
    FUZZ_CHECK(list.Count() == CountDelimited(prepared, u','));
    // An edit re-counts only what it touches; it must reach the count of the whole text.
    list.AppendLine(u"13800000000");
    prepared = list.Text();
    prepared.remove(u' ');
    FUZZ_CHECK(list.Count() == CountDelimited(prepared, u','));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    CheckText(QString::fromUtf8(bytes));
    CheckText(FromGbk(bytes));
    return 0;
}
