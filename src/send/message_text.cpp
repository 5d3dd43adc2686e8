/*
 * Turns the send page's message text into one trimmed line and counts its characters and its
 * parts.
 */
#include "send/message_text.h"

#include "common/text.h"

#include <algorithm>
#include <limits>

QString NormaliseMessageText(QStringView text)
{
    QString normalised = Trim(text);
    normalised.replace(u'\'', u'"');
    normalised.remove(u'\n');
    normalised.remove(u'\r');
    return normalised;
}

int MessageCharacterCount(QStringView normalisedText)
{
    return int(std::min<qsizetype>(normalisedText.size(), std::numeric_limits<int>::max()));
}

int MessagePartCount(int characters, int maximum)
{
    maximum = std::max(maximum, 1);
    // With maximum 70, 140 characters give 139 / 70 + 1 = 2 parts and 141 give 3.
    return (characters - 1) / maximum + 1;
}
