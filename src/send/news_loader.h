#pragma once

// news_loader.h holds load_http_new_Thread, the worker that fetches the operator's news for
// the send page's news panel.

#include <QString>
#include <QThread>

#include <chrono>

// Fetches the operator's news page once, after a short wait, and frees itself when done.
// "<br>" (exactly these four characters) becomes a line break; a failed fetch gives the
// empty text.
class load_http_new_Thread : public QThread
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultDelay{1000};

    explicit load_http_new_Thread(std::chrono::milliseconds delay = kDefaultDelay, QObject* parent = nullptr);
    ~load_http_new_Thread() override;

    static QString NewsTextFromBody(const QString& body);

signals:
    void newsLoaded(const QString& text);

protected:
    void run() override;

private:
    std::chrono::milliseconds m_delay;
};
