// The INI reader and writer: what is read, what a write keeps, and writers in two processes.

#include "common/error.h"
#include "common/ini_file.h"
#include "common/text.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;

class TestIniFile : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_file;

    // Bytes are written exactly as given, bypassing WriteIniValue, so a test controls encoding and
    // line ends.
    void writeRaw(const QByteArray& bytes) const
    {
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray readRaw() const
    {
        QFile file(m_file);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString read(const QString& section, const QString& key, const QString& defaultValue = {}) const
    {
        return ReadIniValue(m_file, section, key, defaultValue);
    }
    void write(const QString& section, const QString& key, const QString& value) const
    {
        WriteIniValue(m_file, section, key, value);
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        // A fresh temporary folder for each test, so no test sees another's file.
        m_file = m_dir->filePath(u"pelta.ini"_s);
    }
    void cleanup() { m_dir.reset(); }

    void readValue_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // A Windows-style file: CR LF line ends, GBK text, blanks around = and around values, and
        // quoted values. The section and key names differ in case from the lookups.
        const QByteArray windows = "[LOGIN]\r\nUID = " + ToGbk(u"张三"_s) +
                                   "\r\nPwd=\"secret\"\r\n"
                                   "[Config]\r\ncop=  '" +
                                   ToGbk(u"短信 平台"_s) + "'  \r\nreg= yes \r\n";
        QTest::newRow("other case, blanks") << windows << u"login"_s << u"uid"_s << u"张三"_s;
        QTest::newRow("double quotes dropped") << windows << u"login"_s << u"pwd"_s << u"secret"_s;
        QTest::newRow("single quotes dropped") << windows << u"config"_s << u"cop"_s << u"短信 平台"_s;
        QTest::newRow("blanks dropped") << windows << u"config"_s << u"reg"_s << u"yes"_s;
        QTest::newRow("missing key") << windows << u"config"_s << u"lasttxt"_s << u"default"_s;
        QTest::newRow("missing section") << windows << u"ui"_s << u"loginbg"_s << u"default"_s;
        // uid exists only under LOGIN, so a lookup in config gives the default: keys are searched
        // only within their own section.
        QTest::newRow("key of another section") << windows << u"config"_s << u"uid"_s << u"default"_s;
        QTest::newRow("LF line ends") << QByteArray("[a]\nk=v\n") << u"a"_s << u"k"_s << u"v"_s;
        QTest::newRow("no line end at all") << QByteArray("[a]\nk=v") << u"a"_s << u"k"_s << u"v"_s;
        QTest::newRow("key twice: first wins") << QByteArray("[a]\nk=1\nk=2\n") << u"a"_s << u"k"_s << u"1"_s;
        // A line with no = and a line with an empty key are both skipped.
        QTest::newRow("lines without =") << QByteArray("[a]\njunk\n=x\nk=v\n") << u"a"_s << u"k"_s << u"v"_s;
        // Quotes are dropped only as a matched pair; a lone opening quote stays part of the value.
        QTest::newRow("unbalanced quote kept") << QByteArray("[a]\nk=\"v\n") << u"a"_s << u"k"_s << u"\"v"_s;
        // With a UTF-8 byte order mark, the text is read as UTF-8 rather than GBK.
        QTest::newRow("utf-8 with bom") << QByteArray("\xEF\xBB\xBF[a]\r\nk=") + u"中文"_s.toUtf8() << u"a"_s << u"k"_s
                                        << u"中文"_s;
        QTest::newRow("empty file") << QByteArray() << u"a"_s << u"k"_s << u"default"_s;
        // sizeof minus 1 keeps the embedded NUL byte and drops only the terminator; the reader
        // must return the default, not fail.
        QTest::newRow("binary junk") << QByteArray("\0\xff[\x01=\n]]]==", sizeof("\0\xff[\x01=\n]]]==") - 1) << u"a"_s
                                     << u"k"_s << u"default"_s;
    }
    void readValue()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        writeRaw(file);
        QCOMPARE(read(section, key, u"default"_s), expected);
    }

    void longValuesAreCut()
    {
        // Values are cut to 2047 bytes: 10000 ASCII bytes give 2047 characters, while 1500
        // double-byte characters are 3000 bytes, of which 2047 hold 1023 whole characters and one
        // lone byte.
        writeRaw("[config]\r\nascii=" + QByteArray(10000, 'x') + "\r\nchinese=" + ToGbk(QString(1500, u'中')) + "\r\n");
        QCOMPARE(read(u"config"_s, u"ascii"_s), QString(2047, u'x'));
        // 2047 bytes would split a double-byte character: it is dropped whole.
        QCOMPARE(read(u"config"_s, u"chinese"_s), QString(1023, u'中'));
    }

    void writeKeepsEveryOtherLine()
    {
        const QByteArray before =
            "; written by hand\r\n[Login]\r\nUID=old\r\n\r\n[config]\r\ncop=" + ToGbk(u"标题"_s) + "\r\nodd line\r\n";
        writeRaw(before);
        // The existing UID line is replaced but keeps the file's spelling; a new key goes at the
        // end of its section, after any line the writer can't parse, and a new section goes at the
        // end of the file. Comments and blank lines stay as they are.
        write(u"login"_s, u"uid"_s, u"李四"_s);
        write(u"config"_s, u"lasttxt"_s, u"你好"_s);
        write(u"ui"_s, u"loginbg"_s, u"bg.bmp"_s);
        const QByteArray expected = "; written by hand\r\n[Login]\r\nUID=" + ToGbk(u"李四"_s) +
                                    "\r\n\r\n[config]\r\ncop=" + ToGbk(u"标题"_s) +
                                    "\r\nodd line\r\nlasttxt=" + ToGbk(u"你好"_s) + "\r\n[ui]\r\nloginbg=bg.bmp\r\n";
        QCOMPARE(readRaw(), expected);
    }

    void writeCreatesFileAndKeepsLfFiles()
    {
        // Without a file, the write creates one with CR LF line ends and the names as given.
        write(u"login"_s, u"uid"_s, u"demo"_s);
        QCOMPARE(readRaw(), QByteArray("[login]\r\nuid=demo\r\n"));
        // An LF file without a final line end keeps both: the added key is joined with LF, and the
        // file still ends without one.
        writeRaw("[a]\nk=1");
        write(u"a"_s, u"k"_s, u"2"_s);
        write(u"a"_s, u"n"_s, u"3"_s);
        QCOMPARE(readRaw(), QByteArray("[a]\nk=2\nn=3"));
    }

    void writeKeepsEachLineEnd_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("mixed LF and CR LF")
            << QByteArray("[a]\nk=1\r\n; note\n[b]\r\nx=1\n") << QByteArray("[a]\nk=2\r\n; note\n[b]\r\nx=1\n");
        // A lone CR at the end of the file counts as a line end: it must stay after the new value,
        // neither kept as part of the value nor turned into CR LF.
        QTest::newRow("last line ends in a lone CR")
            << QByteArray("[b]\r\nx=1\r\n[a]\r\nk=1\r") << QByteArray("[b]\r\nx=1\r\n[a]\r\nk=2\r");
        QTest::newRow("lone CR at the end of another section")
            << QByteArray("[a]\nk=1\n[b]\nx=1\r") << QByteArray("[a]\nk=2\n[b]\nx=1\r");
    }
    void writeKeepsEachLineEnd()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        writeRaw(before);
        write(u"a"_s, u"k"_s, u"2"_s);
        QCOMPARE(readRaw(), after);
        // Repeating the same write must leave the bytes unchanged.
        write(u"a"_s, u"k"_s, u"2"_s);
        QCOMPARE(readRaw(), after);
        // Section b still reads, so its line ends were kept intact.
        QCOMPARE(read(u"b"_s, u"x"_s), u"1"_s);
    }

    void longValueRoundTripsCut()
    {
        const QString text = QString(3000, u'a');
        write(u"config"_s, u"lasttxt"_s, text);
        // 3000 ASCII characters read back as their first 2047.
        QCOMPARE(read(u"config"_s, u"lasttxt"_s), text.left(2047));
    }

    void sectionWhoseGbkHoldsABracketByte()
    {
        // The second GBK byte of "謁" is "]".
        write(u"謁见"_s, u"k"_s, u"1"_s);
        // A header search that stopped at the first ']' byte would end inside the character and
        // miss the section, so a repeat write would add a second one; identical bytes show the
        // header was found.
        const QByteArray once = readRaw();
        write(u"謁见"_s, u"k"_s, u"1"_s);
        QCOMPARE(readRaw(), once);
        QCOMPARE(read(u"謁见"_s, u"k"_s), u"1"_s);
    }

    void namesThatBreakTheFileAreRefused_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::newRow("line break in section") << u"a\nb"_s << u"k"_s;
        QTest::newRow("bracket in section") << u"a]b"_s << u"k"_s;
        QTest::newRow("CR in key") << u"a"_s << u"k\r"_s;
        QTest::newRow("equals in key") << u"a"_s << u"k=v"_s;
        QTest::newRow("key that is a section") << u"a"_s << u"[b]"_s;
        QTest::newRow("blank at the end of a key") << u"a"_s << u"k "_s;
        QTest::newRow("section GBK cannot hold") << u"a😀"_s << u"k"_s;
    }
    void namesThatBreakTheFileAreRefused()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        // Each name would change the file's structure, or cannot be encoded in GBK; the write must
        // throw and leave the bytes untouched.
        writeRaw("[a]\r\nk=1\r\n");
        QVERIFY_THROWS_EXCEPTION(QuilloError, write(section, key, u"2"_s));
        QCOMPARE(readRaw(), QByteArray("[a]\r\nk=1\r\n"));
    }

    void writeFailureNamesTheFile()
    {
        if (::geteuid() == 0) {
            // Root writes through permissions; a read-only file system still refuses.
            QVERIFY_THROWS_EXCEPTION(QuilloError, WriteIniValue(u"/proc/self/pelta.ini"_s, u"a"_s, u"k"_s, u"2"_s));
            return;
        }
        // A writable file in a folder that takes no new file: the file is never rewritten in
        // place (a crash then would leave it empty), so the write fails and the file stays.
        writeRaw("[a]\r\nk=1\r\n");
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner);
        try {
            write(u"a"_s, u"k"_s, u"2"_s);
            QFAIL("write succeeded");
        } catch (const QuilloError& e) {
            // The error message must name the file.
            QVERIFY2(e.message().contains(u"pelta.ini"_s), qPrintable(e.message()));
        }
        // Write permission is restored, so the read below and the temporary folder's removal can
        // work.
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(read(u"a"_s, u"k"_s), u"1"_s);
    }

    void writeIntoMissingFolderFails()
    {
        // Missing parent folders are not created; the write throws.
        QVERIFY_THROWS_EXCEPTION(QuilloError,
                                 WriteIniValue(m_dir->filePath(u"gone/deeper/pelta.ini"_s), u"a"_s, u"k"_s, u"v"_s));
    }

    // Two running copies (two desktop sessions) writing the same file at once keep every value.
    void writersInTwoProcesses()
    {
        // Each writer rewrites the file once for every value, so a key missing afterwards means
        // one process's rewrite dropped another's value.
        constexpr int kEach = 200;
        QList<QProcess*> writers;
        for (const QString& prefix : {u"a"_s, u"b"_s}) {
            auto* writer = new QProcess(this);
            // INI_WRITER names the writer program; its arguments are the file, the key prefix and
            // the count.
            writer->start(QStringLiteral(INI_WRITER), {m_file, prefix, QString::number(kEach)});
            writers.append(writer);
        }
        for (QProcess* writer : writers) {
            // Each writer gets up to two minutes, and a nonzero exit code fails the test.
            QVERIFY(writer->waitForFinished(120000));
            QCOMPARE(writer->exitCode(), 0);
        }
        for (const QString& prefix : {u"a"_s, u"b"_s}) {
            for (int i = 0; i < kEach; ++i)
                QCOMPARE(read(u"s"_s, prefix + QString::number(i)), QString::number(i));
        }
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_ini_file.moc"
