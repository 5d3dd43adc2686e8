#include "sim_server.h"

#include "common/text.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
const auto kSoapPath = u"/service.asmx"_s;
const auto kNewsPath = u"/softnews.htm"_s;
const auto kUpdatePath = u"/download/mirel.txt"_s;
const auto kRepliesPath = u"/sys_port/Gateway/mo.asp"_s;
const auto kServicePath = u"/kf.asp"_s;
const auto kXmlType = "text/xml; charset=utf-8"_ba;

// Turns the Qt method enum into the text stored in SimRequest. handleRequest compares that text
// with "POST", and any value not listed becomes "UNKNOWN".
QByteArray MethodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET"_ba;
    case QHttpServerRequest::Method::Put:
        return "PUT"_ba;
    case QHttpServerRequest::Method::Delete:
        return "DELETE"_ba;
    case QHttpServerRequest::Method::Post:
        return "POST"_ba;
    case QHttpServerRequest::Method::Head:
        return "HEAD"_ba;
    case QHttpServerRequest::Method::Options:
        return "OPTIONS"_ba;
    case QHttpServerRequest::Method::Patch:
        return "PATCH"_ba;
    case QHttpServerRequest::Method::Connect:
        return "CONNECT"_ba;
    case QHttpServerRequest::Method::Trace:
        return "TRACE"_ba;
    default:
        return "UNKNOWN"_ba;
    }
}

// Query values as the gateway's ASP pages read them: percent-decoded GBK, "+" for a space.
QString GbkQueryValue(const QUrl& url, QByteArrayView key)
{
    // Works on the still-encoded query, so GBK bytes stay percent-escaped until each pair is split
    // out; decoding first would turn an escaped '&' or '=' into a separator.
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        // Names match case-insensitively and the first matching pair wins; a pair with no '='
        // yields an empty value.
        if (QByteArray::fromPercentEncoding(name).compare(key, Qt::CaseInsensitive) == 0) {
            QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
            // '+' is replaced before percent-decoding, so an escaped "%2B" still comes out as a
            // plus sign.
            value.replace('+', ' ');
            return FromGbk(QByteArray::fromPercentEncoding(value));
        }
    }
    return {};
}

} // namespace

void SimShared::saveIfDirty()
{
    // The flag is cleared even when no path is set or the save fails, so a failed save is not
    // retried until the state changes again.
    if (!state.isDirty())
        return;
    state.clearDirty();
    if (options.statePath.isEmpty())
        return;
    QString error;
    if (!state.save(options.statePath, &error))
        qWarning("gateway-sim: cannot save %s: %s", qPrintable(options.statePath), qPrintable(error));
}

// Every rule whose target matches loses one from remaining, even after an answer has been found. A
// rule at zero or below is removed, and only the first such rule in list order supplies the
// answer. Example: a rule with remaining 3 lets two matching requests through and answers the
// third.
std::optional<SimForcedAnswer> SimShared::takeForced(const QString& operation, const QString& path)
{
    std::optional<SimForcedAnswer> due;
    for (auto it = rules.begin(); it != rules.end();) {
        // An empty operation never matches by name, so non-SOAP requests reach rules only through
        // their path.
        const bool matches = (!operation.isEmpty() && it->target == operation) || it->target == path;
        if (matches && --it->remaining <= 0) {
            if (!due)
                due = it->answer;
            it = rules.erase(it);
        } else {
            ++it;
        }
    }
    return due;
}

SimServer::SimServer(std::shared_ptr<SimShared> shared) : m_shared(std::move(shared)) {}

quint16 SimServer::listenLocal(quint16 port, QString* errorText)
{
    // The server is parented to this object, so it lives as long as the SimServer. On failure it
    // is deleted at once, and 0 reports the error.
    auto* server = new QTcpServer(this);
    if (!server->listen(QHostAddress::LocalHost, port)) {
        *errorText = u"cannot listen on 127.0.0.1:%1: %2"_s.arg(port).arg(server->errorString());
        delete server;
        return 0;
    }
    bind(server);
    // serverPort gives the port actually bound, which differs from the argument when 0 was passed.
    return server->serverPort();
}

bool SimServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const QUrl url = request.url();
    SimRequest record;
    record.method = MethodName(request.method());
    // The record keeps the target percent-encoded as it arrived, with any query appended after
    // '?'. Routing below uses the decoded path instead.
    record.target = url.path(QUrl::FullyEncoded).toLatin1();
    if (url.hasQuery())
        record.target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    for (const auto& [name, value] : request.headers())
        record.headers.append({name, value});
    record.body = request.body();
    const QString path = url.path();

    SimSoapCall call;
    QString soapFault;
    bool soapRead = false;
    // Only POSTs to the SOAP path are parsed, so record.operation stays empty for everything else.
    // A failed parse may still have set call.operation, so rules for that operation still apply.
    if (path == kSoapPath && record.method == "POST") {
        soapRead = ReadSimSoapCall(record.body, m_shared->options.serviceNamespace, &call, &soapFault);
        record.operation = call.operation;
        for (const QString& name : call.order)
            record.parameters.append({name, call.values.value(name)});
    }

    std::optional<SimForcedAnswer> forced;
    {
        // The lock covers only the recording and the rule lookup; answer building takes the lock
        // again where it needs it.
        QMutexLocker lock(&m_shared->mutex);
        if (m_shared->options.recordRequests)
            m_shared->requests.append(record);
        forced = m_shared->takeForced(record.operation, path);
    }

    using Kind = SimForcedAnswer::Kind;
    // Drop closes the connection without sending any response bytes.
    if (forced && forced->kind == Kind::Drop) {
        socket->abort();
        return true;
    }
    if (forced && forced->kind == Kind::Hang)
        return true; // the connection stays open and silent until the client gives up

    Answer answer;
    // A Delay rule does not change the content: the request is answered as usual, only later.
    // Every other kind is built by answerForced.
    if (forced && forced->kind != Kind::Delay)
        answer = answerForced(*forced, record.operation);
    else if (path == kSoapPath && record.method == "POST")
        answer = soapRead ? answerSoap(record, call) : Answer{500, kXmlType, SimSoapFault(u"soap:Client"_s, soapFault)};
    else
        answer = answerPage(path, url);

    if (forced && forced->kind == Kind::Delay) {
        // The responder is held in a shared_ptr so the timer's lambda can keep it alive until it
        // fires.
        auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
        // The socket may be gone by then; the responder must not write to it.
        QTimer::singleShot(forced->delay, this, [responder, socket = QPointer<QTcpSocket>(socket), answer] {
            if (socket && socket->state() == QAbstractSocket::ConnectedState)
                write(*responder, answer);
        });
        return true;
    }
    QHttpServerResponder responder = makeResponder(request, socket);
    write(responder, answer);
    // Every path here returns true, which tells the base class the request was handled, so
    // missingHandler is not called for it.
    return true;
}

void SimServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    // handleRequest handles every request itself, so this plain-text 404 is only a fallback for
    // the base class.
    write(responder, Answer{404, "text/plain"_ba, "Not Found"_ba});
}

void SimServer::write(QHttpServerResponder& responder, const Answer& answer)
{
    // The int status is cast straight to the Qt enum, so a forced rule can send any code it sets.
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(answer.status));
    if (!answer.contentType.isEmpty())
        responder.writeHeader("Content-Type"_ba, answer.contentType);
    if (!answer.location.isEmpty())
        responder.writeHeader("Location"_ba, answer.location);
    // Content-Length is always written from the body size, and it is 0 for an empty body.
    responder.writeHeader("Content-Length"_ba, QByteArray::number(answer.body.size()));
    responder.writeBody(answer.body);
}

SimServer::Answer SimServer::answerSoap(const SimRequest& record, const SimSoapCall& call)
{
    const QString ns = m_shared->options.serviceNamespace;
    // ASP.NET dispatches by SOAPAction and refuses one that does not name the body's operation.
    QByteArray action = record.header("SOAPAction").trimmed();
    if (action.size() >= 2 && action.startsWith('"') && action.endsWith('"'))
        action = action.mid(1, action.size() - 2);
    if (QString::fromUtf8(action) != ns + record.operation) {
        return Answer{
            500, kXmlType,
            SimSoapFault(u"soap:Client"_s, u"Server did not recognize the value of HTTP Header SOAPAction: %1."_s.arg(
                                               QString::fromUtf8(action)))};
    }

    // v returns an empty string for a parameter that is not in values.
    const auto v = [&call](const char16_t* name) { return call.values.value(QString::fromUtf16(name)); };
    const QString& op = call.operation;

    // The lock is held across the dispatch and the save, because saveIfDirty expects its caller to
    // hold it.
    QMutexLocker lock(&m_shared->mutex);
    SimState& state = m_shared->state;
    QString result;
    // The five branches cover every operation in SimOperations, which are the only ones
    // ReadSimSoapCall accepts.
    if (op == u"GetUserInfo")
        result = state.getUserInfo(v(u"uc"), v(u"pwd"));
    else if (op == u"RegineUser")
        result = state.regineUser(v(u"uc"), v(u"pwd"), v(u"agent_code"), v(u"co_name"), v(u"link_man"), v(u"mob"));
    else if (op == u"EditUserPwd")
        result = state.editUserPwd(v(u"uc"), v(u"pwd"), v(u"newpwd"));
    else if (op == u"SendSMS")
        result =
            state.sendSms(v(u"uc"), v(u"pwd"), v(u"callee"), v(u"cont"), v(u"otime"), QDateTime::currentDateTime());
    else if (op == u"setCallBackAddr")
        result = state.setCallBackAddr(v(u"uc"), v(u"pwd"), v(u"url"));
    m_shared->saveIfDirty();
    // Each dispatched call is answered with 200 even when the result holds a refusal code such as
    // "-02"; the outcome lives in the result text, not in the HTTP status.
    return Answer{200, kXmlType, SimSoapResponse(ns, op, result)};
}

SimServer::Answer SimServer::answerPage(const QString& path, const QUrl& url)
{
    if (path == kSoapPath) {
        // "?WSDL" in any letter case returns the WSDL. Its endpoint uses the first listening port,
        // or 0 when there is none.
        if (url.query().compare(u"wsdl"_s, Qt::CaseInsensitive) == 0) {
            const QString endpoint = u"http://127.0.0.1:%1%2"_s.arg(serverPorts().value(0)).arg(kSoapPath);
            return Answer{200, kXmlType, SimWsdl(m_shared->options.serviceNamespace, endpoint)};
        }
        // Any other request to the service path gets an HTML list of the operation names.
        QString html = u"<html><body><h1>ZEPH_Webservice</h1><ul>"_s;
        for (const SimOperation& op : SimOperations())
            html += u"<li>%1</li>"_s.arg(op.name);
        html += u"</ul><p><a href=\"service.asmx?WSDL\">WSDL</a></p></body></html>"_s;
        return Answer{200, "text/html; charset=utf-8"_ba, html.toUtf8()};
    }
    if (path == kNewsPath) {
        QMutexLocker lock(&m_shared->mutex);
        // The news text is sent as GBK bytes, labelled gb2312.
        return Answer{200, "text/html; charset=gb2312"_ba, ToGbk(m_shared->newsText)};
    }
    if (path == kUpdatePath) {
        QMutexLocker lock(&m_shared->mutex);
        return Answer{200, "text/plain; charset=utf-8"_ba, m_shared->updateText.toUtf8()};
    }
    if (path == kRepliesPath) {
        QMutexLocker lock(&m_shared->mutex);
        // takeReplies does its own account check. Handing out replies removes them and marks the
        // state dirty, so the removal is saved right away.
        const QString text = m_shared->state.takeReplies(GbkQueryValue(url, "id"), GbkQueryValue(url, "pwd"),
                                                         QDateTime::currentDateTime());
        m_shared->saveIfDirty();
        return Answer{200, "text/html; charset=gb2312"_ba, ToGbk(text)};
    }
    if (path == kServicePath) {
        const QString html =
            u"<html><head><meta charset=\"utf-8\"><title>在线客服</title></head><body>"
            u"<p>在线客服（演示）</p><p>代理：%1，账号：%2</p></body></html>"_s.arg(
                GbkQueryValue(url, "agentcode").toHtmlEscaped(), GbkQueryValue(url, "uid").toHtmlEscaped());
        return Answer{200, "text/html; charset=utf-8"_ba, html.toUtf8()};
    }
    // Paths not listed get this HTML 404 from here rather than from missingHandler.
    return Answer{404, "text/html; charset=utf-8"_ba, "<html><body>404 Not Found</body></html>"_ba};
}

SimServer::Answer SimServer::answerForced(const SimForcedAnswer& forced, const QString& operation) const
{
    using Kind = SimForcedAnswer::Kind;
    const QString ns = m_shared->options.serviceNamespace;
    switch (forced.kind) {
    // For GetUserInfo, Code wraps the text in the userinfo XML, without account fields. Every
    // other operation receives the code as its bare result.
    case Kind::Code:
        return Answer{200, kXmlType,
                      SimSoapResponse(ns, operation,
                                      operation == u"GetUserInfo" ? SimState::loginAnswer(forced.text) : forced.text)};
    case Kind::Result:
        // Result sends the rule's text as the result verbatim.
        return Answer{200, kXmlType, SimSoapResponse(ns, operation, forced.text)};
    case Kind::Fault:
        return Answer{500, kXmlType, SimSoapFault(u"soap:Server"_s, forced.text)};
    case Kind::HttpStatus:
    case Kind::Raw:
        // HttpStatus and Raw send status, type, body and Location exactly as the rule sets them.
        return Answer{forced.status, forced.contentType, forced.body, forced.location};
    case Kind::Delay:
    case Kind::Drop:
    case Kind::Hang:
        break;
    }
    // handleRequest never passes Delay, Drop or Hang here; they would fall through to a bare 500.
    return Answer{500, "text/plain"_ba, {}};
}
