/*
 * Reports changes that other desktops make to a team database. The constructor makes a sibling
 * connection, registers the four channels and opens it. A QSocketNotifier on that connection's
 * notification socket drives handleReadable, which drains the notices, drops the ones sent by the
 * window thread's own connection, and emits one signal per distinct channel. When the connection
 * breaks or cannot be opened, a single-shot timer retries and missed changes are flagged, so the
 * next successful connect emits all four signals. For a local database the constructor returns
 * before creating anything.
 */
#include "store/table_changes.h"

#include "store/database.h"
#include "store/store_engine_p.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcChanges, "quillo.store.changes")

// The channels the team schema's triggers notify: quillo_ and the table's name.
const QString kContacts = u"quillo_telbook"_s;
const QString kPhrases = u"quillo_mbsms"_s;
const QString kReplies = u"quillo_backsms"_s;
const QString kOptOut = u"quillo_optout"_s;

} // namespace

TableChanges::TableChanges(Database& db, QObject* parent) : QObject(parent), m_db(db)
{
    if (!db.isTeam())
        return;
    m_listener = db.sibling();
    // The channels are registered once, before the first open, and every retry reopens this same
    // connection.
    m_listener->engineImpl().listen({kContacts, kPhrases, kReplies, kOptOut});
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    m_retry->setInterval(kDefaultRetryMs);
    connect(m_retry, &QTimer::timeout, this, &TableChanges::connectListener);
    connectListener();
}

TableChanges::~TableChanges() = default;

bool TableChanges::isListening() const
{
    return m_notifier != nullptr;
}

void TableChanges::setRetryInterval(int milliseconds)
{
    if (m_retry)
        m_retry->setInterval(milliseconds);
}

void TableChanges::connectListener()
{
    try {
        m_listener->open();
    } catch (const StoreError& error) {
        qCWarning(lcChanges).noquote() << "cannot listen for the team's changes:" << error.message();
        m_missedChanges = true;
        m_retry->start();
        return;
    }
    // The notification socket exists only after a successful open, so the notifier is made here
    // rather than in the constructor.
    m_notifier = new QSocketNotifier(m_listener->engineImpl().notificationSocket(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TableChanges::handleReadable);
    if (std::exchange(m_missedChanges, false)) {
        // What the others changed while no one listened is unknown: every page lists again.
        for (const QString& channel : {kContacts, kPhrases, kReplies, kOptOut})
            emitFor(channel);
    }
}

void TableChanges::handleReadable()
{
    const QList<StoreNotice> notices = m_listener->engineImpl().takeNotifications();
    // While the window connection is closed, its id is taken as 0.
    const int ownWriter = m_db.isOpen() ? m_db.engineImpl().backendId() : 0;
    QStringList channels;
    for (const StoreNotice& notice : notices) {
        // Duplicates are dropped, so ten notices on one channel emit one signal.
        if (notice.sender != ownWriter && !channels.contains(notice.channel))
            channels.append(notice.channel);
    }
    // Checked after draining, so notices already received are still emitted below.
    if (!m_listener->isOpen()) {
        qCWarning(lcChanges) << "the listening connection to the team database broke; connecting again";
        // Deleting the notifier makes isListening false; the next successful connect makes a new
        // one for the reopened socket.
        delete m_notifier;
        m_notifier = nullptr;
        m_missedChanges = true;
        m_retry->start();
    }
    for (const QString& channel : channels)
        emitFor(channel);
}

void TableChanges::emitFor(const QString& channel)
{
    // A channel outside the four is ignored.
    if (channel == kContacts)
        emit contactsChanged();
    else if (channel == kPhrases)
        emit phrasesChanged();
    else if (channel == kReplies)
        emit repliesChanged();
    else if (channel == kOptOut)
        emit optOutChanged();
}
