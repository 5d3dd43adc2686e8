#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Classic sectioned key=value files: section and key names match without regard to
// letter case; blanks around a value and one pair of enclosing quotes are dropped on
// read; a value is read up to 2047 bytes. A write changes one line (or adds a key or a
// section) and keeps every other line byte for byte. Lines without "=" are ignored.

enum class IniEncoding {
    Gbk,  // the settings file's encoding
    Utf8, // install.ini
};

// The value, or defaultValue when the file, the section or the key is missing.
QString ReadIniValue(const QString& filePath, const QString& section, const QString& key,
                     const QString& defaultValue = {}, IniEncoding encoding = IniEncoding::Gbk);

// The same on the bytes of a file.
QString ReadIniValueIn(const QByteArray& file, const QString& section, const QString& key,
                       const QString& defaultValue = {}, IniEncoding encoding = IniEncoding::Gbk);

// A whole file read once, for reading many values of it.
class IniValues
{
public:
    // A missing or unreadable file has no values.
    IniValues(const QString& filePath, IniEncoding encoding);
    IniValues(const QByteArray& file, IniEncoding encoding);

    QString value(const QString& section, const QString& key, const QString& defaultValue = {}) const;

private:
    struct Parsed;
    std::shared_ptr<const Parsed> m_text;
};

// Throws QuilloError naming the file when it cannot be written (or cannot be read, which
// would lose its other lines), and for a section or key name no read could find again (a
// line break, "]" in a section, "=" in a key or a key starting with "[").
void WriteIniValue(const QString& filePath, const QString& section, const QString& key, const QString& value,
                   IniEncoding encoding = IniEncoding::Gbk);

// The bytes of a file after the write of WriteIniValue; throws QuilloError for a name no
// read could find again, as it does.
QByteArray WriteIniValueIn(const QByteArray& file, const QString& section, const QString& key, const QString& value,
                           IniEncoding encoding = IniEncoding::Gbk);
