#include "sim_soap.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

using namespace Qt::StringLiterals;

namespace {
const auto kEnvelopeNs = u"http://schemas.xmlsoap.org/soap/envelope/"_s;
const auto kXsdNs = u"http://www.w3.org/2001/XMLSchema"_s;
const auto kXsiNs = u"http://www.w3.org/2001/XMLSchema-instance"_s;
const auto kWsdlNs = u"http://schemas.xmlsoap.org/wsdl/"_s;
const auto kWsdlSoapNs = u"http://schemas.xmlsoap.org/wsdl/soap/"_s;

// Declares the soap, xsi and xsd prefixes so they appear on the root element. It leaves Envelope
// and Body open, and callers close them with writeEndDocument.
void StartEnvelope(QXmlStreamWriter& w)
{
    w.writeStartDocument();
    w.writeNamespace(kEnvelopeNs, u"soap"_s);
    w.writeNamespace(kXsiNs, u"xsi"_s);
    w.writeNamespace(kXsdNs, u"xsd"_s);
    w.writeStartElement(kEnvelopeNs, u"Envelope"_s);
    w.writeStartElement(kEnvelopeNs, u"Body"_s);
}

// Lets each parse failure set the fault text and return false in one statement.
bool Fail(QString* fault, const QString& text)
{
    *fault = text;
    return false;
}
} // namespace

const QList<SimOperation>& SimOperations()
{
    // Function-local static, built once on first use. Its order is the order of the service page
    // list and of every WSDL section.
    static const QList<SimOperation> operations{
        {u"RegineUser"_s, {u"uc"_s, u"pwd"_s, u"agent_code"_s, u"co_name"_s, u"link_man"_s, u"mob"_s}},
        {u"GetUserInfo"_s, {u"uc"_s, u"pwd"_s}},
        {u"EditUserPwd"_s, {u"uc"_s, u"pwd"_s, u"newpwd"_s}},
        {u"SendSMS"_s, {u"uc"_s, u"pwd"_s, u"callee"_s, u"cont"_s, u"msgid"_s, u"otime"_s}},
        {u"setCallBackAddr"_s, {u"uc"_s, u"pwd"_s, u"url"_s}},
    };
    return operations;
}

const SimOperation* FindSimOperation(const QString& name)
{
    // Linear, case-sensitive search; returns nullptr for an unknown name.
    for (const SimOperation& op : SimOperations()) {
        if (op.name == name)
            return &op;
    }
    return nullptr;
}

bool ReadSimSoapCall(const QByteArray& body, const QString& serviceNamespace, SimSoapCall* call, QString* fault)
{
    QXmlStreamReader reader(body);
    // The first element must be Envelope in the SOAP 1.1 namespace, so an envelope in any other
    // namespace is refused. When the XML itself failed to parse, the reader's error text is
    // reported instead.
    if (!reader.readNextStartElement() || reader.name() != u"Envelope" || reader.namespaceUri() != kEnvelopeNs) {
        return Fail(fault, reader.hasError() ? u"Server was unable to read request. %1"_s.arg(reader.errorString())
                                             : u"The root element is not a SOAP 1.1 Envelope."_s);
    }
    bool inBody = false;
    // Siblings before Body, such as a Header, are skipped whole.
    while (reader.readNextStartElement()) {
        if (reader.name() == u"Body" && reader.namespaceUri() == kEnvelopeNs) {
            inBody = true;
            break;
        }
        reader.skipCurrentElement();
    }
    // The first child element of Body is taken as the operation element.
    if (!inBody || !reader.readNextStartElement())
        return Fail(fault, u"Server was unable to read request. The SOAP Body has no operation element."_s);

    call->operation = reader.name().toString();
    // The operation must be in the configured service namespace. call->operation is already set at
    // this point, so the caller can record it even on this failure.
    if (reader.namespaceUri() != serviceNamespace) {
        return Fail(fault, u"Server did not recognize the operation %1 in namespace '%2'."_s.arg(
                               call->operation, reader.namespaceUri()));
    }
    const SimOperation* operation = FindSimOperation(call->operation);
    if (!operation)
        return Fail(fault, u"Server did not recognize the operation %1."_s.arg(call->operation));

    // Each child of the operation is read as text, and a child with nested elements makes
    // readElementText raise an error that is reported below. Unknown names and foreign namespaces
    // are read and ignored, and a repeated parameter keeps its first value.
    while (reader.readNextStartElement()) {
        const QString name = reader.name().toString();
        const bool known = operation->parameters.contains(name) && reader.namespaceUri() == serviceNamespace;
        const QString value = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (known && !call->values.contains(name)) {
            call->values.insert(name, value);
            call->order.append(name);
        }
    }
    // Reading on to the end catches malformed XML after the operation element, such as an unclosed
    // tag.
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError())
        return Fail(fault, u"Server was unable to read request. %1"_s.arg(reader.errorString()));
    // Every declared parameter must be present; an empty element such as <otime/> counts as
    // present with an empty value.
    for (const QString& parameter : operation->parameters) {
        if (!call->values.contains(parameter))
            return Fail(fault, u"Server was unable to read request. Parameter '%1' is missing."_s.arg(parameter));
    }
    return true;
}

QByteArray SimSoapResponse(const QString& serviceNamespace, const QString& operation, const QString& result)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    StartEnvelope(w);
    // As ASP.NET writes it: the response element declares the service namespace as default.
    w.writeStartElement(operation + u"Response"_s);
    w.writeDefaultNamespace(serviceNamespace);
    w.writeTextElement(operation + u"Result"_s, result);
    // writeEndDocument closes all open elements, Body and Envelope included.
    w.writeEndDocument();
    return out;
}

QByteArray SimSoapFault(const QString& faultCode, const QString& faultString)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    StartEnvelope(w);
    // Fault is qualified with the envelope namespace, while its faultcode, faultstring and detail
    // children are written unqualified.
    w.writeStartElement(kEnvelopeNs, u"Fault"_s);
    w.writeTextElement(u"faultcode"_s, faultCode);
    w.writeTextElement(u"faultstring"_s, faultString);
    w.writeEmptyElement(u"detail"_s);
    w.writeEndDocument();
    return out;
}

QByteArray SimWsdl(const QString& ns, const QString& endpoint)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    // Indented output keeps the WSDL readable when fetched by hand.
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeNamespace(kWsdlNs, u"wsdl"_s);
    w.writeNamespace(kWsdlSoapNs, u"soap"_s);
    w.writeNamespace(kXsdNs, u"s"_s);
    w.writeNamespace(ns, u"tns"_s);
    w.writeStartElement(kWsdlNs, u"definitions"_s);
    w.writeAttribute(u"targetNamespace"_s, ns);

    w.writeStartElement(kWsdlNs, u"types"_s);
    w.writeStartElement(kXsdNs, u"schema"_s);
    w.writeAttribute(u"elementFormDefault"_s, u"qualified"_s);
    w.writeAttribute(u"targetNamespace"_s, ns);
    // Every parameter and result is declared as an optional string, minOccurs 0 and maxOccurs 1.
    auto stringElement = [&w](const QString& name) {
        w.writeEmptyElement(kXsdNs, u"element"_s);
        w.writeAttribute(u"minOccurs"_s, u"0"_s);
        w.writeAttribute(u"maxOccurs"_s, u"1"_s);
        w.writeAttribute(u"name"_s, name);
        w.writeAttribute(u"type"_s, u"s:string"_s);
    };
    // Writes a named element whose complex type is a sequence of string children. Each operation
    // gets one for its request and one for its Response, whose only child is the Result.
    auto wrapper = [&](const QString& name, const QStringList& children) {
        w.writeStartElement(kXsdNs, u"element"_s);
        w.writeAttribute(u"name"_s, name);
        w.writeStartElement(kXsdNs, u"complexType"_s);
        w.writeStartElement(kXsdNs, u"sequence"_s);
        for (const QString& child : children)
            stringElement(child);
        w.writeEndElement();
        w.writeEndElement();
        w.writeEndElement();
    };
    for (const SimOperation& op : SimOperations()) {
        wrapper(op.name, op.parameters);
        wrapper(op.name + u"Response"_s, {op.name + u"Result"_s});
    }
    w.writeEndElement(); // schema
    w.writeEndElement(); // types

    for (const SimOperation& op : SimOperations()) {
        // Two messages per operation: the SoapIn one points at the operation element and the
        // SoapOut one at its Response element. Example: SendSMSSoapIn refers to tns:SendSMS, and
        // SendSMSSoapOut refers to tns:SendSMSResponse.
        for (const QString& suffix : {u"SoapIn"_s, u"SoapOut"_s}) {
            w.writeStartElement(kWsdlNs, u"message"_s);
            w.writeAttribute(u"name"_s, op.name + suffix);
            w.writeEmptyElement(kWsdlNs, u"part"_s);
            w.writeAttribute(u"name"_s, u"parameters"_s);
            w.writeAttribute(u"element"_s, u"tns:"_s + op.name + (suffix == u"SoapIn" ? QString() : u"Response"_s));
            w.writeEndElement();
        }
    }

    w.writeStartElement(kWsdlNs, u"portType"_s);
    w.writeAttribute(u"name"_s, u"ZEPH_WebserviceSoap"_s);
    for (const SimOperation& op : SimOperations()) {
        w.writeStartElement(kWsdlNs, u"operation"_s);
        w.writeAttribute(u"name"_s, op.name);
        w.writeEmptyElement(kWsdlNs, u"input"_s);
        w.writeAttribute(u"message"_s, u"tns:"_s + op.name + u"SoapIn"_s);
        w.writeEmptyElement(kWsdlNs, u"output"_s);
        w.writeAttribute(u"message"_s, u"tns:"_s + op.name + u"SoapOut"_s);
        w.writeEndElement();
    }
    w.writeEndElement();

    w.writeStartElement(kWsdlNs, u"binding"_s);
    w.writeAttribute(u"name"_s, u"ZEPH_WebserviceSoap"_s);
    w.writeAttribute(u"type"_s, u"tns:ZEPH_WebserviceSoap"_s);
    w.writeEmptyElement(kWsdlSoapNs, u"binding"_s);
    w.writeAttribute(u"transport"_s, u"http://schemas.xmlsoap.org/soap/http"_s);
    for (const SimOperation& op : SimOperations()) {
        w.writeStartElement(kWsdlNs, u"operation"_s);
        w.writeAttribute(u"name"_s, op.name);
        w.writeEmptyElement(kWsdlSoapNs, u"operation"_s);
        // The soapAction is the namespace followed by the operation name, the same string
        // answerSoap requires in the SOAPAction header.
        w.writeAttribute(u"soapAction"_s, ns + op.name);
        w.writeAttribute(u"style"_s, u"document"_s);
        for (const QString& direction : {u"input"_s, u"output"_s}) {
            w.writeStartElement(kWsdlNs, direction);
            w.writeEmptyElement(kWsdlSoapNs, u"body"_s);
            w.writeAttribute(u"use"_s, u"literal"_s);
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    w.writeEndElement();

    w.writeStartElement(kWsdlNs, u"service"_s);
    w.writeAttribute(u"name"_s, u"ZEPH_Webservice"_s);
    w.writeStartElement(kWsdlNs, u"port"_s);
    w.writeAttribute(u"name"_s, u"ZEPH_WebserviceSoap"_s);
    w.writeAttribute(u"binding"_s, u"tns:ZEPH_WebserviceSoap"_s);
    w.writeEmptyElement(kWsdlSoapNs, u"address"_s);
    w.writeAttribute(u"location"_s, endpoint);
    // writeEndDocument closes port, service and definitions.
    w.writeEndDocument();
    return out;
}
