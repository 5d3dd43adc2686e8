// The reply answer: records, fields, "^" and time texts.
// Properties: no "^" survives in the first four fields, and a time
// text that is accepted is a real date-time in the database's form.

#include "fuzz_check.h"
#include "replies/reply_fetch.h"

#include <QDate>
#include <QTime>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    for (const QString& answer : {QString::fromUtf8(bytes), FromGbk(bytes)}) {
        const auto records = ParseReplyAnswer(answer);
        if (!records)
            continue;
        for (const QStringList& record : *records) {
            for (qsizetype i = 0; i < qMin<qsizetype>(4, record.size()); ++i)
                FUZZ_CHECK(!record[i].contains(u'^'));
            if (record.size() < 4)
                continue;
            if (const auto time = ReplyTimeText(record[3])) {
                FUZZ_CHECK(time->size() == 19);
                FUZZ_CHECK(QDate::fromString(time->first(10), u"yyyy-MM-dd").isValid());
                FUZZ_CHECK(QTime::fromString(time->sliced(11), u"HH:mm:ss").isValid());
            }
        }
    }
    return 0;
}
