/*
 * Holds the simulated gateway's accounts, keyword list, pending recipient replies and batch
 * counter, and applies each operation's rules, returning the gateway's result codes. Operations
 * vet the caller through checkAccount, change state and set m_dirty, which the server turns into a
 * save. load and toJson with save round-trip the state through a JSON file, with passwords kept as
 * salted SHA-256. sendSms queues replies with a due time, and takeReplies later hands out and
 * removes the ones that are due.
 */
#include "sim_state.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
// Characters per message part, as counted by partsOf.
constexpr qint64 kPartLength = 70;
const auto kTimeFormat = u"yyyy-MM-dd HH:mm:ss"_s;

// The salt is prefixed to the password, hashed as UTF-8, and the digest is stored as lowercase
// hex.
QString HashPassword(const QString& salt, const QString& password)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((salt + password).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Only ASCII digits, 3 to 20 of them, are accepted, so '+' or inner spaces are refused; callers
// trim the item first.
bool IsPhoneNumber(const QString& text)
{
    if (text.size() < 3 || text.size() > 20)
        return false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// Characters that would cut a record or a field of the mo.asp answer; spaces travel as "^".
QString ReplyField(QString text)
{
    // A literal "<br>" inside a field would otherwise read as the end of a record.
    text.replace(u"<br>"_s, u" "_s);
    for (QChar& c : text) {
        // Control characters, the '|' field separator and '/' all become spaces, which then travel
        // as '^'. Example: "a|b c" becomes "a^b^c".
        if (c.unicode() < 32 || c == u'|' || c == u'/')
            c = u' ';
    }
    return text.replace(u' ', u'^');
}

SimAccount AccountFromJson(const QJsonObject& o)
{
    SimAccount a;
    a.uid = o.value(u"uid").toString();
    a.passwordSalt = o.value(u"pwd_salt").toString();
    a.passwordHash = o.value(u"pwd_sha256").toString();
    // A hand-edited file may give the password itself; it is hashed at the next save.
    if (o.contains(u"pwd"))
        a.setPassword(o.value(u"pwd").toString());
    // toInteger gives 0 when the key is missing.
    a.balance = o.value(u"balance").toInteger();
    a.signature = o.value(u"signature").toString();
    a.agentCode = o.value(u"agent_code").toString();
    a.companyName = o.value(u"co_name").toString();
    a.contactName = o.value(u"link_man").toString();
    a.mobile = o.value(u"mob").toString();
    a.callbackUrl = o.value(u"callback_url").toString();
    return a;
}

QJsonObject AccountToJson(const SimAccount& a)
{
    return QJsonObject{
        {u"uid"_s, a.uid},
        {u"pwd_salt"_s, a.passwordSalt},
        {u"pwd_sha256"_s, a.passwordHash},
        {u"balance"_s, a.balance},
        {u"signature"_s, a.signature},
        {u"agent_code"_s, a.agentCode},
        {u"co_name"_s, a.companyName},
        {u"link_man"_s, a.contactName},
        {u"mob"_s, a.mobile},
        {u"callback_url"_s, a.callbackUrl},
    };
}
} // namespace

void SimAccount::setPassword(const QString& password)
{
    // Each call draws a fresh random salt, so setting the same password twice gives different
    // hashes.
    passwordSalt = QString::number(QRandomGenerator::system()->generate64(), 16);
    passwordHash = HashPassword(passwordSalt, password);
}

bool SimAccount::checkPassword(const QString& password) const
{
    return HashPassword(passwordSalt, password) == passwordHash;
}

// Seeds the default keywords and the demo account; a successful load of an existing file replaces
// both.
SimState::SimState() : keywords{u"赌博"_s, u"代开发票"_s, u"违禁词"_s}
{
    SimAccount demo;
    demo.uid = kDemoUid.toString();
    demo.setPassword(kDemoPassword.toString());
    demo.balance = 1000;
    demo.signature = u"【演示】"_s;
    demo.agentCode = u"pelta"_s;
    demo.companyName = u"演示公司"_s;
    demo.contactName = u"演示"_s;
    demo.mobile = u"13800000000"_s;
    m_accounts.append(demo);
}

bool SimState::load(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.exists()) {
        m_dirty = true; // first start: write the current state out
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"cannot open %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // A parse failure and a root that is not an object both end here, with the current state left
    // unchanged.
    if (!document.isObject()) {
        *error = u"%1 is not a JSON object: %2"_s.arg(path, parseError.errorString());
        return false;
    }
    const QJsonObject root = document.object();
    // A fresh SimState is filled and assigned at the end, so fields the file lacks fall back to
    // constructor defaults.
    SimState loaded;
    // The demo account is dropped: the file's accounts array is the whole list, and entries
    // without a uid are skipped. An empty array leaves no accounts at all.
    loaded.m_accounts.clear();
    for (const QJsonValue& value : root.value(u"accounts").toArray()) {
        SimAccount account = AccountFromJson(value.toObject());
        if (!account.uid.isEmpty())
            loaded.m_accounts.append(account);
    }
    // The default keywords stay unless the key exists, and an empty array turns keyword checking
    // off.
    if (root.contains(u"keywords")) {
        loaded.keywords.clear();
        for (const QJsonValue& value : root.value(u"keywords").toArray())
            loaded.keywords.append(value.toString());
    }
    for (const QJsonValue& value : root.value(u"replies").toArray()) {
        const QJsonObject o = value.toObject();
        loaded.replies.append(SimReply{o.value(u"uid").toString(), o.value(u"mobno").toString(),
                                       o.value(u"msg").toString(), o.value(u"port").toString(),
                                       QDateTime::fromString(o.value(u"due").toString(), Qt::ISODate)});
    }
    loaded.m_batchCounter = root.value(u"batch_counter").toInteger();
    // These settings are not stored in the file, so they are carried over from the current object
    // before the assignment replaces everything.
    loaded.replyDelay = replyDelay;
    loaded.replyEvery = replyEvery;
    loaded.otimeFormat = otimeFormat;
    *this = loaded;
    return true;
}

QJsonObject SimState::toJson() const
{
    QJsonArray accounts;
    for (const SimAccount& account : m_accounts)
        accounts.append(AccountToJson(account));
    QJsonArray pending;
    for (const SimReply& r : replies) {
        pending.append(QJsonObject{{u"uid"_s, r.uid},
                                   {u"mobno"_s, r.mobile},
                                   {u"msg"_s, r.text},
                                   {u"port"_s, r.port},
                                   {u"due"_s, r.due.toString(Qt::ISODate)}});
    }
    return QJsonObject{
        {u"accounts"_s, accounts},
        {u"keywords"_s, QJsonArray::fromStringList(keywords)},
        {u"replies"_s, pending},
        {u"batch_counter"_s, m_batchCounter},
    };
}

bool SimState::save(const QString& path, QString* error) const
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves the old file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // The write result is not checked here; a failed write makes commit fail, which reports the
    // error.
    file.write(QJsonDocument(toJson()).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

SimAccount* SimState::findAccount(const QString& uid)
{
    for (SimAccount& account : m_accounts) {
        if (account.uid == uid)
            return &account;
    }
    return nullptr;
}

const SimAccount* SimState::findAccount(const QString& uid) const
{
    // The const version reuses the non-const lookup.
    return const_cast<SimState*>(this)->findAccount(uid);
}

void SimState::putAccount(const SimAccount& account)
{
    // An account with the same uid is replaced; otherwise the account is appended. Both paths mark
    // the state dirty.
    if (SimAccount* existing = findAccount(account.uid))
        *existing = account;
    else
        m_accounts.append(account);
    m_dirty = true;
}

// An empty string means accepted, "-02" an unknown uid and "-03" a wrong password. The uid must
// match exactly.
QString SimState::checkAccount(const QString& uc, const QString& pwd) const
{
    const SimAccount* account = findAccount(uc);
    if (!account)
        return u"-02"_s;
    return account->checkPassword(pwd) ? QString() : u"-03"_s;
}

// The code is always written in result. The account fields are added only when an account is
// given, which answerForced never does.
QString SimState::loginAnswer(const QString& code, const SimAccount* account)
{
    QString xml;
    QXmlStreamWriter writer(&xml);
    writer.writeStartElement(u"userinfo"_s);
    writer.writeTextElement(u"result"_s, code);
    if (account) {
        writer.writeTextElement(u"uid"_s, account->uid);
        writer.writeTextElement(u"sms_count"_s, QString::number(account->balance));
        writer.writeTextElement(u"agent_code"_s, account->agentCode);
        writer.writeTextElement(u"q_name"_s, account->signature);
    }
    writer.writeEndElement();
    return xml;
}

qint64 SimState::partsOf(const QString& text)
{
    // Ceiling division with a minimum of one, counted in UTF-16 units: 0 characters give 1 part,
    // 70 give 1, 71 give 2 and 141 give 3.
    return std::max<qint64>(1, (text.size() + kPartLength - 1) / kPartLength);
}

QString SimState::getUserInfo(const QString& uc, const QString& pwd) const
{
    // A blank uid or an empty password returns "-04" before any lookup.
    if (uc.trimmed().isEmpty() || pwd.isEmpty())
        return loginAnswer(u"-04"_s);
    const QString refusal = checkAccount(uc, pwd);
    return refusal.isEmpty() ? loginAnswer(u"000"_s, findAccount(uc)) : loginAnswer(refusal);
}

QString SimState::regineUser(const QString& uc, const QString& pwd, const QString& agentCode,
                             const QString& companyName, const QString& contactName, const QString& mobile)
{
    const QString uid = uc.trimmed();
    // The company is optional: the registration window lets it stay empty.
    if (uid.isEmpty() || pwd.isEmpty() || contactName.trimmed().isEmpty() || mobile.trimmed().isEmpty())
        return u"-04"_s;
    // Registering an existing uid returns "-02".
    if (findAccount(uid))
        return u"-02"_s;
    SimAccount account;
    account.uid = uid;
    account.setPassword(pwd);
    // New accounts start with a balance of 100. They get a bracketed signature only when a company
    // name was given.
    account.balance = 100;
    if (!companyName.trimmed().isEmpty())
        account.signature = u"【%1】"_s.arg(companyName.trimmed());
    account.agentCode = agentCode;
    account.companyName = companyName;
    account.contactName = contactName;
    account.mobile = mobile;
    putAccount(account);
    return u"000"_s;
}

QString SimState::editUserPwd(const QString& uc, const QString& pwd, const QString& newPwd)
{
    const QString refusal = checkAccount(uc, pwd);
    if (!refusal.isEmpty())
        return refusal;
    if (newPwd.isEmpty())
        return u"-04"_s;
    // findAccount cannot return null here, because checkAccount has just accepted the same uid.
    findAccount(uc)->setPassword(newPwd);
    m_dirty = true;
    return u"000"_s;
}

QString SimState::sendSms(const QString& uc, const QString& pwd, const QString& callee, const QString& text,
                          const QString& otime, const QDateTime& now)
{
    const QString refusal = checkAccount(uc, pwd);
    if (!refusal.isEmpty())
        return refusal;
    QDateTime sendAt = now;
    if (!otime.trimmed().isEmpty()) {
        // The time is parsed with the configurable otimeFormat, and a time in the past is clamped
        // to now.
        const QDateTime scheduled = QDateTime::fromString(otime.trimmed(), otimeFormat);
        if (!scheduled.isValid())
            return u"-04"_s;
        sendAt = std::max(now, scheduled);
    }
    QStringList numbers;
    // Empty items between commas are skipped, so "13800000000,,13900000000" gives two numbers. A
    // blank item such as " " survives the split, fails the phone test and rejects the whole batch.
    for (const QString& item : callee.split(u',', Qt::SkipEmptyParts)) {
        const QString number = item.trimmed();
        if (!IsPhoneNumber(number))
            return u"-04"_s;
        numbers.append(number);
    }
    if (numbers.isEmpty() || text.trimmed().isEmpty())
        return u"-04"_s;
    for (const QString& keyword : keywords) {
        // A plain, case-sensitive substring test, run only after login, time, numbers and text
        // have passed.
        if (!keyword.isEmpty() && text.contains(keyword))
            return u"-07"_s;
    }
    SimAccount* account = findAccount(uc);
    // Cost is recipients times parts: 3 numbers with a 100-character text cost 3 × 2 = 6.
    const qint64 cost = numbers.size() * partsOf(text);
    if (cost > account->balance)
        return u"-01"_s;

    // The balance is charged only after every check has passed, and the counter advances once per
    // accepted batch.
    account->balance -= cost;
    ++m_batchCounter;
    static const QStringList answers{u"收到，谢谢！"_s, u"好的 明天见"_s, u"请回电话"_s, u"TD"_s};
    // Every replyEvery-th recipient gets a reply, starting with the first: replyEvery 2 with 5
    // numbers gives indices 0, 2 and 4. A value of 0 or less queues none.
    if (replyEvery > 0) {
        for (qsizetype i = 0; i < numbers.size(); i += replyEvery) {
            // The reply text rotates with counter plus index. The port is "10690" plus the counter
            // mod 10000, zero-padded to four digits, so counter 7 gives "106900007". The reply
            // becomes due at sendAt plus replyDelay.
            replies.append(SimReply{account->uid, numbers[i], answers[(m_batchCounter + i) % answers.size()],
                                    u"10690%1"_s.arg(m_batchCounter % 10000, 4, 10, QChar(u'0')),
                                    sendAt.addMSecs(replyDelay.count())});
        }
    }
    m_dirty = true;
    // The result is 14 digits of the current time followed by the counter mod 10000 in four
    // digits, 18 characters in all; counter 12345 gives the suffix "2345".
    return now.toString(u"yyyyMMddHHmmss"_s) + u"%1"_s.arg(m_batchCounter % 10000, 4, 10, QChar(u'0'));
}

QString SimState::setCallBackAddr(const QString& uc, const QString& pwd, const QString& url)
{
    const QString refusal = checkAccount(uc, pwd);
    if (!refusal.isEmpty())
        return refusal;
    // The URL is stored as given, even when it is empty.
    findAccount(uc)->callbackUrl = url;
    m_dirty = true;
    return u"000"_s;
}

QString SimState::takeReplies(const QString& id, const QString& pwd, const QDateTime& now)
{
    // A failed login returns the refusal code as the page text, in place of a reply list.
    const QString refusal = checkAccount(id, pwd);
    if (!refusal.isEmpty())
        return refusal;
    QString answer;
    for (auto it = replies.begin(); it != replies.end();) {
        // Only this account's replies whose due time has passed are taken; the rest stay queued.
        if (it->uid != id || it->due > now) {
            ++it;
            continue;
        }
        // Each record reads mobile|text|port|due followed by "<br>" and CRLF. With nothing due,
        // the answer is an empty string.
        answer += ReplyField(it->mobile) + u'|' + ReplyField(it->text) + u'|' + ReplyField(it->port) + u'|' +
                  it->due.toString(kTimeFormat) + u"<br>\r\n"_s;
        it = replies.erase(it);
        m_dirty = true;
    }
    return answer;
}
