/*
 * Gives a test control of a simulated gateway that serves from its own thread. The constructor
 * hands one SimShared to a SimServer and moves that server to the thread. Every setter and query
 * then takes the shared mutex, so the test's thread and the serving thread work on one state.
 * listen() loads the optional state file, then makes the server bind through a blocking queued
 * call. Forced answers are stored as rules with a target and an nth, and recorded requests are
 * read back as copies under the lock.
 */
#include "gateway_sim.h"

#include "common/text.h"
#include "sim_server.h"

#include <QThread>

using namespace Qt::StringLiterals;

namespace {
// Starting news text; setNewsText replaces it.
const auto kDefaultNews = u"欢迎使用 Quillo 短信平台。<br>演示账号 demo，密码 demo123。<br>"
                          u"发送内容请勿包含违禁词。"_s;
// Starting update text with the build's QUILLO_VERSION and CRLF line ends; setUpdateText replaces
// it.
const auto kDefaultUpdate = u"Quillo更新信息\r\nversion=" QUILLO_VERSION "\r\n"_s;

// Builds a forced answer from its parts. The defaults (status 200, empty text, content type and
// body) let each kind pass only the fields it uses.
SimForcedAnswer Forced(SimForcedAnswer::Kind kind, const QString& text = {}, int status = 200,
                       const QByteArray& contentType = {}, const QByteArray& body = {})
{
    SimForcedAnswer answer;
    answer.kind = kind;
    answer.text = text;
    answer.status = status;
    answer.contentType = contentType;
    answer.body = body;
    return answer;
}
} // namespace

// Scans in received order, so the first of several headers with one name wins.
QByteArray SimRequest::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Exact, case-sensitive match. The first parameter of a repeated name wins, and an absent one
// gives an empty string.
QString SimRequest::parameter(QStringView name) const
{
    for (const auto& [key, value] : parameters) {
        if (key == name)
            return value;
    }
    return {};
}

// Cuts the target at the first '?' and keeps the percent-encoding. For example, "/kf.asp?a=1"
// gives "/kf.asp", and a target without '?' comes back whole.
QString SimRequest::path() const
{
    const qsizetype query = target.indexOf('?');
    return QString::fromLatin1(query < 0 ? target : target.left(query));
}

GatewaySim::GatewaySim() : GatewaySim(Options{}) {}

GatewaySim::GatewaySim(Options options) : m_shared(std::make_shared<SimShared>()), m_thread(std::make_unique<QThread>())
{
    // The reply settings go into both the options and the state. The state keeps its own copies,
    // and listen() resets them from the options after a load.
    m_shared->options = options;
    m_shared->state.replyDelay = options.replyDelay;
    m_shared->state.replyEvery = options.replyEvery;
    m_shared->state.otimeFormat = options.otimeFormat;
    m_shared->newsText = kDefaultNews;
    m_shared->updateText = kDefaultUpdate;

    m_thread->setObjectName(u"gateway-sim"_s);
    // The server has no Qt parent. It is moved to the thread before start so that its events run
    // there, and the destructor deletes it.
    m_server = new SimServer(m_shared);
    m_server->moveToThread(m_thread.get());
    m_thread->start();
}

GatewaySim::~GatewaySim()
{
    // A QObject living in another thread must be destroyed in that thread. So the deletion runs
    // there, blocking until done, and only then is the thread stopped.
    QMetaObject::invokeMethod(
        m_server, [server = m_server] { delete server; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

bool GatewaySim::listen(quint16 port)
{
    {
        QMutexLocker lock(&m_shared->mutex);
        // A state file replaces the in-memory state. The options then override the loaded reply
        // settings, so values from the constructor or setReplyDelay win, and the state is saved if
        // marked dirty.
        if (!m_shared->options.statePath.isEmpty()) {
            QString error;
            if (!m_shared->state.load(m_shared->options.statePath, &error)) {
                m_error = error;
                // A load failure leaves the server not listening, with the load's error text.
                return false;
            }
            m_shared->state.replyDelay = m_shared->options.replyDelay;
            m_shared->state.replyEvery = m_shared->options.replyEvery;
            m_shared->state.otimeFormat = m_shared->options.otimeFormat;
            m_shared->saveIfDirty();
        }
    }
    QString error;
    quint16 bound = 0;
    // Runs listenLocal on the server's thread and blocks for its result, which is why capturing
    // locals by reference works. The result is the bound port, or 0 with `error` filled.
    QMetaObject::invokeMethod(
        m_server, [&] { return m_server->listenLocal(port, &error); }, Qt::BlockingQueuedConnection, &bound);
    m_port = bound;
    m_error = error;
    return bound != 0;
}

quint16 GatewaySim::port() const
{
    return m_port;
}

QString GatewaySim::errorString() const
{
    return m_error;
}

QString GatewaySim::baseUrl() const
{
    return u"http://127.0.0.1:%1"_s.arg(m_port);
}

QString GatewaySim::endpoint() const
{
    return baseUrl() + u"/service.asmx"_s;
}

InstallConfig GatewaySim::installConfig() const
{
    InstallConfig config = InstallConfig::defaults();
    config.endpoint = endpoint();
    config.serviceNamespace = m_shared->options.serviceNamespace;
    config.httpHost = baseUrl();
    config.downloadHost = baseUrl();
    config.serviceHost = baseUrl();
    return config;
}

void GatewaySim::addForced(const QString& target, int nth, const SimForcedAnswer& answer)
{
    QMutexLocker lock(&m_shared->mutex);
    // An nth of 0 or less becomes 1, meaning the next request. Rules are appended, so several can
    // wait on one target.
    m_shared->rules.append(SimForceRule{target, std::max(1, nth), answer});
}

void GatewaySim::forceCode(const QString& operation, const QString& code, int nth)
{
    addForced(operation, nth, Forced(SimForcedAnswer::Kind::Code, code));
}

void GatewaySim::forceResult(const QString& operation, const QString& text, int nth)
{
    addForced(operation, nth, Forced(SimForcedAnswer::Kind::Result, text));
}

void GatewaySim::forceFault(const QString& target, const QString& faultString, int nth)
{
    addForced(target, nth, Forced(SimForcedAnswer::Kind::Fault, faultString));
}

void GatewaySim::forceHttpStatus(const QString& target, int status, const QByteArray& body, int nth)
{
    addForced(target, nth, Forced(SimForcedAnswer::Kind::HttpStatus, {}, status, "text/html"_ba, body));
}

void GatewaySim::forceRaw(const QString& target, int status, const QByteArray& contentType, const QByteArray& body,
                          int nth)
{
    addForced(target, nth, Forced(SimForcedAnswer::Kind::Raw, {}, status, contentType, body));
}

void GatewaySim::forceRedirect(const QString& target, const QString& location, int nth)
{
    // A Raw answer with status 302, an empty body and a location header value.
    SimForcedAnswer answer = Forced(SimForcedAnswer::Kind::Raw, {}, 302, "text/html"_ba);
    answer.location = location.toUtf8();
    addForced(target, nth, answer);
}

void GatewaySim::forceMoAnswer(const QString& text, int nth)
{
    // The text is encoded by ToGbk and labelled gb2312.
    forceRaw(u"/sys_port/Gateway/mo.asp"_s, 200, "text/html; charset=gb2312"_ba, ToGbk(text), nth);
}

void GatewaySim::forceDelay(const QString& target, std::chrono::milliseconds delay, int nth)
{
    SimForcedAnswer answer = Forced(SimForcedAnswer::Kind::Delay);
    answer.delay = delay;
    addForced(target, nth, answer);
}

void GatewaySim::forceDrop(const QString& target, int nth)
{
    addForced(target, nth, Forced(SimForcedAnswer::Kind::Drop));
}

void GatewaySim::forceHang(const QString& target, int nth)
{
    addForced(target, nth, Forced(SimForcedAnswer::Kind::Hang));
}

void GatewaySim::clearForced()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->rules.clear();
}

void GatewaySim::setAccount(const QString& uid, const QString& password, qint64 balance, const QString& signature,
                            const QString& agentCode)
{
    QMutexLocker lock(&m_shared->mutex);
    SimAccount account;
    // An existing account keeps its other fields, such as callbackUrl; a new uid starts from a
    // default SimAccount.
    if (const SimAccount* existing = m_shared->state.findAccount(uid))
        account = *existing;
    account.uid = uid;
    account.setPassword(password);
    account.balance = balance;
    account.signature = signature;
    account.agentCode = agentCode;
    m_shared->state.putAccount(account);
    m_shared->saveIfDirty();
}

std::optional<SimAccountInfo> GatewaySim::account(const QString& uid) const
{
    QMutexLocker lock(&m_shared->mutex);
    const SimAccount* a = m_shared->state.findAccount(uid);
    if (!a)
        return std::nullopt;
    // Returns a copy taken under the lock; an unknown uid gives nullopt.
    return SimAccountInfo{a->uid, a->balance, a->signature, a->agentCode, a->callbackUrl};
}

bool GatewaySim::checkPassword(const QString& uid, const QString& password) const
{
    QMutexLocker lock(&m_shared->mutex);
    const SimAccount* a = m_shared->state.findAccount(uid);
    // An unknown uid gives false.
    return a && a->checkPassword(password);
}

void GatewaySim::setKeywords(const QStringList& keywords)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->state.keywords = keywords;
}

void GatewaySim::setReplyDelay(std::chrono::milliseconds delay)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->options.replyDelay = delay;
    // Both copies are written, so the delay survives a later listen() that reloads the state file.
    m_shared->state.replyDelay = delay;
}

void GatewaySim::queueReply(const QString& uid, const QString& mobile, const QString& text, const QString& port,
                            const QDateTime& time)
{
    QMutexLocker lock(&m_shared->mutex);
    // An empty port becomes "1069", and an invalid time becomes the current time.
    m_shared->state.replies.append(SimReply{uid, mobile, text, port.isEmpty() ? u"1069"_s : port,
                                            time.isValid() ? time : QDateTime::currentDateTime()});
}

qsizetype GatewaySim::pendingReplies(const QString& uid) const
{
    QMutexLocker lock(&m_shared->mutex);
    // Counts only the queued replies whose uid matches.
    return std::count_if(m_shared->state.replies.cbegin(), m_shared->state.replies.cend(),
                         [&uid](const SimReply& r) { return r.uid == uid; });
}

void GatewaySim::setNewsText(const QString& text)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->newsText = text;
}

void GatewaySim::setUpdateText(const QString& text)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->updateText = text;
}

QList<SimRequest> GatewaySim::requests() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->requests;
}

QList<SimRequest> GatewaySim::requests(const QString& target) const
{
    QMutexLocker lock(&m_shared->mutex);
    QList<SimRequest> matching;
    for (const SimRequest& r : m_shared->requests) {
        // Matches either the SOAP operation or the path without its query. So "SendSMS" and
        // "/softnews.htm" both work, and "/service.asmx" matches every SOAP request.
        if (r.operation == target || r.path() == target)
            matching.append(r);
    }
    return matching;
}

void GatewaySim::clearRequests()
{
    QMutexLocker lock(&m_shared->mutex);
    // Only the request log is emptied; forced rules and accounts stay.
    m_shared->requests.clear();
}
