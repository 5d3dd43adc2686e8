#include "store/database.h"

#include "store/key_derivation.h"
#include "store/store_engine_p.h"
#include "store/wal_index_watch_p.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <cstdio>
#include <malloc.h>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcDatabase, "quillo.store.database")

// The user reads what the failure means and what to do; the engine's own text goes to the log.
StoreError engineError(sqlite3* db, const char* engineText = nullptr)
{
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    const StoreFailure failure = StoreFailureOfEngineCode(code);
    qCWarning(lcDatabase).noquote() << "engine error" << code << ":"
                                    << QString::fromUtf8(engineText ? engineText
                                                         : db       ? sqlite3_errmsg(db)
                                                                    : "out of memory");
    return StoreError(StoreFailureText(failure), failure);
}

// A copy that failed may leave the engine's rollback journal beside it.
void RemoveWithJournal(const QString& path)
{
    QFile::remove(path);
    QFile::remove(path + u"-journal"_s);
}

// The engine turns a password into a file's page key at every open: 64,000 rounds of
// PBKDF2-HMAC-SHA1 over the salt in the file's first bytes, about 40 ms. Every connection of
// the program to a file of one salt (workers, compaction, start-up's checks) shares one
// derivation and hands the engine the raw key with that salt, which is the same key.
class DerivedKeys
{
public:
    static constexpr int kSaltBytes = 16;

    // The raw key for the file at `path`, or the password itself where the file has no salt
    // yet (a new file) or the derivation has proved not to match the engine's.
    static QByteArray keyFor(const QString& path, const QByteArray& password)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return password;
        const QByteArray salt = file.read(kSaltBytes);
        // A plain database starts with its format's name; it has no salt.
        if (salt.size() != kSaltBytes || salt.startsWith("SQLite format 3"))
            return password;
        return keyForSalt(salt, password);
    }

    static QByteArray keyForSalt(const QByteArray& salt, const QByteArray& password)
    {
        const QMutexLocker lock(&s_mutex);
        if (s_mismatch)
            return password;
        const QByteArray name = QCryptographicHash::hash(password + salt, QCryptographicHash::Sha256);
        QByteArray& raw = s_keys[name];
        if (raw.isEmpty()) {
            const QByteArray key = Pbkdf2HmacSha1(password, salt, kEngineRounds, 32);
            raw = "x'" + key.toHex() + salt.toHex() + '\'';
        }
        return raw;
    }

    static bool isRaw(const QByteArray& key) { return key.startsWith("x'"); }

    // A library whose defaults differ derives another key: from then on every open pays for
    // its own derivation, as the engine does by itself.
    static void markMismatch()
    {
        const QMutexLocker lock(&s_mutex);
        s_mismatch = true;
        s_keys.clear();
    }

private:
    static constexpr int kEngineRounds = 64000;
    static inline QMutex s_mutex;
    static inline QHash<QByteArray, QByteArray> s_keys;
    static inline bool s_mismatch = false;
};

} // namespace

QString LocalCopyKey(const QString& path, const QString& password)
{
    return QString::fromUtf8(DerivedKeys::keyFor(path, password.toUtf8()));
}

namespace {

// Opens the file at `path` with the key; no statement has run on it yet.
sqlite3* openKeyed(const QString& path, const QByteArray& key, bool create, int busyTimeoutMs)
{
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const StoreError error = engineError(db);
        sqlite3_close(db);
        throw error;
    }
    if (sqlite3_key(db, key.constData(), int(key.size())) != SQLITE_OK) {
        const StoreError error = engineError(db);
        sqlite3_close(db);
        throw error;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    return db;
}

// Connections that must not be closed (SqlCipherEngine::close), reachable until the end.
void KeepOpenUntilExit(sqlite3* db)
{
    // Never destroyed, so the connections stay reachable until the process is gone.
    static QMutex mutex;
    static QList<sqlite3*>* const kept = new QList<sqlite3*>;
    const QMutexLocker lock(&mutex);
    kept->append(db);
}

void execConstant(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const StoreError failure = engineError(db, error);
        sqlite3_free(error);
        throw failure;
    }
}

class SqlCipherStatement final : public StatementEngine
{
public:
    // `index` was looked at just before, when the connection is not inside a transaction.
    SqlCipherStatement(sqlite3* db, std::shared_ptr<WalIndexWatch> index, const QString& sql)
        : m_db(db), m_index(std::move(index))
    {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_stmt, nullptr) != SQLITE_OK)
            fail();
    }
    ~SqlCipherStatement() override { sqlite3_finalize(m_stmt); }

    int parameterCount() const override { return sqlite3_bind_parameter_count(m_stmt); }
    void bind(int index, const QVariant& value) override;
    bool step() override
    {
        // A statement run again on its own is a transaction of its own: the index is looked at
        // as before any transaction. Inside one, only whether another connection found it broken.
        if (!m_indexChecked && sqlite3_get_autocommit(m_db))
            m_index->check();
        else
            m_index->throwIfBroken();
        m_indexChecked = true;
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail();
    }
    void reset() override
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        m_indexChecked = false;
    }
    int changes() const override { return sqlite3_changes(m_db); }

    int columnCount() const override { return sqlite3_column_count(m_stmt); }
    QString columnName(int column) const override { return QString::fromUtf8(sqlite3_column_name(m_stmt, column)); }
    QVariant value(int column) const override;
    QString text(int column) const override;
    qint64 integer(int column) const override { return sqlite3_column_int64(m_stmt, column); }
    bool isNull(int column) const override { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

private:
    [[noreturn]] void fail() const { throw engineError(m_db); }

    sqlite3* m_db;
    std::shared_ptr<WalIndexWatch> m_index;
    bool m_indexChecked = true;
    sqlite3_stmt* m_stmt = nullptr;
};

// The encrypted local file.
class SqlCipherEngine final : public StoreEngine
{
public:
    SqlCipherEngine(QString path, QString password, Database::OpenMode mode)
        : m_path(std::move(path)), m_password(std::move(password)), m_mode(mode)
    {
    }
    ~SqlCipherEngine() override { close(); }

    Database::Engine kind() const override { return Database::Engine::Local; }
    bool isOpen() const override { return m_db != nullptr; }
    void open() override;
    void close() override;
    std::unique_ptr<StatementEngine> prepare(const QString& sql) override
    {
        sqlite3* db = checkedHandle();
        return std::make_unique<SqlCipherStatement>(db, m_index, sql);
    }
    qint64 lastInsertId() override { return m_db ? sqlite3_last_insert_rowid(m_db) : 0; }
    void executeScript(const QString& sql) override
    {
        sqlite3* db = handle();
        m_index->check();
        execConstant(db, sql.toUtf8().constData());
    }
    void begin() override { execConstant(checkedHandle(), "BEGIN IMMEDIATE;"); }
    void commit() override
    {
        sqlite3* db = handle();
        m_index->check();
        execConstant(db, "COMMIT;");
    }
    void rollback() noexcept override
    {
        if (!m_db)
            return;
        // Undoing a write reads the broken index: the transaction is left to the engine's
        // recovery, which drops a log without its commit.
        if (m_index->broken())
            close();
        else
            sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
    void setBusyTimeout(int milliseconds) override
    {
        m_busyTimeoutMs = milliseconds;
        if (m_db)
            sqlite3_busy_timeout(m_db, milliseconds);
    }
    std::unique_ptr<Database> sibling() const override
    {
        // A worker's connection keeps the engine's long wait, whatever this one waits.
        return std::make_unique<Database>(m_path, m_password, Database::OpenMode::Existing);
    }
    QString identifier(const QString& name) const override { return u'"' + name + u'"'; }
    // LIKE ignores the letter case of ASCII letters.
    QString containsTest(const QString& column) const override { return column + u" LIKE ? ESCAPE '\\'"_s; }
    void checkpoint() override { execConstant(checkedHandle(), "PRAGMA wal_checkpoint(TRUNCATE);"); }
    void releaseMemory() override
    {
        if (m_db)
            sqlite3_db_release_memory(m_db);
    }
    void backupTo(const QString& destination) override;

private:
    sqlite3* handle()
    {
        open();
        return m_db;
    }
    sqlite3* openWithSettings(const QByteArray& key) const;
    // The handle, for a statement or transaction that starts now: refused once the index is
    // unusable. Inside a transaction only another connection's finding is taken, as the
    // transaction was looked at when it began and is again before its commit.
    sqlite3* checkedHandle()
    {
        sqlite3* db = handle();
        if (sqlite3_get_autocommit(db))
            m_index->check();
        else
            m_index->throwIfBroken();
        return db;
    }

    QString m_path;
    QString m_password;
    Database::OpenMode m_mode;
    int m_busyTimeoutMs = 10000;
    sqlite3* m_db = nullptr;
    std::shared_ptr<WalIndexWatch> m_index;
};

sqlite3* SqlCipherEngine::openWithSettings(const QByteArray& key) const
{
    sqlite3* db = openKeyed(m_path, key, m_mode == Database::OpenMode::Create, m_busyTimeoutMs);
    try {
        // The first statement reads the file: a wrong password or a file that is no
        // database fails here, with the engine's own text.
        // WAL lets readers and one writer work side by side; with WAL, synchronous=NORMAL
        // cannot corrupt the file, a power cut loses at most the last commits.
        // Every page read from the encrypted file is decrypted and checked; a page cache of
        // up to 32 MiB (taken as pages are read) keeps a listing's table decrypted, so a
        // search through 100,000 phrases does not decrypt the table again each time.
        execConstant(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-32768;");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    return db;
}

void SqlCipherEngine::close()
{
    if (!m_db)
        return;
    if (m_index->broken()) {
        // Closing can read the broken index: the last connection folds the log into the
        // database, an open transaction is undone. The connection stays open, untouched, until
        // the process ends; its mapping is never trusted again.
        qCWarning(lcDatabase) << "connection left open: its log index is unusable";
        sqlite3_db_release_memory(m_db);
        WalIndexWatch::KeepForever(std::move(m_index));
        KeepOpenUntilExit(m_db);
    } else {
        sqlite3_close_v2(m_db);
    }
    m_db = nullptr;
    m_index.reset();
}

void SqlCipherEngine::open()
{
    if (m_db)
        return;
    // A new connection would share the engine's mapping of an index found unusable.
    std::shared_ptr<WalIndexWatch> index = WalIndexWatch::Of(m_path);
    index->throwIfBroken();
    const QByteArray password = m_password.toUtf8();
    const QByteArray key = DerivedKeys::keyFor(m_path, password);
    try {
        m_db = openWithSettings(key);
    } catch (const StoreError& error) {
        if (!DerivedKeys::isRaw(key) || error.failure() != StoreFailure::NotOurDatabase)
            throw;
        // Refused with the derived key: the password itself decides whether the file is ours.
        m_db = openWithSettings(password);
        DerivedKeys::markMismatch();
        qCWarning(lcDatabase) << "the derived key does not open" << m_path << "- the engine derives it at each open";
    }
    m_index = std::move(index);
    // The engine has mapped the index now (unless the database is new): the file to keep.
    m_index->check();
}

void SqlCipherEngine::backupTo(const QString& destination)
{
    sqlite3* source = checkedHandle();
    // Written beside the destination first, so a failed copy never leaves half a file
    // under the name the user chose.
    QString partial;
    {
        // A fresh name beside the destination, so no file of the user's is ever touched.
        QTemporaryFile reserve(destination + u".XXXXXX.part"_s);
        reserve.setAutoRemove(false);
        if (!reserve.open())
            throw StoreError(u"无法写入 %1"_s.arg(destination));
        partial = reserve.fileName();
    }
    sqlite3* target = nullptr;
    try {
        target = openKeyed(partial, m_password.toUtf8(), true, m_busyTimeoutMs);
    } catch (const StoreError&) {
        RemoveWithJournal(partial);
        throw;
    }
    QString failure;
    if (sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main")) {
        const int rc = sqlite3_backup_step(backup, -1);
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE)
            failure = engineError(target).message();
    } else {
        failure = engineError(target).message();
    }
    if (failure.isEmpty()) {
        try {
            // One file that needs nothing beside it.
            execConstant(target, "PRAGMA journal_mode=DELETE;");
        } catch (const StoreError& e) {
            failure = e.message();
        }
    }
    sqlite3_close_v2(target);
    if (failure.isEmpty() &&
        std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(destination).constData()) != 0)
        failure = u"无法写入 %1"_s.arg(destination);
    if (!failure.isEmpty()) {
        RemoveWithJournal(partial);
        throw StoreError(failure);
    }
}

void SqlCipherStatement::bind(int index, const QVariant& value)
{
    int rc = SQLITE_OK;
    if (value.isNull()) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            rc = sqlite3_bind_int64(m_stmt, index, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(m_stmt, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            rc = sqlite3_bind_blob64(m_stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::QDateTime:
            rc = sqlite3_bind_text(m_stmt, index,
                                   value.toDateTime().toString(u"yyyy-MM-dd HH:mm:ss"_s).toUtf8().constData(), -1,
                                   SQLITE_TRANSIENT);
            break;
        case QMetaType::QDate:
            rc = sqlite3_bind_text(m_stmt, index, value.toDate().toString(u"yyyy-MM-dd"_s).toUtf8().constData(), -1,
                                   SQLITE_TRANSIENT);
            break;
        default: {
            const QString text = value.toString();
            rc =
                sqlite3_bind_text16(m_stmt, index, text.utf16(), int(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        fail();
}

QVariant SqlCipherStatement::value(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return qint64(sqlite3_column_int64(m_stmt, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_stmt, column);
    case SQLITE_TEXT:
        return text(column);
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(m_stmt, column)),
                          sqlite3_column_bytes(m_stmt, column));
    default:
        return {};
    }
}

QString SqlCipherStatement::text(int column) const
{
    const auto* data = static_cast<const char16_t*>(sqlite3_column_text16(m_stmt, column));
    if (!data)
        return {};
    return QString::fromUtf16(data, sqlite3_column_bytes16(m_stmt, column) / qsizetype(sizeof(char16_t)));
}

} // namespace

Database::Database(QString path, QString password, OpenMode mode)
    : m_path(path), m_engine(std::make_unique<SqlCipherEngine>(std::move(path), std::move(password), mode))
{
}

Database::Database(const TeamConnection& team) : m_path(team.conninfo), m_engine(MakeTeamEngine(team)) {}

Database::~Database() = default;

Database::Engine Database::engine() const
{
    return m_engine->kind();
}

bool Database::isOpen() const
{
    return m_engine->isOpen();
}

void Database::open()
{
    m_engine->open();
}

void Database::close()
{
    m_engine->close();
}

QString Database::identifier(const QString& name) const
{
    return m_engine->identifier(name);
}

QString Database::containsTest(const QString& column) const
{
    return m_engine->containsTest(column);
}

void Database::setBusyTimeout(int milliseconds)
{
    m_engine->setBusyTimeout(milliseconds);
}

int Database::exec(const QString& sql, const QVariantList& params)
{
    Statement statement(*this, sql);
    statement.bindAll(params);
    while (statement.step()) {
    }
    return statement.changes();
}

QueryResult Database::query(const QString& sql, const QVariantList& params)
{
    Statement statement(*this, sql);
    statement.bindAll(params);
    QueryResult result;
    const int columns = statement.columnCount();
    for (int c = 0; c < columns; ++c)
        result.columns.append(statement.columnName(c));
    while (statement.step()) {
        QVariantList row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row.append(statement.value(c));
        result.rows.append(std::move(row));
    }
    return result;
}

QVariant Database::scalar(const QString& sql, const QVariantList& params)
{
    Statement statement(*this, sql);
    statement.bindAll(params);
    return statement.step() ? statement.value(0) : QVariant();
}

qint64 Database::lastInsertId() const
{
    return m_engine->lastInsertId();
}

void Database::executeScript(const QString& sql)
{
    m_engine->executeScript(sql);
}

Transaction::Transaction(Database& db) : m_db(db)
{
    m_db.engineImpl().begin();
}

Transaction::~Transaction()
{
    if (m_open)
        m_db.engineImpl().rollback();
}

void Transaction::commit()
{
    m_db.engineImpl().commit();
    m_open = false;
}

void Database::checkpoint()
{
    m_engine->checkpoint();
}

void Database::releaseMemory()
{
    m_engine->releaseMemory();
    // Freed pages lie scattered in the heap, which keeps them from the system until trimmed.
    malloc_trim(0);
}

std::unique_ptr<Database> Database::sibling() const
{
    return m_engine->sibling();
}

void Database::backupTo(const QString& destination)
{
    m_engine->backupTo(destination);
}

Statement::Statement(Database& db, const QString& sql) : m_impl(db.engineImpl().prepare(sql)) {}

Statement::~Statement() = default;

Statement& Statement::bind(int index, const QVariant& value)
{
    m_impl->bind(index, value);
    return *this;
}

Statement& Statement::bindAll(const QVariantList& values)
{
    if (values.size() != m_impl->parameterCount()) {
        qCWarning(lcDatabase) << "bind parameter count mismatch:" << values.size() << "given,"
                              << m_impl->parameterCount() << "expected";
        throw StoreError(StoreFailureText(StoreFailure::Other));
    }
    for (int i = 0; i < values.size(); ++i)
        m_impl->bind(i + 1, values[i]);
    return *this;
}

bool Statement::step()
{
    return m_impl->step();
}

void Statement::reset()
{
    m_impl->reset();
}

int Statement::changes() const
{
    return m_impl->changes();
}

int Statement::columnCount() const
{
    return m_impl->columnCount();
}

QString Statement::columnName(int column) const
{
    return m_impl->columnName(column);
}

QVariant Statement::value(int column) const
{
    return m_impl->value(column);
}

QString Statement::text(int column) const
{
    return m_impl->text(column);
}

qint64 Statement::integer(int column) const
{
    return m_impl->integer(column);
}

bool Statement::isNull(int column) const
{
    return m_impl->isNull(column);
}

QString ContainsPattern(const QString& key)
{
    // Literal match: the engine's wildcards and the escape character itself are escaped,
    // so a typed "%" or "_" finds itself instead of matching anything.
    QString escaped;
    escaped.reserve(key.size() + 2);
    escaped.append(u'%');
    for (QChar c : key) {
        if (c == u'%' || c == u'_' || c == u'\\')
            escaped.append(u'\\');
        escaped.append(c);
    }
    escaped.append(u'%');
    return escaped;
}
