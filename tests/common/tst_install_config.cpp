#include "common/install_config.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestInstallConfig : public QObject
{
    Q_OBJECT

private slots:
    void missingFileGivesDefaults()
    {
        const InstallConfig c = InstallConfig::fromFile(u"/nonexistent/install.ini"_s);
        QCOMPARE(c.endpoint, u"http://127.0.0.1:18080/service.asmx"_s);
        QCOMPARE(c.serviceNamespace, u"http://tempuri.org/"_s);
        QCOMPARE(c.databasePassword, u"qordu271846"_s);
    }

    void fileOverridesOnlyItsKeys()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath(u"install.ini"_s));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[gateway]\nendpoint=https://gw.example.cn/ws/service.asmx\nnamespace=\n"
                "[store]\npassword=s3,cr;e\\x41t\n[maker]\nwebsite=短信.cn\n");
        f.close();
        const InstallConfig c = InstallConfig::fromFile(f.fileName());
        QCOMPARE(c.endpoint, u"https://gw.example.cn/ws/service.asmx"_s);
        QCOMPARE(c.serviceNamespace, u"http://tempuri.org/"_s); // empty value keeps the default
        QCOMPARE(c.databasePassword, u"s3,cr;e\\x41t"_s);       // taken as written, no list or escape rules
        QCOMPARE(c.website, u"短信.cn"_s);
        QCOMPARE(c.httpHost, InstallConfig::defaults().httpHost);
    }
};

QTEST_GUILESS_MAIN(TestInstallConfig)
#include "tst_install_config.moc"
