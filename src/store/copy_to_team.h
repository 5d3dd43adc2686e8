#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class Database;

// What a copy of the local file into the team database did, table by table.
struct CopyToTeamSummary
{
    struct Table
    {
        QString caption;  // for the user: "名片", "短语" ...
        qint64 read = 0;  // rows of the local file
        qint64 added = 0; // of them, rows the team database did not hold yet
    };
    QList<Table> tables;
    // Unfinished send jobs of the file: tied to this machine, they are not copied.
    qint64 openPlans = 0;
};

// Rows copied so far, of all rows to copy.
using CopyProgress = std::function<void(qint64 done, qint64 total)>;

// Copies the rows of every account from the local file into the team database: categories,
// contacts, phrases, replies, sent records and the opt-out list, in one transaction of the
// team database, so that a failure leaves it as it was. Each copied row carries a digest of
// its origin, so copying the same file again adds nothing; an opt-out number the team has
// already is skipped. Categories get new ids of the team's sequence; contacts and phrases
// follow them. Throws StoreError.
CopyToTeamSummary CopyToTeam(Database& local, Database& team, const CopyProgress& progress = {});

// The summary for the user: a line per table, and one for the send jobs left on this machine.
QStringList CopyToTeamSummaryLines(const CopyToTeamSummary& summary);
// What the user is told when the copy failed (the team database was left as it was).
QString CopyToTeamFailureText(const QString& cause);
