#include "store/database.h"
#include "store/schema.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// The CREATE statement of one table or index as schema.sql writes it, so that an upgrade
// step lays out exactly what a new file gets.
QString SchemaStatement(const QString& name)
{
    static const QRegularExpression comment(u"--[^\n]*"_s);
    QString text = DatabaseSchemaSql();
    text.remove(comment);
    const QRegularExpression head(u"^\\s*CREATE\\s+(TABLE|INDEX)\\s+%1\\s"_s.arg(QRegularExpression::escape(name)));
    for (const QString& statement : text.split(u';')) {
        if (head.match(statement).hasMatch())
            return statement.trimmed();
    }
    throw StoreError(u"schema.sql has no statement for %1"_s.arg(name));
}

bool HasObject(Database& db, const QString& name)
{
    return !db.scalar(u"SELECT 1 FROM sqlite_master WHERE name = ?"_s, {name}).isNull();
}

void CreateFromSchema(Database& db, const QString& name)
{
    db.exec(SchemaStatement(name));
}

// Version 0 -> 1: the opt-out list and the send plans (in their current layout); and the
// records page's status and statistics indexes, which files written before they were added
// lack.
void UpgradeFrom0(Database& db)
{
    for (const QString& index : {u"send_owner_status"_s, u"send_owner_day"_s}) {
        if (HasObject(db, u"send"_s) && !HasObject(db, index))
            CreateFromSchema(db, index);
    }
    CreateFromSchema(db, u"optout"_s);
    CreateFromSchema(db, u"sendplan"_s);
    CreateFromSchema(db, u"sendplan_open"_s);
    CreateFromSchema(db, u"sendplanstate"_s);
}

// Version 1 -> 2: each batch's state of a send plan (one letter per batch).
void UpgradeFrom1(Database& db)
{
    db.exec(u"ALTER TABLE sendplan ADD COLUMN states TEXT"_s);
}

// Version 2 -> 3: the scheduled time of a record and of a plan, and a plan's per-batch
// messages. `sendplan` made by the version 0 step has them already.
void UpgradeFrom2(Database& db, bool withPlanColumns)
{
    if (HasObject(db, u"send"_s))
        db.exec(u"ALTER TABLE send ADD COLUMN otime TEXT"_s);
    if (!withPlanColumns)
        return;
    db.exec(u"ALTER TABLE sendplan ADD COLUMN otime TEXT"_s);
    db.exec(u"ALTER TABLE sendplan ADD COLUMN messages TEXT"_s);
}

// Version 3 -> 4: the batch states get a table of their own. The open plans' states move
// over; an ended plan keeps its last states where they were, since nothing reads them and
// clearing them would write every number of every past job again.
void UpgradeFrom3(Database& db)
{
    CreateFromSchema(db, u"sendplanstate"_s);
    db.exec(u"INSERT INTO sendplanstate (pid, states) SELECT pid, states FROM sendplan "
            u"WHERE finished = 0 AND states IS NOT NULL"_s);
    db.exec(u"UPDATE sendplan SET states = NULL WHERE pid IN (SELECT pid FROM sendplanstate)"_s);
}

int UserVersion(Database& db)
{
    return int(db.scalar(u"PRAGMA user_version"_s).toLongLong());
}

// Any constant: every copy of the program takes the same lock.
constexpr qint64 kTeamSchemaLock = 0x7175696c6c6f; // "quillo"

QString TooNewText(int found, int known)
{
    return u"数据库由较新版本的软件写入（数据库版本 %1，本软件只认识到版本 %2）。"
           u"本软件不会改动它；请安装新版本的软件后再使用。"_s.arg(found)
               .arg(known);
}

SchemaUpgradeResult UpgradeTeamSchema(Database& db)
{
    SchemaUpgradeResult result;
    try {
        Transaction transaction(db);
        db.scalar(u"SELECT pg_advisory_xact_lock(?)"_s, {kTeamSchemaLock});
        if (!db.scalar(u"SELECT to_regclass('quillo_schema')"_s).isNull())
            result.fromVersion = int(db.scalar(u"SELECT max(version) FROM quillo_schema"_s).toLongLong());
        if (result.fromVersion == kTeamSchemaVersion)
            return result;
        if (result.fromVersion > kTeamSchemaVersion) {
            result.outcome = SchemaUpgradeResult::Outcome::TooNew;
            result.message = TooNewText(result.fromVersion, kTeamSchemaVersion);
            return result;
        }
        if (result.fromVersion == 0) {
            db.executeScript(TeamSchemaSql());
            db.exec(u"INSERT INTO quillo_schema (version) VALUES (?)"_s, {kTeamSchemaVersion});
        }
        // A later layout adds its step here and sets the version.
        transaction.commit();
        result.outcome = SchemaUpgradeResult::Outcome::Upgraded;
    } catch (const StoreError& error) {
        result.outcome = error.failure() == StoreFailure::Connection ? SchemaUpgradeResult::Outcome::Unavailable
                                                                     : SchemaUpgradeResult::Outcome::Failed;
        result.message = result.outcome == SchemaUpgradeResult::Outcome::Unavailable
                             ? error.message()
                             : u"团队数据库的表结构无法建立或升级（%1）。数据库保持原样。"_s.arg(error.message());
    }
    return result;
}

} // namespace

SchemaUpgradeResult UpgradeDatabaseSchema(Database& db)
{
    if (db.isTeam())
        return UpgradeTeamSchema(db);
    SchemaUpgradeResult result;
    try {
        result.fromVersion = UserVersion(db);
    } catch (const StoreError&) {
        result.outcome = SchemaUpgradeResult::Outcome::Unavailable;
        return result;
    }
    const auto tooNew = [&result] {
        result.outcome = SchemaUpgradeResult::Outcome::TooNew;
        result.message = u"数据库文件 db.db 由较新版本的软件写入（数据库版本 %1，本软件只认识到版本 %2）。"
                         u"本软件不会改动它；请安装新版本的软件后再使用。"_s.arg(result.fromVersion)
                             .arg(kSchemaVersion);
        return result;
    };
    if (result.fromVersion == kSchemaVersion)
        return result;
    if (result.fromVersion > kSchemaVersion)
        return tooNew();

    try {
        Transaction transaction(db);
        // Another copy of the program may have upgraded the file meanwhile.
        result.fromVersion = UserVersion(db);
        if (result.fromVersion == kSchemaVersion)
            return result;
        if (result.fromVersion > kSchemaVersion)
            return tooNew();
        if (result.fromVersion < 0)
            throw StoreError(u"unknown version %1"_s.arg(result.fromVersion));
        if (result.fromVersion == 0)
            UpgradeFrom0(db); // lays out the current tables from schema.sql
        if (result.fromVersion == 1)
            UpgradeFrom1(db);
        if (result.fromVersion <= 2)
            UpgradeFrom2(db, result.fromVersion > 0);
        if (result.fromVersion > 0)
            UpgradeFrom3(db);
        // A constant statement: the version is the program's own figure.
        db.exec(u"PRAGMA user_version = %1"_s.arg(kSchemaVersion));
        transaction.commit();
        result.outcome = SchemaUpgradeResult::Outcome::Upgraded;
    } catch (const StoreError& error) {
        result.outcome = SchemaUpgradeResult::Outcome::Failed;
        result.message =
            u"数据库升级失败（%1）。数据库保持原样，部分功能（退订名单、发送任务续发）不可用。"_s.arg(error.message());
    }
    return result;
}
