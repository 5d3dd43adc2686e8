/*
 * Talks to the gateway's SOAP service. Each public operation passes its name and parameters to
 * call(). call() reads the endpoint and namespace from InstallConfig::current(), builds the
 * envelope, sends one POST through RunHttpCall and turns each kind of failure into a GatewayError
 * or a GatewayOutcomeUnknownError. On success it hands the body to ReadSoapResult. ReadLoginAnswer
 * parses the XML text that GetUserInfo returns, and SendSmsResult sorts a SendSMS reply into a
 * batch identifier or a rejection code.
 */
#include "gateway/soap_client.h"

#include "common/install_config.h"
#include "common/text.h"
#include "gateway/http_exchange.h"
#include "gateway/soap_envelope.h"

#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace {
// The version macro is joined to the literal at compile time and sent as the User-Agent of every
// call.
constexpr QByteArrayView kUserAgent = "Quillo-SOAP/" QUILLO_VERSION;
} // namespace

LoginAnswer ReadLoginAnswer(const QString& xml)
{
    LoginAnswer answer;
    bool seenResult = false, seenUid = false, seenSmsCount = false, seenAgentCode = false, seenQName = false;
    // Each flag makes the first element of a name win; later elements with the same name are
    // skipped. readElementText with IncludeChildElements joins the text of any nested elements
    // into the value.
    auto take = [](bool& seen, QString& field, QXmlStreamReader& reader) {
        if (seen) {
            reader.skipCurrentElement();
            return;
        }
        seen = true;
        field = reader.readElementText(QXmlStreamReader::IncludeChildElements);
    };

    QXmlStreamReader reader(xml);
    // The first start element is the root. The inner loop visits only its direct children, because
    // take and skip consume each child whole, and the loop stops at the root's end tag.
    if (reader.readNextStartElement()) {
        while (reader.readNextStartElement()) {
            const QStringView name = reader.qualifiedName();
            if (name == u"result")
                take(seenResult, answer.result, reader);
            else if (name == u"uid")
                take(seenUid, answer.uid, reader);
            else if (name == u"sms_count")
                take(seenSmsCount, answer.smsCount, reader);
            else if (name == u"agent_code")
                take(seenAgentCode, answer.agentCode, reader);
            else if (name == u"q_name")
                take(seenQName, answer.qName, reader);
            else
                reader.skipCurrentElement();
        }
    }
    // Reading to the end makes errors after the fields, such as an unclosed root or trailing junk,
    // show up in hasError.
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError())
        throw GatewayError(u"登录应答不是有效的 XML：%1"_s.arg(reader.errorString()));
    return answer;
}

bool SendSmsResult::isRejection() const
{
    // "-01" is a rejection. "-1234" has 5 characters and so is not, and neither is any text
    // without a leading "-".
    return text.startsWith(u'-') && text.size() < 5;
}

QString SendSmsResult::code() const
{
    // left(3) returns a shorter rejection unchanged, so "-1" gives "-1".
    return isRejection() ? text.left(3) : QString();
}

// This time limit covers each call's whole exchange, from the name lookup to the last byte.
ZEPH_WebserviceSoap::ZEPH_WebserviceSoap(std::chrono::milliseconds transferTimeout) : m_transferTimeout(transferTimeout)
{
}

QString ZEPH_WebserviceSoap::call(QStringView operation, std::initializer_list<SoapParameter> parameters,
                                  int* resultCount) const
{
    // The configuration is read on every call, so a changed endpoint applies from the next
    // request.
    const InstallConfig config = InstallConfig::current();

    HttpCall call;
    call.method = "POST";
    call.url = UrlFromText(config.endpoint);
    call.timeout = m_transferTimeout;
    call.body = BuildSoapRequest(config.serviceNamespace, operation, parameters);
    // The SOAPAction is the namespace text followed directly by the operation name, in double
    // quotes. The gateway log names the call by the part after its last "/".
    const QByteArray soapAction = '"' + config.serviceNamespace.toUtf8() + operation.toUtf8() + '"';
    call.headers = {
        {"Content-Type"_ba, "text/xml; charset=utf-8"_ba},
        {"SOAPAction"_ba, soapAction},
        {"User-Agent"_ba, kUserAgent.toByteArray()},
    };

    const HttpAnswer answer = RunHttpCall(call);
    if (!answer.ok()) {
        // requestSent means the whole body reached the connection, so the gateway may already have
        // acted on it. That case throws the outcome-unknown type, and callers must not treat it as
        // a request that was never sent.
        if (answer.requestSent)
            throw GatewayOutcomeUnknownError(answer.failureText);
        throw GatewayError(answer.failureText);
    }
    if (!answer.isSuccessStatus()) {
        // ASP.NET sends its faults with status 500; their text says more than the status.
        QString fault;
        // For a non-2xx status the fault text is tried first; only when the body has no readable
        // fault does the bare status become the message.
        if (ReadSoapFault(answer.body, &fault))
            throw GatewayError(u"网关返回 SOAP 错误：%1"_s.arg(fault));
        throw GatewayError(u"网关返回 %1"_s.arg(answer.statusText()));
    }
    // resultCount stays null for every operation except SendSMS, which checks it.
    return ReadSoapResult(operation, answer.body, resultCount);
}

QString ZEPH_WebserviceSoap::RegineUser(const QString& uc, const QString& pwd, const QString& agent_code,
                                        const QString& co_name, const QString& link_man, const QString& mob)
{
    return call(u"RegineUser", {{u"uc", uc},
                                {u"pwd", pwd},
                                {u"agent_code", agent_code},
                                {u"co_name", co_name},
                                {u"link_man", link_man},
                                {u"mob", mob}});
}

QString ZEPH_WebserviceSoap::GetUserInfo(const QString& uc, const QString& pwd)
{
    return call(u"GetUserInfo", {{u"uc", uc}, {u"pwd", pwd}});
}

QString ZEPH_WebserviceSoap::EditUserPwd(const QString& uc, const QString& pwd, const QString& newpwd)
{
    return call(u"EditUserPwd", {{u"uc", uc}, {u"pwd", pwd}, {u"newpwd", newpwd}});
}

SendSmsResult ZEPH_WebserviceSoap::SendSMS(const QString& uc, const QString& pwd, const QString& callee,
                                           const QString& cont, const QString& msgid, const QString& otime)
{
    // Set to the number of results ReadSoapResult finds; SendSMS accepts exactly one.
    int resultCount = 0;
    const QString text =
        call(u"SendSMS",
             {{u"uc", uc}, {u"pwd", pwd}, {u"callee", callee}, {u"cont", cont}, {u"msgid", msgid}, {u"otime", otime}},
             &resultCount);
    // Anything but one result with a text may hide an accepted batch or a rejection alike.
    if (resultCount != 1 || Trim(text).isEmpty())
        throw GatewayOutcomeUnknownError(u"网关没有返回结果"_s);
    return SendSmsResult{text};
}

QString ZEPH_WebserviceSoap::setCallBackAddr(const QString& uc, const QString& pwd, const QString& url)
{
    return call(u"setCallBackAddr", {{u"uc", uc}, {u"pwd", pwd}, {u"url", url}});
}
