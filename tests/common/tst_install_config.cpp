/*
 * Checks how InstallConfig gets its values. fromFile starts from defaults() and replaces only the
 * keys that a file gives a non-empty value, and it takes each value literally. load prefers the
 * file at a given system path over install.ini in the program folder. A system file that exists
 * but cannot be read or parsed yields the compiled defaults, plus a logged warning that names the
 * path and the reason. The data-driven test changes the program folder and the current config,
 * which every test shares, and puts both back.
 */
#include "common/install_config.h"
#include "common/program_folder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestInstallConfig : public QObject
{
    Q_OBJECT

private slots:
    void missingFileGivesDefaults()
    {
        // No file exists at this path, so every field keeps its compiled default.
        const InstallConfig c = InstallConfig::fromFile(u"/nonexistent/install.ini"_s);
        QCOMPARE(c.endpoint, u"http://127.0.0.1:18080/service.asmx"_s);
        QCOMPARE(c.serviceNamespace, u"http://tempuri.org/"_s);
        QCOMPARE(c.databasePassword, u"qordu271846"_s);
        QCOMPARE(c.otimeFormat, u"yyyy-MM-dd HH:mm:ss"_s);
    }

    void fileOverridesOnlyItsKeys()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath(u"install.ini"_s));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Three sections set five keys in all, so keys left out, such as httpHost, must stay at
        // their defaults.
        f.write("[gateway]\nendpoint=https://gw.example.cn/ws/service.asmx\nnamespace=\notime_format=yyyyMMddHHmmss\n"
                "[store]\npassword=s3,cr;e\\x41t\n[maker]\nwebsite=短信.cn\n");
        f.close();
        const InstallConfig c = InstallConfig::fromFile(f.fileName());
        QCOMPARE(c.endpoint, u"https://gw.example.cn/ws/service.asmx"_s);
        QCOMPARE(c.serviceNamespace, u"http://tempuri.org/"_s); // empty value keeps the default
        QCOMPARE(c.databasePassword, u"s3,cr;e\\x41t"_s);       // taken as written, no list or escape rules
        QCOMPARE(c.website, u"短信.cn"_s);
        QCOMPARE(c.otimeFormat, u"yyyyMMddHHmmss"_s);
        // httpHost is absent from the file, and comparing with defaults() keeps the test free of
        // its value.
        QCOMPARE(c.httpHost, InstallConfig::defaults().httpHost);
    }

    // The administrator's file wins over the program folder's; a damaged one gives the
    // compiled defaults (not the program folder's values) and says why in the log.
    void systemFileWinsUnlessDamaged_data()
    {
        QTest::addColumn<QByteArray>("systemFile"); // empty: no such file
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("warning");
        const QString folder = u"http://folder.example/ws"_s;
        const QString system = u"http://company.example/ws"_s;
        const QString defaults = InstallConfig::defaults().endpoint;
        QTest::newRow("no system file") << QByteArray() << folder << QString();
        QTest::newRow("system file") << QByteArray(
                                            "; company gateway\r\n[gateway]\r\nendpoint=http://company.example/ws\r\n")
                                     << system << QString();
        // Bytes that are not valid UTF-8 make the whole file refused, so even its readable
        // endpoint is ignored.
        QTest::newRow("not UTF-8") << QByteArray("[gateway]\nendpoint=http://company.example/\xff\xfe\n") << defaults
                                   << u"not UTF-8 text"_s;
        // The literal is split so that E is not read as one more hex digit of the \x7f escape.
        QTest::newRow("binary") << QByteArray("\x7f"
                                              "ELF\x02\x01\x01",
                                              7)
                                << defaults << u"line 1"_s;
        QTest::newRow("cut section") << QByteArray("[gateway\nendpoint=http://company.example/ws\n") << defaults
                                     << u"line 1"_s;
        // The marker "folder" makes the test create a directory at the path, so the path exists
        // but cannot be read as a file.
        QTest::newRow("unreadable (a folder)") << QByteArray("folder") << defaults << u"cannot be read"_s;
    }

    void systemFileWinsUnlessDamaged()
    {
        QFETCH(QByteArray, systemFile);
        QFETCH(QString, endpoint);
        QFETCH(QString, warning);
        QTemporaryDir program;
        QTemporaryDir etc;
        // This override is shared by all tests, and load looks for the fallback install.ini in
        // this folder.
        SetProgramFolderForTesting(program.path());
        QFile folderFile(program.filePath(u"install.ini"_s));
        QVERIFY(folderFile.open(QIODevice::WriteOnly));
        folderFile.write("[gateway]\nendpoint=http://folder.example/ws\n");
        folderFile.close();

        const QString systemPath = etc.filePath(u"install.ini"_s);
        if (systemFile == "folder") {
            QVERIFY(QDir().mkpath(systemPath));
        } else if (!systemFile.isEmpty()) {
            QFile f(systemPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(systemFile);
        }
        // The path is escaped too, since a temporary path can hold characters that regular
        // expressions treat specially.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(systemPath) + u".*"_s +
                                                                  QRegularExpression::escape(warning)));
        InstallConfig::load(systemPath);
        // The reset comes before the comparison, because a failing QCOMPARE returns at once and
        // would leave the override in place for later tests.
        SetProgramFolderForTesting({});
        QCOMPARE(InstallConfig::current().endpoint, endpoint);
        // current() is shared, so the next row and the other tests start from defaults again.
        InstallConfig::setCurrent(InstallConfig::defaults());
    }
};

QTEST_GUILESS_MAIN(TestInstallConfig)
#include "tst_install_config.moc"
