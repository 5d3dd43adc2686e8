#include "gateway/http_exchange.h"

#include "gateway/network_error_text.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <climits>
#include <list>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;

// Info and up: every call's operation, time and outcome go into the log file.
Q_LOGGING_CATEGORY(lcGateway, "quillo.gateway", QtInfoMsg)

namespace {
constexpr int kMaxRedirects = 10;
// How often a waiting call looks whether its thread was asked to stop.
constexpr int kStopPollMs = 50;

std::atomic_bool abortAllCalls{false};

bool StopRequested()
{
    return abortAllCalls.load() || QThread::currentThread()->isInterruptionRequested();
}

// The request body, readable once and never rewound. The network stack sends a request
// again when its connection closes before the answer, but only when it can rewind the
// body; with this device it cannot, so the call ends with ContentReSendError instead and
// a SendSMS never reaches the gateway twice.
class OneShotBody : public QIODevice
{
public:
    explicit OneShotBody(QByteArray data) : m_data(std::move(data)) { open(QIODevice::ReadOnly); }

    bool isSequential() const override { return true; }
    // Every byte was handed to the connection: from here the server may have the whole request.
    bool drained() const { return m_pos >= m_data.size(); }
    qint64 bytesAvailable() const override { return m_data.size() - m_pos + QIODevice::bytesAvailable(); }
    bool reset() override { return false; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = std::min(maxSize, qint64(m_data.size()) - m_pos);
        if (n <= 0)
            return -1;
        memcpy(data, m_data.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_pos = 0;
};

// A call's network objects. The bodies outlive the manager, whose network thread may read
// them until it is gone.
struct CallObjects : QObject
{
    // Every request, a GET too, carries a body that cannot be rewound, so none is sent twice.
    std::list<OneShotBody> bodies;
    QNetworkAccessManager manager;
};

// Ends the network objects of abandoned calls. A manager's end waits up to 5 s for its network
// thread, which a server flooding it keeps busy; the caller does not wait for that.
class ObjectEnder : public QThread
{
public:
    ObjectEnder()
    {
        setObjectName(u"GatewayCleanup"_s);
        start();
    }
    ~ObjectEnder() override
    {
        quit();
        wait();
    }
};
Q_GLOBAL_STATIC(ObjectEnder, objectEnder)

void EndElsewhere(std::unique_ptr<CallObjects> objects)
{
    QThread* ender = objectEnder();
    objects->manager.moveToThread(ender);
    for (OneShotBody& body : objects->bodies)
        body.moveToThread(ender);
    objects->moveToThread(ender);
    objects.release()->deleteLater();
}

HttpAnswer Failed(HttpAnswer::Failure failure, const QString& text)
{
    HttpAnswer answer;
    answer.failure = failure;
    answer.failureText = text;
    return answer;
}

// The URL as it may appear in a message: without its query, which can hold a password.
QString ShownUrl(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
}

void UseSystemProxyOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });
}

// Whether the error only says that the answer's status is not a success; every other error
// (connection, proxy, protocol, a body cut short, a request that could not be sent again)
// means the answer is missing or incomplete.
bool IsStatusError(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    return (code >= 201 && code <= 299 && error != QNetworkReply::ContentReSendError) || (code >= 401 && code <= 499);
}

// Whether an answer whose connection closed holds its whole body: a body without a length
// ends with the connection; one with a length must have all of it.
bool IsComplete(const QNetworkReply& reply, const QByteArray& body)
{
    if (reply.rawHeader("Transfer-Encoding").toLower().contains("chunked"))
        return false;
    if (!reply.hasRawHeader("Content-Length"))
        return true;
    bool ok = false;
    return reply.rawHeader("Content-Length").trimmed().toLongLong(&ok) == body.size() && ok;
}

qint64 HeaderBytes(const QNetworkReply& reply)
{
    qint64 size = 0;
    for (const auto& [name, value] : reply.rawHeaderPairs())
        size += name.size() + value.size() + 4;
    return size;
}
} // namespace

QString HttpAnswer::statusText() const
{
    QString text = u"HTTP "_s + QString::number(status);
    if (!reason.isEmpty())
        text += u' ' + QString::fromLatin1(reason);
    return text;
}

QUrl UrlFromText(const QString& text)
{
    return QUrl(text.trimmed(), QUrl::TolerantMode);
}

void AbortAllGatewayCalls()
{
    abortAllCalls.store(true);
}

bool GatewayCallsAborted()
{
    return abortAllCalls.load();
}

namespace {
// One request and its answer, within what is left of the call's deadline.
HttpAnswer Exchange(const HttpCall& call, const QUrl& url, const QDeadlineTimer& deadline,
                    QNetworkAccessManager& manager, OneShotBody& body)
{
    QNetworkRequest request(url);
    const qint64 remaining = std::max<qint64>(1, deadline.remainingTime());
    request.setTransferTimeout(int(std::min<qint64>(remaining, INT_MAX)));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    for (const auto& [name, value] : call.headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            request.setRawHeader(name, value);
    }

    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    request.setHeader(QNetworkRequest::ContentLengthHeader, call.body.size());
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, call.method, &body));

    enum class Ended { Normally, TimedOut, Stopped, TooLarge } ended = Ended::Normally;
    QEventLoop loop;
    auto end = [&](Ended why) {
        if (ended == Ended::Normally && !reply->isFinished()) {
            ended = why;
            reply->abort();
        }
    };
    QByteArray received;
    auto take = [&] {
        received += reply->readAll();
        if (HeaderBytes(*reply) + received.size() <= call.maxBodyBytes)
            return;
        // Also the last piece of a body read until the server closed the connection.
        if (reply->isFinished() && ended == Ended::Normally)
            ended = Ended::TooLarge;
        end(Ended::TooLarge);
    };
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, take);

    // The whole call - host-name lookup, connecting, sending, the answer - within one deadline.
    QTimer deadlineTimer;
    deadlineTimer.setSingleShot(true);
    QObject::connect(&deadlineTimer, &QTimer::timeout, &loop, [&] { end(Ended::TimedOut); });
    deadlineTimer.start(int(std::min<qint64>(remaining, INT_MAX)));
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, &loop, [&] {
        if (StopRequested())
            end(Ended::Stopped);
    });
    stopPoll.start(kStopPollMs);

    if (!reply->isFinished())
        loop.exec();
    if (ended == Ended::Normally)
        take();

    const QNetworkReply::NetworkError error = reply->error();
    HttpAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    answer.contentType = reply->rawHeader("Content-Type");
    answer.location = reply->rawHeader("Location");
    answer.body = std::move(received);

    switch (ended) {
    case Ended::TimedOut:
        answer = Failed(HttpAnswer::Failure::TimedOut, u"网关在 %1 毫秒内没有完成应答"_s.arg(call.timeout.count()));
        break;
    case Ended::Stopped:
        answer = Failed(HttpAnswer::Failure::Transport, u"请求已取消"_s);
        break;
    case Ended::TooLarge:
        answer = Failed(HttpAnswer::Failure::TooLarge,
                        call.maxBodyBytes >= 1024 * 1024
                            ? u"网关的应答超过 %1 MB，已放弃"_s.arg(call.maxBodyBytes / (1024 * 1024))
                            : u"网关的应答超过 %1 KB，已放弃"_s.arg(call.maxBodyBytes / 1024));
        break;
    case Ended::Normally:
        if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
            // The transfer time-out of the request itself: no byte moved for the whole time.
            answer = Failed(HttpAnswer::Failure::TimedOut, u"网关在 %1 毫秒内没有完成应答"_s.arg(call.timeout.count()));
        } else if (error == QNetworkReply::ContentReSendError && answer.status != 0 &&
                   IsComplete(*reply, answer.body)) {
            // The answer had fully arrived when the server closed the connection; the network
            // stack at times takes that close for a lost connection and would send again.
        } else if (error != QNetworkReply::NoError && (answer.status == 0 || !IsStatusError(error))) {
            // No complete HTTP answer. Errors that only reflect the status (404, 500 ...)
            // are answers: the callers judge the status themselves. The network stack's own
            // text goes to the log.
            QString detail = reply->errorString();
            detail.replace(url.toString(QUrl::FullyEncoded), ShownUrl(url));
            detail.replace(url.toString(), ShownUrl(url));
            qCInfo(lcGateway).noquote() << "network error" << int(error) << ":" << detail;
            answer = Failed(HttpAnswer::Failure::Transport, u"无法与网关通信：%1"_s.arg(NetworkErrorText(error)));
        }
        break;
    }
    answer.requestSent = body.drained();
    return answer;
}

bool IsRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsHttpUrl(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme().compare(u"http"_s, Qt::CaseInsensitive) == 0 ||
            url.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0);
}
// What the log calls a call: the web-service operation (from SOAPAction), else the page's path.
// Never the query, which may carry the account's password.
QString OperationName(const HttpCall& call)
{
    for (const auto& [name, value] : call.headers) {
        if (name.compare("SOAPAction", Qt::CaseInsensitive) == 0) {
            QByteArray action = value;
            action.replace('"', QByteArray());
            return QString::fromLatin1(action.mid(action.lastIndexOf('/') + 1));
        }
    }
    return call.url.path();
}

HttpAnswer RunHttpCallUnlogged(const HttpCall& call)
{
    HttpAnswer answer;
    QUrl url = call.url;
    if (!IsHttpUrl(url))
        return Failed(HttpAnswer::Failure::Transport, u"网址无效：%1"_s.arg(ShownUrl(url)));
    if (StopRequested())
        return Failed(HttpAnswer::Failure::Transport, u"请求已取消"_s);

    UseSystemProxyOnce();
    const QDeadlineTimer deadline(call.timeout);
    auto objects = std::make_unique<CallObjects>();
    // One manager per call, on the calling thread: nothing is shared between calls or threads.
    // Redirections are followed here, one answer per request, never by the manager.
    QNetworkAccessManager& manager = objects->manager;
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    const auto release = qScopeGuard([&objects, &answer] {
        // An abandoned exchange may keep the manager's network thread busy (a flooding server):
        // the call ends at its deadline and the objects go elsewhere to end.
        if (answer.failure == HttpAnswer::Failure::TimedOut || answer.failure == HttpAnswer::Failure::TooLarge ||
            StopRequested())
            EndElsewhere(std::move(objects));
    });
    for (int hop = 0;; ++hop) {
        const bool sentBefore = answer.requestSent;
        answer = Exchange(call, url, deadline, manager, objects->bodies.emplace_back(call.body));
        answer.requestSent = answer.requestSent || sentBefore;
        if (!answer.ok() || !call.followRedirects || !IsRedirect(answer.status) || answer.location.isEmpty())
            break;
        const QUrl next = url.resolved(QUrl::fromEncoded(answer.location));
        // Never from https down to http, never to another kind of address, and never without end.
        const bool downgrade = url.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0 &&
                               next.scheme().compare(u"https"_s, Qt::CaseInsensitive) != 0;
        if (hop == kMaxRedirects || downgrade || !IsHttpUrl(next)) {
            answer = Failed(HttpAnswer::Failure::Transport, u"网关的重定向无法跟随：%1"_s.arg(ShownUrl(next)));
            break;
        }
        url = next;
    }
    return answer;
}
} // namespace

HttpAnswer RunHttpCall(const HttpCall& call)
{
    QElapsedTimer clock;
    clock.start();
    const HttpAnswer answer = RunHttpCallUnlogged(call);
    const QString operation = OperationName(call);
    if (answer.ok())
        qCInfo(lcGateway).noquote() << operation << clock.elapsed() << "ms" << answer.statusText() << answer.body.size()
                                    << "bytes";
    else
        qCWarning(lcGateway).noquote() << operation << clock.elapsed() << "ms failed:" << answer.failureText;
    return answer;
}
