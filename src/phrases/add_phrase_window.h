#pragma once

// TForm10: the add-phrase window "添加短语".

#include <QDialog>

#include <functional>

class QPlainTextEdit;
class QPushButton;

// A borderless modal window, centred on the screen, that stores one new phrase after
// another until it is closed. What storing means (owner, category, listing again) is the
// page's: it hands over a function that throws when the database refuses the text.
class TForm10 : public QDialog
{
    Q_OBJECT

public:
    using Store = std::function<void(const QString& msg)>;

    explicit TForm10(QWidget* parent = nullptr);
    ~TForm10() override;

    // Starts a new pending phrase stored through `store` and shows the window modally,
    // without waiting for it.
    void startNewPhrase(Store store);
    QString pendingText() const;

    // "&A添加" and "&C关闭".
    void handleAdd();
    void handleClose();

signals:
    // A phrase was stored; the text box is empty for the next one.
    void phraseStored();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    Store m_store;
    QPlainTextEdit* m_text = nullptr;
    QPushButton* btadd = nullptr;
    QPushButton* LbSpeedButton1 = nullptr;
};
