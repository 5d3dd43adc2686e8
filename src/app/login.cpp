/*
 * Turns a log-in attempt into a LoginOutcome for the window. CheckAccount asks the gateway's
 * GetUserInfo, maps its result code to an outcome and fills AccountState only on code "000". Login
 * runs CheckAccount and then adds the settings writes, while GuestLogin fills a demonstration
 * account without the gateway. Every outcome is built by outcome(), which sets a caption only when
 * there is text to show.
 */
#include "app/login.h"

#include "app/secret_box.h"
#include "app/settings.h"
#include "common/account_state.h"
#include "common/error.h"
#include "common/text.h"
#include "gateway/soap_client.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcLogin, "quillo.login")

using namespace Qt::StringLiterals;

namespace {

const QString kCaption = u"登录提示"_s;

LoginOutcome outcome(LoginOutcome::Kind kind, const QString& text)
{
    LoginOutcome result;
    result.kind = kind;
    result.messageText = text;
    // An empty text leaves the caption empty too, so a silent outcome carries neither.
    if (!text.isEmpty())
        result.messageCaption = kCaption;
    return result;
}

LoginOutcome networkFailure()
{
    return outcome(LoginOutcome::Kind::NetworkFailure, u"请检查您的电脑是否正常连上Internet,\r\n  请稍侯重试!"_s);
}

// The refusal text of a result code; codes without a text refuse silently.
QString refusalText(const QString& code)
{
    // "-02" and "-03" share one text; a code not listed returns empty, so that refusal shows no
    // box.
    if (code == u"-02"_s || code == u"-03"_s)
        return u"账号或密码错误！"_s;
    if (code == u"-04"_s)
        return u"用户名和密码不能为空！"_s;
    if (code == u"-09"_s)
        return u"系统维护中请稍侯登录！"_s;
    if (code == u"-12"_s)
        return u"-12程序错误"_s;
    return {};
}

} // namespace

QString CleanSignature(QString signature)
{
    // Order matters: "NuNULLll" loses "NULL" and becomes "Null", which the second pass removes,
    // leaving "". Lower-case "null" is kept.
    signature.remove(u"NULL"_s, Qt::CaseSensitive);
    signature.remove(u"Null"_s, Qt::CaseSensitive);
    return signature;
}

int MaxCharsForSignature(const QString& signature)
{
    // Example: a signature of GBK length 12 leaves 58; one of length 75 gives 1, not -5.
    constexpr qsizetype kMessageChars = 70;
    // A signature of 70 GBK bytes or more would leave nothing (or less) for the text;
    // one character keeps the part count meaningful and the send page usable.
    return int(std::max<qsizetype>(1, kMessageChars - GbkLength(signature)));
}

QString RememberedMessageText()
{
    QString text = Trim(ReadSetting(u"config"_s, u"lasttxt"_s));
    // Example: "a\r\nb" loses the LF to become "a\rb", then the CR turns it into "a,b".
    text.remove(u'\n');
    text.replace(u'\r', u',');
    return text;
}

LoginOutcome CheckAccount(AccountState& account, const QString& accountText, const QString& passwordText)
{
    const QString uid = Trim(accountText);
    const QString pwd = Trim(passwordText);
    // Both fields are trimmed first, so blanks alone count as empty and no request is sent.
    if (uid.isEmpty() || pwd.isEmpty())
        return outcome(LoginOutcome::Kind::MissingFields, u"用户名和密码不能为空！"_s);

    try {
        const LoginAnswer answer = ReadLoginAnswer(ZEPH_WebserviceSoap().GetUserInfo(uid, pwd));
        const QString signature = CleanSignature(answer.qName);
        // Any code but "000" refuses, and the account is left as it was.
        if (answer.result != u"000"_s) {
            qCInfo(lcLogin).noquote() << "account" << uid << "refused, result code" << answer.result;
            return outcome(LoginOutcome::Kind::Refused, refusalText(answer.result));
        }
        account.uid = uid;
        account.pwd = pwd;
        account.balance = answer.smsCount;
        account.signature = signature;
        // The character limit follows the cleaned signature, not the raw qName.
        account.maxChars = MaxCharsForSignature(signature);
        return outcome(LoginOutcome::Kind::LoggedIn, {});
    } catch (const QuilloError& error) {
        qCWarning(lcLogin).noquote() << "account" << uid << "not logged in:" << error.message();
        // Any QuilloError from the request or from reading its answer is shown as a network
        // failure.
        return networkFailure();
    }
}

LoginOutcome Login(AccountState& account, const QString& accountText, const QString& passwordText, bool remember)
{
    // CheckAccount fills the account before any setting is written, so if a write below fails the
    // account stays filled while the outcome says NetworkFailure.
    LoginOutcome result = CheckAccount(account, accountText, passwordText);
    if (!result.loggedIn())
        return result;
    try {
        WriteSetting(u"login"_s, u"uid"_s, account.uid);
        try {
            // Unchecked, an empty password is written, which also forgets one remembered earlier.
            WriteRememberedPassword(remember ? account.pwd : QString());
        } catch (const SecretKeyError& error) {
            // The gateway accepted the account: log in, but never keep the password in the clear.
            WriteRememberedPassword(QString());
            result.warningText = u"密码没有被记住：%1"_s.arg(error.message());
        }
        result.rememberedText = RememberedMessageText();
        qCInfo(lcLogin).noquote() << "account" << account.uid << "logged in";
        return result;
    } catch (const QuilloError& error) {
        // A settings file that cannot be written.
        qCWarning(lcLogin).noquote() << "account" << account.uid << "not logged in:" << error.message();
        // The user sees the same network text as for a gateway failure.
        return networkFailure();
    }
}

LoginOutcome GuestLogin(AccountState& account, const QString& accountText)
{
    account.uid = Trim(accountText);
    // The guest's password is its own account name; balance and unit price are fixed values, and
    // no setting is touched.
    account.pwd = account.uid;
    account.balance = u"0"_s;
    account.unitPrice = 0.1;
    qCInfo(lcLogin) << "guest log-in";
    LoginOutcome result = outcome(LoginOutcome::Kind::LoggedIn, {});
    result.messageText = u"您使用的是来宾账号.此账号仅用于演示,大部分功能将不能使用！"_s;
    result.messageCaption = u"提示"_s;
    return result;
}
