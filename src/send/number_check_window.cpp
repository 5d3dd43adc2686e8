/*
 * Builds the number-check dialog and runs one check at a time on a worker. startCheck copies the
 * checker, the list text and the opted-out set into a background task and shares a cancel flag and
 * a percent counter with it; a 100 ms timer moves the percent onto the bar. handleListChanged
 * bumps m_listVersion on each list change the window did not make itself, and a finished check
 * whose starting version differs is marked stale. handleRemove rewrites the list from the stored
 * verdicts, and showReport redraws the figures and enables the delete buttons.
 */
#include "send/number_check_window.h"

#include "common/background_task.h"
#include "common/page_controls.h"
#include "common/value_label.h"
#include "send/recipient_list.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Makes one figure with starting text "-" and the unit 个, right-aligned and at least 90 px wide.
QLabel* Figure(const QString& name, const QString& caption)
{
    QLabel* label = ValueLabel(name, u"-"_s, caption, u"个"_s);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setMinimumWidth(90);
    label->setStyleSheet(u"color: #c0392b; font-weight: bold;"_s);
    return label;
}

} // namespace

NumberCheckWindow::NumberCheckWindow(RecipientList& list, QString region, OptedOutSource optedOutSource,
                                     QWidget* parent)
    : QDialog(parent), m_list(list), m_check(region), m_optedOut(std::move(optedOutSource))
{
    setObjectName(u"NumberCheckWindow"_s);
    setWindowTitle(u"号码检查"_s);
    setAccessibleName(u"号码检查"_s);

    regionLabel = new QLabel(u"号码地区：%1"_s.arg(m_check.region()));
    regionLabel->setObjectName(u"region"_s);
    ExposeValue(regionLabel, QString());
    state = new QLabel;
    state->setObjectName(u"state"_s);
    ExposeValue(state, QString());
    state->setWordWrap(true);
    progress = new QProgressBar;
    progress->setObjectName(u"progress"_s);
    progress->setAccessibleName(u"检查进度"_s);
    progress->setRange(0, 100);
    btcancel = PageButton(u"btcancel"_s, u"取消"_s);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(progress, 1);
    progressRow->addWidget(btcancel);

    auto* figuresBox = new QGroupBox(u"检查结果"_s);
    auto* grid = new QGridLayout(figuresBox);
    // Each row names the member to fill, so the loop creates all seven figures and lays each out
    // as caption, value and unit.
    const struct
    {
        QString caption;
        QLabel** figure;
        QString name;
    } rows[] = {
        {u"号码总数"_s, &total, u"total"_s},
        {u"有效手机号码"_s, &mobile, u"mobile"_s},
        {u"固定电话号码"_s, &fixedLine, u"fixedLine"_s},
        {u"其他有效号码"_s, &otherValid, u"otherValid"_s},
        {u"无效号码"_s, &invalid, u"invalid"_s},
        {u"重复号码"_s, &duplicates, u"duplicates"_s},
        {u"退订号码"_s, &optedOut, u"optedOut"_s},
    };
    int row = 0;
    for (const auto& r : rows) {
        *r.figure = Figure(r.name, r.caption);
        grid->addWidget(new QLabel(r.caption + u"："_s), row, 0);
        grid->addWidget(*r.figure, row, 1);
        grid->addWidget(new QLabel(u"个"_s), row, 2);
        ++row;
    }
    grid->setColumnStretch(1, 1);

    auto* invalidBox = new QGroupBox(u"无效号码（最多列出前 %1 个）"_s.arg(NumberCheckReport::kMaxInvalidSamples));
    invalidList = new QListWidget;
    invalidList->setObjectName(u"invalidList"_s);
    invalidList->setAccessibleName(u"无效号码"_s);
    auto* invalidLayout = new QVBoxLayout(invalidBox);
    invalidLayout->addWidget(invalidList);

    auto* resultRow = new QHBoxLayout;
    resultRow->addWidget(figuresBox, 1);
    resultRow->addWidget(invalidBox, 1);

    btdelinvalid = PageButton(u"btdelinvalid"_s, u"删除无效号码"_s);
    btdeldup = PageButton(u"btdeldup"_s, u"删除重复号码"_s);
    btdeloptout = PageButton(u"btdeloptout"_s, u"删除退订号码"_s);
    btrecheck = PageButton(u"btrecheck"_s, u"重新检查"_s);
    btclose = PageButton(u"btclose"_s, u"关闭"_s);
    auto* buttonRow = new QHBoxLayout;
    for (QPushButton* button : {btdelinvalid, btdeldup, btdeloptout})
        buttonRow->addWidget(button);
    buttonRow->addStretch();
    buttonRow->addWidget(btrecheck);
    buttonRow->addWidget(btclose);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(regionLabel);
    layout->addLayout(progressRow);
    layout->addWidget(state);
    layout->addLayout(resultRow, 1);
    layout->addLayout(buttonRow);
    resize(560, 400);
    btclose->setDefault(true); // once in the window: Enter closes the report

    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(100);
    // The worker only writes m_percent, and the GUI-thread timer reads it into the bar. m_percent
    // stays null until the first check starts.
    connect(m_progressTimer, &QTimer::timeout, this, [this] {
        if (m_percent)
            progress->setValue(m_percent->load());
    });
    connect(btcancel, &QPushButton::clicked, this, &NumberCheckWindow::handleCancel);
    connect(btdelinvalid, &QPushButton::clicked, this, [this] { handleRemove(NumberRemoval::Invalid); });
    connect(btdeldup, &QPushButton::clicked, this, [this] { handleRemove(NumberRemoval::Duplicates); });
    connect(btdeloptout, &QPushButton::clicked, this, [this] { handleRemove(NumberRemoval::OptedOut); });
    connect(btrecheck, &QPushButton::clicked, this, &NumberCheckWindow::startCheck);
    connect(btclose, &QPushButton::clicked, this, &QDialog::close);
    // Every list replacement arrives here, the window's own rewrite included; m_applying filters
    // that one out.
    connect(&m_list, &RecipientList::linesReplaced, this, &NumberCheckWindow::handleListChanged);
    // With no result yet, this shows dashes, hides the bar and the cancel button, and disables the
    // delete buttons.
    showReport();
}

NumberCheckWindow::~NumberCheckWindow()
{
    // A check still running ends at its next slice; it holds only its own copies.
    if (m_cancel)
        *m_cancel = true;
}

void NumberCheckWindow::startCheck()
{
    // While a check runs, a call only cancels it and returns; a new check has to be started again
    // after checkEnded.
    if (m_checking) {
        handleCancel();
        return;
    }
    // An unknown region starts nothing and leaves any earlier result and its state as they were.
    if (!m_check.isRegionKnown()) {
        setState(u"无法识别号码地区“%1”，请检查 pelta.ini 中 [numbercheck] 的 region 设置（例如 CN）。"_s.arg(
            m_check.region()));
        return;
    }
    // Each check gets a fresh flag and counter, so cancelling an old task cannot stop the new one.
    // The task holds its own shared_ptr copies, so both stay alive as long as the task does.
    m_cancel = std::make_shared<std::atomic_bool>(false);
    m_percent = std::make_shared<std::atomic_int>(0);
    m_checking = true;
    m_stale = false;
    // If version 3 is taken here and m_listVersion is 4 when the check ends, the list changed
    // meanwhile and the result is marked stale.
    const quint64 version = m_listVersion;
    progress->setValue(0);
    setState(u"正在检查号码..."_s);
    showReport();
    m_progressTimer->start();

    // The opted-out set is gathered here, before the worker starts.
    const QSet<QString> optedOutNow = m_optedOut ? m_optedOut() : QSet<QString>();
    // Everything is captured by value, so the worker never touches the window or the
    // RecipientList.
    auto task = [check = m_check, text = m_list.Text(), optedOutNow, cancel = m_cancel,
                 percent = m_percent]() -> std::optional<NumberCheckResult> {
        NumberCheckProgress steps;
        steps.cancel = cancel.get();
        steps.report = [percent](int p) { *percent = p; };
        NumberCheckResult result;
        if (!check.Run(text, optedOutNow, result, steps, NumberCheck::DefaultThreads()))
            return std::nullopt;
        return result;
    };
    // A successful result is kept even when stale. A cancelled run leaves m_result and
    // m_haveResult as they were.
    auto then = [this, version](std::optional<NumberCheckResult> outcome) {
        m_checking = false;
        m_progressTimer->stop();
        if (outcome) {
            m_result = std::move(*outcome);
            m_haveResult = true;
            m_stale = version != m_listVersion;
            progress->setValue(100);
            setState(m_stale ? u"检查期间号码列表已改变，结果可能不准确，请重新检查。"_s : u"检查完成。"_s);
        } else {
            setState(u"检查已取消。"_s);
        }
        showReport();
        emit checkEnded();
    };
    const bool started = RunInBackground(this, std::move(task), std::move(then), {btcancel});
    // When no background run starts, the checking state and the timer are undone so the window
    // returns to idle.
    if (!started) {
        m_checking = false;
        m_progressTimer->stop();
        showReport();
    }
}

void NumberCheckWindow::handleCancel()
{
    // This only raises the flag. The task stops at its next slice, and its completion handler
    // shows the cancellation.
    if (m_cancel)
        *m_cancel = true;
    setState(u"正在取消..."_s);
}

void NumberCheckWindow::closeEvent(QCloseEvent* event)
{
    // Closing cancels a running check; the window object itself stays.
    if (m_cancel)
        *m_cancel = true;
    QDialog::closeEvent(event);
}

void NumberCheckWindow::handleRemove(NumberRemoval removal)
{
    // Only a finished, current result may rewrite the list, since a stale result's tokens no
    // longer match the list.
    if (!m_haveResult || m_stale || m_checking)
        return;
    // The reduced result replaces m_result, so its report already reflects the removal without a
    // new check.
    m_result = m_result.Without(removal);
    {
        // m_applying is true only while SetText runs, so a linesReplaced raised during it neither
        // bumps the version nor marks the result stale.
        QScopedValueRollback guard(m_applying, true);
        m_list.SetText(m_result.ListText());
    }
    setState(u"已从号码列表中删除。"_s);
    showReport();
}

void NumberCheckWindow::handleListChanged()
{
    if (m_applying)
        return;
    // The version is bumped even during a check, so that check's completion can tell the list
    // changed.
    ++m_listVersion;
    // Only the first change after a fresh result sets the message and redraws; later changes just
    // bump the version.
    if (m_haveResult && !m_checking && !m_stale) {
        m_stale = true;
        setState(u"号码列表已改变，请重新检查。"_s);
        showReport();
    }
}

void NumberCheckWindow::setState(const QString& text)
{
    state->setText(text);
}

void NumberCheckWindow::showReport()
{
    const bool running = m_checking;
    progress->setVisible(running);
    btcancel->setVisible(running);
    const NumberCheckReport& r = m_result.report();
    const auto show = [this](QLabel* label, qint64 value) {
        label->setText(m_haveResult ? QString::number(value) : u"-"_s);
    };
    show(total, r.tokens);
    show(mobile, r.mobile);
    show(fixedLine, r.fixedLine);
    show(otherValid, r.otherValid);
    show(invalid, r.invalid);
    show(duplicates, r.duplicates);
    show(optedOut, r.optedOut);
    invalidList->clear();
    if (m_haveResult) {
        for (const QString& token : r.invalidSamples)
            invalidList->addItem(token.isEmpty() ? u"（空）"_s : token);
    }
    // A delete button needs a finished, current result and at least one token of its kind.
    const bool usable = m_haveResult && !m_stale && !running;
    btdelinvalid->setEnabled(usable && r.invalid > 0);
    btdeldup->setEnabled(usable && r.duplicates > 0);
    btdeloptout->setEnabled(usable && r.optedOut > 0);
}
