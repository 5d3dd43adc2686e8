#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <initializer_list>

// The SOAP 1.1 document/literal messages of the gateway web service, apart from the
// network so that they can be checked and measured on their own.

inline constexpr QStringView kSoapEnvelopeNamespace = u"http://schemas.xmlsoap.org/soap/envelope/";

struct SoapParameter
{
    QStringView name;
    QStringView value;
};

// <soap:Envelope><soap:Body><Op xmlns="ns"><p1>v1</p1>...</Op></soap:Body></soap:Envelope>, UTF-8.
// Throws GatewayError when a value holds a character that XML 1.0 cannot carry.
QByteArray BuildSoapRequest(QStringView serviceNamespace, QStringView operation,
                            std::initializer_list<SoapParameter> parameters);

// Text of <Op>Result inside <Op>Response. A missing Result element (a null string at the
// service) gives the empty text. Throws GatewayError for a SOAP fault, and
// GatewayOutcomeUnknownError for an answer that is not a well-formed SOAP envelope or whose
// body lacks <Op>Response.
// resultCount, when given, gets the number of <Op>Result elements (the text is the last one's).
QString ReadSoapResult(QStringView operation, const QByteArray& answer, int* resultCount = nullptr);

// Whether the answer is a SOAP envelope holding a fault; faultText gets "code: string".
bool ReadSoapFault(const QByteArray& answer, QString* faultText);

// Text with &, < and > escaped, and CR as a character reference so that it survives
// the parser's line-end normalisation. Returns false for characters XML 1.0 cannot carry.
bool AppendXmlEscaped(QString& out, QStringView text);
