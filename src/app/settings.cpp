/*
 * Maps every setting onto pelta.ini in the data folder through the ini helpers, and keeps the
 * remembered password in login/pwd protected by the secret box.
 */
#include "app/settings.h"

#include "app/secret_box.h"
#include "common/ini_file.h"
#include "common/install_config.h"
#include "common/program_folder.h"

using namespace Qt::StringLiterals;

QString SettingsFilePath()
{
    return DataFile(u"pelta.ini"_s);
}

QString ReadSetting(const QString& section, const QString& key, const QString& defaultValue)
{
    return ReadIniValue(SettingsFilePath(), section, key, defaultValue);
}

void WriteSetting(const QString& section, const QString& key, const QString& value)
{
    WriteIniValue(SettingsFilePath(), section, key, value);
}

QString ReadRememberedPassword()
{
    return UnprotectSecret(ReadSetting(u"login"_s, u"pwd"_s));
}

void WriteRememberedPassword(const QString& password)
{
    // An empty password is stored as an empty value, so clearing it needs no key file; otherwise
    // ProtectSecret may throw SecretKeyError.
    WriteSetting(u"login"_s, u"pwd"_s, password.isEmpty() ? QString() : ProtectSecret(password));
}

QString DefaultTitleText()
{
    const InstallConfig config = InstallConfig::current();
    return u"Quillo  服务热线：%1  网站：%2 "_s.arg(config.hotline, config.website);
}
