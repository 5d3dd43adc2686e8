/*
 * Runs the frameless log-in window: two fields, the remember and guest boxes, and the log-in and
 * register buttons, all over a background whose key-coloured pixels become see-through. The first
 * showEvent centres the window and reads the settings and the picture. A guest log-in finishes at
 * once, while an account log-in runs Login on a worker over copies of the account and the fields;
 * handleLoginFinished then takes the filled account back on the window thread. After a log-in this
 * window hides and the main window, built on first need through a factory, takes over; the tray
 * and the main window then toggle whichever of the two is current.
 */
#include "app/login_window.h"

#include "app/main_window.h"
#include "app/registration_window.h"
#include "app/settings.h"
#include "app/tray_icon.h"
#include "artwork.h"
#include "common/background_task.h"
#include "common/error.h"
#include "common/message_box.h"
#include "common/program_folder.h"
#include "common/text.h"

#include <QBitmap>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

namespace {

constexpr QSize kWindowSize(360, 225);
// Pure magenta marks the pixels the window mask cuts out, both in a loaded picture and behind a
// rendered SVG.
const QColor kKeyColour(255, 0, 255);

// "账号：" followed by blanks and "*": the field lies over the blanks, so the star
// stands just right of it as the mark of a required field.
QString captionWithRequiredMark(const QString& caption, const QFontMetrics& metrics, int markX)
{
    QString text = caption;
    // Blanks are added while one more still ends at or before markX, so the star begins no further
    // than markX from the label's left edge.
    while (metrics.horizontalAdvance(text + u' ') <= markX)
        text += u' ';
    return text + u'*';
}

// Drawn at the screen's resolution, so the picture stays sharp on a high-resolution screen.
QImage renderSvg(const QString& path, const QSize& size, qreal devicePixelRatio)
{
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    // The image has size times ratio device pixels, e.g. 720 × 450 at ratio 2, while painting
    // keeps the 360 × 225 window coordinates.
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    // Filled with the key colour first, so whatever the SVG leaves uncovered becomes transparent
    // under the mask.
    image.fill(kKeyColour);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    return image;
}

const char* const kStyle = R"(
QLabel#Label1, QLabel#Label2 { color: #33506a; font-size: 13px; }
QLineEdit { border: 1px solid #9db6c9; border-radius: 3px; padding: 1px 6px; background: #ffffff;
            color: #1d3447; font-size: 13px; selection-background-color: #3282b8; }
QLineEdit:focus { border-color: #3282b8; }
QLineEdit#pwd { lineedit-password-character: 42; }
QLineEdit:disabled { background: #eef3f7; color: #7a8b99; }
QCheckBox { color: #33506a; font-size: 12px; spacing: 5px; }
QPushButton { border: 1px solid #0b3c5d; border-radius: 4px; color: #ffffff; font-size: 13px;
              background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2a77ab, stop:1 #0f4c75); }
QPushButton:hover, QPushButton:focus { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a8cc3, stop:1 #155a8a); }
QPushButton:pressed { background: #0b3c5d; }
QPushButton:disabled { background: #9db6c9; border-color: #8aa3b6; }
QPushButton#LbSpeedButton1 { color: #0f4c75; border-color: #9db6c9;
              background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #e3edf5); }
QPushButton#LbSpeedButton1:hover, QPushButton#LbSpeedButton1:focus { border-color: #3282b8; }
QPushButton:focus, QPushButton#LbSpeedButton1:focus { border: 2px solid #f5a623; }
)";

} // namespace

TForm1::TForm1(AccountState& account, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_account(account)
{
    setObjectName(u"TForm1"_s);
    setWindowTitle(u"Quillo"_s);
    setFixedSize(kWindowSize);
    // The window paints every pixel itself, either a picture or the plain fallback, so no system
    // background is drawn first.
    setAttribute(Qt::WA_NoSystemBackground);

    TrayIcon1 = new TrayIcon(this);
    // The tray's toggle and exit go through this window whether or not the main window is up.
    connect(TrayIcon1, &TrayIcon::toggleRequested, this, &TForm1::toggleProgram);
    connect(TrayIcon1, &TrayIcon::exitRequested, this, &TForm1::close);

    createControls();
    WindowDragFilter::install(this);
}

// A log-in still on its way works on its own copies; nothing to wait for here.
TForm1::~TForm1() = default;

bool TForm1::isLoggingIn() const
{
    return BusyScope::isBusy(this);
}

void TForm1::createControls()
{
    setStyleSheet(QString::fromUtf8(kStyle));

    Label1 = new QLabel(this);
    Label1->setObjectName(u"Label1"_s);
    Label1->setGeometry(60, 80, 250, 24);
    Label2 = new QLabel(this);
    Label2->setObjectName(u"Label2"_s);
    Label2->setGeometry(60, 110, 250, 24);

    uid = new QLineEdit(this);
    uid->setObjectName(u"uid"_s);
    uid->setAccessibleName(u"账号"_s);
    uid->setMaxLength(20);
    uid->setGeometry(118, 80, 170, 24);

    pwd = new QLineEdit(this);
    pwd->setObjectName(u"pwd"_s);
    pwd->setAccessibleName(u"密码"_s);
    pwd->setMaxLength(20);
    pwd->setEchoMode(QLineEdit::Password);
    pwd->setGeometry(118, 110, 170, 24);

    // The labels need their final font to place the required mark.
    ensurePolished();
    Label1->ensurePolished();
    // uid ends at x 287 (118 + 170 − 1); 5 pixels further on, less the label's x of 60, puts the
    // mark at 232 in the label's own coordinates.
    const int markX = uid->geometry().right() + 5 - Label1->x();
    Label1->setText(captionWithRequiredMark(u"账号："_s, Label1->fontMetrics(), markX));
    // Label1's metrics serve both labels, which share one font in the style sheet, so both stars
    // line up.
    Label2->setText(captionWithRequiredMark(u"密码："_s, Label1->fontMetrics(), markX));
    Label1->setBuddy(uid);
    Label2->setBuddy(pwd);
    // Raised so the fields cover the blanks of the label text that lie under them.
    uid->raise();
    pwd->raise();

    CheckBox1 = new QCheckBox(u"记住密码"_s, this);
    CheckBox1->setObjectName(u"CheckBox1"_s);
    CheckBox1->setAccessibleName(u"记住密码"_s);
    CheckBox1->setGeometry(118, 142, 86, 22);
    CheckBox2 = new QCheckBox(u"来宾登录"_s, this);
    CheckBox2->setObjectName(u"CheckBox2"_s);
    CheckBox2->setAccessibleName(u"来宾登录"_s);
    CheckBox2->setGeometry(206, 142, 86, 22);

    LbSpeedButton2 = new QPushButton(u" 登 录"_s, this);
    LbSpeedButton2->setObjectName(u"LbSpeedButton2"_s);
    LbSpeedButton2->setAccessibleName(u"登录"_s);
    LbSpeedButton2->setGeometry(118, 172, 80, 30);
    LbSpeedButton2->setCursor(Qt::PointingHandCursor);
    LbSpeedButton1 = new QPushButton(u" 注册账号"_s, this);
    LbSpeedButton1->setObjectName(u"LbSpeedButton1"_s);
    LbSpeedButton1->setAccessibleName(u"注册账号"_s);
    LbSpeedButton1->setGeometry(208, 172, 80, 30);
    LbSpeedButton1->setCursor(Qt::PointingHandCursor);

    Image2 = new HotSpotButton(Artwork::path(u"login_close.svg"), Artwork::path(u"login_close.svg"), u"关闭"_s, this);
    Image2->setObjectName(u"Image2"_s);
    Image2->setGeometry(332, 8, 20, 20);

    setTabOrder(uid, pwd);
    setTabOrder(pwd, CheckBox1);
    setTabOrder(CheckBox1, CheckBox2);
    setTabOrder(CheckBox2, LbSpeedButton2);
    setTabOrder(LbSpeedButton2, LbSpeedButton1);
    setTabOrder(LbSpeedButton1, Image2);

    // Enter presses the button that has the focus; Escape closes the window, as its close spot does.
    for (QPushButton* button : {LbSpeedButton2, LbSpeedButton1})
        button->setAutoDefault(true);
    // Escape clicks the close spot, so it ends the window the same way, through close().
    connect(new QShortcut(QKeySequence::Cancel, this), &QShortcut::activated, Image2, &QAbstractButton::click);

    // Enter in the account field moves on to the password; Enter in the password starts the
    // log-in.
    connect(uid, &QLineEdit::returnPressed, pwd, qOverload<>(&QWidget::setFocus));
    connect(pwd, &QLineEdit::returnPressed, this, &TForm1::handleLoginClicked);
    connect(LbSpeedButton2, &QPushButton::clicked, this, &TForm1::handleLoginClicked);
    connect(LbSpeedButton1, &QPushButton::clicked, this, &TForm1::handleRegisterClicked);
    connect(CheckBox2, &QCheckBox::clicked, this, &TForm1::handleGuestClicked);
    connect(Image2, &QAbstractButton::clicked, this, &TForm1::close);
}

void TForm1::setMainWindow(TForm2* mainWindow)
{
    m_mainWindow = mainWindow;
    // Closing the main window closes this one too, and its minimize request toggles through the
    // same path as the tray.
    connect(mainWindow, &TForm2::closed, this, &TForm1::close);
    connect(mainWindow, &TForm2::minimizeToggleRequested, this, &TForm1::toggleProgram);
    if (!m_titleText.isEmpty())
        mainWindow->setTitleText(m_titleText);
}

TForm2* TForm1::mainWindow()
{
    // The factory is taken out with std::exchange before it is called, so it runs at most once;
    // with neither a window nor a factory this returns null.
    if (!m_mainWindow && m_mainWindowFactory)
        setMainWindow(std::exchange(m_mainWindowFactory, {})());
    return m_mainWindow;
}

void TForm1::setRegistrationWindow(TForm11* registrationWindow)
{
    m_registrationWindow = registrationWindow;
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The setup below runs on the first show only; later shows after a toggle keep the window
    // where it was.
    if (m_shownOnce)
        return;
    m_shownOnce = true;

    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // Centred on the screen's available area: its centre minus half the window's size.
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    startUpdateCheck();
    readSettings();
    loadBackground();
    uid->setFocus();
}

void TForm1::startUpdateCheck()
{
    // With the check turned off nothing starts; m_updateCheckDelay is handed to the thread
    // unchanged.
    if (!m_startsUpdateCheck)
        return;
    // Frees itself when done; no parent, so closing this window never kills it mid-run.
    auto* check = new GETHTTPThread;
    check->setDelay(m_updateCheckDelay);
    check->start();
}

void TForm1::readSettings()
{
    try {
        // The title text is kept even without a main window; setMainWindow passes it on later.
        m_titleText = ReadSetting(u"config"_s, u"cop"_s, DefaultTitleText());
        if (m_mainWindow)
            m_mainWindow->setTitleText(m_titleText);
        TrayIcon1->setToolTip(m_titleText);
        m_agentCode = ReadSetting(u"config"_s, u"agentcode"_s, u"PELTA"_s);
        m_reg = ReadSetting(u"config"_s, u"reg"_s, u"no"_s);
        uid->setText(ReadSetting(u"login"_s, u"uid"_s));
        pwd->setText(ReadRememberedPassword());
        // The box starts checked exactly when a remembered password was read.
        CheckBox1->setChecked(!pwd->text().isEmpty());
        // Exactly "yes" in lower case; "YES" keeps the button.
        if (Trim(m_reg) == u"yes"_s) {
            LbSpeedButton1->hide();
            // The log-in button takes the register button's place: moved 10 pixels right and made
            // 50 wider, from (118, 172, 80 × 30) to (128, 172, 130 × 30).
            LbSpeedButton2->setGeometry(LbSpeedButton2->geometry().translated(10, 0).adjusted(0, 0, 50, 0));
        }
    } catch (const QuilloError&) {
        // An unreadable settings file: the window simply starts with what it has.
    }
}

void TForm1::loadBackground()
{
    const QString file = ReadSetting(u"ui"_s, u"loginbg"_s, u"loginbg.bmp"_s);
    // A relative name is taken relative to the working directory, as always, and then in the
    // installation folder (a program started from the desktop's menu runs in the home folder).
    QImage image;
    QImage shape; // at the window's own size, for the see-through parts
    const qreal ratio = devicePixelRatioF();
    // An empty setting, or a file that loads neither as given nor from the installation folder,
    // falls back to the SVG.
    if (!file.isEmpty() && (image.load(file) || (QDir::isRelativePath(file) && image.load(ProgramFile(file))))) {
        // The mask needs the picture at exactly 360 × 225, whatever size the file has.
        shape = image.size() == kWindowSize ? image
                                            : image.scaled(kWindowSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // A picture with more pixels than the window serves a high-resolution screen at full detail.
        if (ratio > 1 && image.width() > kWindowSize.width()) {
            // Example: at ratio 2 a 720 × 450 file keeps its full detail; a 360 × 225 file at the
            // same ratio takes the window-size copy and is drawn scaled up.
            image = image.scaled(kWindowSize * ratio, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            image.setDevicePixelRatio(ratio);
        } else {
            image = shape;
        }
    } else {
        image = renderSvg(Artwork::path(u"login_background.svg"), kWindowSize, ratio);
        // At ratio 1 the image already has the window's size and serves as the shape; otherwise a
        // second rendering at ratio 1 gives the mask its 360 × 225 pixels.
        shape = ratio == 1 ? image : renderSvg(Artwork::path(u"login_background.svg"), kWindowSize, 1);
    }
    m_background = QPixmap::fromImage(image);

    if (!m_background.isNull()) {
        // Under Qt::MaskInColor, pixels of the key colour become transparent.
        setMask(QPixmap::fromImage(shape).createMaskFromColor(kKeyColour, Qt::MaskInColor));
    } else {
        // With no picture at all (the SVG did not render), the window keeps rounded corners of
        // radius 9.
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()), 9, 9);
        setMask(QRegion(outline.toFillPolygon().toPolygon()));
    }
    update();
}

void TForm1::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!m_background.isNull()) {
        painter.drawPixmap(0, 0, m_background);
        return;
    }
    // No picture at all: a plain window in the same colours.
    painter.setRenderHint(QPainter::Antialiasing);
    // A pale body, a dark 70-pixel title band and the program name in 26-pixel white bold.
    painter.fillRect(rect(), QColor(0xf4, 0xf8, 0xfb));
    painter.fillRect(QRect(0, 0, width(), 70), QColor(0x0f, 0x4c, 0x75));
    painter.setPen(Qt::white);
    QFont titleFont = font();
    titleFont.setPixelSize(26);
    titleFont.setBold(true);
    painter.setFont(titleFont);
    painter.drawText(QRect(24, 0, width() - 48, 70), Qt::AlignVCenter | Qt::AlignLeft, u"Quillo"_s);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    event->accept();
    // closed is emitted on every close, including one started by the main window's closed signal
    // or by the tray's exit.
    emit closed();
}

void TForm1::handleLoginClicked()
{
    // One log-in at a time: Enter and the button both land here.
    if (isLoggingIn() || m_loggedIn)
        return;

    // A guest log-in is synchronous, with no gateway and no worker, so the main window comes up at
    // once and the notice is parented to it.
    if (CheckBox2->isChecked()) {
        const LoginOutcome outcome = GuestLogin(m_account, uid->text());
        enterMainWindow();
        // Parented to the main window when there is one, since this window has just been hidden.
        MessageBoxes::ShowInformation(m_mainWindow ? static_cast<QWidget*>(m_mainWindow.data()) : this,
                                      outcome.messageText, outcome.messageCaption);
        emit loginAttemptFinished(outcome.kind);
        return;
    }

    // The worker fills a copy of the account; the shared one stays with the window thread.
    RunInBackground(
        this,
        [account = m_account, accountText = uid->text(), passwordText = pwd->text(),
         remember = CheckBox1->isChecked()]() mutable {
            // Runs on the worker; `account` is the lambda's own copy, which mutable lets Login
            // fill.
            LoginRun run;
            run.outcome = Login(account, accountText, passwordText, remember);
            run.account = account;
            return run;
        },
        [this](const LoginRun& run) { handleLoginFinished(run); }, {Image2});
}

void TForm1::handleLoginFinished(const LoginRun& run)
{
    // What the log-in filled stays, also when a later step failed; the next log-in overwrites it.
    m_account = run.account;

    const LoginOutcome& outcome = run.outcome;
    if (outcome.loggedIn()) {
        // mainWindow() may build the main window here through the factory before it is shown, so
        // the remembered text is in place first.
        if (TForm2* main = mainWindow())
            main->setMessageText(outcome.rememberedText);
        enterMainWindow();
        if (!outcome.warningText.isEmpty())
            MessageBoxes::ShowWarning(m_mainWindow ? static_cast<QWidget*>(m_mainWindow.data()) : this,
                                      outcome.warningText, u"登录提示"_s);
    } else {
        if (!outcome.messageText.isEmpty())
            MessageBoxes::ShowInformation(this, outcome.messageText, outcome.messageCaption);
        // An empty field sends the focus back to the account field.
        if (outcome.kind == LoginOutcome::Kind::MissingFields)
            uid->setFocus();
    }
    // Emitted for every outcome, after the boxes above.
    emit loginAttemptFinished(outcome.kind);
}

void TForm1::enterMainWindow()
{
    // Set first, so a second Enter or click while the main window comes up is refused by
    // handleLoginClicked, and toggleProgram now acts on the main window.
    m_loggedIn = true;
    TForm2* main = mainWindow();
    hide();
    if (main)
        main->showAfterLogin();
}

void TForm1::handleGuestClicked(bool checked)
{
    if (checked) {
        // The guest fields are filled and disabled; GuestLogin later takes "guest" from uid as the
        // account name.
        uid->setText(u"guest"_s);
        pwd->setText(u"guest"_s);
    } else {
        // Unchecking clears both fields rather than restoring what was typed before.
        uid->clear();
        pwd->clear();
    }
    uid->setEnabled(!checked);
    pwd->setEnabled(!checked);
}

void TForm1::handleRegisterClicked()
{
    TForm11* window = m_registrationWindow;
    if (!window) {
        // Created once with this window as parent and reused on later clicks, keeping what it
        // held.
        window = new TForm11(this);
        m_registrationWindow = window;
    }
    // Placed 250 pixels right of and 100 pixels above this window's top-left corner.
    window->move(pos() + QPoint(250, -100));
    window->setAgentCode(m_agentCode);
    // exec blocks until the registration window closes; only an accepted one fills the fields, so
    // a cancel leaves them as they were.
    if (window->exec() == QDialog::Accepted) {
        uid->setText(window->account());
        pwd->setText(window->password());
    }
}

void TForm1::toggleProgram()
{
    // Before a log-in, or with no main window, the toggle acts on this window.
    QWidget* target = m_loggedIn && m_mainWindow ? static_cast<QWidget*>(m_mainWindow.data()) : this;
    // A minimized or hidden window is restored, raised and given the focus.
    if (target->isMinimized() || target->isHidden()) {
        target->showNormal();
        target->raise();
        target->activateWindow();
        return;
    }
    // Hidden, the window has no taskbar button; without a tray it could not come back,
    // so there it is only minimized.
    if (TrayIcon1->isShown())
        target->hide();
    else
        target->showMinimized();
}
