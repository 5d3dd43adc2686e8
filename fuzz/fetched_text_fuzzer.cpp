// Text fetched over HTTP and the GBK percent-encoding of request URLs. The first line of an
// input is a Content-Type header value, the rest the body.
// Properties: decoded text is well-formed UTF-16; a percent-encoded text is plain ASCII and
// decodes back to the text whenever GBK can hold the text.

#include "fuzz_check.h"
#include "gateway/http_fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    const qsizetype newline = bytes.indexOf('\n');
    const QByteArray contentType = newline < 0 ? QByteArray() : bytes.first(newline);
    const QByteArray body = newline < 0 ? bytes : bytes.sliced(newline + 1);

    const QString text = DecodeFetchedText(body, contentType);
    FUZZ_CHECK(IsWellFormedUtf16(text));

    for (const QString& plain : {QString::fromUtf8(bytes), FromGbk(bytes)}) {
        const QString encoded = PercentEncodeGbk(plain);
        for (const QChar c : encoded)
            FUZZ_CHECK(c.unicode() > 32 && c.unicode() < 127);
        if (FromGbk(ToGbk(plain)) == plain)
            FUZZ_CHECK(FromGbk(QByteArray::fromPercentEncoding(encoded.toLatin1())) == plain);
    }
    return 0;
}
