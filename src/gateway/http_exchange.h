#pragma once

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QUrl>

#include <chrono>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcGateway)

// One synchronous HTTP request, shared by the SOAP client and the fetch routines.
// The call blocks its thread (in an event loop of its own) until the answer is complete,
// the deadline has passed or the thread is asked to stop, so the window thread never calls
// it directly: it runs gateway calls through RunInBackground. A request is never sent twice.
struct HttpCall
{
    QByteArray method = "GET";
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool followRedirects = false; // up to 10, never from https to http
    // The whole exchange, from the host-name lookup to the last byte, must fit in this time.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    // Answers (headers and body) longer than this are abandoned, so a runaway server cannot
    // exhaust memory.
    qint64 maxBodyBytes = 16 * 1024 * 1024;
};

struct HttpAnswer
{
    enum class Failure { None, Transport, TimedOut, TooLarge };

    Failure failure = Failure::None;
    QString failureText; // set when failure != None; never holds the URL's query
    int status = 0;
    QByteArray reason;
    QByteArray contentType;
    QByteArray location; // of a redirection
    QByteArray body;
    // The whole request (its body included) was handed to the connection, so the server may
    // have acted on it even when no answer came. False when the call failed before: the
    // server cannot have had the request.
    bool requestSent = false;

    bool ok() const { return failure == Failure::None; }
    bool isSuccessStatus() const { return status >= 200 && status <= 299; }
    // "HTTP 500 Internal Server Error"
    QString statusText() const;
};

// A call also ends early, as a transport failure, when its thread is asked to stop
// (QThread::requestInterruption) or after AbortAllGatewayCalls(). The system's proxy
// configuration is used.
HttpAnswer RunHttpCall(const HttpCall& call);

// A URL given as text: percent-encodings in it are kept byte for byte, other
// characters outside ASCII are sent as UTF-8.
QUrl UrlFromText(const QString& text);
