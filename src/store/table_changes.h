#pragma once

#include <QObject>

#include <memory>

class Database;
class QSocketNotifier;
class QTimer;

// Tells of changes other desktops of the team commit to the tables the pages show, through a
// connection of its own that LISTENs on the channels the team schema's triggers notify. It
// lives on the window thread; its signals come from the event loop. For the local file it
// does nothing: no one else writes there while the program runs.
class TableChanges : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultRetryMs = 5000;

    // `db`: the window thread's connection; its own writes are not reported back, since the
    // page that made them has listed already.
    explicit TableChanges(Database& db, QObject* parent = nullptr);
    ~TableChanges() override;

    bool isListening() const;
    // How long after the listening connection broke (or could not be made) it is made again.
    void setRetryInterval(int milliseconds);

signals:
    void contactsChanged();
    void phrasesChanged();
    void repliesChanged();
    void optOutChanged();

private:
    void connectListener();
    void handleReadable();
    void emitFor(const QString& channel);

    Database& m_db;
    std::unique_ptr<Database> m_listener;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_retry = nullptr;
    // The listening connection was down for a while: changes may have gone unheard.
    bool m_missedChanges = false;
};
