// The statistics of the sent-records page over a temporary database: day bounds, the
// account, the statuses, empty days, the index that keeps it fast, and the window that
// draws it and saves the picture.
#include "common/account_state.h"
#include "common/file_dialog.h"
#include "common/message_box.h"
#include "records/send_statistics.h"
#include "records/send_statistics_window.h"
#include "records/sent_records_page.h"
#include "store/store_fixture.h"

#include <QBarSet>
#include <QChartView>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_SendStatistics : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tally();
    void emptyAndReversedRange();
    void readsOnlyTheIndex();
    void windowDrawsAndSaves();
    void pageOpensLastThirtyDays();

private:
    void add(const QString& uid, qint64 num, const QVariant& tag, const QString& intime);

    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<Database> m_db;
};

void tst_SendStatistics::add(const QString& uid, qint64 num, const QVariant& tag, const QString& intime)
{
    m_db->exec(u"INSERT INTO send (uid, mobno, num, msg, tag, intime) VALUES (?, '1', ?, 'm', ?, ?)"_s,
               {uid, num, tag, intime});
}

void tst_SendStatistics::init()
{
    m_store = std::make_unique<StoreFixture>();
    m_db = m_store->connect();
    add(u"acct"_s, 100, u"成功"_s, u"2024-05-09 23:59:59"_s);    // the day before the range
    add(u"acct"_s, 3, u"成功"_s, u"2024-05-10 00:00:00"_s);      // first moment of the first day
    add(u"ACCT"_s, 2, u"成功:提交"_s, u"2024-05-10 12:00:00"_s); // the account in other letter case
    add(u"acct"_s, 5, u"失败-07"_s, u"2024-05-10 23:59:59"_s);   // last moment of the day
    add(u"other"_s, 50, u"成功"_s, u"2024-05-10 12:00:00"_s);    // another account
    add(u"acct"_s, 7, u"未知"_s, u"2024-05-12 08:00:00"_s);      // neither status
    add(u"acct"_s, 4, QVariant(), u"2024-05-12 09:00:00"_s);     // no status at all
    add(u"acct"_s, 1, u"失败"_s, u"2024-05-12 23:59:59"_s);      // last moment of the last day
    add(u"acct"_s, 100, u"失败"_s, u"2024-05-13 00:00:00"_s);    // the day after
}

void tst_SendStatistics::cleanup()
{
    m_db.reset();
    m_store.reset();
}

void tst_SendStatistics::tally()
{
    const SendStatistics stats = SendStatistics::Tally(*m_db, u" acct "_s, QDate(2024, 5, 10), QDate(2024, 5, 12));
    QCOMPARE(stats.days.size(), 3);
    QCOMPARE(stats.days[0].day, QDate(2024, 5, 10));
    QCOMPARE(stats.days[0].succeeded, 5);
    QCOMPARE(stats.days[0].failed, 5);
    QCOMPARE(stats.days[0].other, 0);
    QCOMPARE(stats.days[1].succeeded + stats.days[1].failed + stats.days[1].other, 0); // a day with no rows
    QCOMPARE(stats.days[2].failed, 1);
    QCOMPARE(stats.days[2].other, 11);
    QCOMPARE(stats.succeeded, 5);
    QCOMPARE(stats.failed, 6);
    QCOMPARE(stats.total(), 22);
    QCOMPARE(stats.totalsText(), u"合计 22 条：成功 5 条，失败 6 条，其他 11 条"_s);
}

void tst_SendStatistics::emptyAndReversedRange()
{
    const SendStatistics none = SendStatistics::Tally(*m_db, u"acct"_s, QDate(2024, 6, 1), QDate(2024, 6, 30));
    QCOMPARE(none.days.size(), 30);
    QCOMPARE(none.totalsText(), u"合计 0 条：成功 0 条，失败 0 条"_s);
    QVERIFY(SendStatistics::Tally(*m_db, u"acct"_s, QDate(2024, 5, 12), QDate(2024, 5, 10)).days.isEmpty());
}

void tst_SendStatistics::readsOnlyTheIndex()
{
    QUILLO_LOCAL_ENGINE_ONLY();
    // The plan of the statistics statement: the covering index, never the table.
    const QueryResult plan =
        m_db->query(u"EXPLAIN QUERY PLAN SELECT total(CASE WHEN substr(tag, 1, 2) = '成功' THEN num END), "
                    "total(CASE WHEN substr(tag, 1, 2) = '失败' THEN num END), total(num) "
                    "FROM send WHERE uid = ? AND intime >= ? AND intime < ?"_s,
                    {u"acct"_s, u"2024-05-10"_s, u"2024-05-11"_s});
    QVERIFY(!plan.rows.isEmpty());
    const QString detail = plan.rows.first().last().toString();
    QVERIFY2(detail.contains(u"COVERING INDEX send_owner_day"_s), qPrintable(detail));
}

void tst_SendStatistics::windowDrawsAndSaves()
{
    MessageBoxRecorder boxes;
    FileDialogRecorder dialogs;
    QTemporaryDir out;
    AccountState account;
    account.uid = u"acct"_s;
    SendStatisticsWindow window(account, *m_db);
    window.show();
    window.showRange(QDate(2024, 5, 10), QDate(2024, 5, 12));
    QCOMPARE(window.findChild<QLabel*>(u"totals"_s)->text(), u"合计 22 条：成功 5 条，失败 6 条，其他 11 条"_s);
    auto* series = qobject_cast<QStackedBarSeries*>(window.findChild<QChartView*>()->chart()->series().value(0));
    QVERIFY(series);
    QCOMPARE(series->count(), 2);
    QCOMPARE(series->barSets().at(0)->label(), u"成功"_s);
    QCOMPARE(series->barSets().at(0)->at(0), 5.0);
    QCOMPARE(series->barSets().at(1)->at(2), 1.0);

    // The picture gets ".png" when the name has none.
    dialogs.queueAnswer(out.filePath(u"统计"_s));
    QTest::mouseClick(window.findChild<QPushButton*>(u"btsavepng"_s), Qt::LeftButton);
    const QImage picture(out.filePath(u"统计.png"_s), "PNG");
    QVERIFY(!picture.isNull());
    QVERIFY(picture.width() >= 480);
    QCOMPARE(boxes.entries().last().text, u"成功导出至："_s + out.filePath(u"统计.png"_s));

    // A range the chart cannot show is refused and the last chart stays.
    window.showRange(QDate(2023, 1, 1), QDate(2024, 5, 12));
    QCOMPARE(boxes.entries().last().text, u"统计范围不能超过 366 天，请缩小日期范围。"_s);
    QCOMPARE(window.statistics().days.size(), 3);
}

void tst_SendStatistics::pageOpensLastThirtyDays()
{
    MessageBoxRecorder boxes;
    AccountState account;
    account.uid = u"acct"_s;
    TForm8 page(account, *m_db);
    page.show();
    SendStatisticsWindow* window = page.openStatistics(); // no search yet: the last 30 days
    QCOMPARE(window->statistics().lastDay, QDate::currentDate());
    QCOMPARE(window->statistics().days.size(), 30);
    window->close();
}

QTEST_MAIN(tst_SendStatistics)
#include "tst_send_statistics.moc"
