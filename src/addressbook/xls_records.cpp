// xls_records.cpp: binary workbooks (.xls), read by the reader process quillo-xls-reader,
// whose records (xls_cells.h) are checked here as outside input.

#include "addressbook/workbook_reader_p.h"
#include "addressbook/xls_cells.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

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

// The records of xls_cells.h, read as they arrive and checked like any outside input: the
// child may have been taken over by the file it read.
class XlsRecords
{
public:
    // Takes the next bytes of the stream; true once the end record has been read.
    bool feed(QByteArrayView bytes)
    {
        m_pending.append(bytes);
        qsizetype at = 0;
        const auto have = [&](qsizetype n) { return m_pending.size() - at >= n; };
        while (!m_ended && have(1)) {
            const char kind = m_pending[at];
            if (kind == 'E') {
                if (!have(2))
                    break;
                m_status = quint8(m_pending[at + 1]);
                m_ended = true;
                at += 2;
                if (have(1) || m_status > quint8(XlsStatus::TooLarge))
                    throw WorkbookError(kCorrupt);
                break;
            }
            if (kind != 'I' && kind != 'F' && kind != 'T')
                throw WorkbookError(kCorrupt);
            constexpr qsizetype kPlace = 1 + 4 + 2;
            qsizetype size = kPlace + (kind == 'T' ? 4 : 8);
            if (!have(size))
                break;
            const quint32 row = read<quint32>(at + 1);
            const quint16 column = read<quint16>(at + 5);
            static_assert(kXlsKeptColumns == WorkbookReader::kKeptColumns);
            if (row >= 65536 || column >= kXlsKeptColumns)
                throw WorkbookError(kCorrupt);
            QString text;
            if (kind == 'I') {
                text = QString::number(read<qint64>(at + kPlace));
            } else if (kind == 'F') {
                text = PlainNumberText(read<double>(at + kPlace));
            } else {
                const quint32 length = read<quint32>(at + kPlace);
                // A cell of the format holds at most 32,767 UTF-16 units, 3 bytes each in UTF-8.
                if (length > 3 * quint32(WorkbookReader::kMaxCellChars))
                    throw WorkbookError(kCorrupt);
                if (!have(size + length))
                    break;
                const QByteArrayView utf8(m_pending.constData() + at + size, length);
                text = QString::fromUtf8(utf8);
                size += length;
                // The reader writes C strings: a NUL is a reader gone wrong.
                if (utf8.contains('\0') || text.size() > WorkbookReader::kMaxCellChars)
                    throw WorkbookError(kCorrupt);
            }
            m_table.add(int(row) + 1, column + 1, text);
            at += size;
        }
        m_pending.remove(0, at);
        return m_ended;
    }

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
    template <typename T> T read(qsizetype at) const
    {
        // Byte by byte: the compiler cannot see that `have` checked the size first.
        T value;
        auto* bytes = reinterpret_cast<unsigned char*>(&value);
        for (std::size_t i = 0; i < sizeof value; ++i)
            bytes[i] = static_cast<unsigned char>(m_pending.at(at + qsizetype(i)));
        return value;
    }

    QByteArray m_pending;
    CellTable m_table;
    quint8 m_status = quint8(XlsStatus::Corrupt);
    bool m_ended = false;
};

} // namespace

std::unique_ptr<WorkbookReader> OpenXls(const QString& path)
{
    QProcess child;
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(XlsReaderProgram(), {path});
    if (!child.waitForStarted())
        throw WorkbookError(u"无法读取 .xls 工作簿：缺少读取组件 quillo-xls-reader，请重新安装程序。"_s);
    // However the reading ends, the reader is not left running.
    const auto stop = qScopeGuard([&child] {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
        }
    });
    // A reader that says nothing for this long is stuck in the file.
    constexpr int kSilenceMs = 120'000;
    XlsRecords records;
    bool ended = false;
    while (!ended) {
        const bool more = child.waitForReadyRead(kSilenceMs);
        ended = records.feed(child.readAll());
        if (!more)
            break;
    }
    if (ended && child.state() != QProcess::NotRunning)
        child.waitForFinished(kSilenceMs);
    // A reader that crashed is a file that could not be read, whatever it wrote before.
    if (!ended || child.state() != QProcess::NotRunning || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0)
        throw WorkbookError(kCorrupt);
    return std::make_unique<TableWorkbook>(records.takeTable());
}

} // namespace workbook

using namespace workbook;

std::unique_ptr<WorkbookReader> ReadXlsRecords(QByteArrayView bytes)
{
    XlsRecords records;
    if (!records.feed(bytes))
        throw WorkbookError(kCorrupt);
    return std::make_unique<TableWorkbook>(records.takeTable());
}

void SetXlsReaderProgramForTesting(const QString& program)
{
    XlsReaderProgramForTesting() = program;
}
