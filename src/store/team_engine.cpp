// The team engine: a PostgreSQL database reached through libpq.
#include "store/store_engine_p.h"
#include "store/team_connection_p.h"

#include <QHash>
#include <QLoggingCategory>
#include <QTimeZone>

#include <libpq-fe.h>

#include <cstdlib>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcTeam, "quillo.store.team")

// Type ids of the server's built-in types, fixed since long (pg_type.dat).
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kNumericOid = 1700;
constexpr Oid kTimestampOid = 1114;
constexpr Oid kTimestampTzOid = 1184;

// Lets Result own a PGresult, so every path, a thrown StoreError included, clears it exactly once.
struct ResultDeleter
{
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The statements' "?" placeholders as the server's $1, $2 ..., outside quoted text, quoted
// names and comments.
QByteArray NumberPlaceholders(const QString& sql, int* count)
{
    QString out;
    out.reserve(sql.size() + 16);
    int n = 0;
    const qsizetype size = sql.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = sql.at(i);
        // A quote is copied through its matching quote unchanged, so a "?" inside 'text' or "name"
        // stays as it is; an unclosed quote copies the rest. A doubled quote as in 'it''s' is read
        // as two quoted runs and gives the same text.
        if (c == u'\'' || c == u'"') {
            const qsizetype end = sql.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? size : end + 1;
            out += QStringView(sql).sliced(i, stop - i);
            i = stop - 1;
        } else if (c == u'-' && i + 1 < size && sql.at(i + 1) == u'-') {
            const qsizetype end = sql.indexOf(u'\n', i);
            const qsizetype stop = end < 0 ? size : end;
            out += QStringView(sql).sliced(i, stop - i);
            i = stop - 1;
        } else if (c == u'?') {
            out += u'$' + QString::number(++n);
        } else {
            out += c;
        }
    }
    *count = n;
    return out.toUtf8();
}

// Empty when there is no result or the server gave no code; StatementFailure then falls to its
// generic message.
QString SqlState(const PGresult* result)
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return state ? QString::fromLatin1(state) : QString();
}

// The user's words for a refused statement; the server's own text goes to the log.
StoreError StatementFailure(const PGresult* result)
{
    // Maps the server's five-character error code to a StoreFailure callers can act on. Any code
    // of class 42 is reported as a schema that does not match, and any other code not listed gets
    // the generic message that quotes it.
    const QString state = SqlState(result);
    if (state == u"23505"_s)
        return StoreError(u"团队数据库中已有相同的记录，没有重复写入。"_s, StoreFailure::Duplicate);
    if (state == u"22001"_s || state == u"23514"_s)
        return StoreError(u"文字超过了该栏允许的长度，团队数据库没有写入。"_s, StoreFailure::Constraint);
    if (state == u"53100"_s)
        return StoreError(u"团队数据库服务器的磁盘空间不足，没有写入。请联系管理员。"_s, StoreFailure::DiskFull);
    if (state == u"40001"_s || state == u"40P01"_s || state == u"55P03"_s)
        return StoreError(u"这些数据正被团队中的其他电脑使用，本次操作没有完成，请稍后再试。"_s, StoreFailure::Busy);
    if (state == u"25P02"_s)
        return StoreError(u"团队数据库的本次操作已因前面的错误取消，没有写入。"_s);
    if (state.startsWith(u"42"_s))
        return StoreError(u"团队数据库的表结构与本软件不符（%1），请联系管理员。"_s.arg(state));
    return StoreError(u"团队数据库拒绝了本次操作（错误代码 %1），没有写入。"_s.arg(state));
}

// Converts one text-format cell into a fixed set of forms: integers and booleans as qint64, float
// and numeric types as double, bytea as raw bytes, timestamps as text, anything else as UTF-8
// text; SQL NULL becomes an invalid QVariant.
QVariant ColumnValue(const PGresult* result, int row, int column)
{
    if (PQgetisnull(result, row, column))
        return {};
    const char* data = PQgetvalue(result, row, column);
    switch (PQftype(result, column)) {
    case kBoolOid:
        // Text-format booleans arrive as "t" or "f"; they become 1 or 0, so callers read them like
        // any integer.
        return qint64(data[0] == 't' ? 1 : 0);
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid:
        return qint64(std::strtoll(data, nullptr, 10));
    case kFloat4Oid:
    case kFloat8Oid:
    case kNumericOid:
        return std::strtod(data, nullptr);
    case kByteaOid: {
        size_t length = 0;
        // Results come in text format, so bytea arrives escaped; it is unescaped into a buffer
        // libpq allocates, copied into the QByteArray, then freed.
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(data), &length);
        QByteArray value(reinterpret_cast<const char*>(bytes), qsizetype(length));
        PQfreemem(bytes);
        return value;
    }
    case kTimestampOid:
    case kTimestampTzOid:
        // The session's time zone is the machine's: "yyyy-MM-dd HH:mm:ss", as the file keeps times.
        return QString::fromLatin1(data, qMin<qsizetype>(19, qsizetype(std::strlen(data))));
    default:
        return QString::fromUtf8(data, PQgetlength(result, row, column));
    }
}

class TeamEngine;

// Holds one statement's SQL with numbered placeholders and its bound parameters, and runs it
// lazily. The first step, columnCount or columnName sends it and keeps the whole result, and step
// then walks its rows. reset drops the result and unbinds every parameter, so the next run starts
// fresh.
class TeamStatement final : public StatementEngine
{
public:
    TeamStatement(TeamEngine& engine, const QString& sql);

    int parameterCount() const override { return m_parameterCount; }
    void bind(int index, const QVariant& value) override;
    bool step() override
    {
        run();
        // m_row starts at -1, so the first step moves to row 0; a statement that returns no rows,
        // or a plain command, gives false on its first step.
        return ++m_row < rowCount();
    }
    void reset() override
    {
        m_result.reset();
        m_ran = false;
        m_row = -1;
        std::fill(m_null.begin(), m_null.end(), true);
    }
    int changes() const override { return m_changes; }

    int columnCount() const override
    {
        // const_cast so that reading the columns before the first step still runs the statement
        // and has a result to describe.
        const_cast<TeamStatement*>(this)->run();
        return m_result ? PQnfields(m_result.get()) : 0;
    }
    QString columnName(int column) const override
    {
        const_cast<TeamStatement*>(this)->run();
        return QString::fromUtf8(PQfname(m_result.get(), column));
    }
    // Reads the row the last step moved to, so it is meant only after a step that returned true.
    QVariant value(int column) const override { return ColumnValue(m_result.get(), m_row, column); }
    QString text(int column) const override { return value(column).toString(); }
    qint64 integer(int column) const override
    {
        // Parses the text itself instead of going through ColumnValue; a NULL reads as 0.
        return PQgetisnull(m_result.get(), m_row, column)
                   ? 0
                   : qint64(std::strtoll(PQgetvalue(m_result.get(), m_row, column), nullptr, 10));
    }
    bool isNull(int column) const override { return PQgetisnull(m_result.get(), m_row, column); }

private:
    void run();
    int rowCount() const { return m_result ? PQntuples(m_result.get()) : 0; }

    TeamEngine& m_engine;
    QByteArray m_sql;
    int m_parameterCount = 0;
    // PRAGMA statements tune the file engine; the server has its own settings.
    bool m_fileTuning = false;
    // Parallel arrays indexed by parameter number minus one, sized once in the constructor and
    // handed to libpq as they stand by run.
    std::vector<QByteArray> m_values;
    std::vector<bool> m_null;
    std::vector<Oid> m_types;
    std::vector<int> m_formats;
    Result m_result;
    // Set by run so that step, columnCount and columnName together send the statement only once
    // until reset.
    bool m_ran = false;
    int m_row = -1;
    int m_changes = 0;
};

// Owns one libpq connection, opened on first use through connection() and closed whenever check
// finds it broken, so the next use reconnects. Every statement goes through execute, which
// prepares repeated SQL on the server and marks an open transaction broken when its connection is
// lost. The LISTEN channels are remembered so that a reconnect listens again.
class TeamEngine final : public StoreEngine
{
public:
    explicit TeamEngine(TeamConnection team) : m_team(std::move(team)) {}
    ~TeamEngine() override { close(); }

    Database::Engine kind() const override { return Database::Engine::Team; }
    bool isOpen() const override { return m_conn != nullptr; }
    void open() override;
    void close() override
    {
        if (!m_conn)
            return;
        PQfinish(m_conn);
        m_conn = nullptr;
        // Prepared names and run counts belong to the closed session; forgetting them keeps
        // execute from using names a new session does not have.
        m_prepared.clear();
        m_seen.clear();
    }
    std::unique_ptr<StatementEngine> prepare(const QString& sql) override
    {
        return std::make_unique<TeamStatement>(*this, sql);
    }
    qint64 lastInsertId() override
    {
        // lastval gives this session's latest sequence value, so it must run on the same
        // connection right after the insert.
        Result result = execute("SELECT lastval()", 0, nullptr, nullptr, nullptr, nullptr);
        return std::strtoll(PQgetvalue(result.get(), 0, 0), nullptr, 10);
    }
    // check throws on failure; the result it returns is dropped and freed here.
    void executeScript(const QString& sql) override { check(PQexec(connection(), sql.toUtf8().constData())); }
    void begin() override
    {
        // A new transaction clears any broken mark left by an earlier one.
        m_broken = false;
        execute("BEGIN", 0, nullptr, nullptr, nullptr, nullptr);
    }
    void commit() override
    {
        // The connection broke inside this transaction, so its statements were lost with the
        // session; COMMIT is not sent on a new connection, and the loss is reported instead.
        if (m_broken) {
            m_broken = false;
            throw connectionLost();
        }
        Result result = execute("COMMIT", 0, nullptr, nullptr, nullptr, nullptr);
        // A transaction that failed earlier ends in a rollback, which COMMIT reports quietly.
        if (qstrcmp(PQcmdStatus(result.get()), "ROLLBACK") == 0)
            throw StoreError(u"团队数据库的本次操作已因前面的错误取消，没有写入。"_s);
    }
    void rollback() noexcept override
    {
        m_broken = false;
        // ROLLBACK is sent only when libpq does not report the session idle; nothing here throws,
        // so it can run while an exception unwinds.
        if (m_conn && PQtransactionStatus(m_conn) != PQTRANS_IDLE)
            PQclear(PQexec(m_conn, "ROLLBACK"));
    }
    void setBusyTimeout(int milliseconds) override
    {
        // Remembered so that open applies it to every new connection as well.
        m_busyTimeoutMs = milliseconds;
        if (m_conn)
            applyBusyTimeout();
    }
    std::unique_ptr<Database> sibling() const override
    {
        // A worker's connection keeps the default wait, whatever this one waits.
        return std::make_unique<Database>(m_team);
    }
    // The team schema's names are folded to lower case, as the server does with unquoted names.
    QString identifier(const QString& name) const override { return u'"' + name.toLower() + u'"'; }
    // ILIKE ignores the letter case of every script's letters.
    QString containsTest(const QString& column) const override { return column + u" ILIKE ? ESCAPE '\\'"_s; }
    void checkpoint() override {}
    void backupTo(const QString&) override { throw StoreError(u"团队数据库由服务器备份，本机不做备份。"_s); }
    void listen(const QStringList& channels) override;
    // -1 when no connection is open; with one open, the socket becomes readable when a
    // notification arrives.
    int notificationSocket() override { return m_conn ? PQsocket(m_conn) : -1; }
    QList<StoreNotice> takeNotifications() override;
    int backendId() override { return m_conn ? PQbackendPID(m_conn) : 0; }

    // Opens on demand, so the first statement after a lost connection reconnects; open throws when
    // it cannot.
    PGconn* connection()
    {
        open();
        return m_conn;
    }
    Result execute(const QByteArray& sql, int count, const char* const* values, const int* lengths, const int* formats,
                   const Oid* types);

private:
    Result check(PGresult* raw);
    StoreError connectionLost();
    void applyBusyTimeout();

    TeamConnection m_team;
    PGconn* m_conn = nullptr;
    // Lock wait in milliseconds, sent as lock_timeout when the connection opens and whenever
    // setBusyTimeout changes it.
    int m_busyTimeoutMs = 10000;
    // A transaction whose connection broke: its statements are refused until it is ended,
    // so nothing runs on a new connection as if it were still inside it.
    bool m_broken = false;
    // Statements run more than once are prepared on the server once, under a name.
    QHash<QByteArray, QByteArray> m_prepared;
    // How many times each statement key has run unprepared; a key's second run is the one that
    // prepares it.
    QHash<QByteArray, int> m_seen;
    // The channels last given to listen, kept across close so that open can listen on them again.
    QStringList m_channels;
};

TeamStatement::TeamStatement(TeamEngine& engine, const QString& sql)
    : m_engine(engine), m_fileTuning(sql.trimmed().startsWith(u"PRAGMA"_s, Qt::CaseInsensitive))
{
    if (m_fileTuning)
        return;
    m_sql = NumberPlaceholders(sql, &m_parameterCount);
    m_values.resize(size_t(m_parameterCount));
    m_null.assign(size_t(m_parameterCount), true);
    m_types.assign(size_t(m_parameterCount), 0);
    m_formats.assign(size_t(m_parameterCount), 0);
}

void TeamStatement::bind(int index, const QVariant& value)
{
    // Indexes are 1-based like $1 and $2; anything else is logged and reported as a general
    // failure.
    if (index < 1 || index > m_parameterCount) {
        qCWarning(lcTeam) << "bind parameter" << index << "out of range";
        throw StoreError(StoreFailureText(StoreFailure::Other));
    }
    const size_t i = size_t(index - 1);
    m_null[i] = value.isNull();
    m_types[i] = 0; // the server infers the type from where the parameter stands
    m_formats[i] = 0;
    if (m_null[i])
        return;
    // Numbers, dates and text go as text for the server to read; a Bool becomes "1" or "0" through
    // toLongLong.
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        m_values[i] = QByteArray::number(value.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        // 17 significant digits let a double come back from its text unchanged.
        m_values[i] = QByteArray::number(value.toDouble(), 'g', 17);
        break;
    case QMetaType::QByteArray:
        m_values[i] = value.toByteArray();
        // Only bytes go in binary, typed as bytea, so they need no escaping; the lengths run
        // passes tell libpq where they end.
        m_types[i] = kByteaOid;
        m_formats[i] = 1;
        break;
    case QMetaType::QDateTime:
        // Sent as local time without an offset, the same form ColumnValue reads timestamps back
        // in.
        m_values[i] = value.toDateTime().toString(u"yyyy-MM-dd HH:mm:ss"_s).toUtf8();
        break;
    case QMetaType::QDate:
        m_values[i] = value.toDate().toString(u"yyyy-MM-dd"_s).toUtf8();
        break;
    default:
        m_values[i] = value.toString().toUtf8();
        break;
    }
}

// Sends the statement at most once per reset. Parameters are passed as pointers into m_values,
// with null pointers for NULL or unbound ones. changes is libpq's affected-row count, which atoi
// turns into 0 for commands that report none.
void TeamStatement::run()
{
    if (m_ran)
        return;
    m_ran = true;
    m_row = -1;
    m_changes = 0;
    if (m_fileTuning)
        return;
    std::vector<const char*> values(static_cast<size_t>(m_parameterCount));
    std::vector<int> lengths(static_cast<size_t>(m_parameterCount));
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = m_null[i] ? nullptr : m_values[i].constData();
        lengths[i] = int(m_values[i].size());
    }
    m_result =
        m_engine.execute(m_sql, m_parameterCount, values.data(), lengths.data(), m_formats.data(), m_types.data());
    m_changes = std::atoi(PQcmdTuples(m_result.get()));
}

// Returns at once when connected. Otherwise it parses the connection string, connects and sets the
// session up; a failure after connecting closes the connection again, so isOpen stays false and
// the next use retries.
void TeamEngine::open()
{
    if (m_conn)
        return;
    const TeamConnectionOptions options = TeamConnectionOptions::parse(m_team.conninfo);
    if (!options.error.isEmpty()) {
        qCWarning(lcTeam).noquote() << "team database connection string refused:" << options.error;
        throw StoreError(u"团队数据库的连接设置有误（install.ini 的 [store] 一节），请联系管理员。"_s,
                         StoreFailure::Connection);
    }
    // keys and values own the bytes the pointer arrays point into, so they must live until
    // PQconnectdbParams returns.
    std::vector<QByteArray> keys;
    std::vector<QByteArray> values;
    for (const auto& [key, value] : options.parameters) {
        keys.push_back(key);
        values.push_back(value);
    }
    std::vector<const char*> keyPointers;
    std::vector<const char*> valuePointers;
    for (size_t i = 0; i < keys.size(); ++i) {
        keyPointers.push_back(keys[i].constData());
        valuePointers.push_back(values[i].constData());
    }
    // PQconnectdbParams reads both arrays up to the first null keyword.
    keyPointers.push_back(nullptr);
    valuePointers.push_back(nullptr);
    // expand_dbname is 0, so a dbname value is taken as a name and never read as a second
    // connection string.
    PGconn* conn = PQconnectdbParams(keyPointers.data(), valuePointers.data(), 0);
    if (!conn)
        throw StoreError(u"内存不足，无法连接团队数据库。"_s, StoreFailure::Connection);
    if (PQstatus(conn) != CONNECTION_OK) {
        const QString serverText = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        const TeamConnectFailure failure = ClassifyConnectFailure(conn, serverText);
        qCWarning(lcTeam).noquote() << "cannot connect to the team database" << options.describe() << ":" << serverText;
        PQfinish(conn);
        throw StoreError(ConnectFailureText(failure, options), StoreFailure::Connection);
    }
    PQsetClientEncoding(conn, "UTF8");
    // The server's notices ("drop cascades to ...") go to the log, not to the terminal.
    PQsetNoticeProcessor(
        conn, [](void*, const char* message) { qCDebug(lcTeam).noquote() << QString::fromUtf8(message).trimmed(); },
        nullptr);
    // Stored before the session setup so that check and close inside the try act on this
    // connection.
    m_conn = conn;
    try {
        // Times travel as the machine's local time, like the file's; dates as yyyy-MM-dd.
        check(PQexec(m_conn, "SET DateStyle = ISO, YMD"));
        const QByteArray zone = QTimeZone::systemTimeZoneId();
        const char* zoneValue = zone.constData();
        Result set(PQexecParams(m_conn, "SELECT set_config('TimeZone', $1, false)", 1, nullptr, &zoneValue, nullptr,
                                nullptr, 0));
        if (PQresultStatus(set.get()) != PGRES_TUPLES_OK) {
            // A zone the server does not know: its fixed offset now.
            const QByteArray offset = QByteArray::number(-QDateTime::currentDateTime().offsetFromUtc()); // POSIX sign
            const QByteArray posix = "<LOCAL>" + offset;
            const char* posixValue = posix.constData();
            check(PQexecParams(m_conn, "SELECT set_config('TimeZone', $1, false)", 1, nullptr, &posixValue, nullptr,
                               nullptr, 0));
        }
        // Run on every open, so a reconnected session keeps the wait setBusyTimeout last set.
        applyBusyTimeout();
        // A reconnect renews the LISTENs of the lost session.
        if (!m_channels.isEmpty())
            listen(m_channels);
    } catch (...) {
        // close frees the connection and the cached names, so a failed setup leaves nothing open.
        close();
        throw;
    }
    qCInfo(lcTeam).noquote() << "connected to the team database" << options.describe()
                             << (PQsslInUse(m_conn) ? "with TLS" : "without TLS");
}

void TeamEngine::applyBusyTimeout()
{
    // How long a statement waits for a row another desktop holds before it gives up.
    const QByteArray value = QByteArray::number(m_busyTimeoutMs) + "ms";
    const char* valuePointer = value.constData();
    // With false as its last argument, set_config keeps the value for the session, not just the
    // current transaction; 10000 is sent as "10000ms".
    check(PQexecParams(m_conn, "SELECT set_config('lock_timeout', $1, false)", 1, nullptr, &valuePointer, nullptr,
                       nullptr, 0));
}

StoreError TeamEngine::connectionLost()
{
    return StoreError(u"与团队数据库服务器的连接中断了，本次操作没有完成，也没有写入。再次操作时会重新连接。"_s,
                      StoreFailure::Connection);
}

// Takes ownership of raw at once, so it is freed on every path. A success status returns it.
// Otherwise a missing or bad connection is closed and reported as lost, so the next use
// reconnects; a live connection means the server refused the statement, and its error code picks
// the message.
Result TeamEngine::check(PGresult* raw)
{
    Result result(raw);
    // A null result, which libpq gives when it cannot produce one, is treated as a fatal error.
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY)
        return result;
    const QString serverText = QString::fromUtf8(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(m_conn));
    if (!m_conn || PQstatus(m_conn) == CONNECTION_BAD) {
        qCWarning(lcTeam).noquote() << "team database connection lost:" << serverText.trimmed();
        close();
        throw connectionLost();
    }
    qCWarning(lcTeam).noquote() << "team database refused a statement:" << serverText.trimmed();
    throw StatementFailure(result.get());
}

Result TeamEngine::execute(const QByteArray& sql, int count, const char* const* values, const int* lengths,
                           const int* formats, const Oid* types)
{
    if (m_broken)
        throw connectionLost();
    PGconn* conn = connection();
    // Read before the statement runs, so only a connection lost inside a transaction marks it
    // broken; one lost outside simply reconnects at the next use.
    const bool inTransaction = PQtransactionStatus(conn) != PQTRANS_IDLE;
    try {
        QByteArray key = sql;
        // The key is the SQL followed by the parameter type ids as raw bytes, so the same text
        // bound once with bytea and once without gets separate prepared statements.
        key.append(reinterpret_cast<const char*>(types), qsizetype(count) * qsizetype(sizeof(Oid)));
        auto prepared = m_prepared.constFind(key);
        if (prepared == m_prepared.cend() && m_seen.value(key) > 0) {
            // At most 256 prepared statements are kept; at the limit, all of them are dropped on
            // the server and here at once.
            if (m_prepared.size() >= 256) {
                check(PQexec(conn, "DEALLOCATE ALL"));
                m_prepared.clear();
            }
            // The number counts both maps: with 3 prepared and 10 seen keys it is 13, after the
            // engine's address in hex.
            const QByteArray name = "quillo_" + QByteArray::number(quintptr(this), 16) + '_' +
                                    QByteArray::number(m_prepared.size() + m_seen.size());
            check(PQprepare(conn, name.constData(), sql.constData(), count, types));
            prepared = m_prepared.insert(key, name);
        }
        if (prepared != m_prepared.cend())
            return check(PQexecPrepared(conn, prepared->constData(), count, values, lengths, formats, 0));
        // Past 4096 keys the counts start over, so the map stays bounded.
        if (m_seen.size() > 4096)
            m_seen.clear();
        ++m_seen[key];
        return check(PQexecParams(conn, sql.constData(), count, types, values, lengths, formats, 0));
    } catch (const StoreError& error) {
        // A lost connection inside a transaction marks it broken; later statements and COMMIT
        // throw until begin or rollback clears the mark.
        if (error.failure() == StoreFailure::Connection && inTransaction)
            m_broken = true;
        throw;
    }
}

void TeamEngine::listen(const QStringList& channels)
{
    // Stored even with no connection open, so that open subscribes when it connects; with a
    // connection open, each channel is subscribed now.
    m_channels = channels;
    if (!m_conn)
        return;
    for (const QString& channel : channels) {
        // LISTEN takes no parameter; the channel names are the program's own constants.
        check(PQexec(m_conn, ("LISTEN " + channel.toLatin1()).constData()));
    }
}

QList<StoreNotice> TeamEngine::takeNotifications()
{
    QList<StoreNotice> notices;
    if (!m_conn)
        return notices;
    // A server that ended the session leaves the socket readable with the connection bad.
    if (!PQconsumeInput(m_conn) || PQstatus(m_conn) == CONNECTION_BAD) {
        qCWarning(lcTeam).noquote() << "team database connection lost while listening:"
                                    << QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
        // The lost connection is closed so the next use reconnects; this call returns no notices.
        close();
        return notices;
    }
    // Each queued notification is handed back once, in a buffer that must be freed here.
    while (PGnotify* notify = PQnotifies(m_conn)) {
        notices.append(StoreNotice{QString::fromLatin1(notify->relname), notify->be_pid});
        PQfreemem(notify);
    }
    return notices;
}

} // namespace

// The only way out of this file to the engine; TeamEngine itself stays in the anonymous namespace.
std::unique_ptr<StoreEngine> MakeTeamEngine(const TeamConnection& team)
{
    return std::make_unique<TeamEngine>(team);
}
