#include "common/install_config.h"

#include "common/program_folder.h"

#include <QFileInfo>
#include <QMutex>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace {
QMutex configMutex;

InstallConfig& stored()
{
    static InstallConfig config = InstallConfig::defaults();
    return config;
}

QString valueOr(const QSettings& ini, const QString& key, const QString& fallback)
{
    const QString value = ini.value(key).toString().trimmed();
    return value.isEmpty() ? fallback : value;
}
} // namespace

InstallConfig InstallConfig::defaults()
{
    InstallConfig c;
    c.endpoint = u"http://127.0.0.1:18080/service.asmx"_s;
    c.serviceNamespace = u"http://tempuri.org/"_s;
    c.httpHost = u"http://127.0.0.1:18080"_s;
    c.downloadHost = u"http://127.0.0.1:18080"_s;
    c.serviceHost = u"http://127.0.0.1:18080"_s;
    c.databasePassword = u"qordu271846"_s;
    c.hotline = u"400-820-6171"_s;
    c.website = u"www.quillo.cn"_s;
    return c;
}

InstallConfig InstallConfig::fromFile(const QString& path)
{
    InstallConfig c = defaults();
    if (!QFileInfo::exists(path))
        return c;
    const QSettings ini(path, QSettings::IniFormat);
    c.endpoint = valueOr(ini, u"gateway/endpoint"_s, c.endpoint);
    c.serviceNamespace = valueOr(ini, u"gateway/namespace"_s, c.serviceNamespace);
    c.httpHost = valueOr(ini, u"gateway/http_host"_s, c.httpHost);
    c.downloadHost = valueOr(ini, u"gateway/download_host"_s, c.downloadHost);
    c.serviceHost = valueOr(ini, u"gateway/service_host"_s, c.serviceHost);
    c.databasePassword = valueOr(ini, u"store/password"_s, c.databasePassword);
    c.hotline = valueOr(ini, u"maker/hotline"_s, c.hotline);
    c.website = valueOr(ini, u"maker/website"_s, c.website);
    return c;
}

InstallConfig InstallConfig::current()
{
    QMutexLocker lock(&configMutex);
    return stored();
}

void InstallConfig::setCurrent(const InstallConfig& config)
{
    QMutexLocker lock(&configMutex);
    stored() = config;
}

void InstallConfig::loadFromProgramFolder()
{
    setCurrent(fromFile(ProgramFile(u"install.ini"_s)));
}
