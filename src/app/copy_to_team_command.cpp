#include "app/copy_to_team_command.h"

#include "app/command_output.h"
#include "app/startup.h"
#include "common/install_config.h"
#include "common/program_folder.h"
#include "store/copy_to_team.h"
#include "store/database.h"
#include "store/local_store.h"
#include "store/team_store.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cstring>

using namespace Qt::StringLiterals;

bool IsCopyToTeamCommand(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        // Any argument after the program name counts, in any position, but only as the exact text
        // "--copy-to-team".
        if (std::strcmp(argv[i], "--copy-to-team") == 0)
            return true;
    }
    return false;
}

int RunCopyToTeamCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(u"把本机数据库中所有账号的数据复制到团队数据库"_s);
    const QCommandLineOption copy(u"copy-to-team"_s, u"复制到团队数据库"_s);
    const QCommandLineOption dataFolder(u"data-folder"_s, u"数据文件夹"_s, u"DIR"_s);
    const QCommandLineOption help(QStringList{u"h"_s, u"help"_s}, u"显示帮助"_s);
    parser.addOptions({copy, dataFolder, help});
    if (!parser.parse(arguments))
        return Fail(kCopyExitBadSetup, parser.errorText());
    if (parser.isSet(help)) {
        Out() << parser.helpText() << u"\n退出码：0 复制完成；1 复制失败，团队数据库没有改动；3 设置或文件有误。\n"_s
              << Qt::flush;
        return kCopyExitDone;
    }
    // Any positional argument ends the command with exit code 3 before any folder or database is
    // touched.
    if (!parser.positionalArguments().isEmpty())
        return Fail(kCopyExitBadSetup, u"多余的参数：%1"_s.arg(parser.positionalArguments().join(u' ')));

    StartUpOptions options;
    options.dataFolder = parser.value(dataFolder);
    if (const QString failure = PrepareFolders(options); !failure.isEmpty())
        return Fail(kCopyExitBadSetup, failure);
    const InstallConfig& config = InstallConfig::current();
    std::optional<TeamConnection> team;
    try {
        team = TeamConnectionFor(config);
    } catch (const StoreError& error) {
        return Fail(kCopyExitBadSetup, error.message());
    }
    // A null connection means install.ini names no team store; a StoreError thrown just above
    // means its setting could not be used.
    if (!team)
        return Fail(kCopyExitBadSetup, u"install.ini 没有设置团队数据库（[store] 一节的 kind=postgresql 与 service= 或 "
                                       u"conninfo=），无处可复制。"_s);
    QString failure;
    std::unique_ptr<Database> local = OpenLocalFileForCopy(DataFolder(), config.databasePassword, &failure);
    if (!local)
        return Fail(kCopyExitBadSetup, failure);
    SchemaUpgradeResult teamUpgrade;
    std::unique_ptr<Database> teamDb = PrepareStore(DataFolder(), config, &teamUpgrade);
    // Only TooNew and Failed stop the command; any other outcome of the team upgrade lets the copy
    // go on.
    if (teamUpgrade.outcome == SchemaUpgradeResult::Outcome::TooNew ||
        teamUpgrade.outcome == SchemaUpgradeResult::Outcome::Failed)
        return Fail(kCopyExitBadSetup, teamUpgrade.message);

    Out() << u"正在把 %1 复制到团队数据库……"_s.arg(QDir::toNativeSeparators(DataFile(u"db.db"_s))) << Qt::endl;
    int lastTenth = -1;
    try {
        const CopyToTeamSummary summary = CopyToTeam(*local, *teamDb, [&lastTenth](qint64 done, qint64 total) {
            // A line for each tenth: enough to see it move, few enough for a log.
            const int tenth = total == 0 ? 10 : int(done * 10 / total);
            if (tenth == lastTenth)
                return;
            lastTenth = tenth;
            Out() << u"已读 %1 / %2 行（%3%）"_s.arg(done).arg(total).arg(tenth * 10) << Qt::endl;
        });
        Out() << u"复制完成："_s << Qt::endl;
        for (const QString& line : CopyToTeamSummaryLines(summary))
            Out() << u"  "_s << line << Qt::endl;
    } catch (const StoreError& error) {
        // The store's message is wrapped for the user, and the exit code says the team database
        // was left unchanged.
        return Fail(kCopyExitFailed, CopyToTeamFailureText(error.message()));
    }
    return kCopyExitDone;
}

std::unique_ptr<Database> OpenLocalFileForCopy(const QString& folder, const QString& password, QString* failure)
{
    const QString file = QDir(folder).filePath(u"db.db"_s);
    // A missing file is reported with its native path before PrepareLocalDatabase runs at all.
    if (!QFileInfo::exists(file)) {
        *failure = u"数据文件夹中没有本机数据库 %1，无可复制。"_s.arg(QDir::toNativeSeparators(file));
        return nullptr;
    }
    SchemaUpgradeResult upgrade;
    std::unique_ptr<Database> local = PrepareLocalDatabase(folder, password, &upgrade);
    // As in the command, only TooNew and Failed refuse the file; on success the caller owns the
    // returned database.
    if (upgrade.outcome == SchemaUpgradeResult::Outcome::TooNew ||
        upgrade.outcome == SchemaUpgradeResult::Outcome::Failed) {
        *failure = upgrade.message;
        return nullptr;
    }
    return local;
}
