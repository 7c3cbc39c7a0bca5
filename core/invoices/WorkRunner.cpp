/*
 * Passes the job number from its slot straight to the engine.
 */
#include "core/invoices/WorkRunner.h"

#include "core/invoices/WorkEngine.h"

void WorkRunner::runJob(quint64 job)
{
    m_engine.runQueued(job);
}
