/*
 * Keeps per-account opt-out lists in table optout and recognises opt-out replies. Reply texts and
 * configured words both pass through FoldOptOutText, so one equality test compares them. Numbers
 * pass through Normalize before every read, insert and delete, so a stored number matches whatever
 * spelling a caller gives. Account ids are trimmed before each query. RecordOptOutReply joins the
 * two halves: a matching reply adds its sender through OptOutList::Add.
 */
#include "store/opt_out_list.h"

#include "common/ini_file.h"
#include "common/program_folder.h"
#include "common/text.h"
#include "store/database.h"

using namespace Qt::StringLiterals;

QString FoldOptOutText(QStringView text)
{
    // The order is NFKC, then trimming, then case folding, so "ＴＤ" becomes "td".
    return Trim(text.toString().normalized(QString::NormalizationForm_KC)).toCaseFolded();
}

QStringList ParseOptOutWords(const QString& setting)
{
    // Folded first, so that a full-width comma separates words too.
    const QString folded = setting.normalized(QString::NormalizationForm_KC);
    QStringList words;
    // Words that are empty after folding, or that repeat an earlier one, are dropped, and the
    // first order is kept: "T, t,TD" gives "t" and "td".
    for (const QString& word : folded.split(u',')) {
        const QString w = FoldOptOutText(word);
        if (!w.isEmpty() && !words.contains(w))
            words.append(w);
    }
    return words;
}

QStringList ReadOptOutWords()
{
    // The compiled-in words are handed to ReadIniValue as its fallback value.
    const QString fallback = QString::fromUtf16(kDefaultOptOutWords);
    return ParseOptOutWords(ReadIniValue(ProgramFile(u"pelta.ini"_s), u"optout"_s, u"words"_s, fallback));
}

bool IsOptOutReply(const QString& text, const QStringList& foldedWords)
{
    const QString folded = FoldOptOutText(text);
    // An empty or all-blank reply never counts as an opt-out.
    return !folded.isEmpty() && foldedWords.contains(folded);
}

OptOutList::OptOutList(Database& db) : m_db(db) {}

QString OptOutList::Normalize(QStringView number)
{
    QString n = Trim(number);
    n.remove(u' ');
    n.remove(u'-');
    // Only a rest of exactly eleven digits starting with 1 counts as a mobile number, so only then
    // is a prefix stripped.
    const auto isMobile = [](QStringView rest) {
        if (rest.size() != 11 || rest.front() != u'1')
            return false;
        for (const QChar c : rest) {
            if (!c.isDigit())
                return false;
        }
        return true;
    };
    // "+86" and "0086" are tried before "86". For example, "+86 138-0000-0000" loses its spaces
    // and dashes, and then "+86", leaving "13800000000".
    for (const QStringView prefix : {u"+86", u"0086", u"86"}) {
        if (n.startsWith(prefix) && isMobile(QStringView(n).sliced(prefix.size())))
            return n.sliced(prefix.size());
    }
    return n;
}

bool OptOutList::IsOptedOut(const QString& uid, const QString& number)
{
    // Any matching row makes scalar non-null; no row gives a null value and so false.
    return !m_db.scalar(u"SELECT 1 FROM optout WHERE uid = ? AND mobno = ?"_s, {Trim(uid), Normalize(number)}).isNull();
}

QSet<QString> OptOutList::Numbers(const QString& uid)
{
    QSet<QString> numbers;
    Statement statement(m_db, u"SELECT mobno FROM optout WHERE uid = ?"_s);
    statement.bind(1, Trim(uid));
    while (statement.step())
        numbers.insert(statement.text(0));
    return numbers;
}

QList<OptOutEntry> OptOutList::Search(const QString& uid, const QString& key)
{
    QList<OptOutEntry> entries;
    // Only the containsTest fragment is formatted into the SQL text; the key itself is bound as
    // the second parameter.
    Statement statement(m_db, u"SELECT mobno, intime FROM optout WHERE uid = ? AND %1 ORDER BY id DESC"_s.arg(
                                  m_db.containsTest(u"mobno"_s)));
    statement.bindAll({Trim(uid), ContainsPattern(Trim(key))});
    while (statement.step())
        entries.append({statement.text(0), statement.text(1)});
    return entries;
}

QueryResult OptOutList::ListForExport(const QString& uid, const QString& key)
{
    return m_db.query(
        u"SELECT mobno, intime FROM optout WHERE uid = ? AND %1 ORDER BY id DESC"_s.arg(m_db.containsTest(u"mobno"_s)),
        {Trim(uid), ContainsPattern(Trim(key))});
}

bool OptOutList::Add(const QString& uid, const QString& number)
{
    const QString normalized = Normalize(number);
    if (normalized.isEmpty())
        return false;
    // A number already on the list stays as it is.
    static const Database::Dialect insert{u"INSERT OR IGNORE INTO optout (uid, mobno) VALUES (?, ?)"_s,
                                          u"INSERT INTO optout (uid, mobno) VALUES (?, ?) ON CONFLICT DO NOTHING"_s};
    // exec changes no row when the insert is skipped by a conflict, so false also means the number
    // is already listed.
    return m_db.exec(m_db.sql(insert), {Trim(uid), normalized}) > 0;
}

int OptOutList::Remove(const QString& uid, const QStringList& numbers)
{
    // All deletions commit together; if one throws, the transaction is never committed and the
    // earlier deletions are rolled back.
    Transaction transaction(m_db);
    int removed = 0;
    for (const QString& number : numbers)
        removed += m_db.exec(u"DELETE FROM optout WHERE uid = ? AND mobno = ?"_s, {Trim(uid), Normalize(number)});
    transaction.commit();
    return removed;
}

bool RecordOptOutReply(Database& db, const QString& uid, const QString& sender, const QString& text,
                       const QStringList& foldedWords)
{
    if (!IsOptOutReply(text, foldedWords))
        return false;
    // A temporary OptOutList is enough here, since it holds only the connection reference.
    return OptOutList(db).Add(uid, sender);
}
