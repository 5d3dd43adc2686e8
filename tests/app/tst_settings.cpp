/*
 * Checks the per-folder settings file and how a remembered password is stored in it. Each test
 * starts with a fresh temporary program folder and no secret key file. It then reads and writes
 * pelta.ini either through the settings functions or as raw bytes, so the file's actual contents
 * can be inspected. The password tests go through ProtectSecret and UnprotectSecret, whose "enc1:"
 * values depend on the key file.
 */
#include "app/secret_box.h"
#include "app/settings.h"
#include "common/error.h"
#include "common/program_folder.h"
#include "common/text.h"
#include "support/temp_program_folder.h"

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

    // Raw bytes bypass the settings functions, which lets a test write an older plain file or look
    // for a password in the file's encoding.
    void writeRaw(const QByteArray& bytes) const { QVERIFY(m_dir->write(u"pelta.ini"_s, bytes)); }
    QByteArray readRaw() const { return m_dir->read(u"pelta.ini"_s); }

private slots:
    // Test mode sends QStandardPaths locations to test folders, so the key file and user data stay
    // out of the real profile.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        m_dir = std::make_unique<TempProgramFolder>();
        QFile::remove(SecretKeyFilePath());
    }
    void cleanup() { m_dir.reset(); }

    void missingFileGivesDefaults()
    {
        QCOMPARE(ReadSetting(u"config"_s, u"agentcode"_s, u"PELTA"_s), u"PELTA"_s);
        QVERIFY(DefaultTitleText().startsWith(u"Quillo  服务热线："_s));
        QVERIFY(DefaultTitleText().endsWith(u' '));
    }

    void rememberedPasswordIsProtected()
    {
        writeRaw("[login]\r\npwd=plain-old\r\n");
        QCOMPARE(ReadRememberedPassword(), u"plain-old"_s); // an older file's plain value is used as it is

        WriteRememberedPassword(u"秘密123"_s);
        const QString stored = ReadSetting(u"login"_s, u"pwd"_s);
        QVERIFY(stored.startsWith(u"enc1:"_s));
        QVERIFY(!stored.contains(u"秘密"_s));
        // The file is checked in GBK too, because a plain password would be stored in that
        // encoding.
        QVERIFY(!readRaw().contains(ToGbk(u"秘密123"_s)));
        QCOMPARE(ReadRememberedPassword(), u"秘密123"_s);
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(SecretKeyFilePath()).constData(), &st), 0);
        // The key file must be readable and writable by its owner only.
        QCOMPARE(st.st_mode & 0777, 0600u);

        WriteRememberedPassword({});
        // Clearing writes an empty value rather than dropping the entry, since the default "x"
        // would come back otherwise.
        QCOMPARE(ReadSetting(u"login"_s, u"pwd"_s, u"x"_s), QString());
    }

    void unopenableSecretReadsEmpty()
    {
        const QString stored = ProtectSecret(u"abc"_s);
        // sliced(5) skips the five characters of "enc1:". Flipping one bit in the middle byte must
        // make the box unreadable rather than decode to something else.
        QByteArray box = QByteArray::fromBase64(stored.sliced(5).toLatin1());
        box[box.size() / 2] = char(box[box.size() / 2] ^ 0x01);
        const QString tampered = u"enc1:"_s + QString::fromLatin1(box.toBase64());
        QCOMPARE(UnprotectSecret(tampered), QString());
        QCOMPARE(UnprotectSecret(u"enc1:!!notbase64"_s), QString());
        QCOMPARE(UnprotectSecret(u"enc1:"_s), QString());
        QFile::remove(SecretKeyFilePath()); // another user, or the key file lost
        // Once the key file is gone, a value that read fine before comes back empty.
        QCOMPARE(UnprotectSecret(stored), QString());
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
