// The gateway's SOAP answers and the log-in answer document: any bytes give a result, a
// fault text or a GatewayError, never a crash or a hang.

#include "fuzz_check.h"
#include "gateway/gateway_error.h"
#include "gateway/soap_client.h"
#include "gateway/soap_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray answer = FuzzBytes(data, size);
    for (const QStringView operation : {u"SendSMS", u"GetUserInfo"}) {
        try {
            int count = 0;
            const QString result = ReadSoapResult(operation, answer, &count);
            FUZZ_CHECK(count >= 0);
            FUZZ_CHECK(count > 0 || result.isEmpty());
        } catch (const GatewayError&) {
        }
    }
    QString fault;
    if (!ReadSoapFault(answer, &fault))
        FUZZ_CHECK(fault.isEmpty());
    try {
        ReadLoginAnswer(QString::fromUtf8(answer));
    } catch (const GatewayError&) {
    }
    return 0;
}
