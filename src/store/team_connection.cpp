/*
 * Turns the team database's libpq connection string into keyword and value pairs for
 * PQconnectdbParams. It drops any password and adds the program's connect and keepalive defaults
 * for keywords the string leaves unset. It also turns a failed connection into one of five causes
 * and a message for the user. parse comes first; value and describe read the pairs it fills, and
 * ConnectFailureText uses describe so each message names the server without a secret.
 */
#include "store/team_connection_p.h"

#include <QLoggingCategory>

#include <libpq-fe.h>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcTeamConnection, "quillo.store.team")

// What the program sets when the connection string does not: a start-up that cannot reach
// the server gives up after 10 s, and a server that vanishes during a send job is noticed
// within about 30 s instead of the system's two hours.
const QList<QPair<QByteArray, QByteArray>> kDefaults{
    {"connect_timeout", "10"},      {"keepalives", "1"},       {"keepalives_idle", "10"},
    {"keepalives_interval", "5"},   {"keepalives_count", "3"}, {"tcp_user_timeout", "30000"},
    {"application_name", "quillo"},
};

} // namespace

// When libpq cannot parse the string, the options come back with error set and no parameters;
// libpq's own message is used when it gives one, else "out of memory". TeamEngine::open checks
// error before it connects.
TeamConnectionOptions TeamConnectionOptions::parse(const QString& conninfo)
{
    TeamConnectionOptions options;
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(conninfo.toUtf8().constData(), &error);
    if (!parsed) {
        options.error = error ? QString::fromUtf8(error).trimmed() : u"out of memory"_s;
        PQfreemem(error);
        return options;
    }
    // PQconninfoParse returns one entry for every keyword libpq knows, ended by a null keyword;
    // only keywords the string set carry a val, so the others are skipped rather than passed as
    // empty.
    for (PQconninfoOption* option = parsed; option->keyword; ++option) {
        if (!option->val)
            continue;
        const QByteArray key(option->keyword);
        if (key == "password") {
            // A password belongs in ~/.pgpass (or PGPASSWORD), never in the program's files.
            qCWarning(lcTeamConnection) << "the team connection string carries a password; it is ignored";
            continue;
        }
        options.parameters.append({key, QByteArray(option->val)});
    }
    PQconninfoFree(parsed);
    // A default is added only where value finds no entry, so the string's own setting wins:
    // "host=db connect_timeout=3" keeps 3 and gains the six other defaults.
    for (const auto& [key, value] : kDefaults) {
        if (options.value(key).isNull())
            options.parameters.append({key, value});
    }
    return options;
}

// Linear search that returns the first match; a null QByteArray means the key is absent, which
// parse and describe both test with isNull.
QByteArray TeamConnectionOptions::value(const QByteArray& key) const
{
    for (const auto& [k, v] : parameters) {
        if (k == key)
            return v;
    }
    return {};
}

QString TeamConnectionOptions::describe() const
{
    QStringList parts;
    // Only these keys are shown, in this order, so password and the added defaults never appear;
    // "host=db port=5432" gives exactly that text.
    for (const char* key : {"service", "host", "hostaddr", "port", "dbname", "user", "sslmode"}) {
        const QByteArray v = value(key);
        if (!v.isNull())
            parts.append(QString::fromLatin1(key) + u'=' + QString::fromUtf8(v));
    }
    return parts.isEmpty() ? u"(libpq defaults)"_s : parts.join(u' ');
}

TeamConnectFailure ClassifyConnectFailure(PGconn* conn, const QString& serverText)
{
    const QString text = serverText.toLower();
    // Tested first: libpq knows the server asked for a password and none was sent, which the
    // server's text alone would not tell apart from a wrong one.
    if (PQconnectionNeedsPassword(conn))
        return TeamConnectFailure::NoPassword;
    // Must come before the Refused test, since this phrase also contains "authentication failed".
    if (text.contains(u"password authentication failed"_s))
        return TeamConnectFailure::WrongPassword;
    if (text.contains(u"no pg_hba.conf entry"_s) || text.contains(u"does not exist"_s) ||
        text.contains(u"authentication failed"_s) || text.contains(u"permission denied"_s))
        return TeamConnectFailure::Refused;
    if (text.contains(u"ssl"_s) || text.contains(u"certificate"_s) || text.contains(u"tls"_s))
        return TeamConnectFailure::Tls;
    return TeamConnectFailure::Unreachable;
}

// Every message ends with the describe text in parentheses, so the user can pass the server's name
// on. Unreachable breaks to the final return, so the switch names every enumerator.
QString ConnectFailureText(TeamConnectFailure failure, const TeamConnectionOptions& options)
{
    const QString where = options.describe();
    switch (failure) {
    case TeamConnectFailure::NoPassword:
        return u"团队数据库需要密码，但本机没有为它保存密码。请在 ~/.pgpass 中填写（%1）。"_s.arg(where);
    case TeamConnectFailure::WrongPassword:
        return u"团队数据库拒绝了登录：密码不对。请检查 ~/.pgpass 中的密码（%1）。"_s.arg(where);
    case TeamConnectFailure::Tls:
        return u"无法与团队数据库建立安全连接：服务器的证书无法验证，或服务器不接受加密连接（%1）。"
               u"请联系管理员。"_s.arg(where);
    case TeamConnectFailure::Refused:
        return u"团队数据库拒绝了连接：数据库或用户不存在，或本机没有访问权限（%1）。请联系管理员。"_s.arg(where);
    case TeamConnectFailure::Unreachable:
        break;
    }
    return u"无法连接团队数据库服务器：服务器没有应答或拒绝连接（%1）。请检查网络，稍后再试。"_s.arg(where);
}
