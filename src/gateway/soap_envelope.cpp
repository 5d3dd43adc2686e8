/*
 * Builds SOAP 1.1 requests as UTF-8 bytes and reads the gateway's answers with a streaming XML
 * reader. Request values go through AppendXmlEscaped, and BuildSoapRequest throws GatewayError
 * when it refuses one. Both readers first call EnterBody and then inspect the first child of
 * soap:Body. A fault becomes one line of text through ReadFaultElement, and an answer that cannot
 * be parsed raises GatewayOutcomeUnknownError.
 */
#include "gateway/soap_envelope.h"

#include "gateway/gateway_error.h"

#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace {
// The request was answered, but not readably: whether the service acted on it is unknown.
[[noreturn]] void ThrowUnreadable(const QString& reason)
{
    throw GatewayOutcomeUnknownError(u"网关的应答无法读取：%1"_s.arg(reason));
}

// Reads on to the end, so that a truncated or otherwise broken document is noticed
// even after the element we wanted.
void RequireWellFormedRest(QXmlStreamReader& reader)
{
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError())
        ThrowUnreadable(reader.errorString());
}

// Reads the children of a soap:Fault, matched by local name only, and skips any others; nested
// text is concatenated. With faultcode "soap:Server" and faultstring "busy" the result is
// "soap:Server: busy"; without a code it is the string alone.
QString ReadFaultElement(QXmlStreamReader& reader)
{
    QString code;
    QString text;
    while (reader.readNextStartElement()) {
        if (reader.name() == u"faultcode")
            code = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        else if (reader.name() == u"faultstring")
            text = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        else
            reader.skipCurrentElement();
    }
    return code.isEmpty() ? text : code + u": "_s + text;
}

// Moves the reader into soap:Body; false when the document is no SOAP 1.1 envelope.
bool EnterBody(QXmlStreamReader& reader)
{
    if (!reader.readNextStartElement() || reader.name() != u"Envelope" ||
        reader.namespaceUri() != kSoapEnvelopeNamespace)
        return false;
    while (reader.readNextStartElement()) {
        if (reader.name() == u"Body" && reader.namespaceUri() == kSoapEnvelopeNamespace)
            return true;
        reader.skipCurrentElement();
    }
    return false;
}
} // namespace

// Plain characters are copied in runs. plainStart marks where the current run began, and flush
// appends the run only when an entity or the end is reached. On false, out may already hold the
// text before the refused character.
bool AppendXmlEscaped(QString& out, QStringView text)
{
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    const char16_t* plainStart = p;
    auto flush = [&](const char16_t* upTo) { out.append(QStringView(plainStart, upTo)); };
    for (; p != end; ++p) {
        const char16_t c = *p;
        // Fast path: a character at or above space that is not markup, not half of a surrogate
        // pair and not U+FFFE or U+FFFF stays in the run.
        if (c >= 0x20 && c != u'&' && c != u'<' && c != u'>' && (c < 0xD800 || c > 0xDFFF) && c < 0xFFFE)
            continue;
        // A high surrogate followed by a low one passes as a pair; a lone surrogate falls through
        // to the default case and is refused.
        if (c >= 0xD800 && c <= 0xDBFF && p + 1 != end && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            ++p; // a valid surrogate pair
            continue;
        }
        QLatin1StringView entity;
        switch (c) {
        case u'&':
            entity = "&amp;"_L1;
            break;
        case u'<':
            entity = "&lt;"_L1;
            break;
        case u'>':
            entity = "&gt;"_L1;
            break;
        case u'\r':
            entity = "&#xD;"_L1;
            break;
        case u'\t':
        // Tab and line feed stay raw inside the run; every other control character below space is
        // refused.
        case u'\n':
            continue;
        default:
            return false;
        }
        flush(p);
        out.append(entity);
        plainStart = p + 1;
    }
    flush(end);
    return true;
}

QByteArray BuildSoapRequest(QStringView serviceNamespace, QStringView operation,
                            std::initializer_list<SoapParameter> parameters)
{
    // Capacity guess: about 400 characters of fixed markup, the operation name twice for its tags,
    // and per parameter its name twice plus 8. Op "Send" with a 30-character namespace starts at
    // 438.
    qsizetype size = 400 + serviceNamespace.size() + 2 * operation.size();
    for (const SoapParameter& p : parameters)
        size += 2 * p.name.size() + p.value.size() + 8;

    QString xml;
    xml.reserve(size);
    xml += u"<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           u"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
           u" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
           u" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body><"_s;
    xml += operation;
    xml += u" xmlns=\""_s;
    // The namespace goes through its own buffer because the attribute also needs quotes, tabs and
    // line feeds escaped, which AppendXmlEscaped leaves as they are.
    QString escapedNamespace;
    if (!AppendXmlEscaped(escapedNamespace, serviceNamespace))
        throw GatewayError(u"服务命名空间含有无法发送的字符"_s);
    // In an attribute a reader turns raw tabs and line feeds into spaces: the server would see
    // another namespace than the SOAPAction header names.
    xml += escapedNamespace.replace(u'"', u"&quot;"_s).replace(u'\t', u"&#9;"_s).replace(u'\n', u"&#10;"_s);
    xml += u"\">"_s;
    for (const SoapParameter& p : parameters) {
        xml += u'<';
        xml += p.name;
        xml += u'>';
        if (!AppendXmlEscaped(xml, p.value))
            throw GatewayError(u"参数 %1 含有无法发送的控制字符"_s.arg(p.name));
        xml += u"</"_s;
        xml += p.name;
        xml += u'>';
    }
    xml += u"</"_s;
    xml += operation;
    xml += u"></soap:Body></soap:Envelope>"_s;
    return xml.toUtf8();
}

// False for anything but an envelope whose first body child is soap:Fault, and for a parse error
// inside the fault; faultText is written only on true.
bool ReadSoapFault(const QByteArray& answer, QString* faultText)
{
    QXmlStreamReader reader(answer);
    if (!EnterBody(reader) || !reader.readNextStartElement() || reader.name() != u"Fault" ||
        reader.namespaceUri() != kSoapEnvelopeNamespace)
        return false;
    const QString text = ReadFaultElement(reader);
    if (reader.hasError())
        return false;
    if (faultText)
        *faultText = text;
    return true;
}

QString ReadSoapResult(QStringView operation, const QByteArray& answer, int* resultCount)
{
    QXmlStreamReader reader(answer);
    if (!EnterBody(reader))
        ThrowUnreadable(reader.hasError() ? reader.errorString() : u"不是 SOAP 信封"_s);
    if (!reader.readNextStartElement())
        ThrowUnreadable(reader.hasError() ? reader.errorString() : u"SOAP 正文为空"_s);
    if (reader.name() == u"Fault" && reader.namespaceUri() == kSoapEnvelopeNamespace) {
        const QString fault = ReadFaultElement(reader);
        throw GatewayError(u"网关返回 SOAP 错误：%1"_s.arg(fault));
    }
    const QString responseName = operation.toString() + u"Response"_s;
    const QString resultName = operation.toString() + u"Result"_s;
    if (reader.name() != responseName)
        ThrowUnreadable(u"应答中没有 %1，而是 %2"_s.arg(responseName, reader.name()));

    QString result;
    int count = 0;
    // Each matching Result overwrites result, so the last one wins while count keeps the total. A
    // Result holding child elements puts the reader in error, and RequireWellFormedRest then
    // throws.
    while (reader.readNextStartElement()) {
        if (reader.name() == resultName) {
            result = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            ++count;
        } else {
            reader.skipCurrentElement();
        }
    }
    RequireWellFormedRest(reader);
    if (resultCount)
        *resultCount = count;
    return result;
}
