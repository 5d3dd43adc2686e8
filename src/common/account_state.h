#pragma once

#include <QString>

// The logged-in account for the whole run: filled by the log-in, read by every page,
// lowered by the send job. One instance, owned by the application shell.
struct AccountState
{
    QString uid;            // account id, trimmed
    QString pwd;            // password, trimmed
    QString balance;        // kept as the text the gateway sent; empty before any log-in
    double unitPrice = 0.1; // price of one message, for the send job's balance check
    int maxChars = 70;      // characters of one message after the signature
    QString signature;

    bool isGuest() const { return uid == QLatin1StringView("guest"); }
};
