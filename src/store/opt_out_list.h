#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class Database;
struct QueryResult;

// The opt-out words, as pelta.ini [optout] words gives them (comma-separated). Letter case
// is folded, so "t" and "td" are among them. No "N": a one-letter "no" usually answers
// another question, and would put its sender on the list for ever.
inline constexpr char16_t kDefaultOptOutWords[] = u"T,TD,退订";

// The words of a setting value, each folded (see FoldOptOutText); empty words are dropped.
QStringList ParseOptOutWords(const QString& setting);
// pelta.ini [optout] words of the program folder, read anew at each call.
QStringList ReadOptOutWords();
// A text in the form the words are compared in: full-width forms folded to half-width
// (NFKC), blanks at both ends trimmed, letter case folded.
QString FoldOptOutText(QStringView text);
// True when the whole reply text, folded, is one of the (folded) words: "t", "ＴＤ", " 退订 "
// opt out; "T 谢谢" or "退订了" do not.
bool IsOptOutReply(const QString& text, const QStringList& foldedWords);

struct OptOutEntry
{
    QString mobno;
    QString intime;
};

// The numbers that asked an account not to be sent to ("退订名单"), in table `optout`. Numbers
// are kept in one form (Normalize), so "+86 138..." and "138..." are the same number. Account
// ids compare without regard to letter case, as everywhere. Throws StoreError on failure.
class OptOutList
{
public:
    explicit OptOutList(Database& db);

    // Blanks trimmed; a mainland mobile number written with its country code (+86, 0086, 86)
    // loses it.
    static QString Normalize(QStringView number);

    bool IsOptedOut(const QString& uid, const QString& number);
    // Every number of the account, normalised.
    QSet<QString> Numbers(const QString& uid);
    // Numbers of the account that contain `key` (literally; an empty key lists all), newest first.
    QList<OptOutEntry> Search(const QString& uid, const QString& key);
    // The same listing with the export's fields (mobno, intime).
    QueryResult ListForExport(const QString& uid, const QString& key);
    // True when the number was added; false when it is empty or already on the list.
    bool Add(const QString& uid, const QString& number);
    // The number of rows removed.
    int Remove(const QString& uid, const QStringList& numbers);

private:
    Database& m_db;
};

// Adds the reply's sender to the account's list when the reply is an opt-out word. Returns
// true when the sender was added.
bool RecordOptOutReply(Database& db, const QString& uid, const QString& sender, const QString& text,
                       const QStringList& foldedWords);
