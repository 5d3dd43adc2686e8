#pragma once

#include <QNetworkReply>
#include <QString>

// What the user reads when a request to the gateway got no complete answer: the cause in
// plain words. The network stack's own text (English) belongs in the log only.
QString NetworkErrorText(QNetworkReply::NetworkError error);
