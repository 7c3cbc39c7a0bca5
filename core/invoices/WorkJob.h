#pragma once

#include "core/common/StopToken.h"
#include "core/invoices/WorkOutcome.h"
#include "core/login/Session.h"

#include <QDate>
#include <QList>

class PgConnection;

// One piece of work on a company's invoice log, with everything it needs
// from its start: whose company and operator (the session as the login
// left it), the connection it goes over, its stop, whether anyone watches.
// WorkEngine::run runs it on whichever thread calls.
struct WorkJob
{
    WorkOutcome::Kind kind = WorkOutcome::Kind::Retrieval;
    Session session;
    // The caller's connection, used on the caller's thread; none: the job
    // makes its own from session.companyDatabase, on the thread it runs on,
    // and closes it at its end.
    PgConnection *connection = nullptr;
    StopToken stop;
    QList<qint64> ids;     // an import's invoices, in order
    QDate listedFrom;      // or the list's from this date on, when ids is empty
    bool unattended = false;   // nobody watches: the journal's blocks say so
    bool takeUpAgain = false;  // a give-up of write-backs undone

    static WorkJob retrieval(const Session &session) { return of(WorkOutcome::Kind::Retrieval, session); }
    static WorkJob import(const Session &session, const QList<qint64> &ids)
    {
        WorkJob job = of(WorkOutcome::Kind::Import, session);
        job.ids = ids;
        return job;
    }
    static WorkJob importListed(const Session &session, const QDate &from)
    {
        WorkJob job = of(WorkOutcome::Kind::Import, session);
        job.listedFrom = from;
        return job;
    }
    static WorkJob writeBack(const Session &session) { return of(WorkOutcome::Kind::WriteBack, session); }
    // The operator gives up writing these invoices to the shop, or takes
    // it up again.
    static WorkJob giveUpWriteBack(const Session &session, const QList<qint64> &ids, bool takeUpAgain)
    {
        WorkJob job = of(WorkOutcome::Kind::GiveUpWriteBack, session);
        job.ids = ids;
        job.takeUpAgain = takeUpAgain;
        return job;
    }

private:
    static WorkJob of(WorkOutcome::Kind kind, const Session &session)
    {
        WorkJob job;
        job.kind = kind;
        job.session = session;
        return job;
    }
};
