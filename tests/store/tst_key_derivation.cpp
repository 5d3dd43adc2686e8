#include "store/database.h"
#include "store/key_derivation.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestKeyDerivation : public QObject
{
    Q_OBJECT

private slots:
    void matchesTheStandard_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<int>("rounds");
        QTest::addColumn<QByteArray>("expected");
        // The first two from the standard's published vectors; the others from an independent
        // implementation: a password longer than a block, and the engine's own round count.
        QTest::newRow("one round") << QByteArray("password") << QByteArray("salt") << 1
                                   << QByteArray("0c60c80f961f0e71f3a9b524af6012062fe037a6");
        QTest::newRow("two blocks of output")
            << QByteArray("passwordPASSWORDpassword") << QByteArray("saltSALTsaltSALTsaltSALTsaltSALTsalt") << 4096
            << QByteArray("3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
        QTest::newRow("password longer than a block")
            << (QByteArray(70, 'p') + "密码") << QByteArray("0123456789abcdef") << 64000
            << QByteArray("ce00fd61cff34e4f57a52b5f3fded29ebd7c9fc78bb468cb997bfbd604563061");
    }

    void matchesTheStandard()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, salt);
        QFETCH(int, rounds);
        QFETCH(QByteArray, expected);
        QCOMPARE(Pbkdf2HmacSha1(password, salt, rounds, int(expected.size() / 2)).toHex(), expected);
    }

    // A file the engine's own shell made with a password opens with the key derived here, not
    // by falling back to the engine's derivation.
    void opensAFileTheEnginesShellMade()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"shell.db"_s);
        QProcess shell;
        shell.start(u"sqlcipher"_s, {path});
        shell.write("PRAGMA key = '口令 secret';\nCREATE TABLE t (x TEXT);\nINSERT INTO t VALUES ('由外部写入');\n");
        shell.closeWriteChannel();
        QVERIFY(shell.waitForFinished());
        QCOMPARE(shell.exitCode(), 0);

        QTest::failOnWarning(QRegularExpression(u"derived key does not open"_s));
        Database db(path, u"口令 secret"_s);
        QCOMPARE(db.scalar(u"SELECT x FROM t"_s).toString(), u"由外部写入"_s);
        QVERIFY_THROWS_EXCEPTION(StoreError, Database(path, u"另一个口令"_s).open());
    }
};

QTEST_GUILESS_MAIN(TestKeyDerivation)
#include "tst_key_derivation.moc"
