/*
 * Decides at start-up which store the installation uses: the local file, or a PostgreSQL team
 * database reached through the service name and connection string from install.ini. PrepareStore
 * calls TeamConnectionFor first. An unknown kind becomes a Database whose connection string libpq
 * cannot parse, so every use reports the setting. A team database is returned after its schema
 * upgrade is tried, even when the server cannot be reached.
 */
#include "store/team_store.h"

#include "common/install_config.h"
#include "store/local_store.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcTeamStore, "quillo.store.team")

// A value of a libpq connection string, quoted as libpq reads it.
QString QuotedValue(const QString& value)
{
    QString quoted = value;
    // Backslashes are doubled before quotes are escaped, so the backslashes added for quotes are
    // not doubled again: team's becomes 'team\'s'.
    quoted.replace(u"\\"_s, u"\\\\"_s).replace(u"'"_s, u"\\'"_s);
    return u'\'' + quoted + u'\'';
}

} // namespace

std::optional<TeamConnection> TeamConnectionFor(const InstallConfig& config)
{
    if (config.storeKind.isEmpty() || config.storeKind == u"local"_s)
        return std::nullopt;
    if (config.storeKind != u"postgresql"_s)
        throw StoreError(
            u"install.ini 的 [store] 一节中 kind=%1 无法识别（可用 local 或 postgresql），请联系管理员。"_s.arg(
                config.storeKind));
    QStringList parts;
    if (!config.teamService.isEmpty())
        parts.append(u"service="_s + QuotedValue(config.teamService));
    // The connection string is passed on unchanged, after service= when both are set, joined by a
    // space.
    if (!config.teamConninfo.isEmpty())
        parts.append(config.teamConninfo);
    return TeamConnection{parts.join(u' ')};
}

std::unique_ptr<Database> PrepareStore(const QString& folder, const InstallConfig& config, SchemaUpgradeResult* upgrade,
                                       bool* damaged)
{
    std::optional<TeamConnection> team;
    try {
        team = TeamConnectionFor(config);
    } catch (const StoreError& error) {
        qCWarning(lcTeamStore).noquote() << "unknown store kind" << config.storeKind;
        if (upgrade) {
            upgrade->outcome = SchemaUpgradeResult::Outcome::Unavailable;
            upgrade->message = error.message();
        }
        // Nothing is written anywhere until the administrator says where: a connection
        // string that libpq refuses, so every use reports the setting.
        return std::make_unique<Database>(TeamConnection{u"kind="_s + config.storeKind});
    }
    // An empty or local kind prepares the local file, with its own password and damage report.
    if (!team)
        return PrepareLocalDatabase(folder, config.databasePassword, upgrade, damaged);
    auto database = std::make_unique<Database>(*team);
    // An unreachable server does not stop start-up: the Database is still returned, its cause goes
    // to upgrade, and it reconnects at the next use.
    const SchemaUpgradeResult result = UpgradeDatabaseSchema(*database);
    if (result.outcome == SchemaUpgradeResult::Outcome::Unavailable)
        qCWarning(lcTeamStore).noquote() << "team database not available at start-up";
    if (upgrade)
        *upgrade = result;
    return database;
}
