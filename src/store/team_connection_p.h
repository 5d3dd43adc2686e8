#pragma once

// The team database's connection settings as libpq reads them, and what a failed
// connection is told to the user. Only src/store sees this.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

typedef struct pg_conn PGconn;

struct TeamConnectionOptions
{
    // Keyword and value pairs for PQconnectdbParams: the connection string's own, never a
    // password, and the program's defaults for what it leaves out.
    QList<QPair<QByteArray, QByteArray>> parameters;
    QString error; // why the connection string cannot be used

    static TeamConnectionOptions parse(const QString& conninfo);
    QByteArray value(const QByteArray& key) const;
    // Service, host, port, database and user, for the log and the messages; no secret.
    QString describe() const;
};

enum class TeamConnectFailure { Unreachable, NoPassword, WrongPassword, Tls, Refused };

TeamConnectFailure ClassifyConnectFailure(PGconn* conn, const QString& serverText);
QString ConnectFailureText(TeamConnectFailure failure, const TeamConnectionOptions& options);
