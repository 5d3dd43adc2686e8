#include "gateway/http_exchange.h"

#include <QDeadlineTimer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcGateway, "quillo.gateway", QtWarningMsg)

// HTTP/1.1 over a plain socket rather than QNetworkAccessManager: the manager silently
// sends a request again when the connection closes before an answer, and a repeated
// SendSMS would submit a batch twice. Here every call is exactly one request on one
// connection ("Connection: close"), read with the blocking socket functions, so it works
// on any thread without an event loop of its own.

namespace {
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
constexpr int kMaxRedirects = 10;
// Socket waits are cut in slices this long, so a call notices a request to stop soon.
constexpr int kWaitSliceMs = 100;

std::atomic_bool abortAllCalls{false};

struct Failed
{
    HttpAnswer::Failure failure;
    QString text;
};

bool StopRequested()
{
    return abortAllCalls.load() || QThread::currentThread()->isInterruptionRequested();
}

// Runs a blocking socket wait in short slices until it succeeds, fails or the deadline
// passes. A thread asked to stop (QThread::requestInterruption, or the program ending)
// ends its call within one slice instead of waiting out the whole time-out.
template <typename Wait>
bool WaitInSlices(QAbstractSocket& socket, QDeadlineTimer deadline, Wait&& wait)
{
    for (;;) {
        if (StopRequested())
            throw Failed{HttpAnswer::Failure::Transport, u"请求已取消"_s};
        const qint64 remaining = deadline.remainingTime();
        if (remaining == 0)
            return false;
        const int slice = remaining < 0 ? kWaitSliceMs : int(std::min<qint64>(remaining, kWaitSliceMs));
        if (wait(slice))
            return true;
        if (socket.error() != QAbstractSocket::SocketTimeoutError)
            return false;
    }
}

Failed TimedOut(std::chrono::milliseconds timeout)
{
    return Failed{HttpAnswer::Failure::TimedOut, u"网关在 %1 毫秒内没有完成应答"_s.arg(timeout.count())};
}

Failed TooLarge(qint64 maxBodyBytes)
{
    return Failed{HttpAnswer::Failure::TooLarge,
                  u"网关的应答超过 %1 MB，已放弃"_s.arg(maxBodyBytes / (1024 * 1024))};
}

Failed TransportFailed(const QString& detail)
{
    return Failed{HttpAnswer::Failure::Transport, u"无法与网关通信：%1"_s.arg(detail)};
}

// Reads from the socket into a buffer until the deadline; throws Failed.
class SocketReader
{
public:
    SocketReader(QTcpSocket& socket, QDeadlineTimer deadline, qint64 maxBodyBytes,
                 std::chrono::milliseconds timeout)
        : m_socket(socket)
        , m_deadline(deadline)
        , m_maxBytes(maxBodyBytes + kMaxHeaderBytes)
        , m_timeout(timeout)
    {
    }

    QByteArray& buffer() { return m_buffer; }
    qint64 maxBodyBytes() const { return m_maxBytes - kMaxHeaderBytes; }
    bool closed() const { return m_closed; }

    // Reads more bytes; false once the peer has closed and nothing more came.
    bool readMore()
    {
        if (m_socket.bytesAvailable() == 0 && !m_closed) {
            const qint64 remaining = m_deadline.remainingTime();
            if (remaining == 0)
                throwTimedOut();
            if (!WaitInSlices(m_socket, m_deadline, [this](int ms) { return m_socket.waitForReadyRead(ms); })) {
                if (m_deadline.hasExpired() || m_socket.error() == QAbstractSocket::SocketTimeoutError)
                    throwTimedOut();
                m_closed = true;
            }
        }
        const QByteArray data = m_socket.readAll();
        if (m_buffer.size() + data.size() > m_maxBytes)
            throw TooLarge(m_maxBytes - kMaxHeaderBytes);
        m_buffer += data;
        return !data.isEmpty();
    }

    // Makes sure at least `size` bytes are buffered; a peer that closes sooner broke the transfer.
    void require(qsizetype size)
    {
        while (m_buffer.size() < size) {
            if (!readMore() && m_closed)
                throwBroken();
        }
    }

    // Buffers up to and including the next CRLF (from `from`); returns the line's end.
    qsizetype requireLine(qsizetype from)
    {
        qsizetype end;
        while ((end = m_buffer.indexOf("\r\n", from)) < 0) {
            if (m_buffer.size() - from > kMaxHeaderBytes)
                throw Failed{HttpAnswer::Failure::Transport, u"网关的应答头过长"_s};
            if (!readMore() && m_closed)
                throwBroken();
        }
        return end;
    }

private:
    [[noreturn]] void throwBroken() const
    {
        throw TransportFailed(u"连接在应答完成前中断（%1）"_s.arg(m_socket.errorString()));
    }

    [[noreturn]] void throwTimedOut() const { throw TimedOut(m_timeout); }

    QTcpSocket& m_socket;
    QDeadlineTimer m_deadline;
    qint64 m_maxBytes;
    std::chrono::milliseconds m_timeout;
    QByteArray m_buffer;
    bool m_closed = false;
};

QByteArray HeaderValue(const QList<std::pair<QByteArray, QByteArray>>& headers, QByteArrayView name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QByteArray DecodeChunked(SocketReader& reader, qsizetype start)
{
    QByteArray body;
    qsizetype pos = start;
    for (;;) {
        const qsizetype lineEnd = reader.requireLine(pos);
        QByteArray sizeText = reader.buffer().mid(pos, lineEnd - pos);
        if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0)
            sizeText.truncate(semicolon);
        bool ok = false;
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            throw Failed{HttpAnswer::Failure::Transport, u"网关的应答分块格式错误"_s};
        // Checked before any arithmetic with it: a hostile size must not overflow.
        if (size > reader.maxBodyBytes() - body.size())
            throw TooLarge(reader.maxBodyBytes());
        pos = lineEnd + 2;
        if (size == 0)
            return body;  // trailers, if any, are of no interest
        reader.require(pos + size + 2);
        body += reader.buffer().mid(pos, size);
        pos += size + 2;
    }
}

HttpAnswer ExchangeOnce(const HttpCall& call, const QUrl& url, QDeadlineTimer deadline)
{
    const bool tls = url.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0;
    if ((!tls && url.scheme().compare(u"http"_s, Qt::CaseInsensitive) != 0) || url.host().isEmpty())
        throw Failed{HttpAnswer::Failure::Transport, u"网址无效：%1"_s.arg(url.toDisplayString())};
    const quint16 port = quint16(url.port(tls ? 443 : 80));

    std::unique_ptr<QTcpSocket> socket;
    if (tls) {
        // Certificates are verified against the host name (QSslSocket's default for clients).
        auto* ssl = new QSslSocket;
        socket.reset(ssl);
        ssl->connectToHostEncrypted(url.host(), port);
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(url.host(), port);
    }
    QTcpSocket* const raw = socket.get();
    const bool connected = WaitInSlices(*socket, deadline, [raw, tls](int ms) {
        return tls ? static_cast<QSslSocket*>(raw)->waitForEncrypted(ms) : raw->waitForConnected(ms);
    });
    if (!connected)
        throw deadline.hasExpired() ? TimedOut(call.timeout) : TransportFailed(socket->errorString());

    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray hostHeader = url.host(QUrl::FullyEncoded).toLatin1();
    if (url.port() != -1)
        hostHeader += ':' + QByteArray::number(url.port());

    QByteArray request = call.method + ' ' + target + " HTTP/1.1\r\nHost: " + hostHeader + "\r\n";
    for (const auto& [name, value] : call.headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0 && name.compare("Connection", Qt::CaseInsensitive) != 0)
            request += name + ": " + value + "\r\n";
    }
    if (call.method != "GET" || !call.body.isEmpty())
        request += "Content-Length: " + QByteArray::number(call.body.size()) + "\r\n";
    request += "Connection: close\r\n\r\n";
    request += call.body;

    socket->write(request);
    while (socket->bytesToWrite() > 0) {
        if (!WaitInSlices(*socket, deadline, [raw](int ms) { return raw->waitForBytesWritten(ms); }))
            throw deadline.hasExpired() ? TimedOut(call.timeout) : TransportFailed(socket->errorString());
    }

    SocketReader reader(*socket, deadline, call.maxBodyBytes, call.timeout);
    HttpAnswer answer;
    QList<std::pair<QByteArray, QByteArray>> headers;
    qsizetype pos = 0;
    do {  // interim 1xx answers come before the real one
        const qsizetype statusEnd = reader.requireLine(pos);
        const QByteArray statusLine = reader.buffer().mid(pos, statusEnd - pos);
        const QList<QByteArray> parts = statusLine.split(' ');
        bool ok = false;
        answer.status = parts.value(1).toInt(&ok);
        if (!statusLine.startsWith("HTTP/1.") || !ok || answer.status < 100 || answer.status > 999) {
            throw Failed{HttpAnswer::Failure::Transport,
                         u"网关的应答不是 HTTP：%1"_s.arg(QString::fromLatin1(statusLine.left(60)))};
        }
        answer.reason = parts.size() < 3 ? QByteArray() : statusLine.mid(parts[0].size() + parts[1].size() + 2);
        headers.clear();
        pos = statusEnd + 2;
        for (;;) {
            const qsizetype lineEnd = reader.requireLine(pos);
            if (lineEnd == pos)
                break;
            const QByteArray line = reader.buffer().mid(pos, lineEnd - pos);
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            pos = lineEnd + 2;
        }
        pos += 2;
    } while (answer.status >= 100 && answer.status < 200);

    answer.contentType = HeaderValue(headers, "Content-Type");
    answer.location = HeaderValue(headers, "Location");

    if (call.method == "HEAD" || answer.status == 204 || answer.status == 304) {
        // no body
    } else if (HeaderValue(headers, "Transfer-Encoding").toLower().contains("chunked")) {
        answer.body = DecodeChunked(reader, pos);
    } else if (const QByteArray length = HeaderValue(headers, "Content-Length"); !length.isEmpty()) {
        bool ok = false;
        const qint64 size = length.toLongLong(&ok);
        if (!ok || size < 0)
            throw Failed{HttpAnswer::Failure::Transport, u"网关的应答长度无效"_s};
        if (size > call.maxBodyBytes)
            throw TooLarge(call.maxBodyBytes);
        reader.require(pos + size);
        answer.body = reader.buffer().mid(pos, size);
    } else {
        while (reader.readMore() || !reader.closed()) {
        }
        answer.body = reader.buffer().mid(pos);
    }
    return answer;
}

bool IsRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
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

HttpAnswer RunHttpCall(const HttpCall& call)
{
    const QDeadlineTimer deadline(call.timeout);
    QUrl url = call.url;
    HttpAnswer answer;
    try {
        for (int hop = 0;; ++hop) {
            answer = ExchangeOnce(call, url, deadline);
            if (!call.followRedirects || !IsRedirect(answer.status) || answer.location.isEmpty())
                break;
            const QUrl next = url.resolved(QUrl::fromEncoded(answer.location));
            // Never from https down to http, and never without end.
            if (hop == kMaxRedirects || (url.scheme() == u"https" && next.scheme() != u"https"))
                throw Failed{HttpAnswer::Failure::Transport, u"网关的重定向无法跟随：%1"_s.arg(next.toDisplayString())};
            url = next;
        }
    } catch (const Failed& failed) {
        answer = HttpAnswer{};
        answer.failure = failed.failure;
        answer.failureText = failed.text;
    }
    qCDebug(lcGateway) << call.method << call.url.path() << "status" << answer.status << "bytes"
                       << answer.body.size() << answer.failureText;
    return answer;
}
