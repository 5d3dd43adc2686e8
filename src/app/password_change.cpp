/*
 * Checks the typed passwords locally, sends the change through the gateway and turns every result
 * into an outcome kind with its message.
 */
#include "app/password_change.h"

#include "common/account_state.h"
#include "common/text.h"
#include "gateway/soap_client.h"

using namespace Qt::StringLiterals;

PasswordChangeOutcome ChangePassword(const AccountState& account, const QString& oldPassword,
                                     const QString& newPassword, ZEPH_WebserviceSoap& client)
{
    using Kind = PasswordChangeOutcome::Kind;
    const QString newTrimmed = Trim(newPassword);
    // Both typed passwords lose surrounding blanks first, so " abc " matches a stored "abc". By
    // the time of the call, the stored password equals the trimmed old one, and the stored one is
    // sent.
    if (Trim(oldPassword) != account.pwd || newTrimmed.isEmpty())
        return {Kind::Refused, u"密码更改不成功！原因是：老密码不正确 或 新密码为空。!"_s};

    QString answer;
    try {
        // The whole answer is the code: unlike the registration's, it is not trimmed.
        answer = client.EditUserPwd(account.uid, account.pwd, newTrimmed);
    } catch (const GatewayError&) {
        return {Kind::TransportFailure, u"修改资料失败！网络故障,请检查网络连接!"_s};
    }
    // Only an exact "000" counts as success.
    if (answer == u"000"_s)
        return {Kind::Changed, u"密码更改成功,请重新登录 !"_s};
    return {Kind::OtherAnswer, u"其它参数错误！"_s};
}

PasswordChangeOutcome ChangePassword(const AccountState& account, const QString& oldPassword,
                                     const QString& newPassword)
{
    ZEPH_WebserviceSoap client;
    return ChangePassword(account, oldPassword, newPassword, client);
}
