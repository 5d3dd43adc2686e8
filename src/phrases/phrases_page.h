#pragma once

// TForm5: the phrase library page "短语管理".

#include "common/page_widget.h"
#include "phrases/phrases.h"

#include <QPoint>

struct AccountState;
class CategoryTreePanel;
class Database;
class PhrasesModel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;
class QTimer;
class TForm10;

class TForm5 : public PageWidget
{
    Q_OBJECT

public:
    // Where the three bottom buttons stand: this far above the bottom edge, at these left positions.
    static constexpr int kButtonRowAboveBottom = 28;
    static constexpr int kButtonLefts[3] = {245, 325, 395};

    TForm5(AccountState& account, Database& db, QWidget* parent = nullptr);
    ~TForm5() override;

    CategoryTreePanel* categories() const { return m_panel; }
    PhrasesModel* model() const { return m_model; }
    TForm10* addWindow() const { return m_addWindow; }
    QMenu* gridMenu() const { return m_gridMenu; }
    const PhrasesQuery& lastQuery() const { return m_query; }

    // "&T选择", a double click, "至：短信": the current phrase goes to the send page.
    void usePhrase();
    // "&A新增", "添加": a new phrase under the current category, in the add-phrase window.
    void addPhrase();
    // "&D删除", "删除": the current phrase goes at once, whoever owns it.
    void deletePhrase();
    // "查找".
    void search();

signals:
    // The shell puts the text in place of the send page's message text and shows that page.
    void phraseChosen(const QString& text);

protected:
    void handleFirstShow() override;
    bool relist() override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString accountId() const;
    void runListing(const PhrasesQuery& query);
    void handleCategoryDelete(qint32 id);

    AccountState& m_account;
    Database& m_db;
    Phrases m_phrases;
    PhrasesQuery m_query;
    PhrasesModel* m_model = nullptr;
    CategoryTreePanel* m_panel = nullptr;
    TForm10* m_addWindow = nullptr;
    QMenu* m_gridMenu = nullptr;
    // A click opens the grid menu once no second click has made it a double click.
    QTimer* m_clickMenuTimer = nullptr;
    QPoint m_clickMenuPos;

    QLineEdit* keystr = nullptr;
    QPushButton* btschsfw34234 = nullptr;
    QTableView* DBGrid1 = nullptr;
    QPushButton* btsend = nullptr;
    QPushButton* btadd = nullptr;
    QPushButton* btde = nullptr;
};
