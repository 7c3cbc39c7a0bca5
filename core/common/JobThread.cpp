/*
 * Jobs run on one QThread through a QObject moved onto it: post() queues a call on that object,
 * and the destructor ends the loop before deleting the object.
 */
#include "core/common/JobThread.h"

#include <QMetaObject>

JobThread::JobThread(const QString &name, std::function<void()> atEnd) : m_context(new QObject)
{
    m_thread.setObjectName(name);
    m_context->moveToThread(&m_thread);
    if (atEnd)
        QObject::connect(&m_thread, &QThread::finished, m_context, std::move(atEnd), Qt::DirectConnection);
}

JobThread::~JobThread()
{
    m_thread.quit();
    m_thread.wait();
    // The thread has ended: the jobs still posted go with their object, here.
    delete m_context;
}

quint64 JobThread::post(std::function<void(quint64)> work)
{
    // Numbers start at 1, and the atomic increment keeps them distinct when several threads post.
    const quint64 job = ++m_jobs;
    if (!m_thread.isRunning())
        m_thread.start();
    QMetaObject::invokeMethod(m_context, [work = std::move(work), job] { work(job); }, Qt::QueuedConnection);
    return job;
}
