#pragma once

#include "gateway_sim.h"
#include "sim_soap.h"
#include "sim_state.h"

#include <QAbstractHttpServer>
#include <QMutex>

#include <chrono>
#include <memory>

// Internal parts of GatewaySim.

struct SimForcedAnswer
{
    enum class Kind { Code, Result, Fault, HttpStatus, Raw, Delay, Drop, Hang };

    Kind kind = Kind::Result;
    QString text;
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QByteArray location; // for redirections
    std::chrono::milliseconds delay{0};
};

struct SimForceRule
{
    QString target;
    int remaining = 1;
    SimForcedAnswer answer;
};

// Everything the server thread and the steering thread share; guarded by `mutex`.
struct SimShared
{
    mutable QMutex mutex;
    GatewaySim::Options options;
    SimState state;
    QList<SimForceRule> rules;
    QList<SimRequest> requests;
    QString newsText;
    QString updateText;

    // Writes the state file when the business rules changed something. Caller holds the lock.
    void saveIfDirty();
    // The forced answer due for this request, if any; counts the request for every rule.
    std::optional<SimForcedAnswer> takeForced(const QString& operation, const QString& path);
};

class SimServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    explicit SimServer(std::shared_ptr<SimShared> shared);

    // Returns the port, or 0 with errorText set.
    quint16 listenLocal(quint16 port, QString* errorText);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Answer
    {
        Answer() = default;
        Answer(int status, QByteArray contentType, QByteArray body, QByteArray location = {})
            : status(status), contentType(std::move(contentType)), body(std::move(body)), location(std::move(location))
        {
        }

        int status = 200;
        QByteArray contentType;
        QByteArray body;
        QByteArray location;
    };

    Answer answerSoap(const SimRequest& record, const SimSoapCall& call);
    Answer answerPage(const QString& path, const QUrl& url);
    Answer answerForced(const SimForcedAnswer& forced, const QString& operation) const;
    static void write(QHttpServerResponder& responder, const Answer& answer);

    std::shared_ptr<SimShared> m_shared;
};
