/*
 * Maps a network error code to the short message that the user sees. Related codes share one text,
 * and any code not listed gets a general message that carries its number.
 */
#include "gateway/network_error_text.h"

using namespace Qt::StringLiterals;

QString NetworkErrorText(QNetworkReply::NetworkError error)
{
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::ConnectionRefusedError:
        return u"连接被拒绝（网关没有在这个地址上提供服务）"_s;
    case E::RemoteHostClosedError:
        return u"网关在应答之前关闭了连接"_s;
    case E::HostNotFoundError:
        return u"找不到服务器（请检查网关地址和网络设置）"_s;
    case E::TimeoutError:
        return u"连接超时"_s;
    case E::OperationCanceledError:
        return u"请求已取消"_s;
    case E::SslHandshakeFailedError:
        return u"安全连接（TLS）失败：网关的证书无效或不受信任"_s;
    case E::TemporaryNetworkFailureError:
    // These three are grouped as a network that is briefly unavailable.
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError:
        return u"网络暂时不可用"_s;
    case E::TooManyRedirectsError:
    case E::InsecureRedirectError:
        return u"网关的重定向无法跟随"_s;
    case E::ProxyConnectionRefusedError:
        return u"代理服务器拒绝了连接"_s;
    case E::ProxyConnectionClosedError:
        return u"代理服务器在应答之前关闭了连接"_s;
    case E::ProxyNotFoundError:
        return u"找不到代理服务器"_s;
    case E::ProxyTimeoutError:
        return u"连接代理服务器超时"_s;
    case E::ProxyAuthenticationRequiredError:
        return u"代理服务器要求身份验证"_s;
    // This text says the request will not be sent again, which matches the one-shot request body
    // in the exchange.
    case E::ContentReSendError:
        return u"连接在应答之前中断（请求不会重发）"_s;
    case E::ProtocolUnknownError:
    case E::ProtocolInvalidOperationError:
    case E::ProtocolFailure:
        return u"网关的应答不是有效的 HTTP 应答"_s;
    // Listed codes return from inside the switch. Every other code leaves it here and reaches the
    // general message below, so the user still sees the numeric value.
    default:
        break;
    }
    return u"网络错误（代码 %1）"_s.arg(int(error));
}
