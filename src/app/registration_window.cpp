/*
 * Builds the account registration dialog and runs its action. handleRegisterClicked gathers the
 * fields with the agent code set by setAgentCode, refuses bad input at once, and otherwise runs
 * RegisterAccount on a background thread. showOutcome then shows the box the outcome kind calls
 * for and focuses the named field. A successful registration accepts the dialog, and the trimmed
 * account and password are kept in m_account and m_password. reject does nothing while BusyScope
 * reports the dialog busy.
 */
#include "app/registration_window.h"

#include "common/background_task.h"
#include "common/gbk_length_validator.h"
#include "common/message_box.h"
#include "common/text.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// "注册" is the main action, "关闭" the quiet one; the window sits on the log-in window
// and would otherwise take over its button colours.
const QString kRegistrationStyle = uR"(
QGroupBox::title { color: #0f4c75; font-weight: bold; }
QPushButton { border-radius: 4px; font-size: 13px; padding: 0 12px; }
QPushButton#LbSpeedButton1 { border: 1px solid #0b3c5d; color: #ffffff;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2a77ab, stop:1 #0f4c75); }
QPushButton#LbSpeedButton1:hover, QPushButton#LbSpeedButton1:focus {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a8cc3, stop:1 #155a8a); }
QPushButton#LbSpeedButton2 { border: 1px solid #9db6c9; color: #0f4c75;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #e3edf5); }
QPushButton#LbSpeedButton2:hover, QPushButton#LbSpeedButton2:focus { border-color: #3282b8; }
QPushButton:disabled { color: #ffffff; background: #9db6c9; border-color: #8aa3b6; }
)"_s;

// One row of a group: object name, label text, grey hint and the GBK byte limit. Masked rows hide
// what is typed.
struct FieldLayout
{
    QString name;
    QString label;
    QString hint;
    int maxBytes; // GBK bytes, as the gateway counts them
    bool masked = false;
};

// Label, field and hint in one row of a group's grid.
QLineEdit* AddField(QGridLayout* grid, const FieldLayout& layout)
{
    // Each call puts its row below those already in the grid, so fields appear in call order.
    const int row = grid->rowCount();
    auto* label = new QLabel(layout.label);
    auto* field = new QLineEdit;
    auto* hint = new QLabel(layout.hint);
    field->setObjectName(layout.name);
    // The character limit equals the byte limit, and GbkLengthValidator narrows it further: a
    // 20-byte field takes 20 letters but only 10 Chinese characters.
    field->setMaxLength(layout.maxBytes);
    field->setValidator(new GbkLengthValidator(layout.maxBytes, field));
    field->setMinimumWidth(170);
    if (layout.masked) {
        field->setEchoMode(QLineEdit::Password);
        // The masked text is shown as "*".
        field->setStyleSheet(u"lineedit-password-character: 42;"_s);
    }
    // Screen readers announce the label without its colon.
    field->setAccessibleName(QString(layout.label).remove(u'：'));
    label->setBuddy(field);
    hint->setStyleSheet(u"color: #5a6b7d;"_s);
    grid->addWidget(label, row, 0, Qt::AlignRight);
    grid->addWidget(field, row, 1);
    grid->addWidget(hint, row, 2);
    return field;
}

} // namespace

// A stay-on-top dialog whose frame shows only a title and a close button, with no minimize or
// maximize buttons.
TForm11::TForm11(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint)
{
    setObjectName(u"TForm11"_s);
    setWindowTitle(u"注册账号"_s);
    setStyleSheet(kRegistrationStyle);

    m_basicGroup = new QGroupBox(u"基本信息"_s);
    auto* basic = new QGridLayout(m_basicGroup);
    auid = AddField(basic, {u"auid"_s, u"登陆账号："_s, u"* 英文或汉字"_s, 20});
    apwd = AddField(basic, {u"apwd"_s, u"登录密码："_s, u"* 密码 A-Z 0-9"_s, 20, true});
    arpwd = AddField(basic, {u"arpwd"_s, u"重输密码："_s, u"* 重新输入密码"_s, 20, true});

    m_contactGroup = new QGroupBox(u"联系信息"_s);
    auto* contact = new QGridLayout(m_contactGroup);
    coname = AddField(contact, {u"coname"_s, u"公司名称："_s, u"* "_s, 100});
    linkman = AddField(contact, {u"linkman"_s, u"联系人："_s, u"* 姓名"_s, 50});
    mob = AddField(contact, {u"mob"_s, u"手机："_s, u"* 重要 通知密码"_s, 50});
    // Digits only: one byte each, so the GBK limit is the character limit.
    mob->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9]*"_s), mob));
    mob->setInputMethodHints(Qt::ImhDigitsOnly);

    // Both grids share the label and field widths, so the two groups line up.
    for (QGridLayout* grid : {basic, contact}) {
        grid->setColumnMinimumWidth(0, 80);
        grid->setColumnMinimumWidth(2, 110);
    }

    // "&R" and "&C" make Alt+R and Alt+C the shortcuts. As the default button, 注册 also answers
    // Enter.
    LbSpeedButton1 = new QPushButton(u"&R注 册"_s);
    LbSpeedButton1->setObjectName(u"LbSpeedButton1"_s);
    LbSpeedButton1->setAccessibleName(u"注册"_s);
    LbSpeedButton1->setDefault(true);
    LbSpeedButton2 = new QPushButton(u"&C关闭"_s);
    LbSpeedButton2->setObjectName(u"LbSpeedButton2"_s);
    LbSpeedButton2->setAccessibleName(u"关闭"_s);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* button : {LbSpeedButton1, LbSpeedButton2}) {
        button->setMinimumSize(96, 30);
        buttons->addWidget(button);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_basicGroup);
    layout->addWidget(m_contactGroup);
    layout->addLayout(buttons);
    // SetFixedSize fixes the dialog at the size its layout asks for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(LbSpeedButton1, &QPushButton::clicked, this, &TForm11::handleRegisterClicked);
    connect(LbSpeedButton2, &QPushButton::clicked, this, &TForm11::reject);
}

void TForm11::setAgentCode(const QString& agentCode)
{
    m_agentCode = agentCode;
}

void TForm11::reject()
{
    // Both Esc and 关闭 reach reject. While BusyScope reports the dialog busy, the dialog stays open
    // to receive the result.
    if (!BusyScope::isBusy(this))
        QDialog::reject();
}

void TForm11::handleRegisterClicked()
{
    // The agent code is taken from setAgentCode rather than from a field.
    const RegistrationFields fields{auid->text(),    apwd->text(), arpwd->text(), coname->text(),
                                    linkman->text(), mob->text(),  m_agentCode};
    // The local checks answer at once; only the gateway call leaves the window thread.
    if (const std::optional<RegistrationOutcome> refusal = CheckRegistration(fields)) {
        showOutcome(*refusal);
        return;
    }
    // RegisterAccount repeats the checks in the worker before calling the gateway. The trimmed
    // account and password are stored only when an outcome arrives, whatever its kind.
    RunInBackground(
        this, [fields] { return RegisterAccount(fields); },
        [this, account = Trim(fields.account), password = Trim(fields.password)](const RegistrationOutcome& outcome) {
            m_account = account;
            m_password = password;
            showOutcome(outcome);
        });
}

void TForm11::showOutcome(const RegistrationOutcome& outcome)
{
    using Kind = RegistrationOutcome::Kind;
    switch (outcome.kind) {
    case Kind::Refused:
        MessageBoxes::ShowPlain(this, outcome.message);
        break;
    case Kind::Registered:
        MessageBoxes::ShowPlain(this, outcome.message);
        // A successful registration closes the dialog as accepted and skips the focus step.
        accept();
        return;
    case Kind::Taken:
    case Kind::Incomplete:
        MessageBoxes::ShowInformation(this, outcome.message, u"登录提示"_s);
        break;
    // No box is shown for an unknown answer, but the account field still gets the focus.
    case Kind::OtherAnswer:
        break;
    }
    // The focus moves only when the outcome names a field, because fieldFor gives null for None.
    if (QLineEdit* field = fieldFor(outcome.focus))
        field->setFocus();
}

QLineEdit* TForm11::fieldFor(RegistrationField field) const
{
    switch (field) {
    case RegistrationField::Account:
        return auid;
    case RegistrationField::Password:
        return apwd;
    case RegistrationField::RepeatedPassword:
        return arpwd;
    case RegistrationField::ContactPerson:
        return linkman;
    case RegistrationField::Mobile:
        return mob;
    case RegistrationField::None:
        break;
    }
    return nullptr;
}
