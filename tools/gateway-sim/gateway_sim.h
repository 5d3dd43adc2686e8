#pragma once

#include "common/install_config.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class QThread;
class SimServer;
struct SimForcedAnswer;
struct SimShared;

// One request as the stand-in gateway received it.
struct SimRequest
{
    QByteArray method;
    QByteArray target; // path and query, percent-encoded as received
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString operation; // the SOAP operation, when the body named one
    // The operation's parameters as the service read them, in the order received.
    QList<std::pair<QString, QString>> parameters;

    QByteArray header(QByteArrayView name) const; // case-insensitive; empty when absent
    QString parameter(QStringView name) const;
    QString path() const;
};

// What a test wants to know about an account.
struct SimAccountInfo
{
    QString uid;
    qint64 balance = 0;
    QString signature;
    QString agentCode;
    QString callbackUrl;
};

// The stand-in gateway: the SOAP service at /service.asmx (WSDL at ?WSDL), /softnews.htm,
// /download/mirel.txt, /sys_port/Gateway/mo.asp and /kf.asp on 127.0.0.1. It serves from a
// thread of its own, so a test may make synchronous client calls from its main thread.
// Every method may be called from any thread.
//
// Forced answers name a target: a SOAP operation ("SendSMS") or a path ("/softnews.htm",
// "/service.asmx" for any SOAP request). `nth` counts the requests to that target from the
// moment of forcing: 1 is the next one. A forced answer replaces the business rules for
// that request; nothing changes in the accounts.
class GatewaySim
{
public:
    struct Options
    {
        QString statePath; // JSON state file; empty keeps the state in memory only
        QString serviceNamespace = InstallConfig::defaults().serviceNamespace;
        std::chrono::milliseconds replyDelay = std::chrono::seconds(5);
        int replyEvery = 3; // 0: recipients never reply
        bool recordRequests = true;
        QString otimeFormat = InstallConfig::defaults().otimeFormat; // SendSMS's scheduled time
    };

    GatewaySim();
    explicit GatewaySim(Options options);
    ~GatewaySim();
    GatewaySim(const GatewaySim&) = delete;
    GatewaySim& operator=(const GatewaySim&) = delete;

    // Loads the state file and listens on 127.0.0.1; port 0 picks a free port.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QString errorString() const;

    QString baseUrl() const;  // http://127.0.0.1:<port>
    QString endpoint() const; // baseUrl() + "/service.asmx"
    // The compiled defaults with the endpoint, namespace and all hosts pointing here.
    InstallConfig installConfig() const;

    // --- forced answers
    // SOAP result code; for GetUserInfo it is wrapped in a login answer document.
    void forceCode(const QString& operation, const QString& code, int nth = 1);
    // SOAP result text as given.
    void forceResult(const QString& operation, const QString& text, int nth = 1);
    // A SOAP fault (status 500) with this fault string.
    void forceFault(const QString& target, const QString& faultString, int nth = 1);
    void forceHttpStatus(const QString& target, int status, const QByteArray& body = {}, int nth = 1);
    void forceRaw(const QString& target, int status, const QByteArray& contentType, const QByteArray& body,
                  int nth = 1);
    // A redirection (status 302) to `location`.
    void forceRedirect(const QString& target, const QString& location, int nth = 1);
    // A raw mo.asp answer, sent as GBK.
    void forceMoAnswer(const QString& text, int nth = 1);
    // The normal answer, sent after the delay.
    void forceDelay(const QString& target, std::chrono::milliseconds delay, int nth = 1);
    // Closes the connection without answering.
    void forceDrop(const QString& target, int nth = 1);
    // Keeps the connection open and never answers.
    void forceHang(const QString& target, int nth = 1);
    void clearForced();

    // --- accounts and content
    void setAccount(const QString& uid, const QString& password, qint64 balance, const QString& signature = {},
                    const QString& agentCode = {});
    std::optional<SimAccountInfo> account(const QString& uid) const;
    bool checkPassword(const QString& uid, const QString& password) const;
    void setKeywords(const QStringList& keywords);
    void setReplyDelay(std::chrono::milliseconds delay);
    // A reply that mo.asp hands out from now on.
    void queueReply(const QString& uid, const QString& mobile, const QString& text, const QString& port = {},
                    const QDateTime& time = {});
    qsizetype pendingReplies(const QString& uid) const;
    void setNewsText(const QString& text);
    void setUpdateText(const QString& text);

    // --- requests as received, oldest first
    QList<SimRequest> requests() const;
    QList<SimRequest> requests(const QString& target) const;
    void clearRequests();

private:
    void addForced(const QString& target, int nth, const SimForcedAnswer& answer);

    std::shared_ptr<SimShared> m_shared;
    std::unique_ptr<QThread> m_thread;
    SimServer* m_server = nullptr; // lives in m_thread
    quint16 m_port = 0;
    QString m_error;
};
