#include "common/ini_file.h"

#include "common/error.h"
#include "common/text.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kMaxValueBytes = 2047;
// How long a writer waits for another writer (another running copy) to finish.
constexpr int kLockPatienceMs = 10000;

// An advisory lock on the folder that holds the file, for one read-modify-write. The
// folder, not the file: a write puts a new file in place, so a lock on the old one would
// not keep a second writer from reading stale contents.
class FolderWriteLock
{
public:
    explicit FolderWriteLock(const QString& filePath)
    {
        const QByteArray folder = QFile::encodeName(QFileInfo(filePath).absolutePath());
        m_fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0)
            return; // no folder: the write itself fails and says so
        const QDeadlineTimer patience(kLockPatienceMs);
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (patience.hasExpired()) {
                ::close(m_fd);
                m_fd = -1;
                m_timedOut = true;
                return;
            }
            QThread::msleep(5);
        }
    }
    ~FolderWriteLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderWriteLock(const FolderWriteLock&) = delete;
    FolderWriteLock& operator=(const FolderWriteLock&) = delete;

    bool timedOut() const { return m_timedOut; }

private:
    int m_fd = -1;
    bool m_timedOut = false;
};
const QByteArray kUtf8Bom("\xEF\xBB\xBF");

bool isIniBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

QByteArrayView trimmedBytes(QByteArrayView bytes)
{
    qsizetype first = 0;
    qsizetype last = bytes.size();
    while (first < last && isIniBlank(bytes[first]))
        ++first;
    while (last > first && isIniBlank(bytes[last - 1]))
        --last;
    return bytes.sliced(first, last - first);
}

// The file as lines of bytes, in the file's encoding; a file that a UTF-8 editor saved
// with a byte-order mark is read (and written back) as UTF-8 whatever was expected.
struct IniText
{
    QList<QByteArray> lines; // without their line ends
    QList<QByteArray> ends;  // each line's own end, kept as found; empty for a last line without one
    QByteArray eol = "\r\n"; // for lines this program adds
    bool utf8 = false;
    bool bom = false;

    static IniText parse(QByteArray data, IniEncoding encoding)
    {
        IniText text;
        text.utf8 = encoding == IniEncoding::Utf8;
        if (data.startsWith(kUtf8Bom)) {
            text.utf8 = true;
            text.bom = true;
            data.remove(0, kUtf8Bom.size());
        }
        if (!data.contains("\r\n") && data.contains('\n'))
            text.eol = "\n";
        qsizetype start = 0;
        while (start < data.size()) {
            const qsizetype lf = data.indexOf('\n', start);
            if (lf < 0) {
                // A last line may end in a lone CR; it is that line's end, kept as it is.
                const bool cr = data.endsWith('\r');
                text.lines.append(data.sliced(start, data.size() - start - (cr ? 1 : 0)));
                text.ends.append(cr ? "\r" : "");
                break;
            }
            const bool crlf = lf > start && data[lf - 1] == '\r';
            text.lines.append(data.sliced(start, lf - start - (crlf ? 1 : 0)));
            text.ends.append(crlf ? "\r\n" : "\n");
            start = lf + 1;
        }
        return text;
    }

    QByteArray serialize() const
    {
        QByteArray out = bom ? kUtf8Bom : QByteArray();
        for (qsizetype i = 0; i < lines.size(); ++i)
            out += lines[i] + ends[i];
        return out;
    }

    // Adds a line before line `at` (at the end when `at` is the count). Added at the end after a
    // last line without a line feed, the new line takes over that ending and the old line gets one.
    void insertLine(qsizetype at, const QByteArray& line)
    {
        QByteArray end = eol;
        if (at == lines.size() && !ends.isEmpty() && !ends.last().endsWith('\n'))
            end = std::exchange(ends.last(), eol);
        lines.insert(at, line);
        ends.insert(at, end);
    }

    QString decode(QByteArrayView bytes) const { return utf8 ? QString::fromUtf8(bytes) : FromGbk(bytes); }
    QByteArray encode(const QString& text) const { return utf8 ? text.toUtf8() : ToGbk(text); }

    // The section name when the line is a section header.
    std::optional<QString> sectionOf(qsizetype i) const
    {
        const QByteArrayView line = trimmedBytes(lines[i]);
        if (!line.startsWith('['))
            return std::nullopt;
        // "]" is looked for in the text, not the bytes: it can be the second byte of a GBK character.
        const QString text = decode(line.sliced(1));
        const qsizetype close = text.indexOf(u']');
        return decode(trimmedBytes(encode(close < 0 ? text : text.first(close))));
    }

    // Position of "=" when the line is a key of `key`, else -1.
    qsizetype keyEquals(qsizetype i, const QString& key) const
    {
        const QByteArrayView line = lines[i];
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            return -1;
        const QString name = decode(trimmedBytes(line.first(eq)));
        return name.compare(key, Qt::CaseInsensitive) == 0 ? eq : -1;
    }

    // Cuts at most `max` bytes without splitting a character of the file's encoding.
    QByteArrayView cutAt(QByteArrayView value, qsizetype max) const
    {
        if (value.size() <= max)
            return value;
        if (utf8) {
            qsizetype end = max;
            while (end > 0 && (uchar(value[end]) & 0xC0) == 0x80)
                --end;
            return value.first(end);
        }
        qsizetype end = 0;
        while (end < max) {
            const qsizetype step = uchar(value[end]) >= 0x81 ? 2 : 1;
            if (end + step > max)
                break;
            end += step;
        }
        return value.first(end);
    }
};

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArrayView unquoted(QByteArrayView value)
{
    if (value.size() >= 2) {
        const char first = value.front();
        if ((first == '"' || first == '\'') && value.back() == first)
            return value.sliced(1, value.size() - 2);
    }
    return value;
}

QString writeFailure(const QString& path)
{
    return u"无法写入设置文件：%1"_s.arg(QDir::toNativeSeparators(path));
}

} // namespace

namespace {
// The value of section/key in parsed text, or nothing.
std::optional<QString> FindValue(const IniText& text, const QString& section, const QString& key)
{
    bool inSection = false;
    for (qsizetype i = 0; i < text.lines.size(); ++i) {
        if (const auto name = text.sectionOf(i)) {
            inSection = sameName(*name, section);
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = text.keyEquals(i, key);
        if (eq < 0)
            continue;
        const QByteArrayView value = unquoted(trimmedBytes(QByteArrayView(text.lines[i]).sliced(eq + 1)));
        return text.decode(text.cutAt(value, kMaxValueBytes));
    }
    return std::nullopt;
}
} // namespace

QString ReadIniValueIn(const QByteArray& file, const QString& section, const QString& key, const QString& defaultValue,
                       IniEncoding encoding)
{
    return FindValue(IniText::parse(file, encoding), section, key).value_or(defaultValue);
}

QString ReadIniValue(const QString& filePath, const QString& section, const QString& key, const QString& defaultValue,
                     IniEncoding encoding)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return defaultValue;
    return ReadIniValueIn(file.readAll(), section, key, defaultValue, encoding);
}

struct IniValues::Parsed : IniText
{
};

IniValues::IniValues(const QByteArray& file, IniEncoding encoding)
{
    auto parsed = std::make_shared<Parsed>();
    static_cast<IniText&>(*parsed) = IniText::parse(file, encoding);
    m_text = std::move(parsed);
}

IniValues::IniValues(const QString& filePath, IniEncoding encoding)
    : IniValues(
          [&filePath] {
              QFile file(filePath);
              return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
          }(),
          encoding)
{
}

QString IniValues::value(const QString& section, const QString& key, const QString& defaultValue) const
{
    return FindValue(*m_text, section, key).value_or(defaultValue);
}

QByteArray WriteIniValueIn(const QByteArray& file, const QString& section, const QString& key, const QString& value,
                           IniEncoding encoding)
{
    IniText text = IniText::parse(file, encoding);

    // A name that would break a line, or that no read could find again (blanks at its ends, a
    // character the file's encoding cannot hold), is refused rather than written.
    const auto readsBackAs = [&text](const QString& name) { return text.decode(trimmedBytes(text.encode(name))); };
    const auto breaksLine = [](const QString& name) { return name.contains(u'\n') || name.contains(u'\r'); };
    if (breaksLine(section) || section.contains(u']') || readsBackAs(section) != section || breaksLine(key) ||
        key.contains(u'=') || key.startsWith(u'[') || readsBackAs(key) != key)
        throw QuilloError(u"设置项名称无效：[%1] %2"_s.arg(section, key));

    // A line break inside the value would break the file apart; store it as the reader returns it.
    QString oneLine = value;
    oneLine.remove(u'\n').replace(u'\r', u',');
    const QByteArray encodedValue = text.encode(oneLine);

    qsizetype sectionLine = -1;
    qsizetype lastLineOfSection = -1;
    qsizetype keyLine = -1;
    qsizetype keyEq = -1;
    for (qsizetype i = 0; i < text.lines.size(); ++i) {
        if (const auto name = text.sectionOf(i)) {
            if (sectionLine >= 0)
                break;
            if (sameName(*name, section))
                sectionLine = lastLineOfSection = i;
            continue;
        }
        if (sectionLine < 0)
            continue;
        if (!trimmedBytes(text.lines[i]).isEmpty())
            lastLineOfSection = i;
        if (const qsizetype eq = text.keyEquals(i, key); eq >= 0) {
            keyLine = i;
            keyEq = eq;
            break;
        }
    }

    if (keyLine >= 0) {
        text.lines[keyLine] = text.lines[keyLine].first(keyEq + 1) + encodedValue;
    } else if (sectionLine >= 0) {
        text.insertLine(lastLineOfSection + 1, text.encode(key) + '=' + encodedValue);
    } else {
        text.insertLine(text.lines.size(), text.encode(u"["_s + section + u"]"_s));
        text.insertLine(text.lines.size(), text.encode(key) + '=' + encodedValue);
    }

    return text.serialize();
}

void WriteIniValue(const QString& filePath, const QString& section, const QString& key, const QString& value,
                   IniEncoding encoding)
{
    // Two running copies writing at once must not lose each other's values.
    const FolderWriteLock lock(filePath);
    if (lock.timedOut())
        throw QuilloError(writeFailure(filePath));
    QByteArray data;
    if (QFile::exists(filePath)) {
        QFile existing(filePath);
        // A file we cannot read is not replaced: that would lose every other line in it.
        if (!existing.open(QIODevice::ReadOnly))
            throw QuilloError(writeFailure(filePath));
        data = existing.readAll();
    }
    const QByteArray bytes = WriteIniValueIn(data, section, key, value, encoding);

    // The new file is written beside the old one and renamed into place, never written
    // over it: a crash mid-write must not leave an empty file. Where the folder allows no
    // new file, the write fails as for a read-only file.
    QSaveFile out(filePath);
    if (!out.open(QIODevice::WriteOnly))
        throw QuilloError(writeFailure(filePath));
    if (out.write(bytes) != bytes.size() || !out.commit())
        throw QuilloError(writeFailure(filePath));
}
