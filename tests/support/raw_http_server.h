#pragma once

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>

#include <memory>
#include <utility>

// Hands over accepted connections as bare descriptors, so a TLS socket can take them.
class DescriptorServer : public QTcpServer
{
public:
    qintptr takeDescriptor() { return std::exchange(m_descriptor, -1); }

protected:
    void incomingConnection(qintptr descriptor) override { m_descriptor = descriptor; }

private:
    qintptr m_descriptor = -1;
};

// Takes one connection, reads one request and answers it with fixed bytes, so that a test
// controls the answer byte for byte and sees the request exactly as it arrived. Runs in a
// thread of its own; with a certificate and key it speaks TLS.
class RawHttpServer : public QThread
{
public:
    explicit RawHttpServer(QByteArray answer, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
        : m_answer(std::move(answer))
    {
        m_listening = m_server.listen(address);
        m_server.moveToThread(this);
    }
    ~RawHttpServer() override { wait(); }

    void useTls(const QSslCertificate& certificate, const QSslKey& key)
    {
        m_certificate = certificate;
        m_key = key;
    }

    bool isListening() const { return m_listening; }
    quint16 port() const { return m_server.serverPort(); }
    // Complete once the thread has ended.
    QByteArray received() const { return m_received; }

protected:
    void run() override
    {
        if (!m_server.waitForNewConnection(10000))
            return;
        const qintptr descriptor = m_server.takeDescriptor();
        if (descriptor < 0)
            return;
        std::unique_ptr<QTcpSocket> plain;
        std::unique_ptr<QSslSocket> tls;
        QTcpSocket* socket = nullptr;
        if (m_certificate.isNull()) {
            plain = std::make_unique<QTcpSocket>();
            plain->setSocketDescriptor(descriptor);
            socket = plain.get();
        } else {
            tls = std::make_unique<QSslSocket>();
            tls->setSocketDescriptor(descriptor);
            tls->setLocalCertificate(m_certificate);
            tls->setPrivateKey(m_key);
            tls->startServerEncryption();
            if (!tls->waitForEncrypted(5000))
                return; // the client refused the certificate
            socket = tls.get();
        }
        qsizetype headerEnd = -1;
        while ((headerEnd = m_received.indexOf("\r\n\r\n")) < 0 && socket->waitForReadyRead(5000))
            m_received += socket->readAll();
        const QByteArray head = m_received.left(headerEnd).toLower();
        if (const qsizetype at = head.indexOf("\r\ncontent-length:"); at >= 0) {
            const qsizetype length = head.mid(at + 17, head.indexOf('\r', at + 2) - at - 17).trimmed().toLongLong();
            while (m_received.size() < headerEnd + 4 + length && socket->waitForReadyRead(5000))
                m_received += socket->readAll();
        }
        socket->write(m_answer);
        while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(5000)) {
        }
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(2000);
    }

private:
    DescriptorServer m_server;
    bool m_listening = false;
    QByteArray m_answer;
    QByteArray m_received;
    QSslCertificate m_certificate;
    QSslKey m_key;
};
