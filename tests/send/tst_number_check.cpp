// The number check: how single tokens are judged, the report of a list, the list text left
// by each delete button, cancelling, and the same verdicts with two threads.
#include "send/digit_pattern.h"
#include "send/number_check.h"
#include "send/recipient_list.h"

#include <QRandomGenerator>
#include <QTest>

#include <phonenumbers/phonenumberutil.h>

using namespace Qt::StringLiterals;

// Slots ending in _data feed the slot of the same name. check() is the shared way to run a whole
// list through the CN check.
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
    void digitPatterns_data();
    void digitPatterns();
    void plainNumbersAgreeWithTheLibrary_data();
    void plainNumbersAgreeWithTheLibrary();

private:
    static NumberCheckResult check(const QString& text, const QSet<QString>& optedOut = {});
};

// Runs the CN check over the list text with the given opted-out numbers. A false Run means the
// check did not finish, so qFatal stops the whole test run, because no later comparison would mean
// anything.
NumberCheckResult tst_NumberCheck::check(const QString& text, const QSet<QString>& optedOut)
{
    NumberCheckResult result;
    if (!NumberCheck(u"CN"_s).Run(text, optedOut, result))
        qFatal("check did not finish");
    return result;
}

// Each token is judged on its own under region CN.
void tst_NumberCheck::classify_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<NumberKind>("kind");

    QTest::newRow("mobile") << u"13812345678"_s << NumberKind::Mobile;
    QTest::newRow("mobile 199") << u"19912345678"_s << NumberKind::Mobile;
    // A leading national prefix 0 does not stop the number from being Mobile.
    QTest::newRow("mobile with national prefix") << u"013812345678"_s << NumberKind::Mobile;
    QTest::newRow("Beijing fixed line") << u"01012345678"_s << NumberKind::FixedLine;
    QTest::newRow("Shenzhen fixed line") << u"075512345678"_s << NumberKind::FixedLine;
    // Valid numbers that are neither mobile nor fixed line are OtherValid.
    QTest::newRow("toll free 800") << u"8008101234"_s << NumberKind::OtherValid;
    QTest::newRow("400 service number") << u"4006001234"_s << NumberKind::OtherValid;
    QTest::newRow("no such mobile block") << u"12345678901"_s << NumberKind::Invalid;
    // This token is ten characters, inside the accepted length, yet still Invalid: length alone
    // does not make a number valid.
    QTest::newRow("fixed line a digit short") << u"0101234567"_s << NumberKind::Invalid;
    // Valid numbers the send job would leave out (not 10 to 12 bytes) never reach anyone.
    QTest::newRow("international form") << u"+8613812345678"_s << NumberKind::Invalid;
    // Dashes are not stripped; the token is judged as it is written.
    QTest::newRow("with dashes") << u"138-1234-5678"_s << NumberKind::Invalid;
    QTest::newRow("too short") << u"1381234567"_s << NumberKind::Invalid;
    // Tokens that are not digits, including the empty token, are judged Invalid; they do not make
    // the check fail.
    QTest::newRow("letters") << u"abcdefghijk"_s << NumberKind::Invalid;
    QTest::newRow("Chinese name") << u"张三丰先生"_s << NumberKind::Invalid;
    QTest::newRow("empty") << QString() << NumberKind::Invalid;
}

// The region here is written in lower case as "cn", and the same kinds as for "CN" are expected.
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
    // RecipientList splits the text as the page does, and the check must count the same tokens.
    RecipientList counted;
    counted.SetText(list);
    const NumberCheckResult result = check(list, {u"13900001111"_s});
    const NumberCheckReport& r = result.report();
    QCOMPARE(r.tokens, counted.Count());
    QCOMPARE(r.tokens, 9);
    // The opted-out 13900001111 still counts as Mobile. Together with 13812345678 and
    // 013812345678, that makes three.
    QCOMPARE(r.mobile, 3);
    QCOMPARE(r.fixedLine, 1);
    QCOMPARE(r.otherValid, 1);
    // The four invalid tokens are the empty token, 张三, and both copies of 12345678901.
    QCOMPARE(r.invalid, 4);
    // Duplicates are the later copies. 013812345678 repeats 13812345678, and the second
    // 12345678901 repeats the first, so an invalid token can also be a duplicate.
    QCOMPARE(r.duplicates, 2);
    QCOMPARE(r.optedOut, 1);
    // The invalid samples keep list order and repeats, with the empty token given as a null
    // QString.
    QCOMPARE(r.invalidSamples, (QStringList{QString(), u"张三"_s, u"12345678901"_s, u"12345678901"_s}));
}

// The list checked is 13812345678, 013812345678 (a duplicate), abc, 13900001111 (opted out), abc
// (a duplicate) and 01012345678. Each button removes one group. The tokens left are written one
// per CRLF line, so the comma disappears.
void tst_NumberCheck::removal_data()
{
    QTest::addColumn<NumberRemoval>("removal");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<qint64>("duplicatesLeft");

    // Both abc tokens go, and 013812345678 remains as the one duplicate left.
    QTest::newRow("invalid") << NumberRemoval::Invalid << u"13812345678\r\n013812345678\r\n13900001111\r\n01012345678"_s
                             << qint64(1);
    // 013812345678 and the second abc go. The first abc stays, and no duplicate is left.
    QTest::newRow("duplicates") << NumberRemoval::Duplicates << u"13812345678\r\nabc\r\n13900001111\r\n01012345678"_s
                                << qint64(0);
    // Only 13900001111 goes, which leaves two duplicates.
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
    // Without gives a new result for what the button leaves. That result is compared both with the
    // expected text and with a fresh check of that text.
    const NumberCheckResult after = result.Without(removal);
    QCOMPARE(after.ListText(), expected);
    // The verdicts carried over are those a new check of the new list finds.
    const NumberCheckReport& carried = after.report();
    // This re-runs the whole check on the written-back text with the same opted-out set.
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
    // The quoted token reads as a,"b. Written back, it is quoted again with the inner quote
    // doubled, and only the second 13812345678 goes.
    const QString text = result.Without(NumberRemoval::Duplicates).ListText();
    QCOMPARE(text, u"\"a,\"\"b\"\r\n13812345678"_s);
    RecipientList list;
    list.SetText(text);
    // Read back, the text gives 2 tokens, not the 3 that an unquoted comma would produce.
    QCOMPARE(list.Count(), 2);
}

void tst_NumberCheck::cancelled()
{
    // The cancel flag is set before the run starts, so Run must stop and return false.
    std::atomic_bool cancel{true};
    NumberCheckProgress progress;
    progress.cancel = &cancel;
    // result holds an earlier check, and the cancelled run must leave it as it was.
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
    // Progress percentages must never go back, and the last report must be 100.
    progress.report = [&lastPercent](int percent) {
        QVERIFY(percent >= lastPercent);
        lastPercent = percent;
    };
    // The same text is checked with one thread and with two, and only the second run reports
    // progress.
    QVERIFY(NumberCheck(u"CN"_s).Run(text, {}, one, {}, 1));
    QVERIFY(NumberCheck(u"CN"_s).Run(text, {}, two, progress, 2));
    QCOMPARE(lastPercent, 100);
    QCOMPARE(two.report().duplicates, 100);
    QCOMPARE(two.report().mobile, one.report().mobile);
    // There are 1667 lines in the 123 block (i = 0, 3, ..., 4998), plus 34 more among the 100
    // repeated lines, giving 1701.
    QCOMPARE(one.report().invalid, 1701); // the 123 block, repeats included
    // The verdicts must agree token by token, so splitting the work among threads must keep list
    // order.
    for (qsizetype i = 0; i < one.tokens().size(); ++i) {
        QCOMPARE(two.kindAt(i), one.kindAt(i));
        QCOMPARE(two.isDuplicateAt(i), one.isDuplicateAt(i));
    }
}

// An unknown region is reported as such, and the mobile number is then Invalid. " cn ", with
// blanks and in lower case, is still known.
void tst_NumberCheck::unknownRegion()
{
    const NumberCheck check(u"XX"_s);
    QVERIFY(!check.isRegionKnown());
    QCOMPARE(check.Classify(u"13812345678"_s), NumberKind::Invalid);
    QVERIFY(NumberCheck(u" cn "_s).isRegionKnown());
}

// whole is 1 when the pattern matches all of the text, 0 when it does not, and -1 when the pattern
// must fail to compile. start says whether some beginning of the text, the empty one included,
// matches the pattern whole.
void tst_NumberCheck::digitPatterns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("whole"); // -1: the pattern does not compile
    QTest::addColumn<bool>("start");

    QTest::newRow("fixed count") << u"1\\d{3}"_s << u"1234"_s << 1 << true;
    // "123" is one digit short, and no beginning of it matches, so start is false.
    QTest::newRow("fixed count, one short") << u"1\\d{3}"_s << u"123"_s << 0 << false;
    QTest::newRow("range of counts") << u"[2-4]{2,3}5"_s << u"2345"_s << 1 << true;
    QTest::newRow("range of counts, too many") << u"[2-4]{2,3}5"_s << u"23425"_s << 0 << false;
    QTest::newRow("open count") << u"9{2,}"_s << u"99999"_s << 1 << true;
    QTest::newRow("optional group") << u"(?:12)?3"_s << u"3"_s << 1 << true;
    QTest::newRow("alternatives of groups") << u"1(?:[38]\\d|4[57])\\d"_s << u"1477"_s << 1 << true;
    QTest::newRow("repeated group") << u"(1|23)+"_s << u"12311"_s << 1 << true;
    QTest::newRow("negated class") << u"[^0-8]"_s << u"9"_s << 1 << true;
    // "17951" matches the second alternative, so start is true even though the whole text does not
    // match.
    QTest::newRow("start only") << u"0|(1(?:[12]\\d|79)\\d\\d)"_s << u"17951123"_s << 0 << true;
    QTest::newRow("no start") << u"0|(1(?:[12]\\d|79)\\d\\d)"_s << u"13812345678"_s << 0 << false;
    // Letters in a pattern match no digit, so only the 5 alternative can match.
    QTest::newRow("letters match no digit") << u"NA|5"_s << u"5"_s << 1 << true;
    // An empty pattern matches the empty beginning of the text but not the whole "5".
    QTest::newRow("empty pattern") << QString() << u"5"_s << 0 << true;
    // Anchors, look-ahead and back-references are refused, as are an unclosed group and a count
    // whose minimum exceeds its maximum.
    QTest::newRow("anchor") << u"^1"_s << u"1"_s << -1 << false;
    QTest::newRow("look-ahead") << u"(?=1)1"_s << u"1"_s << -1 << false;
    QTest::newRow("back-reference") << u"(1)\\1"_s << u"11"_s << -1 << false;
    QTest::newRow("unclosed group") << u"(12"_s << u"12"_s << -1 << false;
    QTest::newRow("count out of order") << u"1{3,2}"_s << u"111"_s << -1 << false;
}

void tst_NumberCheck::digitPatterns()
{
    QFETCH(QString, pattern);
    QFETCH(QString, text);
    QFETCH(int, whole);
    QFETCH(bool, start);
    // Patterns and texts are passed in as std::string.
    const auto compiled = DigitPattern::Compile(pattern.toStdString());
    QCOMPARE(compiled.has_value(), whole >= 0);
    if (compiled) {
        QCOMPARE(compiled->matches(text.toStdString()), whole == 1);
        QCOMPARE(compiled->matchesStart(text.toStdString()), start);
    }
}

// fast says whether the region is expected to have its own fast judge.
void tst_NumberCheck::plainNumbersAgreeWithTheLibrary_data()
{
    QTest::addColumn<QString>("region");
    QTest::addColumn<bool>("fast");
    for (const char* region : {"CN", "DE", "JP", "IN", "BR", "MX", "TR", "ID"})
        QTest::newRow(region) << QString::fromLatin1(region) << true;
    // +1 is shared by many regions: the library decides which one a number belongs to.
    QTest::newRow("US") << u"US"_s << false;
}

// Numbers of every three-digit start (and, for CN, every four-digit start of "1") judged by
// the fast way and by the library's parse and type must get the same kind.
void tst_NumberCheck::plainNumbersAgreeWithTheLibrary()
{
    using i18n::phonenumbers::PhoneNumber;
    using i18n::phonenumbers::PhoneNumberUtil;
    QFETCH(QString, region);
    QFETCH(bool, fast);
    const NumberCheck check(region);
    // hasFastJudge must be as the row says. The comparison below then runs for every row, fast or
    // not.
    QCOMPARE(check.hasFastJudge(), fast);

    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    // Maps the library's answer to a kind. A parse error or UNKNOWN is Invalid, MOBILE and
    // FIXED_LINE map across directly, and every other type, such as toll-free or
    // FIXED_LINE_OR_MOBILE, is OtherValid.
    const auto libraryKind = [&](const QString& token) {
        PhoneNumber number;
        if (util.Parse(token.toStdString(), region.toStdString(), &number) != PhoneNumberUtil::NO_PARSING_ERROR)
            return NumberKind::Invalid;
        switch (util.GetNumberType(number)) {
        case PhoneNumberUtil::UNKNOWN:
            return NumberKind::Invalid;
        case PhoneNumberUtil::MOBILE:
            return NumberKind::Mobile;
        case PhoneNumberUtil::FIXED_LINE:
            return NumberKind::FixedLine;
        default:
            return NumberKind::OtherValid;
        }
    };
    // A fixed seed gives the same tokens on each run, so a failure reported with its token can be
    // repeated.
    QRandomGenerator random(20261217);
    QStringList starts;
    // The starts run from "000" to "999", zero-padded to three digits.
    for (int start = 0; start < 1000; ++start)
        starts.append(u"%1"_s.arg(start, 3, 10, QChar(u'0')));
    // For CN, "1000" to "1999" add every four-digit start of "1".
    if (region == u"CN"_s) {
        for (int start = 1000; start < 2000; ++start)
            starts.append(QString::number(start));
    }
    int valid = 0;
    for (const QString& start : starts) {
        // Each start is padded with random digits to 10, 11 and 12 characters. That gives 3000
        // tokens, or 6000 for CN.
        for (int length = 10; length <= 12; ++length) {
            QString token = start;
            while (token.size() < length)
                token.append(QChar(u'0' + random.bounded(10)));
            const NumberKind expected = libraryKind(token);
            valid += expected != NumberKind::Invalid;
            // The failing token is printed with the failure.
            QVERIFY2(check.Classify(token) == expected, qPrintable(token));
        }
    }
    QVERIFY(valid > 100); // the sample reaches real numbers, not only invalid ones
}

QTEST_GUILESS_MAIN(tst_NumberCheck)
#include "tst_number_check.moc"
