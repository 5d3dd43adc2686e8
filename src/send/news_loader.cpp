/*
 * Runs a one-shot worker thread that waits out its delay, fetches the news page over HTTP, turns
 * each <br> into CR LF and emits the text; the finished signal schedules the object's own
 * deletion.
 */
#include "send/news_loader.h"

#include "gateway/http_fetch.h"

#include <QDeadlineTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

load_http_new_Thread::load_http_new_Thread(std::chrono::milliseconds delay, QObject* parent)
    : QThread(parent), m_delay(delay)
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

load_http_new_Thread::~load_http_new_Thread()
{
    wait();
}

QString load_http_new_Thread::NewsTextFromBody(const QString& body)
{
    QString text = body;
    return text.replace(u"<br>"_s, u"\r\n"_s);
}

void load_http_new_Thread::run()
{
    // The wait ends early when the page goes away.
    const QDeadlineTimer wait(m_delay);
    while (!wait.hasExpired()) {
        if (isInterruptionRequested())
            return;
        // Sleeping at most 20 ms per pass lets an interruption request end the wait within that
        // time, before any fetch.
        QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(wait.remainingTime(), 0, 20)));
    }
    emit newsLoaded(NewsTextFromBody(HttpGetText(NewsUrl())));
}
