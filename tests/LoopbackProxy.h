#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>

// A TCP forwarder on loopback to a server, on a thread of its own: what a
// client sends through it first on each connection is kept, and new
// connections can be held (accepted, nothing forwarded) as a server that
// does not answer would hold them.
class LoopbackProxy
{
public:
    LoopbackProxy(QString host, int port);
    ~LoopbackProxy();

    int port() const { return m_port; }
    // Held connections are forwarded once the hold ends.
    void hold(bool held);
    // From now on nothing passes either way on any connection and new ones
    // are held: a server frozen with its sockets open, for good.
    void freeze();
    // The first time a client sends bytes containing marker, they go to the
    // server, and the client's connection is closed a moment later without
    // the server's answer: a session cut after the server got the message.
    void cutAfter(const QByteArray &marker);
    bool cut() const;
    // The first time a client sends bytes containing marker, the proxy
    // freezes (as freeze()) before they pass: the server stops answering
    // at that very statement.
    void freezeAt(const QByteArray &marker);
    bool frozen() const;
    // The first eight bytes each connection sent, in the order they came.
    QList<QByteArray> openings() const;
    // Connections accepted so far, held ones included.
    int accepted() const;

private:
    class Worker;
    QThread m_thread;
    std::unique_ptr<Worker> m_worker;
    int m_port = 0;
};
