/*
 * Accepts an edit only while its GBK byte count stays within the limit; the cursor position is
 * ignored.
 */
#include "common/gbk_length_validator.h"

#include "common/text.h"

GbkLengthValidator::GbkLengthValidator(int maxBytes, QObject* parent) : QValidator(parent), m_maxBytes(maxBytes) {}

QValidator::State GbkLengthValidator::validate(QString& input, int&) const
{
    return GbkLength(input) <= m_maxBytes ? Acceptable : Invalid;
}
