// The SOAP messages of the gateway client and the login answer, apart from the network.

#include "gateway/soap_client.h"
#include "gateway/soap_envelope.h"

#include <QTest>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace {
const auto kNs = u"http://tempuri.org/"_s;

QString Envelope(const QString& body)
{
    return u"<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           u"xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"_s +
           body + u"</soap:Body></soap:Envelope>"_s;
}

struct ReadElement
{
    QString name;
    QString namespaceUri;
    QString text;
};

// The children of the operation element, as an independent reader sees them.
QList<ReadElement> OperationChildren(const QByteArray& xml, ReadElement* operation)
{
    QXmlStreamReader reader(xml);
    // QVERIFY and QCOMPARE leave the enclosing function with a plain return, so they only work in
    // a void function; the immediately called lambda gives them one. A failure leaves only the
    // lambda: the test is marked failed and reading goes on from wherever the reader stopped.
    [&] {
        QVERIFY(reader.readNextStartElement());
        QCOMPARE(reader.name(), u"Envelope");
        QVERIFY(reader.readNextStartElement());
        QCOMPARE(reader.name(), u"Body");
        QVERIFY(reader.readNextStartElement());
    }();
    *operation = ReadElement{reader.name().toString(), reader.namespaceUri().toString(), {}};
    QList<ReadElement> children;
    // readNextStartElement returns false at the operation's end tag, so only its direct children
    // are collected; readElementText consumes each child through its end tag, so the next call
    // lands on the following sibling.
    while (reader.readNextStartElement()) {
        const QString name = reader.name().toString();
        const QString ns = reader.namespaceUri().toString();
        children.append(ReadElement{name, ns, reader.readElementText()});
    }
    // Reads to the end so that errors after the operation element, such as a broken envelope
    // close, still set hasError.
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError())
        qWarning() << reader.errorString();
    // Any parse error yields an empty list, so the callers' size and name comparisons fail instead
    // of passing on partial data.
    return reader.hasError() ? QList<ReadElement>{} : children;
}
} // namespace

// Each _data slot fills the rows that its paired slot reads with QFETCH; Qt Test runs the paired
// slot once per row.
class tst_SoapEnvelope : public QObject
{
    Q_OBJECT

private slots:
    void requestCarriesParametersInOrder();
    void requestKeepsValues_data();
    void requestKeepsValues();
    void requestKeepsNamespace();
    void requestRefusesCharactersXmlCannotCarry();
    void readResult_data();
    void readResult();
    void loginAnswer_data();
    void loginAnswer();
    void loginAnswerNotWellFormed_data();
    void loginAnswerNotWellFormed();
    void sendSmsResult_data();
    void sendSmsResult();
};

void tst_SoapEnvelope::requestCarriesParametersInOrder()
{
    // Six parameters in a fixed order, the last with an empty value, check that the order is kept
    // and that empty values are still written.
    const QByteArray xml = BuildSoapRequest(kNs, u"SendSMS",
                                            {{u"uc", u"demo"},
                                             {u"pwd", u"x"},
                                             {u"callee", u"13800000000"},
                                             {u"cont", u"hi"},
                                             {u"msgid", u"0"},
                                             {u"otime", u""}});
    // Compared as raw bytes, so the declaration must use exactly this quoting and encoding
    // spelling.
    QVERIFY(xml.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
    ReadElement op;
    const QList<ReadElement> children = OperationChildren(xml, &op);
    QCOMPARE(op.name, u"SendSMS"_s);
    QCOMPARE(op.namespaceUri, kNs);
    QStringList names;
    for (const ReadElement& child : children) {
        names.append(child.name);
        QCOMPARE(child.namespaceUri, kNs);
    }
    QCOMPARE(names, (QStringList{u"uc"_s, u"pwd"_s, u"callee"_s, u"cont"_s, u"msgid"_s, u"otime"_s}));
    QCOMPARE(children.last().text, QString());
    // The operation element itself declares the namespace as default.
    QVERIFY(xml.contains("<SendSMS xmlns=\"http://tempuri.org/\">"));
    // The empty value must be written as a start and end tag pair, not as a self-closing tag.
    QVERIFY(xml.contains("<otime></otime>"));
}

void tst_SoapEnvelope::requestKeepsValues_data()
{
    QTest::addColumn<QString>("value");
    // Text to escape, including the CDATA end sequence ]]> and a literal &amp; that must survive
    // as written.
    QTest::newRow("markup") << u"a<b>&c</b> &amp; ]]>"_s;
    QTest::newRow("chinese and quotes") << u"你好，\"世界\" '单引号'【签名】"_s;
    // XML readers turn CR LF and a lone CR into LF, so a value that reads back unchanged needs its
    // carriage returns written as character references.
    QTest::newRow("line breaks and tabs") << u"line1\r\nline2\n\tend\r"_s;
    // readElementText keeps edge blanks, so the builder must not trim values.
    QTest::newRow("surrounding blanks") << u"  spaced  "_s;
    // A character outside the basic plane is two QChars, and both must survive.
    QTest::newRow("outside the basic plane") << u"emoji 😀 end"_s;
}

void tst_SoapEnvelope::requestKeepsValues()
{
    QFETCH(QString, value);
    const QByteArray xml = BuildSoapRequest(kNs, u"SendSMS", {{u"cont", value}});
    ReadElement op;
    const QList<ReadElement> children = OperationChildren(xml, &op);
    QCOMPARE(children.size(), 1);
    QCOMPARE(children[0].text, value);
}

void tst_SoapEnvelope::requestKeepsNamespace()
{
    // Blanks in an attribute would be normalised to spaces by the server's reader.
    const QString ns = u"http://example.org/a\tb\nc\rd \"e\"&<f>/"_s;
    ReadElement op;
    // The namespace is written as an attribute value. Besides the blanks, the quote, ampersand and
    // angle brackets must also be escaped for the resolved URI to compare equal.
    OperationChildren(BuildSoapRequest(ns, u"SendSMS", {{u"cont", u"x"_s}}), &op);
    QCOMPARE(op.namespaceUri, ns);
}

void tst_SoapEnvelope::requestRefusesCharactersXmlCannotCarry()
{
    // U+0007 is not allowed in XML 1.0 even as a reference, and a lone high surrogate is no
    // character at all, so the builder must throw GatewayError rather than produce a document.
    QVERIFY_THROWS_EXCEPTION(GatewayError, BuildSoapRequest(kNs, u"SendSMS", {{u"cont", u"bell \a"}}));
    const QChar lone = QChar(0xD800);
    QVERIFY_THROWS_EXCEPTION(GatewayError, BuildSoapRequest(kNs, u"SendSMS", {{u"cont", QString(lone)}}));
}

void tst_SoapEnvelope::readResult_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("expected"); // the result, or a piece of the error text

    // The result is itself escaped markup; ReadSoapResult must return the decoded text of
    // GetUserInfoResult as a string, not parse it further.
    QTest::newRow("result") << Envelope(u"<GetUserInfoResponse xmlns=\"http://tempuri.org/\"><GetUserInfoResult>"
                                        u"&lt;r&gt;&lt;result&gt;000&lt;/result&gt;&lt;/r&gt;</GetUserInfoResult>"
                                        u"</GetUserInfoResponse>"_s)
                            << false << u"<r><result>000</result></r>"_s;
    // Elements are matched by local name whatever their prefix or namespace (urn:x here), a Header
    // is skipped, and the text is returned untrimmed.
    QTest::newRow("prefixed, with header")
        << u"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Header/><s:Body>"
           u"<t:GetUserInfoResponse xmlns:t=\"urn:x\"><t:GetUserInfoResult> 12 </t:GetUserInfoResult>"
           u"</t:GetUserInfoResponse></s:Body></s:Envelope>"_s
        << false << u" 12 "_s;
    // A response without a result element gives an empty string, not an error.
    QTest::newRow("null result") << Envelope(u"<GetUserInfoResponse xmlns=\"http://tempuri.org/\"/>"_s) << false
                                 << QString();
    // A fault fails with a message that carries the faultstring.
    QTest::newRow("fault") << Envelope(u"<soap:Fault><faultcode>soap:Server</faultcode>"
                                       u"<faultstring>Object reference not set</faultstring></soap:Fault>"_s)
                           << true << u"Object reference not set"_s;
    // A response for another operation fails, and the message names the expected element: the
    // operation name plus Response.
    QTest::newRow("other operation") << Envelope(u"<SendSMSResponse><SendSMSResult>1</SendSMSResult>"
                                                 u"</SendSMSResponse>"_s)
                                     << true << u"GetUserInfoResponse"_s;
    QTest::newRow("empty body") << Envelope(QString()) << true << u"SOAP"_s;
    QTest::newRow("html") << u"<html><body><h1>Service Unavailable</h1></body></html>"_s << true << u"SOAP"_s;
    // The envelope close is 28 characters, so chopping 20 leaves the text ending in "</soap:B",
    // mid-tag and unclosed.
    QTest::newRow("truncated")
        << Envelope(u"<GetUserInfoResponse><GetUserInfoResult>000</GetUserInfoResult></GetUserInfoResponse>"_s)
               .chopped(20)
        << true << u"无法读取"_s;
    // A child element inside the result is a read error, not text.
    QTest::newRow("element inside result")
        << Envelope(u"<GetUserInfoResponse><GetUserInfoResult><x/></GetUserInfoResult></GetUserInfoResponse>"_s) << true
        << u"无法读取"_s;
    // A SOAP 1.2 envelope is refused like HTML, so the envelope namespace is checked, not just its
    // local name.
    QTest::newRow("soap 1.2 envelope")
        << u"<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>"_s << true
        << u"SOAP"_s;
    // Control characters are not allowed in XML, so reading fails outright.
    QTest::newRow("junk") << u"\x01\x02garbage"_s << true << u"无法读取"_s;
}

void tst_SoapEnvelope::readResult()
{
    QFETCH(QString, answer);
    QFETCH(bool, fails);
    QFETCH(QString, expected);
    // A passing row must return its value; a failing row must throw, and its message only has to
    // contain the expected piece.
    try {
        const QString result = ReadSoapResult(u"GetUserInfo", answer.toUtf8());
        QVERIFY2(!fails, qPrintable(result));
        QCOMPARE(result, expected);
    } catch (const GatewayError& error) {
        QVERIFY2(fails, qPrintable(error.message()));
        QVERIFY2(error.message().contains(expected), qPrintable(error.message()));
    }
}

void tst_SoapEnvelope::loginAnswer_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QStringList>("expected"); // result, uid, sms_count, agent_code, q_name

    // All values come back as text, including the decimal count.
    QTest::newRow("complete") << u"<userinfo><result>000</result><uid>demo</uid><sms_count>1000.5</sms_count>"
                                 u"<agent_code>pelta</agent_code><q_name>【演示】</q_name></userinfo>"_s
                              << QStringList{u"000"_s, u"demo"_s, u"1000.5"_s, u"pelta"_s, u"【演示】"_s};
    // Missing elements give null strings, and the root element's name is not checked.
    QTest::newRow("missing q_name and result") << u"<a><uid>x</uid><sms_count>5</sms_count></a>"_s
                                               << QStringList{QString(), u"x"_s, u"5"_s, QString(), QString()};
    // Only direct children of the root count, names match with exact case, and the first of
    // repeated elements wins. The empty q_name compares equal to the null in the expected list.
    QTest::newRow("first of two, exact case, direct children only")
        << u"<a><x><result>deep</result></x><Result>case</Result><result>-03</result><result>later</result>"
           u"<q_name/></a>"_s
        << QStringList{u"-03"_s, QString(), QString(), QString(), QString()};
    // The declaration and blank text between elements are skipped, entities are decoded and blanks
    // inside a value are kept.
    QTest::newRow("declaration, entities and blanks kept")
        << u"<?xml version=\"1.0\"?>\n<r>\n <q_name> A&amp;B </q_name>\n</r>\n"_s
        << QStringList{QString(), QString(), QString(), QString(), u" A&B "_s};
    QTest::newRow("NULL signature is passed on as sent")
        << u"<r><result>000</result><q_name>NULL</q_name></r>"_s
        << QStringList{u"000"_s, QString(), QString(), QString(), u"NULL"_s};
}

void tst_SoapEnvelope::loginAnswer()
{
    QFETCH(QString, xml);
    QFETCH(QStringList, expected);
    const LoginAnswer answer = ReadLoginAnswer(xml);
    // Comparing all five fields as one list shows every field in a failure message.
    QCOMPARE((QStringList{answer.result, answer.uid, answer.smsCount, answer.agentCode, answer.qName}), expected);
}

void tst_SoapEnvelope::loginAnswerNotWellFormed_data()
{
    QTest::addColumn<QString>("xml");
    // Each row is text that is not a single well-formed document: empty, a bare code, unclosed,
    // two roots, or HTML with an unclosed br.
    QTest::newRow("empty") << QString();
    QTest::newRow("plain code") << u"-02"_s;
    QTest::newRow("unclosed") << u"<r><result>000</result>"_s;
    QTest::newRow("two roots") << u"<r/><r/>"_s;
    QTest::newRow("html") << u"<html><body><br></body></html>"_s;
}

void tst_SoapEnvelope::loginAnswerNotWellFormed()
{
    QFETCH(QString, xml);
    QVERIFY_THROWS_EXCEPTION(GatewayError, ReadLoginAnswer(xml));
}

void tst_SoapEnvelope::sendSmsResult_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rejection");
    QTest::addColumn<QString>("code");
    // By these rows, a text starting with '-' and at most four characters long is a rejection
    // whose code is its first three characters: -123 gives -12, -1 stays -1. -1234, a batch id and
    // the empty text are not rejections and give an empty code.
    QTest::newRow("-01") << u"-01"_s << true << u"-01"_s;
    QTest::newRow("-07") << u"-07"_s << true << u"-07"_s;
    QTest::newRow("four characters") << u"-123"_s << true << u"-12"_s;
    QTest::newRow("short") << u"-1"_s << true << u"-1"_s;
    QTest::newRow("five characters is accepted") << u"-1234"_s << false << QString();
    QTest::newRow("batch id") << u"202401011230450001"_s << false << QString();
    QTest::newRow("empty") << QString() << false << QString();
}

void tst_SoapEnvelope::sendSmsResult()
{
    QFETCH(QString, text);
    QFETCH(bool, rejection);
    QFETCH(QString, code);
    const SendSmsResult result{text};
    QCOMPARE(result.isRejection(), rejection);
    QCOMPARE(result.code(), code);
}

// Runs the slots under a QCoreApplication; the moc include supplies the meta-object for a Q_OBJECT
// class declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_SoapEnvelope)
#include "tst_soap_envelope.moc"
