// xls_records.cpp: binary workbooks (.xls), read by the reader process quillo-xls-reader,
// whose records (xls_cells.h) are checked here as outside input.

#include "addressbook/workbook_reader_p.h"
#include "addressbook/xls_cells.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace workbook {

namespace {

// The reader of binary workbooks runs as a program of its own (xls_cells.h): beside the
// program once installed, in the build tree for tests and tools.
QString& XlsReaderProgramForTesting()
{
    static QString program;
    return program;
}

QString XlsReaderProgram()
{
    if (!XlsReaderProgramForTesting().isEmpty())
        return XlsReaderProgramForTesting();
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + u"/quillo-xls-reader"_s;
        if (QFileInfo(beside).isExecutable())
            return beside;
    }
    return QStringLiteral(QUILLO_XLS_READER_BUILD_PATH);
}

// The reader started on a file, its standard output a pipe read straight into the caller's
// buffer (QProcess would copy every byte twice more); standard error goes nowhere. However
// the reading ends, the reader is not left running.
class ReaderProcess
{
public:
    ReaderProcess(const QString& program, const QString& path)
    {
        int pipe[2];
        if (pipe2(pipe, O_CLOEXEC) != 0)
            throw WorkbookError(kCorrupt);
        m_output = pipe[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const QByteArray programName = QFile::encodeName(program);
        const QByteArray file = QFile::encodeName(path);
        char* const argv[] = {const_cast<char*>(programName.constData()), const_cast<char*>(file.constData()), nullptr};
        const int failed = posix_spawn(&m_pid, programName.constData(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipe[1]);
        if (failed) {
            close(m_output);
            throw WorkbookError(u"无法读取 .xls 工作簿：缺少读取组件 quillo-xls-reader，请重新安装程序。"_s);
        }
    }
    ~ReaderProcess()
    {
        close(m_output);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;

    // Up to `size` bytes of its output; 0 at its end, -1 when it said nothing for two
    // minutes (stuck in the file) or the pipe failed.
    qsizetype read(char* into, qsizetype size)
    {
        constexpr int kSilenceMs = 120'000;
        for (;;) {
            pollfd ready{m_output, POLLIN, 0};
            const int polled = poll(&ready, 1, kSilenceMs);
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0)
                return -1;
            const ssize_t got = ::read(m_output, into, std::size_t(size));
            if (got < 0 && errno == EINTR)
                continue;
            return got;
        }
    }

    // Waits for its end: true when it exited with status 0.
    bool exitedWell()
    {
        int status = 0;
        pid_t waited;
        do
            waited = waitpid(m_pid, &status, 0);
        while (waited < 0 && errno == EINTR);
        m_pid = 0;
        return waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t m_pid = 0;
    int m_output = -1;
};

// The records of xls_cells.h, read as they arrive and checked like any outside input: the
// child may have been taken over by the file it read.
class XlsRecords
{
public:
    // Reads the whole records at the start of `bytes`, each text straight into the table, and
    // returns how many bytes they took; the rest is a record cut short, to come again with
    // the bytes that follow it.
    qsizetype consume(QByteArrayView bytes)
    {
        const char* const begin = bytes.data();
        const char* const end = begin + bytes.size();
        const char* at = begin;
        while (!m_ended && at < end) {
            const qsizetype left = end - at;
            if (*at == 'E') {
                if (left < 2)
                    break;
                m_status = quint8(at[1]);
                m_ended = true;
                at += 2;
                if (at != end || m_status > quint8(XlsStatus::TooLarge))
                    throw WorkbookError(kCorrupt);
                break;
            }
            if (*at == 'R') {
                if (left < 1 + 4)
                    break;
                const quint32 row = read<quint32>(at + 1);
                if (row >= 65536)
                    throw WorkbookError(kCorrupt);
                m_row = int(row) + 1;
                at += 1 + 4;
                continue;
            }
            if (*at != 'C' || m_row == 0)
                throw WorkbookError(kCorrupt);
            constexpr qsizetype kHead = 1 + 1 + 4;
            if (left < kHead)
                break;
            const quint8 column = quint8(at[1]);
            const quint32 length = read<quint32>(at + 2);
            static_assert(kXlsKeptColumns == WorkbookReader::kKeptColumns);
            // A cell of the format holds at most 32,767 UTF-16 units, 3 bytes each in UTF-8.
            if (column >= kXlsKeptColumns || length > 3 * quint32(WorkbookReader::kMaxCellChars))
                throw WorkbookError(kCorrupt);
            if (left < kHead + qsizetype(length))
                break;
            const QByteArrayView utf8(at + kHead, length);
            // The reader writes C strings: a NUL is a reader gone wrong.
            if (utf8.contains('\0') || !m_table.addUtf8(m_row, column + 1, utf8))
                throw WorkbookError(kCorrupt);
            at += kHead + length;
        }
        return at - begin;
    }

    // True once the end record has been read.
    bool ended() const { return m_ended; }

    // Room for the cells of a workbook file of this size: a cell record of the format takes at
    // least 14 bytes, its text no more characters than the file has bytes.
    void reserveFor(qint64 fileBytes) { m_table.reserve(fileBytes / 2, fileBytes / 14); }

    CellTable takeTable()
    {
        switch (XlsStatus(m_status)) {
        case XlsStatus::Ok:
            return std::move(m_table);
        case XlsStatus::Encrypted:
            throw WorkbookError(kEncrypted);
        case XlsStatus::TooLarge:
            throw WorkbookError(TooLarge(u"工作表"_s));
        case XlsStatus::Corrupt:
            break;
        }
        throw WorkbookError(kCorrupt);
    }

private:
    template <typename T> static T read(const char* at)
    {
        T value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }

    int m_row = 0; // 1-based; 0 before the first row record
    CellTable m_table;
    quint8 m_status = quint8(XlsStatus::Corrupt);
    bool m_ended = false;
};

} // namespace

std::unique_ptr<WorkbookReader> OpenXls(const QString& path)
{
    ReaderProcess child(XlsReaderProgram(), path);
    XlsRecords records;
    records.reserveFor(QFileInfo(path).size());
    // Records go from the pipe into one buffer and from there into the table; a record cut by
    // the end of a read moves to the front (the longest is 98,307 bytes).
    constexpr qsizetype kBufferBytes = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[kBufferBytes]);
    qsizetype held = 0;
    while (!records.ended()) {
        const qsizetype got = child.read(buffer.get() + held, kBufferBytes - held);
        if (got <= 0)
            break;
        held += got;
        const qsizetype used = records.consume(QByteArrayView(buffer.get(), held));
        std::memmove(buffer.get(), buffer.get() + used, std::size_t(held - used));
        held -= used;
    }
    // A reader that crashed is a file that could not be read, whatever it wrote before.
    if (!records.ended() || held != 0 || child.read(buffer.get(), 1) != 0 || !child.exitedWell())
        throw WorkbookError(kCorrupt);
    return std::make_unique<TableWorkbook>(records.takeTable());
}

} // namespace workbook

using namespace workbook;

std::unique_ptr<WorkbookReader> ReadXlsRecords(QByteArrayView bytes)
{
    XlsRecords records;
    if (records.consume(bytes) != bytes.size() || !records.ended())
        throw WorkbookError(kCorrupt);
    return std::make_unique<TableWorkbook>(records.takeTable());
}

void SetXlsReaderProgramForTesting(const QString& program)
{
    XlsReaderProgramForTesting() = program;
}
