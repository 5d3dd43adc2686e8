#include "app/send_command.h"

#include "app/command_output.h"
#include "app/login.h"
#include "app/settings.h"
#include "app/startup.h"
#include "common/account_state.h"
#include "common/file_lock.h"
#include "common/install_config.h"
#include "common/program_folder.h"
#include "common/text.h"
#include "gateway/http_fetch.h"
#include "send/forbidden_words.h"
#include "send/message_text.h"
#include "send/personal_message.h"
#include "send/recipient_list.h"
#include "send/send_plan_store.h"
#include "send/send_thread.h"
#include "store/database.h"
#include "store/opt_out_list.h"
#include "store/schema.h"
#include "store/team_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTextStream>

#include <csignal>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Ctrl+C or a TERM from a scheduler: the job stops as at the program's end (the batch on the
// wire is of unknown outcome, the stored plan keeps the rest for the next run).
extern "C" void StopOnSignal(int)
{
    AbortAllGatewayCalls();
}

// The recipient list from a file or standard input, read as the send page reads a file.
std::optional<QString> ReadList(const QString& source, RecipientList& list)
{
    try {
        if (source != u"-"_s) {
            list.LoadFromFile(source);
            return std::nullopt;
        }
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return u"无法读取标准输入。"_s;
        const QByteArray bytes = in.read(RecipientList::kMaxFileBytes + 1);
        if (bytes.size() > RecipientList::kMaxFileBytes)
            return u"标准输入的号码列表太大。"_s;
        list.SetText(*DecodeTextFile(bytes, TextFileDecoding::Lenient));
        return std::nullopt;
    } catch (const QuilloError& error) {
        return error.message();
    }
}

// `--at`: the forms a person types, seconds optional, a "T" or a space between date and time.
std::optional<QDateTime> ParseScheduledTime(QString text)
{
    text = Trim(text).replace(u'T', u' ');
    for (const QString& form : {u"yyyy-MM-dd HH:mm:ss"_s, u"yyyy-MM-dd HH:mm"_s}) {
        const QDateTime time = QDateTime::fromString(text, form);
        if (time.isValid())
            return time;
    }
    return std::nullopt;
}

// A stored plan is this run's job cut short when it sends the same text at the same time to
// the same list: the same token count and every number it holds among the list's deliverable
// numbers (opted-out numbers it left out may have changed since).
bool IsSameJob(const SendPlan& stored, const SendPlan& requested)
{
    if (stored.message != requested.message || stored.count != requested.count || stored.parts != requested.parts ||
        stored.otime != requested.otime)
        return false;
    const QStringList wanted = requested.numbersOfBatchesIn({SendBatchState::Pending});
    const QSet<QString> allowed(wanted.begin(), wanted.end());
    for (qsizetype i = 0; i < stored.batches.size(); ++i) {
        for (const QString& n : stored.batchNumbers(i)) {
            if (!allowed.contains(n))
                return false;
        }
    }
    return true;
}

int ExitCodeOf(const SendJobResult& result)
{
    if (result.refused || result.rejected)
        return kSendExitRefused;
    if (result.completed && result.failedNumbers == 0 && result.unknownNumbers == 0)
        return kSendExitAllSent;
    return kSendExitSomeFailed;
}

} // namespace

bool IsSendCommand(int argc, char** argv)
{
    return argc > 1 && std::strcmp(argv[1], "send") == 0;
}

int RunSendCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(u"从命令行发送短信"_s);
    const QCommandLineOption to(u"to"_s, u"号码列表文件，- 为标准输入"_s, u"FILE"_s);
    const QCommandLineOption text(u"text"_s, u"短信内容"_s, u"TEXT"_s);
    const QCommandLineOption textFile(u"text-file"_s, u"短信内容文件"_s, u"FILE"_s);
    const QCommandLineOption user(u"user"_s, u"账号（默认：上次登录的账号）"_s, u"ID"_s);
    const QCommandLineOption at(u"at"_s, u"定时发送时间，如 2027-01-05 09:30"_s, u"TIME"_s);
    const QCommandLineOption ignoreKeywords(u"ignore-keywords"_s, u"含违规关键字（keyword.txt）时仍然发送"_s);
    const QCommandLineOption dataFolder(u"data-folder"_s, u"数据文件夹"_s, u"DIR"_s);
    const QCommandLineOption help(QStringList{u"h"_s, u"help"_s}, u"显示帮助"_s);
    parser.addOptions({to, text, textFile, user, at, ignoreKeywords, dataFolder, help});
    parser.addPositionalArgument(u"send"_s, u"发送短信"_s);
    if (!parser.parse(arguments))
        return Fail(kSendExitBadInput, parser.errorText());
    if (parser.isSet(help)) {
        Out() << parser.helpText()
              << u"\n退出码：0 全部发送成功；1 部分批次失败、结果未知或被中断；2 网关拒绝（错误码或余额不足）；"
                 u"3 参数、号码或内容有误；4 无法登录；5 另一个程序正在发送。\n"
                 u"密码：上次登录时记住的密码，或环境变量 QUILLO_PASSWORD。\n"
                 u"短信内容可含 {姓名} {号码} {其它联系方式} {备注}，按名片夹逐个号码填入。\n"_s
              << Qt::flush;
        return kSendExitAllSent;
    }
    if (parser.positionalArguments() != QStringList{u"send"_s})
        return Fail(kSendExitBadInput, u"多余的参数：%1"_s.arg(parser.positionalArguments().mid(1).join(u' ')));
    if (!parser.isSet(to))
        return Fail(kSendExitBadInput, u"缺少 --to：号码列表文件（- 为标准输入）"_s);
    if (parser.isSet(text) == parser.isSet(textFile))
        return Fail(kSendExitBadInput, u"请用 --text 或 --text-file 给出短信内容（只能用其中一个）"_s);

    StartUpOptions options;
    options.dataFolder = parser.value(dataFolder);
    if (const QString failure = PrepareFolders(options); !failure.isEmpty())
        return Fail(kSendExitBadInput, failure);

    RecipientList list;
    if (const std::optional<QString> failure = ReadList(parser.value(to), list))
        return Fail(kSendExitBadInput, *failure);
    QString message = parser.value(text);
    if (parser.isSet(textFile)) {
        QFile file(parser.value(textFile));
        if (!file.open(QIODevice::ReadOnly))
            return Fail(kSendExitBadInput, u"无法读取短信内容文件：%1"_s.arg(parser.value(textFile)));
        message = *DecodeTextFile(file.read(64 * 1024), TextFileDecoding::Lenient);
    }
    message = NormaliseMessageText(Trim(message));
    if (list.Count() == 0 || message.isEmpty())
        return Fail(kSendExitBadInput, u"发送失败：手机号码和短内容不能为空!"_s);
    // The gateway would refuse every batch: a script gets no question, so it is stopped here.
    const ForbiddenWords forbidden = ForbiddenWords::ReadFile(ProgramFile(u"keyword.txt"_s));
    if (const QStringList words = forbidden.WordsIn(message); !words.isEmpty() && !parser.isSet(ignoreKeywords))
        return Fail(kSendExitBadInput,
                    u"短信内容含有违规关键字：%1。网关会拒绝整批发送；确要发送请加 --ignore-keywords。"_s.arg(
                        words.join(u"、"_s)));
    QDateTime otime;
    if (parser.isSet(at)) {
        const std::optional<QDateTime> parsed = ParseScheduledTime(parser.value(at));
        if (!parsed)
            return Fail(kSendExitBadInput,
                        u"无法识别定时发送时间“%1”，请写成 2027-01-05 09:30 的形式。"_s.arg(parser.value(at)));
        otime = *parsed;
    }

    // The account: as the log-in window would fill it, without touching the settings.
    const QString lastUid = ReadSetting(u"login"_s, u"uid"_s);
    const QString uid = parser.isSet(user) ? Trim(parser.value(user)) : lastUid;
    if (uid.isEmpty())
        return Fail(kSendExitCannotLogIn, u"没有上次登录的账号，请用 --user 指定账号。"_s);
    QString password = qEnvironmentVariable("QUILLO_PASSWORD");
    if (password.isEmpty() && uid.compare(lastUid, Qt::CaseInsensitive) == 0)
        password = ReadRememberedPassword();
    if (password.isEmpty())
        return Fail(kSendExitCannotLogIn, u"账号 %1 没有记住的密码，请设置环境变量 QUILLO_PASSWORD。"_s.arg(uid));
    AccountState account;
    const LoginOutcome login = CheckAccount(account, uid, password);
    if (!login.loggedIn())
        return Fail(kSendExitCannotLogIn,
                    u"无法登录："_s + (login.messageText.isEmpty() ? u"网关拒绝了这个账号"_s : login.messageText));

    const QString dbPath = DataFile(u"db.db"_s);
    const QString dbPassword = InstallConfig::current().databasePassword;
    FileLock sendLock(SendPlanStore::SendLockPath(dbPath));
    if (sendLock.tryAcquire() == FileLock::State::HeldElsewhere)
        return Fail(kSendExitBusy,
                    u"另一个程序（桌面程序或命令行发送）正在用这个数据文件夹发送短信，请等它结束后再发送。"_s);

    SendInputs inputs = SendInputs::FromPage(list, message, account);
    inputs.otime = otime;
    inputs.forbiddenWords = forbidden;
    // The job goes on with the connection that took its plan up: the team's database when
    // the installation names one, else the data folder's file.
    std::unique_ptr<Database> db;
    try {
        if (const std::optional<TeamConnection> team = TeamConnectionFor(InstallConfig::current()))
            db = std::make_unique<Database>(*team);
        else
            db = std::make_unique<Database>(dbPath, dbPassword);
        if (const SchemaUpgradeResult upgrade = UpgradeDatabaseSchema(*db); !upgrade.message.isEmpty())
            return Fail(kSendExitBadInput, upgrade.message);
        // The same job cut short before is taken up where it stopped; other open plans are
        // left for the desktop program to offer.
        if (HasPlaceholders(inputs.message))
            inputs.personalFields = AddressBookFields(*db, account.uid);
        SendPlan requested = HasPlaceholders(inputs.message)
                                 ? SendPlan::PreparePersonalised(inputs.listText, inputs.count, inputs.message,
                                                                 inputs.maxChars, inputs.personalFields)
                                 : SendPlan::Prepare(inputs.listText, inputs.count, inputs.message, inputs.parts);
        requested.otime = inputs.otime;
        if (requested.unnamedNumbers > 0)
            Out() << u"有 %1 个号码在名片夹中没有对应的名片，它们的短信只填入号码。"_s.arg(requested.unnamedNumbers)
                  << Qt::endl;
        SendPlanStore store(*db);
        qint64 before = std::numeric_limits<qint64>::max();
        while (std::optional<UnfinishedSendPlan> open = store.TakeUpBefore(account.uid, before)) {
            before = open->planId;
            if (open->hasPendingBatches() && IsSameJob(open->plan, requested)) {
                inputs.resumePlanId = open->planId;
                break;
            }
        }
    } catch (const QuilloError& error) {
        return Fail(kSendExitBadInput, error.message());
    }
    // A job taken up keeps the time it was made with, even when that time has come since.
    if (inputs.resumePlanId == 0) {
        if (const QString refusal = SendJob::ScheduledTimeRefusal(otime, QDateTime::currentDateTime());
            !refusal.isEmpty())
            return Fail(kSendExitBadInput, refusal);
    }

    std::signal(SIGINT, StopOnSignal);
    std::signal(SIGTERM, StopOnSignal);
    SendsmsThread::Setup setup;
    setup.database = std::move(db);
    setup.sendLock = std::move(sendLock);
    auto* job = new SendsmsThread(inputs, std::move(setup));
    SendJobResult result;
    QEventLoop loop;
    QObject::connect(job, &SendsmsThread::logLine, &loop, [](const QString& line) { Out() << line << Qt::endl; });
    QObject::connect(job, &SendsmsThread::jobEnded, &loop, [&result](const SendJobResult& r) { result = r; });
    QObject::connect(job, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    job->start();
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    Out() << u"合计：提交成功 %1 个号码（%2 条），未被接收 %3 个，结果未知 %4 个。余额：%5 条%6"_s
                 .arg(result.sentNumbers)
                 .arg(result.sentMessages)
                 .arg(result.failedNumbers)
                 .arg(result.unknownNumbers)
                 .arg(result.balanceChanged ? result.balance : account.balance,
                      result.balanceCurrent ? QString() : u"（可能不是最新的）"_s)
          << Qt::endl;
    return ExitCodeOf(result);
}
