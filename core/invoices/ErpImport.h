#pragma once

#include <QList>
#include <QString>

#include <functional>

class InvoiceLog;

// Turns logged invoices into ERP documents on behalf of the logged-in
// operator and records each outcome in the invoice's err_ins_tresk.
class ErpImport
{
public:
    ErpImport(InvoiceLog &log, QString operatorName);

    // Calls the ERP function for one invoice. Its refusal is recorded, not
    // raised; only a failure to record the outcome is raised.
    void importInvoice(qint64 idDoc);

    // Imports, in order, each invoice that still awaits its ERP document (its
    // state is read afresh: another operator may have imported it meanwhile).
    // afterEach runs after every invoice, imported or skipped.
    using Step = std::function<void(qint64 idDoc)>;
    void importAll(const QList<qint64> &ids, const Step &afterEach);

private:
    InvoiceLog &m_log;
    QString m_operator;
};
