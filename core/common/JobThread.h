#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

// A thread of its own for one kind of work, which runs the jobs posted to
// it one after another in the order they came. A job is a function given
// its number (the one post() returned); what it brings, it hands over
// itself, naming that number. The thread starts with the first job; at the
// helper's end, the job that runs is waited for and those not begun are
// dropped unrun. A job that waits in a local event loop (a BaseLinker
// call does) lets the jobs posted behind it run inside that wait: work
// that must not overlap is posted one job at a time.
class JobThread
{
public:
    // atEnd, if given, runs on the thread itself as it ends, after its last
    // job: what the jobs kept there (a connection) is let go where it was used.
    explicit JobThread(const QString &name, std::function<void()> atEnd = {});
    ~JobThread();
    JobThread(const JobThread &) = delete;
    JobThread &operator=(const JobThread &) = delete;

    quint64 post(std::function<void(quint64 job)> work);

private:
    QThread m_thread;
    QObject *m_context;   // lives on m_thread: posted jobs are its events
    std::atomic<quint64> m_jobs{0};
};
