#pragma once

#include "core/db/Rows.h"

#include <QList>
#include <QString>

#include <functional>

class InvoiceLog;
class WorkProbe;

// Turns logged invoices into ERP documents on behalf of the logged-in
// operator and records each outcome in the invoice's err_ins_tresk.
class ErpImport
{
public:
    // The probe, if any, is told of each invoice between its ERP call and
    // its outcome written, inside their transaction.
    ErpImport(InvoiceLog &log, QString operatorName, WorkProbe *probe = nullptr);

    // Imports, in order, each invoice that still awaits its ERP document. The
    // state is read afresh, for a hundred invoices at a time: another
    // operator may have imported some meanwhile. One who imports an invoice
    // (or makes its document by hand) between that reading and the call
    // makes the ERP refuse it: the import then finds the document, records
    // no refusal and counts it as having had its document, telling the
    // shop nothing of it.
    // afterEach gets every invoice's ERP state as it is now, imported or
    // skipped, and says whether to go on. Two statements an imported invoice,
    // in one transaction: the ERP call, and the outcome with the state; its
    // commit begins the next invoice's transaction in the same round trip.
    // A statement cancelled for a stop (RunStopped) ends the loop as a stop
    // does.
    using Step = std::function<bool(qint64 idDoc, Rows &rows)>;
    struct Summary
    {
        int imported = 0;   // made their ERP document
        int refused = 0;    // the ERP refused them (err_ins_tresk set)
        int skipped = 0;    // had their document already
        bool stopped = false;
        // The refused ones, each with the ERP's reason, in the order met.
        QList<std::pair<qint64, QString>> refusals;
    };
    // done counts as the loop goes: what it holds stays true when an error
    // ends the loop.
    void importEach(const QList<qint64> &ids, const Step &afterEach, Summary &done);

    static constexpr int stateSlice = 100;

private:
    // Calls the ERP function for one invoice. Its refusal is recorded, not
    // raised; a refusal for the moment (a lock held too long, a deadlock) is
    // raised unrecorded, and so is a failure to record the outcome. Returns the
    // invoice's ERP state as it is now (InvoiceLog::erpStateOf).
    enum class Outcome { Imported, Refused, HadDocument };
    Rows importOne(qint64 idDoc, Outcome &outcome, bool anotherFollows, QString &refusal);
    void importSlices(const QList<qint64> &ids, const Step &afterEach, Summary &done);
    bool tookAfterAll(qint64 idDoc, const class DatabaseUnavailable &lost);

    InvoiceLog &m_log;
    QString m_operator;
    WorkProbe *m_probe;
};
