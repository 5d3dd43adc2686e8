#pragma once

#include <QString>

struct AccountState;

// What a log-in attempt came to; the log-in window decides what is shown.
struct LoginOutcome
{
    enum class Kind {
        LoggedIn,      // AccountState filled; the main window takes over
        MissingFields, // account or password empty after trimming; nothing was sent
        Refused,       // the gateway answered a code other than "000"
        NetworkFailure // no answer, a fault, an unreadable answer, or the settings file not writable
    };

    Kind kind = Kind::NetworkFailure;
    QString messageText; // an information box to show; empty: show nothing
    QString messageCaption;
    QString rememberedText; // account log-in: the last message text, for the send page
    // Logged in, but something the user asked for could not be done (the password could
    // not be remembered); shown in a warning box.
    QString warningText;

    bool loggedIn() const { return kind == Kind::LoggedIn; }
};

// The gateway's part of a log-in: checks the account with GetUserInfo and fills the
// account; nothing is written. For `quillo send`, which must not change the settings.
LoginOutcome CheckAccount(AccountState& account, const QString& accountText, const QString& passwordText);

// Account log-in: checks the account with the gateway's GetUserInfo, fills the account,
// remembers the account name (and the password, protected, when `remember` is set) in
// the settings file and reads back the remembered message text. Synchronous: the
// window thread runs it through QtConcurrent::run.
LoginOutcome Login(AccountState& account, const QString& accountText, const QString& passwordText, bool remember);

// Demonstration log-in: no gateway call, no setting read or written. The outcome carries
// the guest notice, shown once the main window is up.
LoginOutcome GuestLogin(AccountState& account, const QString& accountText);

// The signature as the account shows it: every "NULL", then every "Null" removed.
QString CleanSignature(QString signature);

// Characters left for the message after the signature: 70 minus the signature's GBK
// length, never below 1 so that the message length and part count stay defined.
int MaxCharsForSignature(const QString& signature);

// The remembered message text as one line: trimmed, LF removed, CR turned into ",".
QString RememberedMessageText();
