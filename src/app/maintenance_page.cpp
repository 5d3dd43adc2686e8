#include "app/maintenance_page.h"

#include "app/backup.h"
#include "app/copy_to_team_window.h"
#include "app/opt_out_panel.h"
#include "app/update_check.h"
#include "common/account_state.h"
#include "common/background_task.h"
#include "common/file_dialog.h"
#include "common/install_config.h"
#include "common/message_box.h"
#include "common/program_folder.h"
#include "store/database.h"

#include <QDesktopServices>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QLineEdit* MaskedField(const QString& name, const QString& label)
{
    auto* field = new QLineEdit;
    field->setObjectName(name);
    field->setAccessibleName(label);
    field->setMaxLength(50);
    field->setEchoMode(QLineEdit::Password);
    // The masked text is shown as "*".
    field->setStyleSheet(u"lineedit-password-character: 42;"_s);
    return field;
}

// Backups belong with the user's documents, not in the program folder that an update replaces.
QString BackupFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(documents).exists() ? documents : QDir::homePath();
}

} // namespace

TForm7::TForm7(AccountState& account, Database& database, QWidget* parent)
    : PageWidget(u"系统维护"_s, parent), m_account(account), m_database(database)
{
    setObjectName(u"TForm7"_s);
    setStyleSheet(u"QGroupBox::title { color: #0f4c75; font-weight: bold; }"_s);

    auto* version = new QLabel(u"当前版本号："_s + ProgramVersion());
    version->setObjectName(u"Label2"_s);
    version->setStyleSheet(u"color: #0f4c75; font-weight: bold;"_s);

    auto* treeGroup = new QGroupBox(u"组别"_s);
    tv1 = new QTreeWidget;
    tv1->setObjectName(u"tv1"_s);
    tv1->setAccessibleName(u"组别"_s);
    tv1->setHeaderHidden(true);
    tv1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tv1->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* root = new QTreeWidgetItem(tv1, {u"系统维护"_s});
    new QTreeWidgetItem(root, {u"修改密码"_s});
    m_backupItem = new QTreeWidgetItem(root, {u"备份数据"_s});
    m_logFolderItem = new QTreeWidgetItem(root, {u"打开日志文件夹"_s});
    m_optOutItem = new QTreeWidgetItem(root, {u"退订名单"_s});
    if (m_database.isTeam())
        m_copyToTeamItem = new QTreeWidgetItem(root, {u"复制到团队数据库"_s});
    auto* treeLayout = new QVBoxLayout(treeGroup);
    treeLayout->addWidget(tv1);
    treeGroup->setFixedWidth(220);

    m_passwordGroup = new QGroupBox(u"修改密码"_s);
    auto* hint = new QLabel(u"温馨提示：建议6-12位密码"_s);
    hint->setStyleSheet(u"color: #5a6b7d;"_s);
    oldpwd = MaskedField(u"oldpwd"_s, u"老密码"_s);
    newpwd = MaskedField(u"newpwd"_s, u"新密码"_s);
    LbSpeedButton1 = new QPushButton(u"修改密码"_s);
    LbSpeedButton1->setObjectName(u"LbSpeedButton1"_s);
    LbSpeedButton1->setAccessibleName(u"修改密码"_s);

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    form->addRow(u"老密码"_s, oldpwd);
    form->addRow(u"新密码"_s, newpwd);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(LbSpeedButton1);
    auto* passwordLayout = new QVBoxLayout(m_passwordGroup);
    passwordLayout->addWidget(hint);
    passwordLayout->addLayout(form);
    passwordLayout->addLayout(buttonRow);
    m_passwordGroup->setFixedWidth(340);

    // The password box stays at the top beside the tree, at its own height.
    m_optOutPanel = new OptOutPanel(m_account, m_database);
    m_optOutPanel->hide();
    auto* rightColumn = new QVBoxLayout;
    rightColumn->addWidget(m_passwordGroup);
    rightColumn->addWidget(m_optOutPanel, 1);
    rightColumn->addStretch();
    auto* columns = new QHBoxLayout;
    columns->setSpacing(12);
    columns->addWidget(treeGroup);
    columns->addLayout(rightColumn, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(version);
    layout->addLayout(columns, 1);

    connect(tv1, &QTreeWidget::currentItemChanged, this, &TForm7::handleTreeSelectionChanged);
    connect(LbSpeedButton1, &QPushButton::clicked, this, &TForm7::handleChangePasswordClicked);
}

void TForm7::handleFirstShow()
{
    tv1->expandAll();
}

bool TForm7::relist()
{
    // A hidden opt-out list lists when it is chosen again.
    if (m_optOutPanel->isVisible())
        m_optOutPanel->relist();
    return true;
}

void TForm7::handleTreeSelectionChanged(QTreeWidgetItem* current)
{
    // Only moving onto the item starts a backup; to back up again the user selects another item first.
    if (current == m_backupItem)
        runBackup();
    else if (current == m_logFolderItem)
        openLogFolder();
    else if (current && current == m_copyToTeamItem)
        copyToTeam();
    m_optOutPanel->setVisible(current == m_optOutItem);
    if (current == m_optOutItem)
        m_optOutPanel->refresh();
}

void TForm7::openLogFolder()
{
    // quillo.log lies in the data folder; the desktop's file manager shows it.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(DataFolder())))
        MessageBoxes::ShowPlain(this, u"无法打开日志文件夹："_s + QDir::toNativeSeparators(DataFolder()));
}

void TForm7::copyToTeam()
{
    // Moving through the tree with the arrow keys must not start a long copy by itself.
    if (MessageBoxes::AskQuestion(this,
                                  u"把本机数据库中所有账号的名片、短语、回复、发送记录和退订名单复制到团队数据库吗？"
                                  u"已复制过的数据不会重复复制。"_s,
                                  u"复制到团队数据库"_s, MessageBoxes::Buttons::YesNo) != MessageBoxes::Answer::Yes)
        return;
    auto* window = new CopyToTeamWindow(m_database, DataFolder(), InstallConfig::current().databasePassword, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->start();
}

void TForm7::runBackup()
{
    // A team database is backed up (and compacted) by its server, where its administrator
    // keeps the copies; a desktop copy would hold other desktops' rows too.
    if (m_database.isTeam()) {
        MessageBoxes::ShowInformation(this,
                                      u"团队数据库的备份和整理由数据库服务器负责，本机不做备份。"
                                      u"需要恢复数据时请联系管理员。"_s,
                                      u"备份数据"_s);
        return;
    }
    // No filter, no default extension and no overwrite question: the name is taken as typed.
    const QString target =
        FileDialogs::SaveFileName(this, u"备份数据"_s, QDir(BackupFolder()).filePath(ProposedBackupName()), QString(),
                                  FileDialogs::Overwrite::DontConfirm);
    if (target.isEmpty())
        return;
    // A connection of its own for the worker; the page's stays with the window thread.
    RunInBackground(
        this,
        [copy = std::shared_ptr<Database>(m_database.sibling()), target] { return BackupDatabase(copy.get(), target); },
        [this, target](bool copied) {
            if (copied)
                MessageBoxes::ShowPlain(this, u"已成功备份至："_s + QDir::toNativeSeparators(target));
            else
                MessageBoxes::ShowPlain(this, u"备份失败,请重来!"_s);
        });
}

void TForm7::handleChangePasswordClicked()
{
    // The worker gets copies; the account itself stays with the window thread.
    RunInBackground(
        this,
        [account = m_account, oldPassword = oldpwd->text(), newPassword = newpwd->text()] {
            return ChangePassword(account, oldPassword, newPassword);
        },
        [this](const PasswordChangeOutcome& outcome) {
            MessageBoxes::ShowInformation(this, outcome.message, kPasswordChangeCaption.toString());
        });
}
