// The log file: what goes in, rotation, and a folder that cannot be written.
#include "common/log_file.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
Q_LOGGING_CATEGORY(lcTest, "quillo.test")

QByteArray readAll(const QString& path)
{
    // Returns an empty array when the file cannot be opened, so a missing log reads as having no
    // lines.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestLogFile : public QObject
{
    Q_OBJECT

private slots:
    // Stops the log after each test, even a failed one, so no test keeps writing into a temporary
    // folder whose QTemporaryDir is already gone.
    void cleanup() { LogFile::stop(); }

    void linesCarryLevelAndCategory()
    {
        QTemporaryDir dir;
        QVERIFY(LogFile::start(dir.path()));
        QCOMPARE(LogFile::path(), dir.filePath(u"quillo.log"_s));
        qCInfo(lcTest) << "account" << u"demo"_s << "logged in";
        qCWarning(lcTest).noquote() << u"两行\n的错误"_s;
        // Debug messages are not written: the count of four lines below leaves no room for this
        // one.
        qCDebug(lcTest) << "only for the developer";
        LogFile::stop();
        // This message comes after stop, so it must not reach the file.
        qCInfo(lcTest) << "after the end";

        const QList<QByteArray> lines = readAll(dir.filePath(u"quillo.log"_s)).split('\n');
        QCOMPARE(lines.size(), 4); // three lines and the empty rest after the last newline
        QVERIFY2(lines[0].endsWith(" I quillo.test: account \"demo\" logged in"), lines[0]);
        QVERIFY2(lines[1].endsWith(" W quillo.test: 两行"), lines[1]);
        // The second line of the message is indented by four spaces instead of getting its own
        // timestamp.
        QCOMPARE(lines[2], "    的错误"); // a message's later lines stay with it
        QVERIFY(lines[3].isEmpty());
        // The first 23 characters are the timestamp: 10 for the date, a space, 8 for the time, a
        // dot and 3 for milliseconds.
        QVERIFY(QDateTime::fromString(QString::fromUtf8(lines[0].left(23)), u"yyyy-MM-dd HH:mm:ss.zzz"_s).isValid());
    }

    // Rotated before passing the size; three files at most, the newest lines in quillo.log.
    void rotationKeepsThreeFiles()
    {
        QTemporaryDir dir;
        // Each file holds at most 2048 bytes and three files are kept. The message alone is 49
        // characters, so 200 lines come to over 9800 bytes, more than the 6144 kept, and the
        // oldest lines must be dropped.
        QVERIFY(LogFile::start(dir.path(), 2048, 3));
        for (int i = 0; i < 200; ++i)
            qCInfo(lcTest, "line %03d with some text to fill the file quickly", i);
        LogFile::stop();

        // Name order puts quillo.log before its numbered copies.
        const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files, (QStringList{u"quillo.log"_s, u"quillo.log.1"_s, u"quillo.log.2"_s}));
        for (const QString& name : files)
            QVERIFY2(QFileInfo(dir.filePath(name)).size() <= 2048, qPrintable(name));
        QVERIFY(readAll(dir.filePath(u"quillo.log"_s)).contains("line 199"));
        // Older lines moved on in order, none lost between the kept files.
        const QByteArray all = readAll(dir.filePath(u"quillo.log.2"_s)) + readAll(dir.filePath(u"quillo.log.1"_s)) +
                               readAll(dir.filePath(u"quillo.log"_s));
        // Finds the oldest line still kept; every number from it up to 199 must be present
        // somewhere.
        const qsizetype first = all.indexOf("line ");
        const int firstNumber = all.mid(first + 5, 3).toInt();
        for (int i = firstNumber; i < 200; ++i)
            QVERIFY2(all.contains(QByteArray("line ") + QByteArray::number(i).rightJustified(3, '0')),
                     qPrintable(QString::number(i)));
    }

    void unwritableFolderMeansNoLog()
    {
        QTemporaryDir dir;
        QFile plain(dir.filePath(u"not-a-folder"_s));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // A plain file where the folder should be makes start fail and leaves path() empty;
        // logging afterwards must still work.
        QVERIFY(!LogFile::start(plain.fileName()));
        QVERIFY(LogFile::path().isEmpty());
        qCWarning(lcTest) << "still works without a file";
    }
};

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_log_file.moc"
