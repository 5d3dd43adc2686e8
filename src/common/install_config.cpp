/*
 * Keeps one process-wide InstallConfig that load() fills from install.ini and that current() hands
 * out as a copy. load() uses the administrator's file when it exists, else the program folder's,
 * and checks it with damage() before fromFile() parses it. A file that cannot be used leaves every
 * value at defaults(), and the reason goes to the log. fromFile() lays each key that is present
 * and non-empty over the defaults. current() and setCurrent() copy the whole struct under one
 * mutex, so a reader never sees a half-replaced set.
 */
#include "common/install_config.h"

#include "common/ini_file.h"
#include "common/program_folder.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace {
QMutex configMutex;

Q_LOGGING_CATEGORY(lcConfig, "quillo.config")

InstallConfig& stored()
{
    // Built on first use, so current() called before load() already gives the defaults.
    static InstallConfig config = InstallConfig::defaults();
    return config;
}

// Read as plain text: a password or an address may hold ",", ";" or a backslash.
QString valueOr(const IniValues& file, const QString& section, const QString& key, const QString& fallback)
{
    // An empty value, whether the key is absent or written as "key=", counts as missing and keeps
    // the fallback, so the file cannot blank out a default.
    const QString value = file.value(section, key);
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
    c.storeKind = u"local"_s;
    c.otimeFormat = u"yyyy-MM-dd HH:mm:ss"_s;
    c.hotline = u"400-820-6171"_s;
    c.website = u"www.quillo.cn"_s;
    return c;
}

InstallConfig InstallConfig::fromFile(const QString& path)
{
    InstallConfig c = defaults();
    // Checked before IniValues is built, so a missing path gives the defaults without any read.
    if (!QFileInfo::exists(path))
        return c;
    const IniValues file(path, IniEncoding::Utf8);
    c.endpoint = valueOr(file, u"gateway"_s, u"endpoint"_s, c.endpoint);
    c.serviceNamespace = valueOr(file, u"gateway"_s, u"namespace"_s, c.serviceNamespace);
    c.httpHost = valueOr(file, u"gateway"_s, u"http_host"_s, c.httpHost);
    c.downloadHost = valueOr(file, u"gateway"_s, u"download_host"_s, c.downloadHost);
    c.serviceHost = valueOr(file, u"gateway"_s, u"service_host"_s, c.serviceHost);
    c.otimeFormat = valueOr(file, u"gateway"_s, u"otime_format"_s, c.otimeFormat);
    c.databasePassword = valueOr(file, u"store"_s, u"password"_s, c.databasePassword);
    // Lower-cased and trimmed so " PostgreSQL " compares as "postgresql"; passwords and addresses
    // are kept exactly as read.
    c.storeKind = valueOr(file, u"store"_s, u"kind"_s, c.storeKind).trimmed().toLower();
    // teamService and teamConninfo have no compiled default, so they stay empty unless the file
    // names them.
    c.teamService = valueOr(file, u"store"_s, u"service"_s, c.teamService).trimmed();
    c.teamConninfo = valueOr(file, u"store"_s, u"conninfo"_s, c.teamConninfo).trimmed();
    c.hotline = valueOr(file, u"maker"_s, u"hotline"_s, c.hotline);
    c.website = valueOr(file, u"maker"_s, u"website"_s, c.website);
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

QString InstallConfig::damage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return u"cannot be read: "_s + file.errorString();
    // Far larger than any real one: something else has been put in its place.
    if (file.size() > 1024 * 1024)
        return u"too large for a configuration file"_s;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    // One invalid UTF-8 sequence anywhere rejects the whole file instead of reading it with
    // replacement characters.
    if (decoder.hasError())
        return u"not UTF-8 text"_s;
    int number = 0;
    for (QStringView line : QStringView(text).split(u'\n')) {
        ++number;
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#') || line.startsWith(u'\uFEFF'))
            continue;
        // A line opening with "[" must close with "]", and any other line must hold "="; the check
        // stops at the first line that fails, counted from 1, blank and comment lines included.
        if (line.startsWith(u'[') ? !line.endsWith(u']') : !line.contains(u'='))
            return u"line %1 is neither a section nor a key"_s.arg(number);
    }
    return {};
}

void InstallConfig::load(const QString& systemFile)
{
    QString path = ProgramFile(u"install.ini"_s);
    // The system file wins only when it exists; an empty systemFile always means the program
    // folder's install.ini.
    if (!systemFile.isEmpty() && QFileInfo::exists(systemFile))
        path = systemFile;
    if (!QFileInfo::exists(path)) {
        setCurrent(defaults());
        return;
    }
    // IniValues silently ignores lines without "=", so without this check a broken file would
    // quietly mix defaults with partial values.
    const QString reason = damage(path);
    if (!reason.isEmpty()) {
        qCWarning(lcConfig).noquote() << path << reason << "- using the built-in defaults";
        setCurrent(defaults());
        return;
    }
    qCInfo(lcConfig).noquote() << "installation settings from" << path;
    setCurrent(fromFile(path));
}
