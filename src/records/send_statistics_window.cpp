/*
 * Shows an account's daily send counts in a dialog as a stacked bar chart. The range comes from
 * the two date pickers, which showRange or the user sets. refresh checks the range, calls
 * SendStatistics::Tally and keeps the result in m_stats. drawChart then rebuilds the chart and the
 * totals line from m_stats alone, and savePicture names its file after m_stats' days. Until the
 * first refresh, m_stats is empty, so the chart has no series and the totals label has no text.
 */
#include "records/send_statistics_window.h"

#include "common/account_state.h"
#include "common/error.h"
#include "common/file_dialog.h"
#include "common/message_box.h"
#include "common/page_controls.h"
#include "common/program_folder.h"
#include "common/value_label.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QVBoxLayout>
#include <QValueAxis>

using namespace Qt::StringLiterals;

namespace {

// Title of the warning boxes that refuse a range.
const QString kCaption = u"提示"_s;

// Builds one of the two range pickers, with a calendar popup and the same yyyy-MM-dd day text that
// Tally binds.
QDateEdit* DatePicker(const QString& name, const QString& accessibleName)
{
    auto* picker = new QDateEdit;
    picker->setObjectName(name);
    picker->setAccessibleName(accessibleName);
    picker->setCalendarPopup(true);
    picker->setDisplayFormat(u"yyyy-MM-dd"_s);
    return picker;
}

} // namespace

SendStatisticsWindow::SendStatisticsWindow(AccountState& account, Database& db, QWidget* parent)
    : QDialog(parent), m_account(account), m_db(db)
{
    setObjectName(u"SendStatisticsWindow"_s);
    setWindowTitle(u"发送统计"_s);
    setAccessibleName(u"发送统计"_s);

    statfirst = DatePicker(u"statfirst"_s, u"统计开始日期"_s);
    statlast = DatePicker(u"statlast"_s, u"统计结束日期"_s);
    btrefresh = PageButton(u"btrefresh"_s, u"统计"_s);
    auto* rangeRow = new QHBoxLayout;
    rangeRow->addWidget(new QLabel(u"日期:  从"_s));
    rangeRow->addWidget(statfirst);
    rangeRow->addWidget(new QLabel(u"至"_s));
    rangeRow->addWidget(statlast);
    rangeRow->addWidget(btrefresh);
    rangeRow->addStretch();

    totals = ValueLabel(u"totals"_s, QString(), QString()); // the totals are a whole sentence
    totals->setStyleSheet(u"color: #0f4c75; font-weight: bold;"_s);

    // m_chart is kept as its own member so that drawChart can clear and refill it; the view
    // created next owns it.
    m_chart = new QChart;
    m_chart->setAnimationOptions(QChart::NoAnimation);
    m_chart->legend()->setAlignment(Qt::AlignTop);
    chart = new QChartView(m_chart);
    chart->setObjectName(u"chart"_s);
    chart->setAccessibleName(u"每日发送量"_s);
    chart->setRenderHint(QPainter::Antialiasing);
    chart->setMinimumSize(480, 280);
    // A picture, not a control: its figures are read from the totals.
    chart->setFocusPolicy(Qt::NoFocus);
    chart->viewport()->setFocusPolicy(Qt::NoFocus);

    btsavepng = PageButton(u"btsavepng"_s, u"保存为图片"_s);
    btclose = PageButton(u"btclose"_s, u"关闭"_s);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(totals, 1);
    buttonRow->addWidget(btsavepng);
    buttonRow->addWidget(btclose);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(rangeRow);
    layout->addWidget(chart, 1);
    layout->addLayout(buttonRow);
    resize(820, 480);
    btrefresh->setDefault(true); // once in the window: Enter counts again

    btclose->setFocus();
    // Nothing is drawn here: a chart appears only once showRange sets a range or the user presses
    // 统计.
    connect(btrefresh, &QPushButton::clicked, this, &SendStatisticsWindow::refresh);
    connect(btsavepng, &QPushButton::clicked, this, &SendStatisticsWindow::savePicture);
    connect(btclose, &QPushButton::clicked, this, &QDialog::close);
}

void SendStatisticsWindow::showRange(QDate firstDay, QDate lastDay)
{
    statfirst->setDate(firstDay);
    statlast->setDate(lastDay);
    refresh();
}

void SendStatisticsWindow::refresh()
{
    const QDate first = statfirst->date();
    const QDate last = statlast->date();
    // Checked first, so the day count below is never zero or negative.
    if (first > last) {
        MessageBoxes::ShowWarning(this, u"开始日期不能晚于结束日期，请重新选择。"_s, kCaption);
        return;
    }
    // daysTo leaves out the first day, so +1 counts both ends: a range of 366 days passes and 367
    // is refused. After either refusal, m_stats and the chart stay as they were.
    if (first.daysTo(last) + 1 > SendStatistics::kMaxDays) {
        MessageBoxes::ShowWarning(this, u"统计范围不能超过 %1 天，请缩小日期范围。"_s.arg(SendStatistics::kMaxDays),
                                  kCaption);
        return;
    }
    try {
        // If the read fails, the previous figures and chart stay in place.
        m_stats = SendStatistics::Tally(m_db, m_account.uid, first, last);
    } catch (const QuilloError& error) {
        MessageBoxes::ShowError(this, error.message());
        return;
    }
    drawChart();
}

void SendStatisticsWindow::drawChart()
{
    // The chart deletes its series, but gives removed axes back to us.
    m_chart->removeAllSeries();
    for (QAbstractAxis* axis : m_chart->axes()) {
        m_chart->removeAxis(axis);
        delete axis;
    }

    auto* succeeded = new QBarSet(u"成功"_s);
    auto* failed = new QBarSet(u"失败"_s);
    succeeded->setColor(QColor(0x2e, 0x8b, 0x57));
    failed->setColor(QColor(0xc0, 0x39, 0x2b));
    QStringList days;
    // highest is the tallest stacked bar, successes plus failures; the other count goes into the
    // totals text but gets no bar set.
    qint64 highest = 0;
    for (const DayTally& tally : m_stats.days) {
        succeeded->append(double(tally.succeeded));
        failed->append(double(tally.failed));
        days.append(tally.day.toString(u"MM-dd"_s));
        highest = qMax(highest, tally.succeeded + tally.failed);
    }
    auto* series = new QStackedBarSeries;
    series->append(succeeded);
    series->append(failed);
    series->setBarWidth(0.8);
    m_chart->addSeries(series);

    auto* dayAxis = new QBarCategoryAxis;
    dayAxis->append(days);
    dayAxis->setTruncateLabels(false);
    if (days.size() > 12) // many days: upright labels, which fit under narrow bars
        dayAxis->setLabelsAngle(-90);
    auto* countAxis = new QValueAxis;
    countAxis->setLabelFormat(u"%d"_s);
    // Leaves a tenth of headroom above the tallest bar: 200 gives 0 to 220 before applyNiceNumbers
    // rounds the ends. With no sends at all, the axis still spans 0 to 10.
    countAxis->setRange(0, highest > 0 ? double(highest) * 1.1 : 10.0);
    countAxis->applyNiceNumbers();
    countAxis->setTitleText(u"条"_s);
    m_chart->addAxis(dayAxis, Qt::AlignBottom);
    m_chart->addAxis(countAxis, Qt::AlignLeft);
    // The series is attached only after both axes have been added to the chart, which attachAxis
    // requires.
    series->attachAxis(dayAxis);
    series->attachAxis(countAxis);
    // The title and totals come from m_stats, so they match the bars even if the pickers have been
    // changed since the last refresh.
    m_chart->setTitle(u"%1 至 %2 每日发送量"_s.arg(m_stats.firstDay.toString(u"yyyy-MM-dd"_s),
                                                   m_stats.lastDay.toString(u"yyyy-MM-dd"_s)));
    totals->setText(m_stats.totalsText());
}

QString SendStatisticsWindow::savePicture()
{
    // The proposed file sits in the program folder and carries the first and last days as eight
    // digits each.
    const QString proposed = QDir(ProgramFolder())
                                 .filePath(u"发送统计_%1_%2.png"_s.arg(m_stats.firstDay.toString(u"yyyyMMdd"_s),
                                                                       m_stats.lastDay.toString(u"yyyyMMdd"_s)));
    QString path = FileDialogs::SaveFileName(this, u"保存为图片"_s, proposed, u"PNG 图片 (*.png)"_s);
    // Cancelling the dialog returns an empty path, as does a failed write below.
    if (path.isEmpty())
        return {};
    // The extension is appended only when it is missing in any case: "a" becomes "a.png", while
    // "a.PNG" stays as it is.
    if (!path.endsWith(u".png"_s, Qt::CaseInsensitive))
        path += u".png"_s;
    // grab renders the view as it is on screen, so the picture has the view's current size.
    if (!chart->grab().save(path, "PNG")) {
        MessageBoxes::ShowError(this, u"无法保存图片：%1"_s.arg(QDir::toNativeSeparators(path)));
        return {};
    }
    MessageBoxes::ShowPlain(this, u"成功导出至：%1"_s.arg(QDir::toNativeSeparators(path)));
    return path;
}
