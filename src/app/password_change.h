#pragma once

#include <QString>

struct AccountState;
class ZEPH_WebserviceSoap;

// Changing the logged-in account's password with EditUserPwd. Every outcome is shown in
// an information box captioned kPasswordChangeCaption.

inline constexpr QStringView kPasswordChangeCaption = u"提示";

struct PasswordChangeOutcome
{
    enum class Kind {
        Refused,          // old password wrong or new one empty; nothing was sent
        Changed,          // "000"
        OtherAnswer,      // any other answer
        TransportFailure, // no answer, a fault or an unreadable one
    };

    Kind kind = Kind::Refused;
    QString message;
};

// Checks the typed passwords (trimmed) against account.pwd, then calls
// EditUserPwd(account.uid, account.pwd, new password). The account is not changed: the
// old password stays in force locally until the next log-in, as the message tells the user.
// Synchronous: the window runs it off its own thread.
PasswordChangeOutcome ChangePassword(const AccountState& account, const QString& oldPassword,
                                     const QString& newPassword, ZEPH_WebserviceSoap& client);
PasswordChangeOutcome ChangePassword(const AccountState& account, const QString& oldPassword,
                                     const QString& newPassword);
