#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class Database;

// Replies to the account's messages, fetched from the gateway's mo.asp page and stored as
// rows of `backsms`. The gateway hands each reply out once; every record an answer carries
// becomes a new row, nothing is compared with the rows already stored.
//
// Answer: records separated by "<br>", "/" or control characters (codes 1 to 31); fields
// separated by "|": sender, text, port, time, further fields ignored. "^" in a field stands
// for a space. An answer with no "|", or starting with "|", carries no replies.

enum class ReplyFetchOutcome {
    None,   // the answer carried no replies
    Stored, // every record was stored
    Failed, // the request failed, or at least one record was bad (the good ones are stored)
};

// The records of an answer, each the list of its fields ("^" already a space in the first
// four); nullopt when the answer carries no replies.
std::optional<QList<QStringList>> ParseReplyAnswer(const QString& answer);

// A reply's time text as the database's date-time text "yyyy-MM-dd HH:mm:ss"; nullopt when
// it is no valid time. Accepted, with blanks around ignored:
//   "2024-05-06 07:08:09", "2024-5-6 7:8:9" (one or two digits after the year), "/" for
//   "-", "T" for the blank, "2024-05-06 07:08" (seconds 0), "07:08:09.250" (fraction
//   dropped), "2024-05-06" (midnight), "20240506070809", "202405060708", "20240506".
std::optional<QString> ReplyTimeText(const QString& text);

// Inserts one record as a row of `backsms` owned by `uid` (trimmed), with bound values and
// committed on its own; a time that ReplyTimeText does not read is stored as the time of the
// call (the text goes to the log). False, storing nothing, when the record has fewer than
// four fields or the insert fails. A reply whose whole text is one of the
// (folded) opt-out words then puts its sender on the account's opt-out list; false also when
// that fails (the reply stays stored).
bool StoreReply(Database& db, const QString& uid, const QStringList& record, const QStringList& optOutWords = {});

// Parses the answer and stores every well-formed record in order; a bad record is skipped
// and makes the outcome Failed, so no good reply after it is lost.
ReplyFetchOutcome StoreReplyAnswer(Database& db, const QString& uid, const QString& answer,
                                   const QStringList& optOutWords = {});

// The mo.asp answer for the account (both trimmed), blocking until it is complete. Throws
// GatewayError when the request fails. Never call it on the window thread.
QString RequestReplyAnswer(const QString& uid, const QString& pwd);
