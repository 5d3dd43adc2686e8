#include "records/send_statistics.h"

#include "common/text.h"
#include "store/database.h"

using namespace Qt::StringLiterals;

QString SendStatistics::totalsText() const
{
    QString text = u"合计 %1 条：成功 %2 条，失败 %3 条"_s.arg(total()).arg(succeeded).arg(failed);
    if (other > 0)
        text += u"，其他 %1 条"_s.arg(other);
    return text;
}

SendStatistics SendStatistics::Tally(Database& db, const QString& account, QDate firstDay, QDate lastDay)
{
    SendStatistics stats;
    stats.firstDay = firstDay;
    stats.lastDay = lastDay;
    if (!firstDay.isValid() || !lastDay.isValid() || firstDay > lastDay)
        return stats;
    for (QDate day = firstDay; day <= lastDay; day = day.addDays(1))
        stats.days.append(DayTally{day});

    // The file stores the time as text "yyyy-MM-dd HH:mm:ss", so a day is a text range; the
    // team database reads the same bounds as times of the machine's time zone. Every column
    // read is in the index send_owner_day, which serves the statement without the table.
    // One aggregate per day walks the index in its own order; a GROUP BY over the range
    // would sort all the rows first, which costs three times as much on a long history.
    Statement statement(db, u"SELECT coalesce(sum(CASE WHEN substr(tag, 1, 2) = '成功' THEN num END), 0), "
                            "coalesce(sum(CASE WHEN substr(tag, 1, 2) = '失败' THEN num END), 0), "
                            "coalesce(sum(num), 0) FROM send WHERE uid = ? AND intime >= ? AND intime < ?"_s);
    const QString owner = Trim(account);
    for (DayTally& tally : stats.days) {
        statement.reset();
        statement.bindAll({owner, tally.day.toString(u"yyyy-MM-dd"_s), tally.day.addDays(1).toString(u"yyyy-MM-dd"_s)});
        if (!statement.step())
            continue;
        tally.succeeded = qint64(statement.value(0).toDouble());
        tally.failed = qint64(statement.value(1).toDouble());
        tally.other = qint64(statement.value(2).toDouble()) - tally.succeeded - tally.failed;
    }
    for (const DayTally& tally : std::as_const(stats.days)) {
        stats.succeeded += tally.succeeded;
        stats.failed += tally.failed;
        stats.other += tally.other;
    }
    return stats;
}
