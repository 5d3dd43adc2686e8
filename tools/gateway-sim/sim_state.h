#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// An account of the stand-in gateway. The password is kept as a salted SHA-256 hash.
struct SimAccount
{
    QString uid;
    QString passwordSalt;
    QString passwordHash;
    qint64 balance = 0; // messages the account may still send
    QString signature;
    QString agentCode;
    QString companyName;
    QString contactName;
    QString mobile;
    QString callbackUrl;

    void setPassword(const QString& password);
    bool checkPassword(const QString& password) const;
};

// A reply a recipient "sends"; mo.asp hands it out once it is due.
struct SimReply
{
    QString uid;
    QString mobile;
    QString text;
    QString port;
    QDateTime due;
};

// The business rules of the stand-in gateway and the data they work on. Not
// thread-safe: the owner serialises access. Every operation that changes data sets
// the dirty flag; the owner saves and clears it.
class SimState
{
public:
    // The account every fresh state starts with.
    static constexpr QStringView kDemoUid = u"demo";
    static constexpr QStringView kDemoPassword = u"demo123";

    SimState();

    // Reads a state file; a missing file keeps the current state (the demo account for a
    // new object) and marks it dirty, so that it is written out.
    // Returns false with a description for a file that exists but cannot be read.
    bool load(const QString& path, QString* error);
    bool save(const QString& path, QString* error) const;
    QJsonObject toJson() const;

    QString getUserInfo(const QString& uc, const QString& pwd) const;
    QString regineUser(const QString& uc, const QString& pwd, const QString& agentCode, const QString& companyName,
                       const QString& contactName, const QString& mobile);
    QString editUserPwd(const QString& uc, const QString& pwd, const QString& newPwd);
    // `otime`: the scheduled sending time in otimeFormat, or empty for at once. A scheduled
    // batch is held until its time: its recipients reply after it. "-04" for a time that
    // does not read.
    QString sendSms(const QString& uc, const QString& pwd, const QString& callee, const QString& text,
                    const QString& otime, const QDateTime& now);
    QString setCallBackAddr(const QString& uc, const QString& pwd, const QString& url);
    // The mo.asp answer: the account's due replies, each handed out once.
    QString takeReplies(const QString& id, const QString& pwd, const QDateTime& now);

    // The login answer document for a result code, with the account's data when given.
    static QString loginAnswer(const QString& code, const SimAccount* account = nullptr);
    // Message parts of a text: 70 characters each, at least one.
    static qint64 partsOf(const QString& text);

    SimAccount* findAccount(const QString& uid);
    const SimAccount* findAccount(const QString& uid) const;
    void putAccount(const SimAccount& account);

    QStringList keywords;
    std::chrono::milliseconds replyDelay = std::chrono::seconds(5);
    int replyEvery = 3; // recipient 1, 1 + n, 1 + 2n ... of each accepted batch replies
    QString otimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss"); // local time
    QList<SimReply> replies;

    bool isDirty() const { return m_dirty; }
    void clearDirty() { m_dirty = false; }

private:
    // "-02" unknown or empty account, "-03" wrong password, empty when the account checks out.
    QString checkAccount(const QString& uc, const QString& pwd) const;

    QList<SimAccount> m_accounts;
    qint64 m_batchCounter = 0;
    bool m_dirty = false;
};
