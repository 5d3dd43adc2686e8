// The business rules of the stand-in gateway and its state file.

#include "sim_state.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
// A fixed clock gives due times and reply timestamps known values.
const QDateTime kNow(QDate(2024, 5, 1), QTime(9, 0));

// Builds a state holding one account, acct with password pw and the given balance. It then clears
// the dirty flag so that a test sees only what its own calls mark.
SimState StateWithAccount(qint64 balance)
{
    SimState state;
    SimAccount account;
    account.uid = u"acct"_s;
    account.setPassword(u"pw"_s);
    account.balance = balance;
    state.putAccount(account);
    state.clearDirty();
    return state;
}
} // namespace

class tst_SimState : public QObject
{
    Q_OBJECT

private slots:
    void sendSms_data();
    void sendSms();
    void accountOperations();
    void repliesComeDueAndGoOutOnce();
    void scheduledBatchIsHeldUntilItsTime();
    void stateSurvivesRestart();
    void unreadableStateFileIsRefused();
};

void tst_SimState::sendSms_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("pwd");
    QTest::addColumn<QString>("callee");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("code"); // empty: accepted
    QTest::addColumn<qint64>("balanceAfter");

    // One part holds 70 characters, and the balance is 10. Two numbers × 1 part leave 8; 71
    // characters make 2 parts and leave 8; 700 ASCII letters make 10 parts and leave 0; 701 need
    // 11 parts and are refused.
    const QString seventy(70, u'短');
    QTest::newRow("accepted, 2 numbers x 1 part")
        << u"acct"_s << u"pw"_s << u"13900000001,13900000002"_s << seventy << QString() << qint64(8);
    QTest::newRow("71 characters are 2 parts")
        << u"acct"_s << u"pw"_s << u"13900000001"_s << seventy + u'x' << QString() << qint64(8);
    QTest::newRow("exactly the balance") << u"acct"_s << u"pw"_s << u"13900000001"_s << QString(700, u'a') << QString()
                                         << qint64(0);
    QTest::newRow("balance too low") << u"acct"_s << u"pw"_s << u"13900000001"_s << QString(701, u'a') << u"-01"_s
                                     << qint64(10);
    QTest::newRow("unknown account") << u"nobody"_s << u"pw"_s << u"13900000001"_s << u"hi"_s << u"-02"_s << qint64(10);
    // Passwords are compared with case, so PW is not pw.
    QTest::newRow("wrong password") << u"acct"_s << u"PW"_s << u"13900000001"_s << u"hi"_s << u"-03"_s << qint64(10);
    // A lone comma yields no number at all.
    QTest::newRow("no numbers") << u"acct"_s << u"pw"_s << u","_s << u"hi"_s << u"-04"_s << qint64(10);
    QTest::newRow("malformed number") << u"acct"_s << u"pw"_s << u"13900000001,1390000abcd"_s << u"hi"_s << u"-04"_s
                                      << qint64(10);
    // Text made only of blanks counts as no text.
    QTest::newRow("blank text") << u"acct"_s << u"pw"_s << u"13900000001"_s << u" \r\n"_s << u"-04"_s << qint64(10);
    // Text containing a listed keyword is refused with its own code.
    QTest::newRow("keyword") << u"acct"_s << u"pw"_s << u"13900000001"_s << u"便宜代开发票"_s << u"-07"_s << qint64(10);
}

void tst_SimState::sendSms()
{
    QFETCH(QString, uid);
    QFETCH(QString, pwd);
    QFETCH(QString, callee);
    QFETCH(QString, text);
    QFETCH(QString, code);
    QFETCH(qint64, balanceAfter);

    SimState state = StateWithAccount(10);
    const QString result = state.sendSms(uid, pwd, callee, text, QString(), kNow);
    if (code.isEmpty()) {
        // An accepted send answers with an id that has no leading '-' and at least five
        // characters.
        QVERIFY2(!result.startsWith(u'-') && result.size() >= 5, qPrintable(result));
        QVERIFY(state.isDirty());
    } else {
        QCOMPARE(result, code);
        // A refused send queues no replies.
        QVERIFY(state.replies.isEmpty());
    }
    QCOMPARE(state.findAccount(u"acct"_s)->balance, balanceAfter);
}

void tst_SimState::accountOperations()
{
    SimState state;
    // An empty last argument is refused.
    QCOMPARE(state.regineUser(u"new"_s, u"pw"_s, u"pelta"_s, u"公司"_s, u"张"_s, u""_s), u"-04"_s);
    // The uid is trimmed, so this call creates new and the next call is a duplicate.
    QCOMPARE(state.regineUser(u" new "_s, u"pw"_s, u"pelta"_s, u"公司"_s, u"张"_s, u"139"_s), u"000"_s);
    QCOMPARE(state.regineUser(u"new"_s, u"other"_s, u"pelta"_s, u"公司"_s, u"张"_s, u"139"_s), u"-02"_s);
    // An empty company is allowed and leaves the signature empty.
    QCOMPARE(state.regineUser(u"nocompany"_s, u"pw"_s, u"pelta"_s, u""_s, u"张"_s, u"139"_s), u"000"_s);
    QCOMPARE(state.findAccount(u"nocompany"_s)->signature, QString());

    QString xml = state.getUserInfo(u"new"_s, u"pw"_s);
    // The company becomes the signature in 【】 brackets, returned as q_name.
    QVERIFY2(xml.contains(u"<result>000</result>"_s) && xml.contains(u"<q_name>【公司】</q_name>"_s), qPrintable(xml));
    // An empty password gives -04, an unknown account -02, and a password in the wrong case -03.
    QVERIFY(state.getUserInfo(u"new"_s, u""_s).contains(u"<result>-04</result>"_s));
    QVERIFY(state.getUserInfo(u"old"_s, u"pw"_s).contains(u"<result>-02</result>"_s));
    QVERIFY(state.getUserInfo(u"new"_s, u"PW"_s).contains(u"<result>-03</result>"_s));

    QCOMPARE(state.editUserPwd(u"new"_s, u"wrong"_s, u"pw2"_s), u"-03"_s);
    QCOMPARE(state.editUserPwd(u"new"_s, u"pw"_s, u""_s), u"-04"_s);
    // The password changes only with the right old password and a non-empty new one.
    QCOMPARE(state.editUserPwd(u"new"_s, u"pw"_s, u"pw2"_s), u"000"_s);
    QVERIFY(state.findAccount(u"new"_s)->checkPassword(u"pw2"_s));

    // Markup in a signature cannot break the login answer document.
    SimAccount odd = *state.findAccount(u"new"_s);
    odd.signature = u"<A&B>"_s;
    state.putAccount(odd);
    QVERIFY(state.getUserInfo(u"new"_s, u"pw2"_s).contains(u"<q_name>&lt;A&amp;B&gt;</q_name>"_s));
}

void tst_SimState::repliesComeDueAndGoOutOnce()
{
    SimState state = StateWithAccount(100);
    // Every second recipient replies, counting from the first, 10 s after sending; of three
    // numbers, the first and third reply.
    state.replyDelay = 10s;
    state.replyEvery = 2;
    QVERIFY(!state.sendSms(u"acct"_s, u"pw"_s, u"13900000001,13900000002,13900000003"_s, u"hi"_s, QString(), kNow)
                 .startsWith(u'-'));
    // At 9 s nothing is due, which gives an empty answer, not an error.
    QCOMPARE(state.takeReplies(u"acct"_s, u"pw"_s, kNow.addSecs(9)), QString());
    // A wrong password gets -03 and takes nothing, so the replies are still there for the next
    // call.
    QCOMPARE(state.takeReplies(u"acct"_s, u"wrong"_s, kNow.addSecs(10)), u"-03"_s);

    const QString answer = state.takeReplies(u"acct"_s, u"pw"_s, kNow.addSecs(10));
    // Records end in <br> and CRLF, and their fields are joined by |, with the number first and
    // the time last.
    const QStringList records = answer.split(u"<br>\r\n"_s, Qt::SkipEmptyParts);
    QCOMPARE(records.size(), 2); // recipients 1 and 3
    QVERIFY2(records[0].startsWith(u"13900000001|"_s), qPrintable(answer));
    QVERIFY2(records[1].startsWith(u"13900000003|"_s), qPrintable(answer));
    for (const QString& record : records) {
        const QStringList fields = record.split(u'|');
        QCOMPARE(fields.size(), 4);
        QVERIFY(!fields[1].contains(u' ') && !fields[1].contains(u'/'));
        // The time is the send time plus the 10 s delay.
        QCOMPARE(fields[3], u"2024-05-01 09:00:10"_s);
    }
    // Replies already taken do not come again.
    QCOMPARE(state.takeReplies(u"acct"_s, u"pw"_s, kNow.addSecs(60)), QString());
}

void tst_SimState::scheduledBatchIsHeldUntilItsTime()
{
    SimState state = StateWithAccount(100);
    state.replyDelay = 10s;
    state.replyEvery = 1;
    // Another form than the one the gateway reads: refused, nothing charged.
    QCOMPARE(state.sendSms(u"acct"_s, u"pw"_s, u"13900000001"_s, u"hi"_s, u"2024/05/01 10:00"_s, kNow), u"-04"_s);
    QCOMPARE(state.findAccount(u"acct"_s)->balance, 100);

    // This is the otime form that is accepted, one hour after kNow.
    const QString inAnHour = kNow.addSecs(3600).toString(u"yyyy-MM-dd HH:mm:ss"_s);
    QVERIFY(!state.sendSms(u"acct"_s, u"pw"_s, u"13900000001"_s, u"hi"_s, inAnHour, kNow).startsWith(u'-'));
    // The charge is taken at once, although sending waits for the hour.
    QCOMPARE(state.findAccount(u"acct"_s)->balance, 99);
    // Replies count from the scheduled time, not from the call: none at 3609 s, due at 3610 s.
    QCOMPARE(state.takeReplies(u"acct"_s, u"pw"_s, kNow.addSecs(3609)), QString());
    QVERIFY(state.takeReplies(u"acct"_s, u"pw"_s, kNow.addSecs(3610)).startsWith(u"13900000001|"_s));
}

void tst_SimState::stateSurvivesRestart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"state.json"_s);
    QString error;

    SimState first;
    // A missing file is not an error; load starts with the demo account.
    QVERIFY(first.load(path, &error));
    QVERIFY(first.isDirty()); // a first start writes the demo account out
    QVERIFY(!first.sendSms(u"demo"_s, u"demo123"_s, u"13900000001"_s, u"hi"_s, QString(), kNow).startsWith(u'-'));
    QVERIFY(first.save(path, &error));

    SimState second;
    QVERIFY(second.load(path, &error));
    // One part to one number costs 1, leaving 999.
    QCOMPARE(second.findAccount(u"demo"_s)->balance, 999);
    QVERIFY(second.findAccount(u"demo"_s)->checkPassword(u"demo123"_s));
    // The reply still waiting is saved and loaded too.
    QCOMPARE(second.replies.size(), 1);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("demo123")); // only a salted hash is stored

    // A hand-written account with a clear password is accepted.
    QFile hand(dir.filePath(u"hand.json"_s));
    QVERIFY(hand.open(QIODevice::WriteOnly));
    hand.write(R"({"accounts":[{"uid":"u1","pwd":"secret","balance":5}]})");
    hand.close();
    SimState third;
    QVERIFY(third.load(hand.fileName(), &error));
    QVERIFY(third.findAccount(u"u1"_s)->checkPassword(u"secret"_s));
    // A file with its own accounts gets no demo account added.
    QVERIFY(!third.findAccount(u"demo"_s));
    QVERIFY(!third.keywords.isEmpty()); // keywords keep their defaults when the file has none
}

void tst_SimState::unreadableStateFileIsRefused()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(u"state.json"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    file.close();
    SimState state;
    QString error;
    // Bad JSON makes load fail and fill error.
    QVERIFY(!state.load(file.fileName(), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), "{ not json"); // left for the user to mend
}

QTEST_GUILESS_MAIN(tst_SimState)
#include "tst_sim_state.moc"
