#pragma once

// contact_files.h holds the contact file formats besides workbooks: CSV and vCard, read into
// contact rows and written from them.

#include "common/error.h"

#include <QList>
#include <QString>

#include <functional>

// A file that cannot be read as contacts; message() is a Chinese text for the user.
class ContactFileError : public QuilloError
{
public:
    using QuilloError::QuilloError;
};

// One contact as the telbook row holds it. `line` is where it came from (a sheet row, a CSV
// line, the number of a vCard), for messages.
struct ContactRow
{
    QString mobno;
    QString tname;
    QString othertel;
    QString memo;
    int line = 0;
};

// Receives a file's contacts a chunk at a time, in file order; returns false to stop the reading.
using ContactRowSink = std::function<bool(const QList<ContactRow>& chunk)>;
// A reader of contacts that hands them to the sink it is given.
using ContactRowSource = std::function<void(const ContactRowSink& sink)>;

// Gathers rows one by one into chunks for a sink, so that a reader never holds more than one
// chunk; once the sink says stop, it takes no more.
class ContactRowChunks
{
public:
    static constexpr qsizetype kRowsPerChunk = 1000;

    explicit ContactRowChunks(const ContactRowSink& sink);
    // False once the sink wants no more.
    bool add(ContactRow row);
    // Hands over what is gathered (a reader's last chunk); false once the sink wants no more.
    bool flush();

private:
    const ContactRowSink& m_sink;
    QList<ContactRow> m_rows;
    bool m_open = true;
};

// Every row a source gives, at once.
QList<ContactRow> CollectContactRows(const ContactRowSource& source);

// CSV and vCard files larger than this are refused before they are read.
inline constexpr qint64 kMaxContactFileBytes = 64LL * 1024 * 1024;

// Bytes of a text file as text: UTF-8 (with or without byte-order mark), UTF-16 with a
// byte-order mark, or else GBK. Throws ContactFileError when it is none of them.
QString DecodeContactText(const QByteArray& bytes);

// A CSV file: comma, semicolon or tab separated (the one the first line uses most), quotes
// as spreadsheet programs write them. A first line naming the columns (姓名/name,
// 手机/mobile/phone/电话/号码, 备注/note, and the like) picks them; without one the columns are
// number, name, other contact details, remark, and every line is a contact. Lines without a
// number are left out. Throws ContactFileError (a quote left open, the size, the encoding).
// The file is read a piece at a time and its contacts handed to `sink` as they are read, so
// a fault late in the file comes after earlier chunks were handed over.
void ReadContactsCsv(const QString& path, const ContactRowSink& sink);
QList<ContactRow> ReadContactsCsv(const QString& path); // every contact at once

// A vCard file (2.1, 3.0 or 4.0): folded lines, quoted-printable, CHARSET. Each mobile
// number of a card is a contact with the card's name; the card's other numbers and e-mail
// addresses go into othertel, its note into memo; a card without a mobile number gives its
// first number; a card without TEL is left out. Throws ContactFileError (an unknown
// charset or encoding, the size, a card left open). Read a piece at a time like a CSV file.
void ReadContactsVcard(const QString& path, const ContactRowSink& sink);
QList<ContactRow> ReadContactsVcard(const QString& path); // every contact at once

// Writers for the contacts page's export. CSV: UTF-8 with a byte-order mark (spreadsheet
// programs then read it as Unicode), headings 手机号码,姓名,其它联系方式,备注, CRLF lines.
// vCard 3.0: one card per row, TEL;TYPE=CELL, folded at 75 bytes. Throw ContactFileError
// when the file cannot be written.
void WriteContactsCsv(const QString& path, const QList<ContactRow>& rows);
void WriteContactsVcard(const QString& path, const QList<ContactRow>& rows);
