/*
 * Turns fetched bodies into text and builds the gateway's page URLs. HttpGetText and HttpPostText
 * each fill one HttpCall, run it with RunHttpCall and read its answer. DecodeFetchedText picks an
 * encoding in DecodeBody, using DeclaredCharset for the Content-Type's charset, and then
 * WellFormed replaces lone UTF-16 halves. GatewayUrl joins host, path and a GBK-encoded query; the
 * four page URLs take their hosts from InstallConfig::current() at each call.
 */
#include "gateway/http_fetch.h"

#include "common/install_config.h"
#include "common/text.h"
#include "gateway/gateway_error.h"
#include "gateway/http_exchange.h"

#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace {
QByteArray DeclaredCharset(const QByteArray& contentType)
{
    for (QByteArray part : contentType.split(';')) {
        part = part.trimmed();
        // The size test skips an empty "charset=" value. For example, "text/html; charset=\"GBK\""
        // gives the part charset="GBK" and then the name "GBK" with its quotes.
        if (part.size() > 8 && part.first(8).toLower() == "charset=") {
            QByteArray name = part.sliced(8).trimmed();
            // When the name starts with a quote, both its first and its last characters are
            // dropped.
            if (name.size() >= 2 && (name.startsWith('"') || name.startsWith('\'')))
                name = name.mid(1, name.size() - 2);
            // Lower case lets the GB2312 aliases below match however the server spells them.
            return name.toLower();
        }
    }
    // No charset parameter: DecodeBody goes on to the byte-order mark and then to UTF-8.
    return {};
}

// A body cut inside a UTF-16 pair decodes to a lone half of it; that becomes U+FFFD, as any
// other undecodable byte does.
QString WellFormed(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A high half followed by a low half is a valid pair and is stepped over as one. A high
        // half in the last position has no partner, so it is replaced.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

QString DecodeBody(const QByteArray& body, const QByteArray& contentType)
{
    QByteArray charset = DeclaredCharset(contentType);
    // GB2312 pages routinely hold GBK characters; read them with the superset, as browsers do.
    if (charset == "gb2312" || charset == "x-gbk" || charset == "cp936" || charset == "windows-936")
        charset = "GBK";
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        // A charset name the decoder does not know falls through to the byte-order mark and UTF-8
        // tests instead of failing.
        if (decoder.isValid())
            return decoder.decode(body);
    }
    if (const auto bom = QStringConverter::encodingForData(body)) {
        QStringDecoder decoder(*bom);
        return decoder.decode(body);
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(body);
    // A single invalid UTF-8 sequence sends the whole body to GBK. An empty body decodes to empty
    // text.
    return utf8.hasError() ? FromGbk(body) : text;
}
} // namespace

QString DecodeFetchedText(const QByteArray& body, const QByteArray& contentType)
{
    return WellFormed(DecodeBody(body, contentType));
}

QString HttpGetText(const QString& url, std::chrono::milliseconds timeout)
{
    HttpCall call;
    call.method = "GET";
    call.url = UrlFromText(url);
    call.followRedirects = true;
    call.timeout = timeout;
    const HttpAnswer answer = RunHttpCall(call);
    // Only 200 counts here, so even a 204 or another 2xx status gives the empty text.
    if (!answer.ok() || answer.status != 200)
        return {};
    return Trim(DecodeFetchedText(answer.body, answer.contentType));
}

QString HttpPostText(const QString& url, std::chrono::milliseconds timeout)
{
    HttpCall call;
    call.method = "POST";
    call.url = UrlFromText(url);
    call.timeout = timeout;
    call.headers = {
        {"Content-Type"_ba, "application/x-www-form-urlencoded"_ba},
        {"User-Agent"_ba, "Mozilla/3.0 (compatible; Quillo HTTP client)"_ba},
        {"Connection"_ba, "close"_ba},
    };
    const HttpAnswer answer = RunHttpCall(call);
    if (!answer.ok())
        throw GatewayError(answer.failureText);
    if (!answer.isSuccessStatus())
        throw GatewayError(u"网关返回 %1"_s.arg(answer.statusText()));
    // The body is read as GBK whatever its Content-Type declares.
    return FromGbk(answer.body);
}

QString PercentEncodeGbk(const QString& text)
{
    return QString::fromLatin1(ToGbk(text).toPercentEncoding());
}

QString GatewayUrl(const QString& host, const QString& path, const QList<std::pair<QString, QString>>& query)
{
    QString url = Trim(host);
    if (!url.contains(u"://"_s))
        url.prepend(u"http://"_s);
    while (url.endsWith(u'/'))
        url.chop(1);
    if (!path.startsWith(u'/'))
        url += u'/';
    url += path;
    // An empty query adds no "?". Values are encoded but not trimmed here.
    for (qsizetype i = 0; i < query.size(); ++i) {
        url += i == 0 ? u'?' : u'&';
        url += PercentEncodeGbk(query[i].first);
        url += u'=';
        url += PercentEncodeGbk(query[i].second);
    }
    return url;
}

QString NewsUrl()
{
    return GatewayUrl(InstallConfig::current().httpHost, u"/softnews.htm"_s);
}

QString UpdateInfoUrl()
{
    return GatewayUrl(InstallConfig::current().downloadHost, u"/download/mirel.txt"_s);
}

QString RepliesUrl(const QString& uid, const QString& pwd)
{
    return GatewayUrl(InstallConfig::current().httpHost, u"/sys_port/Gateway/mo.asp"_s,
                      {{u"id"_s, Trim(uid)}, {u"pwd"_s, Trim(pwd)}});
}

QString CustomerServiceUrl(const QString& agentCode, const QString& uid)
{
    return GatewayUrl(InstallConfig::current().serviceHost, u"/kf.asp"_s,
                      {{u"agentcode"_s, agentCode}, {u"uid"_s, uid}});
}
