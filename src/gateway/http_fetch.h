#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <utility>

// The gateway's plain HTTP pages. Both routines block the calling thread until the
// answer is complete or the time-out has passed: worker threads call them directly,
// the window thread only through QtConcurrent::run.

inline constexpr std::chrono::milliseconds kHttpFetchTimeout = std::chrono::seconds(60);

// The program is ending: every gateway call in flight (SOAP or HTTP, on any thread) ends
// within a fraction of a second as a failure, and later ones fail at once, so no worker
// keeps the process alive after its windows are gone.
void AbortAllGatewayCalls();
// Whether the program's end has aborted the gateway calls (a job stops then).
bool GatewayCallsAborted();

// A fetched body as text: by the charset `contentType` declares (GB2312 read as GBK), else
// by a byte-order mark, else as UTF-8 when its bytes are valid UTF-8, else as GBK.
QString DecodeFetchedText(const QByteArray& body, const QByteArray& contentType);

// GET, following redirections. Status 200: the body decoded by the charset the answer
// declares, trimmed (codes 32 and below at both ends). An answer that declares no
// charset is read as UTF-8 when its bytes are valid UTF-8, else as GBK. Any other
// status or any failure gives the empty text; never throws.
QString HttpGetText(const QString& url, std::chrono::milliseconds timeout = kHttpFetchTimeout);

// POST with an empty form body and "Connection: close"; redirections are not followed.
// Status 200-299: the body as GBK text, untouched. Any other status or failure throws
// GatewayError with a description.
QString HttpPostText(const QString& url, std::chrono::milliseconds timeout = kHttpFetchTimeout);

// host + path + "?k1=v1&k2=v2", keys in the given order, values percent-encoded from their
// GBK bytes (everything but letters, digits and "-._~" is encoded). A host without a
// scheme gets "http://".
QString GatewayUrl(const QString& host, const QString& path, const QList<std::pair<QString, QString>>& query = {});

// Percent-encoding of the GBK bytes of a text.
QString PercentEncodeGbk(const QString& text);

// The gateway's pages, on the hosts of InstallConfig::current().
QString NewsUrl();       // gateway HTTP host, /softnews.htm
QString UpdateInfoUrl(); // download host, /download/mirel.txt
// gateway HTTP host, /sys_port/Gateway/mo.asp?id=..&pwd=.. (both trimmed)
QString RepliesUrl(const QString& uid, const QString& pwd);
// customer-service host, /kf.asp?agentcode=..&uid=..
QString CustomerServiceUrl(const QString& agentCode, const QString& uid);
