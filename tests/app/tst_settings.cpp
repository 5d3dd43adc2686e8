#include "support/temp_program_folder.h"
#include "app/secret_box.h"
#include "app/settings.h"
#include "common/error.h"
#include "common/program_folder.h"
#include "common/text.h"

#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

class TestSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempProgramFolder> m_dir;

    void writeRaw(const QByteArray& bytes) const { QVERIFY(m_dir->write(u"pelta.ini"_s, bytes)); }
    QByteArray readRaw() const { return m_dir->read(u"pelta.ini"_s); }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        m_dir = std::make_unique<TempProgramFolder>();
        QFile::remove(SecretKeyFilePath());
    }
    void cleanup() { m_dir.reset(); }

    void read_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        const QByteArray windows = "[LOGIN]\r\nUID = " + ToGbk(u"张三"_s) + "\r\nPwd=\"secret\"\r\n"
                                   "[Config]\r\ncop=  '" + ToGbk(u"短信 平台"_s) + "'  \r\nreg= yes \r\n";
        QTest::newRow("other case, blanks") << windows << u"login"_s << u"uid"_s << u"张三"_s;
        QTest::newRow("double quotes dropped") << windows << u"login"_s << u"pwd"_s << u"secret"_s;
        QTest::newRow("single quotes dropped") << windows << u"config"_s << u"cop"_s << u"短信 平台"_s;
        QTest::newRow("blanks dropped") << windows << u"config"_s << u"reg"_s << u"yes"_s;
        QTest::newRow("missing key") << windows << u"config"_s << u"lasttxt"_s << u"default"_s;
        QTest::newRow("missing section") << windows << u"ui"_s << u"loginbg"_s << u"default"_s;
        QTest::newRow("key of another section") << windows << u"config"_s << u"uid"_s << u"default"_s;
        QTest::newRow("LF line ends") << QByteArray("[a]\nk=v\n") << u"a"_s << u"k"_s << u"v"_s;
        QTest::newRow("no line end at all") << QByteArray("[a]\nk=v") << u"a"_s << u"k"_s << u"v"_s;
        QTest::newRow("key twice: first wins") << QByteArray("[a]\nk=1\nk=2\n") << u"a"_s << u"k"_s << u"1"_s;
        QTest::newRow("lines without =") << QByteArray("[a]\njunk\n=x\nk=v\n") << u"a"_s << u"k"_s << u"v"_s;
        QTest::newRow("unbalanced quote kept") << QByteArray("[a]\nk=\"v\n") << u"a"_s << u"k"_s << u"\"v"_s;
        QTest::newRow("utf-8 with bom") << QByteArray("\xEF\xBB\xBF[a]\r\nk=") + u"中文"_s.toUtf8()
                                        << u"a"_s << u"k"_s << u"中文"_s;
        QTest::newRow("empty file") << QByteArray() << u"a"_s << u"k"_s << u"default"_s;
        QTest::newRow("binary junk") << QByteArray("\0\xff[\x01=\n]]]==", sizeof("\0\xff[\x01=\n]]]==") - 1) << u"a"_s << u"k"_s << u"default"_s;
    }
    void read()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        writeRaw(file);
        QCOMPARE(ReadSetting(section, key, u"default"_s), expected);
    }

    void missingFileGivesDefaults()
    {
        QCOMPARE(ReadSetting(u"config"_s, u"agentcode"_s, u"PELTA"_s), u"PELTA"_s);
        QVERIFY(DefaultTitleText().startsWith(u"Quillo  服务热线："_s));
        QVERIFY(DefaultTitleText().endsWith(u' '));
    }

    void longValuesAreCut()
    {
        writeRaw("[config]\r\nascii=" + QByteArray(10000, 'x') + "\r\nchinese=" + ToGbk(QString(1500, u'中')) + "\r\n");
        QCOMPARE(ReadSetting(u"config"_s, u"ascii"_s), QString(2047, u'x'));
        // 2047 bytes would split a double-byte character: it is dropped whole.
        QCOMPARE(ReadSetting(u"config"_s, u"chinese"_s), QString(1023, u'中'));
    }

    void writeKeepsEveryOtherLine()
    {
        const QByteArray before = "; written by hand\r\n[Login]\r\nUID=old\r\n\r\n[config]\r\ncop=" + ToGbk(u"标题"_s)
                                  + "\r\nodd line\r\n";
        writeRaw(before);
        WriteSetting(u"login"_s, u"uid"_s, u"李四"_s);
        WriteSetting(u"config"_s, u"lasttxt"_s, u"你好"_s);
        WriteSetting(u"ui"_s, u"loginbg"_s, u"bg.bmp"_s);
        const QByteArray expected = "; written by hand\r\n[Login]\r\nUID=" + ToGbk(u"李四"_s) + "\r\n\r\n[config]\r\ncop="
                                    + ToGbk(u"标题"_s) + "\r\nodd line\r\nlasttxt=" + ToGbk(u"你好"_s)
                                    + "\r\n[ui]\r\nloginbg=bg.bmp\r\n";
        QCOMPARE(readRaw(), expected);
    }

    void writeCreatesFileAndKeepsLfFiles()
    {
        WriteSetting(u"login"_s, u"uid"_s, u"demo"_s);
        QCOMPARE(readRaw(), QByteArray("[login]\r\nuid=demo\r\n"));
        writeRaw("[a]\nk=1");
        WriteSetting(u"a"_s, u"k"_s, u"2"_s);
        WriteSetting(u"a"_s, u"n"_s, u"3"_s);
        QCOMPARE(readRaw(), QByteArray("[a]\nk=2\nn=3"));
    }

    void longValueRoundTripsCut()
    {
        const QString text = QString(3000, u'a');
        WriteSetting(u"config"_s, u"lasttxt"_s, text);
        QCOMPARE(ReadSetting(u"config"_s, u"lasttxt"_s), text.left(2047));
    }

    void writeFailureNamesTheFile()
    {
        if (::geteuid() == 0) {
            // Root writes through permissions; a read-only file system still refuses.
            SetProgramFolderForTesting(u"/proc/self"_s);
            QVERIFY_THROWS_EXCEPTION(QuilloError, WriteSetting(u"a"_s, u"k"_s, u"2"_s));
            return;
        }
        writeRaw("[a]\r\nk=1\r\n");
        QFile::setPermissions(m_dir->filePath(u"pelta.ini"_s), QFile::ReadOwner);
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner);
        try {
            WriteSetting(u"a"_s, u"k"_s, u"2"_s);
            QFAIL("write succeeded");
        } catch (const QuilloError& e) {
            QVERIFY2(e.message().contains(u"pelta.ini"_s), qPrintable(e.message()));
        }
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(ReadSetting(u"a"_s, u"k"_s), u"1"_s);
    }

    void writeIntoMissingFolderFails()
    {
        SetProgramFolderForTesting(m_dir->filePath(u"gone/deeper"_s));
        QVERIFY_THROWS_EXCEPTION(QuilloError, WriteSetting(u"a"_s, u"k"_s, u"v"_s));
    }

    void rememberedPasswordIsProtected()
    {
        writeRaw("[login]\r\npwd=plain-old\r\n");
        QCOMPARE(ReadRememberedPassword(), u"plain-old"_s); // an older file's plain value is used as it is

        WriteRememberedPassword(u"秘密123"_s);
        const QString stored = ReadSetting(u"login"_s, u"pwd"_s);
        QVERIFY(stored.startsWith(u"enc1:"_s));
        QVERIFY(!stored.contains(u"秘密"_s));
        QVERIFY(!readRaw().contains(ToGbk(u"秘密123"_s)));
        QCOMPARE(ReadRememberedPassword(), u"秘密123"_s);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(SecretKeyFilePath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);

        WriteRememberedPassword({});
        QCOMPARE(ReadSetting(u"login"_s, u"pwd"_s, u"x"_s), QString());
    }

    void unopenableSecretReadsEmpty()
    {
        const QString stored = ProtectSecret(u"abc"_s);
        QByteArray box = QByteArray::fromBase64(stored.sliced(5).toLatin1());
        box[box.size() / 2] = char(box[box.size() / 2] ^ 0x01);
        const QString tampered = u"enc1:"_s + QString::fromLatin1(box.toBase64());
        QCOMPARE(UnprotectSecret(tampered), QString());
        QCOMPARE(UnprotectSecret(u"enc1:!!notbase64"_s), QString());
        QCOMPARE(UnprotectSecret(u"enc1:"_s), QString());
        QFile::remove(SecretKeyFilePath()); // another user, or the key file lost
        QCOMPARE(UnprotectSecret(stored), QString());
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
