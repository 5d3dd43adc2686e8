#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The SOAP side of the stand-in gateway: the operations it knows, reading a request,
// writing answers and faults as an ASP.NET web service does, and its WSDL.

struct SimOperation
{
    QString name;
    QStringList parameters;
};

const QList<SimOperation>& SimOperations();
const SimOperation* FindSimOperation(const QString& name);

struct SimSoapCall
{
    QString operation;
    QMap<QString, QString> values;
    QStringList order; // parameter elements in the order received
};

// Reads a SOAP 1.1 request for the service namespace. Returns false with the fault
// text for bad XML, a wrong envelope or namespace, an unknown operation or a missing
// parameter; `call->operation` is set as soon as the operation element was read.
bool ReadSimSoapCall(const QByteArray& body, const QString& serviceNamespace, SimSoapCall* call, QString* fault);

QByteArray SimSoapResponse(const QString& serviceNamespace, const QString& operation, const QString& result);
// faultCode is "soap:Client" or "soap:Server".
QByteArray SimSoapFault(const QString& faultCode, const QString& faultString);
QByteArray SimWsdl(const QString& serviceNamespace, const QString& endpoint);
