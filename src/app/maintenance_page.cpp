#include "app/maintenance_page.h"

#include "app/backup.h"
#include "app/update_check.h"
#include "common/account_state.h"
#include "common/message_box.h"

#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace {

std::optional<QString> nextFileNameForTesting;
QString lastProposedFileName;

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

TForm7::TForm7(AccountState& account, Database* database, QWidget* parent)
    : PageWidget(u"系统维护"_s, parent), m_account(account), m_database(database)
{
    setObjectName(u"TForm7"_s);
    setStyleSheet(u"QGroupBox::title { color: #0f4c75; font-weight: bold; }"_s);

    auto* version = new QLabel(u"当前版本号："_s + ProgramVersion());
    version->setObjectName(u"Label2"_s);
    version->setStyleSheet(u"color: #0f4c75; font-weight: bold;"_s);

    auto* treeGroup = new QGroupBox(u"组别"_s);
    m_tree = new QTreeWidget;
    m_tree->setObjectName(u"tv1"_s);
    m_tree->setAccessibleName(u"组别"_s);
    m_tree->setHeaderHidden(true);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* root = new QTreeWidgetItem(m_tree, {u"系统维护"_s});
    new QTreeWidgetItem(root, {u"修改密码"_s});
    m_backupItem = new QTreeWidgetItem(root, {u"备份数据"_s});
    auto* treeLayout = new QVBoxLayout(treeGroup);
    treeLayout->addWidget(m_tree);
    treeGroup->setFixedWidth(220);

    m_passwordGroup = new QGroupBox(u"修改密码"_s);
    auto* hint = new QLabel(u"温馨提示：建议6-12位密码"_s);
    hint->setStyleSheet(u"color: #5a6b7d;"_s);
    m_oldpwd = MaskedField(u"oldpwd"_s, u"老密码"_s);
    m_newpwd = MaskedField(u"newpwd"_s, u"新密码"_s);
    m_changePassword = new QPushButton(u"修改密码"_s);
    m_changePassword->setObjectName(u"LbSpeedButton1"_s);
    m_changePassword->setAccessibleName(u"修改密码"_s);

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    form->addRow(u"老密码"_s, m_oldpwd);
    form->addRow(u"新密码"_s, m_newpwd);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(m_changePassword);
    auto* passwordLayout = new QVBoxLayout(m_passwordGroup);
    passwordLayout->addWidget(hint);
    passwordLayout->addLayout(form);
    passwordLayout->addLayout(buttonRow);
    m_passwordGroup->setFixedWidth(340);

    // The password box stays at the top beside the tree, at its own height.
    auto* rightColumn = new QVBoxLayout;
    rightColumn->addWidget(m_passwordGroup);
    rightColumn->addStretch();
    auto* columns = new QHBoxLayout;
    columns->setSpacing(12);
    columns->addWidget(treeGroup);
    columns->addLayout(rightColumn);
    columns->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(version);
    layout->addLayout(columns, 1);

    m_watcher = new QFutureWatcher<PasswordChangeOutcome>(this);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &TForm7::handleTreeSelectionChanged);
    connect(m_changePassword, &QPushButton::clicked, this, &TForm7::handleChangePasswordClicked);
    connect(m_watcher, &QFutureWatcher<PasswordChangeOutcome>::finished, this, &TForm7::handleChangePasswordFinished);
}

void TForm7::setNextFileNameForTesting(const QString& fileName)
{
    nextFileNameForTesting = fileName;
}

QString TForm7::lastProposedFileNameForTesting()
{
    return lastProposedFileName;
}

void TForm7::handleFirstShow()
{
    m_tree->expandAll();
}

void TForm7::handleTreeSelectionChanged(QTreeWidgetItem* current)
{
    // Only moving onto the item starts a backup; to back up again the user selects another item first.
    if (current == m_backupItem)
        runBackup();
}

void TForm7::runBackup()
{
    const QString target = chooseBackupFile();
    if (target.isEmpty())
        return;
    setCursor(Qt::BusyCursor);
    const bool copied = BackupDatabase(m_database, target);
    unsetCursor();
    if (copied)
        MessageBoxes::ShowPlain(this, u"已成功备份至："_s + QDir::toNativeSeparators(target));
    else
        MessageBoxes::ShowPlain(this, u"备份失败,请重来!"_s);
}

QString TForm7::chooseBackupFile()
{
    lastProposedFileName = QDir(BackupFolder()).filePath(ProposedBackupName());
    if (nextFileNameForTesting) {
        const QString fileName = *nextFileNameForTesting;
        nextFileNameForTesting.reset();
        return fileName;
    }
    // No filter, no default extension and no overwrite question: the name is taken as typed.
    return QFileDialog::getSaveFileName(this, u"备份数据"_s, lastProposedFileName, QString(), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

void TForm7::handleChangePasswordClicked()
{
    if (m_watcher->isRunning())
        return;
    // The worker gets copies; the account itself stays with the window thread.
    const AccountState account = m_account;
    const QString oldPassword = m_oldpwd->text();
    const QString newPassword = m_newpwd->text();
    setBusy(true);
    m_watcher->setFuture(QtConcurrent::run(
        [account, oldPassword, newPassword] { return ChangePassword(account, oldPassword, newPassword); }));
}

void TForm7::handleChangePasswordFinished()
{
    setBusy(false);
    const PasswordChangeOutcome outcome = m_watcher->result();
    MessageBoxes::ShowInformation(this, outcome.message, kPasswordChangeCaption.toString());
}

void TForm7::setBusy(bool busy)
{
    if (busy)
        m_focusBeforeBusy = focusWidget();
    m_passwordGroup->setEnabled(!busy);
    m_tree->setEnabled(!busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
    // The disabled inputs lose the focus; it goes back where it was.
    if (!busy && m_focusBeforeBusy && m_focusBeforeBusy->isEnabled())
        m_focusBeforeBusy->setFocus();
}
