#pragma once

// SendStatisticsWindow: the sent-records page's "统计" view, a chart of the numbers sent
// per day, stacked by 成功 / 失败, with the totals, saveable as a PNG picture.

#include "records/send_statistics.h"

#include <QDialog>

class Database;
class QChart;
class QChartView;
class QDateEdit;
class QLabel;
class QPushButton;
struct AccountState;

class SendStatisticsWindow : public QDialog
{
    Q_OBJECT

public:
    SendStatisticsWindow(AccountState& account, Database& db, QWidget* parent = nullptr);

    // Sets the range and draws it; a range the chart cannot show is refused with a message.
    void showRange(QDate firstDay, QDate lastDay);
    const SendStatistics& statistics() const { return m_stats; }
    // "保存为图片": asks for a file name and writes the chart as PNG. Returns the written path.
    QString savePicture();

private:
    void refresh();
    void drawChart();

    AccountState& m_account;
    Database& m_db;
    SendStatistics m_stats;

    QDateEdit* statfirst = nullptr;
    QDateEdit* statlast = nullptr;
    QPushButton* btrefresh = nullptr;
    QLabel* totals = nullptr;
    QChart* m_chart = nullptr;
    QChartView* chart = nullptr;
    QPushButton* btsavepng = nullptr;
    QPushButton* btclose = nullptr;
};
