#pragma once

#include "send/personal_message.h"

#include <QString>
#include <QStringList>
#include <QStringView>

// What a send job of the page would take, for the counter row of the send page:
// "预计 N 个号码 × P 条 = M 条，余额 B 条". N counts the numbers the job would deliver to
// (deliverable tokens), P is the part count `sendno`, B the balance as `money` shows it.
// The text is shown in red when the job's balance check would refuse the job; the check
// weighs the page's count (every token) at the unit price, as the job does.
struct CostPreview
{
    qint64 numbers = 0;
    int parts = 1;
    qint64 messages = 0;
    QString balance;
    bool refused = false;
    bool personalised = false; // each number's own text: "预计 N 个号码共 M 条，余额 B 条"

    QString text() const;

    // `deliverable`: numbers the job delivers to; `count`: the page's token count.
    static CostPreview Of(qint64 deliverable, qint64 count, int parts, const QString& balance, double unitPrice);
    // A personalised message: `messages` counts the parts of every number's own text, and the
    // tokens that are no number are weighed at `parts`, as the job weighs them.
    static CostPreview OfPersonalised(qint64 deliverable, qint64 messages, qint64 count, int parts,
                                      const QString& balance, double unitPrice);
};

// What a personalised message comes to on a list, before sending.
struct PersonalisedCount
{
    qint64 numbers = 0;     // deliverable numbers, opted-out ones included
    qint64 messages = 0;    // the parts of every number's own text
    qint64 unnamed = 0;     // numbers without a name to fill in
    QStringList firstThree; // the first three numbers' texts, as they are received
    int longestParts = 0;   // the part count of the longest text
};
PersonalisedCount CountPersonalised(QStringView listText, qint64 count, const QString& message, int maxChars,
                                    const PersonalFieldsByNumber& fields);

// The numbers a job started on this list would deliver to: the deliverable tokens among
// the first `count` tokens, as the job cuts its batches.
qint64 CountDeliverable(QStringView listText, qint64 count);
