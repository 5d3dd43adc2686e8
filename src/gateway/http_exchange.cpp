#include "gateway/http_exchange.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcGateway, "quillo.gateway", QtWarningMsg)

namespace {
// Reading in small steps keeps Qt's own buffer small, so the size limit holds
// even when a server pushes data faster than this thread takes it.
constexpr qint64 kReadChunk = 64 * 1024;

bool IsTransportError(QNetworkReply::NetworkError error)
{
    // Connection and proxy errors; the codes from 200 up belong to an HTTP answer.
    return error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

QString MegabytesText(qint64 bytes)
{
    return QString::number(bytes / (1024 * 1024));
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

HttpAnswer RunHttpCall(const HttpCall& call)
{
    HttpAnswer answer;
    if (!call.url.isValid() || call.url.host().isEmpty()) {
        answer.failure = HttpAnswer::Failure::Transport;
        answer.failureText = u"网址无效：%1"_s.arg(call.url.toDisplayString());
        return answer;
    }

    // A manager of our own per call: no cookies, cache or connections outlive the call,
    // and the call may run on any thread.
    QNetworkAccessManager manager;
    QNetworkRequest request(call.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         call.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                              : QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : call.headers)
        request.setRawHeader(name, value);

    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, call.method, call.body));
    reply->setReadBufferSize(kReadChunk);

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    bool tooLarge = false;

    auto takeData = [&] {
        while (reply->bytesAvailable() > 0) {
            if (answer.body.size() + reply->bytesAvailable() > call.maxBodyBytes) {
                tooLarge = true;
                reply->abort();
                return;
            }
            answer.body += reply->read(kReadChunk);
        }
    };
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > call.maxBodyBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, takeData);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);

    deadline.start(call.timeout);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();
    if (!tooLarge && !timedOut)
        takeData();

    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    answer.contentType = reply->rawHeader("Content-Type");

    const QNetworkReply::NetworkError error = reply->error();
    if (timedOut) {
        answer.failure = HttpAnswer::Failure::TimedOut;
        answer.failureText = u"网关在 %1 毫秒内没有完成应答"_s.arg(call.timeout.count());
    } else if (tooLarge) {
        answer.failure = HttpAnswer::Failure::TooLarge;
        answer.failureText = u"网关的应答超过 %1 MB，已放弃"_s.arg(MegabytesText(call.maxBodyBytes));
    } else if (IsTransportError(error) || (error != QNetworkReply::NoError && answer.status == 0)) {
        answer.failure = HttpAnswer::Failure::Transport;
        answer.failureText = u"无法与网关通信：%1"_s.arg(reply->errorString());
    }
    if (!answer.ok()) {
        answer.body.clear();
        answer.status = 0;
    }
    qCDebug(lcGateway) << call.method << call.url.path() << "status" << answer.status << "bytes"
                       << answer.body.size() << answer.failureText;
    return answer;
}
