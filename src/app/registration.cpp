/*
 * Trims the registration fields, checks them locally in form order, and only then sends them to
 * RegineUser, mapping the trimmed answer code to an outcome. CheckRegistration and RegisterAccount
 * share CheckTrimmed, so the window's immediate check and the worker's check refuse the same
 * input.
 */
#include "app/registration.h"

#include "common/text.h"
#include "gateway/soap_client.h"

using namespace Qt::StringLiterals;

namespace {

// Counted by GbkLength, two Chinese characters and "12" make 2×2+2 = 6 bytes and pass, while
// "abc12" is 5 bytes and is refused.
constexpr qsizetype kMinPasswordBytes = 6;
constexpr qsizetype kMinMobileLength = 11;

RegistrationFields Trimmed(const RegistrationFields& fields)
{
    return {Trim(fields.account),       Trim(fields.password), Trim(fields.repeatedPassword), Trim(fields.company),
            Trim(fields.contactPerson), Trim(fields.mobile),   Trim(fields.agentCode)};
}

RegistrationOutcome Refusal(const QString& message, RegistrationField focus)
{
    return {RegistrationOutcome::Kind::Refused, message, focus};
}

std::optional<RegistrationOutcome> CheckTrimmed(const RegistrationFields& f)
{
    if (f.account.isEmpty() || f.password.isEmpty())
        return Refusal(u"账号和密码不能为空！"_s, RegistrationField::Account);
    // Bytes of the GBK form: three Chinese characters are enough.
    if (GbkLength(f.password) < kMinPasswordBytes)
        return Refusal(u"密码建议6-12位，请重新输入！"_s, RegistrationField::Password);
    if (f.password != f.repeatedPassword)
        return Refusal(u"两次密码输入不一致，请重新输入！"_s, RegistrationField::RepeatedPassword);
    if (f.contactPerson.isEmpty())
        return Refusal(u"联系人不能为空！"_s, RegistrationField::ContactPerson);
    // Only the length is checked, in characters: a 10-digit number is refused, and any 11
    // characters pass.
    if (f.mobile.size() < kMinMobileLength)
        return Refusal(u"手机为空或格式不对！"_s, RegistrationField::Mobile);
    return std::nullopt;
}

RegistrationOutcome OutcomeOfAnswer(const QString& answer)
{
    using Kind = RegistrationOutcome::Kind;
    // The code is trimmed, so "000" followed by a line break still counts as registered.
    const QString code = Trim(answer);
    if (code == u"000"_s)
        return {Kind::Registered, u"恭喜！注册成功！"_s, RegistrationField::None};
    if (code == u"-02"_s)
        return {Kind::Taken, u"账号已被注册，请换个账号试试！"_s, RegistrationField::Account};
    if (code == u"-04"_s)
        return {Kind::Incomplete, u"参数不全，请重新输入！"_s, RegistrationField::Account};
    // Any other code gets an empty message, so the window shows no box and only moves the focus to
    // the account field.
    return {Kind::OtherAnswer, {}, RegistrationField::Account};
}

} // namespace

std::optional<RegistrationOutcome> CheckRegistration(const RegistrationFields& fields)
{
    return CheckTrimmed(Trimmed(fields));
}

RegistrationOutcome RegisterAccount(const RegistrationFields& fields, ZEPH_WebserviceSoap& client)
{
    const RegistrationFields f = Trimmed(fields);
    if (std::optional<RegistrationOutcome> refusal = CheckTrimmed(f))
        return *refusal;
    return OutcomeOfAnswer(client.RegineUser(f.account, f.password, f.agentCode, f.company, f.contactPerson, f.mobile));
}

RegistrationOutcome RegisterAccount(const RegistrationFields& fields)
{
    ZEPH_WebserviceSoap client;
    return RegisterAccount(fields, client);
}
