#include "replies/reply_fetch.h"

#include "common/text.h"
#include "gateway/http_fetch.h"
#include "store/database.h"
#include "store/opt_out_list.h"

#include <QDate>
#include <QDateTime>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTime>

using namespace Qt::StringLiterals;

namespace {
Q_LOGGING_CATEGORY(lcReplies, "quillo.replies")
} // namespace

std::optional<QList<QStringList>> ParseReplyAnswer(const QString& answer)
{
    const qsizetype firstBar = answer.indexOf(u'|');
    if (firstBar <= 0)
        return std::nullopt;
    // Spaces would otherwise end items in the delimited split; "^" is turned back below.
    QString text = answer;
    text.replace(u"<br>"_s, u"/"_s);
    text.replace(u' ', u'^');
    QList<QStringList> records;
    for (const QString& record : SplitDelimited(text, u'/')) {
        QStringList fields = SplitDelimited(record, u'|');
        for (qsizetype i = 0; i < qMin<qsizetype>(4, fields.size()); ++i)
            fields[i].replace(u'^', u' ');
        records.append(std::move(fields));
    }
    return records;
}

std::optional<QString> ReplyTimeText(const QString& text)
{
    // The forms the database's own date functions read, with "/" as well as "-" in the date
    // and one or two digits a part: the gateway's pages have used several of them.
    static const QRegularExpression separated(
        u"^(\\d{4})[-/](\\d{1,2})[-/](\\d{1,2})(?:(?:\\s+|T)(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:\\.\\d+)?)?)?$"_s);
    static const QRegularExpression compact(u"^(\\d{4})(\\d{2})(\\d{2})(?:T?(\\d{2})(\\d{2})(\\d{2})?)?$"_s);
    const QString trimmed = Trim(text);
    QRegularExpressionMatch match = separated.match(trimmed);
    if (!match.hasMatch())
        match = compact.match(trimmed);
    if (!match.hasMatch())
        return std::nullopt;
    const auto part = [&match](int n) { return match.captured(n).isEmpty() ? 0 : match.captured(n).toInt(); };
    const QDate date(part(1), part(2), part(3));
    const QTime time(part(4), part(5), part(6));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time).toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

bool StoreReply(Database& db, const QString& uid, const QStringList& record, const QStringList& optOutWords)
{
    if (record.size() < 4)
        return false;
    std::optional<QString> time = ReplyTimeText(record.at(3));
    if (!time) {
        // The reply itself is good; it is kept with the time it was fetched.
        time = QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
        qCWarning(lcReplies).noquote() << "reply time not understood, stored as the fetch time:" << record.at(3);
    }
    try {
        // A reply that another desktop of the team fetched already is there once.
        static const Database::Dialect insert{
            u"INSERT INTO backsms (uid, mobno, msg, msp, intime) VALUES (?, ?, ?, ?, ?)"_s,
            u"INSERT INTO backsms (uid, mobno, msg, msp, intime) VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"_s};
        db.exec(db.sql(insert), {Trim(uid), record.at(0), record.at(1), record.at(2), *time});
    } catch (const StoreError&) {
        return false;
    }
    try {
        RecordOptOutReply(db, uid, record.at(0), record.at(1), optOutWords);
    } catch (const StoreError&) {
        return false;
    }
    return true;
}

ReplyFetchOutcome StoreReplyAnswer(Database& db, const QString& uid, const QString& answer,
                                   const QStringList& optOutWords)
{
    const std::optional<QList<QStringList>> records = ParseReplyAnswer(answer);
    if (!records)
        return ReplyFetchOutcome::None;
    bool allStored = true;
    for (const QStringList& record : *records)
        allStored = StoreReply(db, uid, record, optOutWords) && allStored;
    return allStored ? ReplyFetchOutcome::Stored : ReplyFetchOutcome::Failed;
}

QString RequestReplyAnswer(const QString& uid, const QString& pwd)
{
    return HttpPostText(RepliesUrl(Trim(uid), Trim(pwd)));
}
