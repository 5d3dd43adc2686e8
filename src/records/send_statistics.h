#pragma once

#include <QDate>
#include <QList>
#include <QString>

class Database;

// The sent-records page's statistics ("统计"): the numbers sent per day, split by status,
// read as one aggregate per day (sums by status) - never the rows themselves.
//
// A day counts the `num` of the account's rows stamped on it. A row whose status begins
// with "成功" counts as succeeded, one beginning with "失败" as failed, any other (a status
// some later version writes) as other, which the totals show and the chart leaves out.

struct DayTally
{
    QDate day;
    qint64 succeeded = 0;
    qint64 failed = 0;
    qint64 other = 0;
};

struct SendStatistics
{
    QDate firstDay;
    QDate lastDay;
    QList<DayTally> days; // every day from firstDay to lastDay, in order, empty days included
    qint64 succeeded = 0;
    qint64 failed = 0;
    qint64 other = 0;

    qint64 total() const { return succeeded + failed + other; }
    // "合计 N 条：成功 a 条，失败 b 条" (and "，其他 c 条" when there are others).
    QString totalsText() const;

    // The longest range one chart shows.
    static constexpr int kMaxDays = 366;
    // The default range: the last 30 days up to `today`.
    static QDate DefaultFirstDay(QDate today) { return today.addDays(-29); }

    // The account's figures for the days firstDay to lastDay, both whole days included.
    // An empty range (the first day after the last) gives no days; callers keep a range to
    // kMaxDays.
    static SendStatistics Tally(Database& db, const QString& account, QDate firstDay, QDate lastDay);
};
