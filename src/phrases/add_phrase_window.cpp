/*
 * Shows a frameless, application-modal window where the user types phrases and adds them one after
 * another through a store function handed in by startNewPhrase. handleAdd passes the text to that
 * function and clears the box only when it returns; any exception leaves the text in place and
 * shows a length message. Closing by button or Escape goes through reject, which drops both the
 * text and the function, so each opening needs a new startNewPhrase call.
 */
#include "phrases/add_phrase_window.h"

#include "common/message_box.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

TForm10::TForm10(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(u"Form10"_s);
    setWindowTitle(u"添加短语"_s);
    setWindowModality(Qt::ApplicationModal);
    resize(380, 240);

    // Without a title bar, a line around the window shows where it ends.
    auto* frame = new QFrame;
    frame->setFrameShape(QFrame::Box);
    frame->setObjectName(u"border"_s);
    auto* caption = new QLabel(u"添加新短语"_s);
    m_text = new QPlainTextEdit;
    m_text->setObjectName(u"phraseText"_s);
    m_text->setAccessibleName(u"添加新短语"_s);
    caption->setBuddy(m_text);
    // The & in each caption makes the following letter its Alt shortcut; the accessible names
    // leave it out.
    btadd = new QPushButton(u"&A添加"_s);
    btadd->setObjectName(u"btadd"_s);
    btadd->setAccessibleName(u"添加"_s);
    LbSpeedButton1 = new QPushButton(u"&C关闭"_s);
    LbSpeedButton1->setObjectName(u"LbSpeedButton1"_s);
    LbSpeedButton1->setAccessibleName(u"关闭"_s);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btadd);
    buttons->addWidget(LbSpeedButton1);
    auto* inner = new QVBoxLayout(frame);
    inner->addWidget(caption);
    inner->addWidget(m_text, 1);
    inner->addLayout(buttons);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    btadd->setDefault(true); // once in the window: Enter outside the text adds; Escape closes

    connect(btadd, &QPushButton::clicked, this, &TForm10::handleAdd);
    connect(LbSpeedButton1, &QPushButton::clicked, this, &TForm10::handleClose);
}

TForm10::~TForm10() = default;

// Returns as soon as the window is shown; store replaces any earlier function, and the box starts
// empty.
void TForm10::startNewPhrase(Store store)
{
    m_store = std::move(store);
    m_text->clear();
    show();
    raise();
    activateWindow();
    m_text->setFocus();
}

QString TForm10::pendingText() const
{
    return m_text->toPlainText();
}

void TForm10::showEvent(QShowEvent* event)
{
    // The window is centred on the primary screen's available area on every show; without a
    // primary screen its position is left as it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect box = frameGeometry();
        box.moveCenter(screen->availableGeometry().center());
        move(box.topLeft());
    }
    QDialog::showEvent(event);
}

void TForm10::handleAdd()
{
    const QString text = m_text->toPlainText();
    // Only a wholly empty text is refused here; whitespace alone still reaches the store.
    if (text.isEmpty()) {
        MessageBoxes::ShowPlain(this, u"内容不能为空！字数在 200个字符以内！"_s);
        return;
    }
    try {
        if (!m_store)
            throw std::runtime_error("no phrase started");
        m_store(text);
    } catch (const std::exception&) {
        // The text stays for the user to shorten.
        MessageBoxes::ShowPlain(this, u"字数在 200个字符以内！"_s);
        return;
    }
    // The next new phrase, with the same defaults.
    m_text->clear();
    m_text->setFocus();
    emit phraseStored();
}

void TForm10::handleClose()
{
    reject();
}

void TForm10::reject()
{
    // Whatever is typed and not added is discarded.
    m_text->clear();
    m_store = nullptr;
    QDialog::reject();
}
