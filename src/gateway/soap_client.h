#pragma once

#include "gateway/gateway_error.h"

#include <QString>

#include <chrono>
#include <initializer_list>

struct SoapParameter;

// The account data that GetUserInfo answers, as an XML document in a text.
struct LoginAnswer
{
    QString result; // result code, "000" = logged in
    QString uid;
    QString smsCount; // balance, a decimal number
    QString agentCode;
    QString qName; // signature text as sent ("NULL"/"Null" not yet removed)
};

// Takes each value from the first child element of the root with that exact name;
// a missing element gives the empty text. Throws GatewayError when the text is not
// well-formed XML.
LoginAnswer ReadLoginAnswer(const QString& xml);

// The answer of SendSMS: a batch identifier when accepted, else a short result code.
struct SendSmsResult
{
    QString text;

    // A rejection begins with "-" and is shorter than 5 characters.
    bool isRejection() const;
    // The first 3 characters of a rejection ("-01"); empty for an accepted batch.
    QString code() const;
};

// Client of the gateway web service (SOAP 1.1, document/literal). Each caller keeps its
// own object; nothing is carried from one call to the next. Endpoint and namespace are
// read from InstallConfig::current() at every call.
//
// Calls are synchronous: they block the calling thread until the answer is complete or
// the transfer time-out (for the whole exchange) has passed. Worker threads call them
// directly; the window thread must run them through QtConcurrent::run and continue in a
// watcher, never call them itself. A request is sent once and never repeated. Every
// failure throws GatewayError with a description: GatewayOutcomeUnknownError when the whole
// request went out and no readable answer came back.
class ZEPH_WebserviceSoap
{
public:
    explicit ZEPH_WebserviceSoap(std::chrono::milliseconds transferTimeout = std::chrono::seconds(60));

    QString RegineUser(const QString& uc, const QString& pwd, const QString& agent_code, const QString& co_name,
                       const QString& link_man, const QString& mob);
    // The login answer; read it with ReadLoginAnswer.
    QString GetUserInfo(const QString& uc, const QString& pwd);
    QString EditUserPwd(const QString& uc, const QString& pwd, const QString& newpwd);
    // An answer without exactly one non-empty result throws GatewayOutcomeUnknownError.
    SendSmsResult SendSMS(const QString& uc, const QString& pwd, const QString& callee, const QString& cont,
                          const QString& msgid, const QString& otime);
    QString setCallBackAddr(const QString& uc, const QString& pwd, const QString& url);

private:
    QString call(QStringView operation, std::initializer_list<SoapParameter> parameters,
                 int* resultCount = nullptr) const;

    std::chrono::milliseconds m_transferTimeout;
};
