#pragma once

#include <QString>

#include <optional>

class ZEPH_WebserviceSoap;

// Registering a new gateway account: local checks of the typed fields, then RegineUser.

// What the user typed into the registration window; surrounding blanks are removed here.
struct RegistrationFields
{
    QString account;
    QString password;
    QString repeatedPassword;
    QString company;
    QString contactPerson;
    QString mobile;
    QString agentCode;
};

enum class RegistrationField { None, Account, Password, RepeatedPassword, ContactPerson, Mobile };

struct RegistrationOutcome
{
    enum class Kind {
        Refused,     // a local check failed; nothing was sent (plain box)
        Registered,  // "000" (plain box)
        Taken,       // "-02" (information box captioned "登录提示")
        Incomplete,  // "-04" (likewise)
        OtherAnswer, // anything else: no message
    };

    Kind kind = Kind::Refused;
    QString message;                                   // the box text; empty when nothing is shown
    RegistrationField focus = RegistrationField::None; // the field that takes the focus afterwards
};

// The first local check that fails, in the order the user reads the form; none: ready to send.
std::optional<RegistrationOutcome> CheckRegistration(const RegistrationFields& fields);

// The checks, then RegineUser(account, password, agent code, company, contact person,
// mobile), all trimmed. Synchronous: the window runs it off its own thread. A transport
// failure is not caught: the GatewayError reaches the caller, which shows it as the
// program's general error report.
RegistrationOutcome RegisterAccount(const RegistrationFields& fields, ZEPH_WebserviceSoap& client);
RegistrationOutcome RegisterAccount(const RegistrationFields& fields);
