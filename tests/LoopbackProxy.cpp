/*
 * Runs a TCP forwarder on a thread of its own, so that a test's own thread can block on a database
 * or HTTP client while the proxy keeps passing bytes. The Worker lives on that thread, and every
 * setting the proxy changes reaches it through a blocking queued call, so the proxy and its
 * sockets are only touched there. The flags and counters that tests read back from their own
 * thread (cut, frozen, accepted, openings) are atomics or are under the mutex. Each accepted
 * client is either forwarded at once or parked until the hold ends.
 */
#include "LoopbackProxy.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <future>

class LoopbackProxy::Worker : public QObject
{
public:
    Worker(QString host, int port) : m_host(std::move(host)), m_upstreamPort(port) {}

    int listen()
    {
        // Port 0 lets the system pick a free port; serverPort() then reports the one chosen.
        m_server = new QTcpServer(this);
        m_server->listen(QHostAddress::LocalHost, 0);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several pending clients, so the loop drains
            // them until nextPendingConnection returns null.
            while (QTcpSocket *client = m_server->nextPendingConnection()) {
                ++m_accepted;
                // Parenting each client to the Worker lets the destructor delete it with the other
                // children on this thread.
                client->setParent(this);
                if (m_held)
                    m_waiting.append(client);
                else
                    forward(client);
            }
        });
        return m_server->serverPort();
    }
    void hold(bool held)
    {
        m_held = held;
        if (held)
            return;
        // The waiting list is emptied before forwarding, so a client is never forwarded twice.
        for (QTcpSocket *client : std::exchange(m_waiting, {}))
            forward(client);
    }
    int accepted() const { return m_accepted; }
    // Setting m_held as well parks connections that arrive later, and pass() drops everything on
    // the ones already open.
    void freeze()
    {
        m_frozen = true;
        m_held = true;
    }
    void cutAfter(const QByteArray &marker) { m_cutMarker = marker; }
    bool cut() const { return m_cut; }
    void freezeAt(const QByteArray &marker) { m_freezeMarker = marker; }
    bool frozen() const { return m_frozen; }
    QList<QByteArray> openings() const
    {
        const std::lock_guard lock(m_mutex);
        return m_openings;
    }

private:
    void forward(QTcpSocket *client)
    {
        auto *server = new QTcpSocket(this);
        auto *opening = new QByteArray;
        // Runs when the upstream connects, to send what the client wrote before that, and on each
        // later read from the client. The freeze marker is checked before anything is sent, so a
        // matching chunk never reaches the server.
        const auto pass = [this, client, server, opening] {
            if (m_frozen)
                return;
            const QByteArray bytes = client->readAll();
            if (!m_freezeMarker.isEmpty() && bytes.contains(m_freezeMarker)) {
                freeze();
                return;
            }
            // Collects each connection's first eight bytes across chunks; for example, chunks of 5
            // and then 10 bytes contribute 5 and then 3 bytes, and the opening is recorded once it
            // is complete.
            if (opening->size() < 8) {
                opening->append(bytes.left(8 - opening->size()));
                if (opening->size() == 8) {
                    const std::lock_guard lock(m_mutex);
                    m_openings.append(*opening);
                }
            }
            server->write(bytes);
            if (!m_cutMarker.isEmpty() && !m_cut && bytes.contains(m_cutMarker)) {
                m_cut = true;
                // Flushing first puts the marked bytes on the wire before the client is cut off.
                server->flush();
                // The server's answer is dropped from now on.
                server->disconnect(client);
                // The delay gives the server time to receive the message. The timer is tied to the
                // client, so it never fires on a deleted socket.
                QTimer::singleShot(300, client, [client] { client->abort(); });
            }
        };
        connect(server, &QTcpSocket::connected, client, pass);
        connect(client, &QTcpSocket::readyRead, server, [server, pass] {
            if (server->state() == QAbstractSocket::ConnectedState)
                pass();
        });
        connect(server, &QTcpSocket::readyRead, client, [this, client, server] {
            if (!m_frozen)
                client->write(server->readAll());
        });
        connect(client, &QTcpSocket::disconnected, server, [server] { server->disconnectFromHost(); });
        connect(server, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        // The opening buffer is shared by the lambdas, so it is freed together with the client
        // socket.
        connect(client, &QObject::destroyed, [opening] { delete opening; });
        server->connectToHost(m_host, quint16(m_upstreamPort));
    }

    QString m_host;
    int m_upstreamPort;
    QTcpServer *m_server = nullptr;
    bool m_held = false;
    std::atomic_bool m_frozen{false};
    QByteArray m_cutMarker;
    QByteArray m_freezeMarker;
    std::atomic_bool m_cut{false};
    QList<QTcpSocket *> m_waiting;
    std::atomic_int m_accepted{0};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_openings;
};

LoopbackProxy::LoopbackProxy(QString host, int port) : m_worker(std::make_unique<Worker>(std::move(host), port))
{
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    // The call blocks, so port() already holds the real port when the constructor returns.
    QMetaObject::invokeMethod(m_worker.get(), [this] { m_port = m_worker->listen(); }, Qt::BlockingQueuedConnection);
}

LoopbackProxy::~LoopbackProxy()
{
    // The sockets go with their thread.
    QMetaObject::invokeMethod(m_worker.get(), [this] { qDeleteAll(m_worker->children()); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void LoopbackProxy::hold(bool held)
{
    QMetaObject::invokeMethod(m_worker.get(), [this, held] { m_worker->hold(held); }, Qt::BlockingQueuedConnection);
}

void LoopbackProxy::freeze()
{
    QMetaObject::invokeMethod(m_worker.get(), [this] { m_worker->freeze(); }, Qt::BlockingQueuedConnection);
}

void LoopbackProxy::cutAfter(const QByteArray &marker)
{
    QMetaObject::invokeMethod(m_worker.get(), [this, marker] { m_worker->cutAfter(marker); }, Qt::BlockingQueuedConnection);
}

bool LoopbackProxy::cut() const { return m_worker->cut(); }

void LoopbackProxy::freezeAt(const QByteArray &marker)
{
    QMetaObject::invokeMethod(m_worker.get(), [this, marker] { m_worker->freezeAt(marker); }, Qt::BlockingQueuedConnection);
}

bool LoopbackProxy::frozen() const { return m_worker->frozen(); }

QList<QByteArray> LoopbackProxy::openings() const { return m_worker->openings(); }

int LoopbackProxy::accepted() const { return m_worker->accepted(); }
