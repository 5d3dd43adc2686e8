// The number check: how single tokens are judged, the report of a list, the list text left
// by each delete button, cancelling, and the same verdicts with two threads.
#include "send/number_check.h"
#include "send/recipient_list.h"

#include <QTest>

using namespace Qt::StringLiterals;

class tst_NumberCheck : public QObject
{
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
    void reportOfList();
    void removal_data();
    void removal();
    void removedTextSplitsBack();
    void cancelled();
    void threadsGiveTheSameVerdicts();
    void unknownRegion();

private:
    static NumberCheckResult check(const QString& text, const QSet<QString>& optedOut = {});
};

NumberCheckResult tst_NumberCheck::check(const QString& text, const QSet<QString>& optedOut)
{
    NumberCheckResult result;
    if (!NumberCheck(u"CN"_s).Run(text, optedOut, result))
        qFatal("check did not finish");
    return result;
}

void tst_NumberCheck::classify_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<NumberKind>("kind");

    QTest::newRow("mobile") << u"13812345678"_s << NumberKind::Mobile;
    QTest::newRow("mobile 199") << u"19912345678"_s << NumberKind::Mobile;
    QTest::newRow("mobile with national prefix") << u"013812345678"_s << NumberKind::Mobile;
    QTest::newRow("Beijing fixed line") << u"01012345678"_s << NumberKind::FixedLine;
    QTest::newRow("Shenzhen fixed line") << u"075512345678"_s << NumberKind::FixedLine;
    QTest::newRow("toll free 800") << u"8008101234"_s << NumberKind::OtherValid;
    QTest::newRow("400 service number") << u"4006001234"_s << NumberKind::OtherValid;
    QTest::newRow("no such mobile block") << u"12345678901"_s << NumberKind::Invalid;
    QTest::newRow("fixed line a digit short") << u"0101234567"_s << NumberKind::Invalid;
    // Valid numbers the send job would leave out (not 10 to 12 bytes) never reach anyone.
    QTest::newRow("international form") << u"+8613812345678"_s << NumberKind::Invalid;
    QTest::newRow("with dashes") << u"138-1234-5678"_s << NumberKind::Invalid;
    QTest::newRow("too short") << u"1381234567"_s << NumberKind::Invalid;
    QTest::newRow("letters") << u"abcdefghijk"_s << NumberKind::Invalid;
    QTest::newRow("Chinese name") << u"张三丰先生"_s << NumberKind::Invalid;
    QTest::newRow("empty") << QString() << NumberKind::Invalid;
}

void tst_NumberCheck::classify()
{
    QFETCH(QString, token);
    QFETCH(NumberKind, kind);
    QCOMPARE(NumberCheck(u"cn"_s).Classify(token), kind);
}

void tst_NumberCheck::reportOfList()
{
    // 9 tokens as the page counts them: "13812345678" twice (once with its national
    // prefix), one empty token between two commas, a name, a fixed line, a toll-free
    // number, an opted-out mobile number, an invalid one twice.
    const QString list = u"13812345678\r\n013812345678,,张三\r\n01012345678\r\n8008101234\r\n"
                         "13900001111\r\n12345678901\r\n12345678901"_s;
    RecipientList counted;
    counted.SetText(list);
    const NumberCheckResult result = check(list, {u"13900001111"_s});
    const NumberCheckReport& r = result.report();
    QCOMPARE(r.tokens, counted.Count());
    QCOMPARE(r.tokens, 9);
    QCOMPARE(r.mobile, 3);
    QCOMPARE(r.fixedLine, 1);
    QCOMPARE(r.otherValid, 1);
    QCOMPARE(r.invalid, 4);
    QCOMPARE(r.duplicates, 2);
    QCOMPARE(r.optedOut, 1);
    QCOMPARE(r.invalidSamples, (QStringList{QString(), u"张三"_s, u"12345678901"_s, u"12345678901"_s}));
}

void tst_NumberCheck::removal_data()
{
    QTest::addColumn<NumberRemoval>("removal");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<qint64>("duplicatesLeft");

    QTest::newRow("invalid") << NumberRemoval::Invalid << u"13812345678\r\n013812345678\r\n13900001111\r\n01012345678"_s
                             << qint64(1);
    QTest::newRow("duplicates") << NumberRemoval::Duplicates << u"13812345678\r\nabc\r\n13900001111\r\n01012345678"_s
                                << qint64(0);
    QTest::newRow("opted out") << NumberRemoval::OptedOut
                               << u"13812345678\r\n013812345678\r\nabc\r\nabc\r\n01012345678"_s << qint64(2);
}

void tst_NumberCheck::removal()
{
    QFETCH(NumberRemoval, removal);
    QFETCH(QString, expected);
    QFETCH(qint64, duplicatesLeft);

    const NumberCheckResult result =
        check(u"13812345678,013812345678\r\nabc\r\n13900001111\r\nabc\r\n01012345678"_s, {u"13900001111"_s});
    const NumberCheckResult after = result.Without(removal);
    QCOMPARE(after.ListText(), expected);
    // The verdicts carried over are those a new check of the new list finds.
    const NumberCheckReport& carried = after.report();
    const NumberCheckReport fresh = check(after.ListText(), {u"13900001111"_s}).report();
    QCOMPARE(carried.duplicates, duplicatesLeft);
    QCOMPARE(carried.duplicates, fresh.duplicates);
    QCOMPARE(carried.invalid, fresh.invalid);
    QCOMPARE(carried.optedOut, fresh.optedOut);
    QCOMPARE(carried.mobile, fresh.mobile);
}

void tst_NumberCheck::removedTextSplitsBack()
{
    // A quoted token with a comma and a quote inside stays one token when written back.
    const NumberCheckResult result = check(u"\"a,\"\"b\",13812345678,13812345678"_s);
    const QString text = result.Without(NumberRemoval::Duplicates).ListText();
    QCOMPARE(text, u"\"a,\"\"b\"\r\n13812345678"_s);
    RecipientList list;
    list.SetText(text);
    QCOMPARE(list.Count(), 2);
}

void tst_NumberCheck::cancelled()
{
    std::atomic_bool cancel{true};
    NumberCheckProgress progress;
    progress.cancel = &cancel;
    NumberCheckResult result = check(u"13812345678"_s);
    QVERIFY(!NumberCheck(u"CN"_s).Run(u"13912345678\r\n13712345678"_s, {}, result, progress));
    QCOMPARE(result.tokens(), QStringList{u"13812345678"_s}); // untouched
}

void tst_NumberCheck::threadsGiveTheSameVerdicts()
{
    QStringList lines;
    for (int i = 0; i < 5000; ++i)
        lines.append((i % 3 == 0 ? u"123%1"_s : u"138%1"_s).arg(qint64(i) * 7919 % 100000000, 8, 10, QChar(u'0')));
    lines.append(lines.mid(0, 100)); // repeats at the end
    const QString text = lines.join(u"\r\n"_s);
    NumberCheckResult one;
    NumberCheckResult two;
    int lastPercent = -1;
    NumberCheckProgress progress;
    progress.report = [&lastPercent](int percent) {
        QVERIFY(percent >= lastPercent);
        lastPercent = percent;
    };
    QVERIFY(NumberCheck(u"CN"_s).Run(text, {}, one, {}, 1));
    QVERIFY(NumberCheck(u"CN"_s).Run(text, {}, two, progress, 2));
    QCOMPARE(lastPercent, 100);
    QCOMPARE(two.report().duplicates, 100);
    QCOMPARE(two.report().mobile, one.report().mobile);
    QCOMPARE(one.report().invalid, 1701); // the 123 block, repeats included
    for (qsizetype i = 0; i < one.tokens().size(); ++i) {
        QCOMPARE(two.kindAt(i), one.kindAt(i));
        QCOMPARE(two.isDuplicateAt(i), one.isDuplicateAt(i));
    }
}

void tst_NumberCheck::unknownRegion()
{
    const NumberCheck check(u"XX"_s);
    QVERIFY(!check.isRegionKnown());
    QCOMPARE(check.Classify(u"13812345678"_s), NumberKind::Invalid);
    QVERIFY(NumberCheck(u" cn "_s).isRegionKnown());
}

QTEST_GUILESS_MAIN(tst_NumberCheck)
#include "tst_number_check.moc"
