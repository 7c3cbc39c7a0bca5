#include "core/invoices/ErpImport.h"

#include "core/common/WorkProbe.h"

#include "core/common/AppError.h"
#include "core/common/DatabaseUnavailable.h"
#include "core/common/RunStopped.h"
#include "core/db/DatabaseError.h"
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/OwnStatementFailed.h"

#include <QScopeGuard>
#include <QSet>
#include <QVariant>

ErpImport::ErpImport(InvoiceLog &log, QString operatorName, WorkProbe *probe)
    : m_log(log), m_operator(std::move(operatorName)), m_probe(probe)
{
}

Rows ErpImport::importOne(qint64 idDoc, Outcome &outcome, bool anotherFollows, QString &failure)
{
    outcome = Outcome::Imported;
    try {
        return m_log.importIntoErpAndRecord(idDoc, m_operator,
                                            m_probe ? [&] { m_probe->importMidway(idDoc); } : std::function<void()>(),
                                            anotherFollows);
    } catch (const DatabaseError &e) {
        // A lock another session holds (a long ERP operation, say) is no
        // fault of the invoice: recording it as its refusal would hide the
        // invoice's real state, and every next invoice would wait as long.
        if (e.transient())
            throw;
        failure = e.message();
    } catch (const DatabaseUnavailable &) {
        // The session went away mid-way: the transaction went with it, and
        // that is no refusal of the invoice.
        throw;
    } catch (const OwnStatementFailed &) {
        // Nolvex's own record refused, not the ERP: nothing is refused.
        throw;
    } catch (const AppError &e) {
        failure = e.message();
    }
    // Another operator may have imported the invoice after its state was
    // read, or made its document by hand: with its document there now, the
    // refusal ("exista deja", a duplicate key) is no failure of this
    // invoice, and no import of this run's either. Left as one that had its
    // document when the import began is left: nothing recorded, nothing
    // queued for the shop.
    if (!m_log.awaitsImport(idDoc)) {
        outcome = Outcome::HadDocument;
        return m_log.erpStateOf(idDoc);
    }
    // Not caught: a failure to record the failure reaches the error box.
    Rows rows = m_log.saveImportOutcome(idDoc, failure);
    outcome = Outcome::Refused;
    return rows;
}

void ErpImport::importEach(const QList<qint64> &ids, const Step &afterEach, Summary &done)
{
    // However the loop ends, the transaction begun for an invoice that was
    // not reached is not left open.
    const auto endLoop = qScopeGuard([this] { m_log.endImportLoop(); });
    try {
        importSlices(ids, afterEach, done);
    } catch (const RunStopped &) {
        // Cancelled inside a statement, or stopped before one: the
        // invoice at hand was left as it was.
        done.stopped = true;
    }
}

void ErpImport::importSlices(const QList<qint64> &ids, const Step &afterEach, Summary &done)
{
    for (qsizetype start = 0; start < ids.size(); start += stateSlice) {
        const QList<qint64> slice = ids.mid(start, stateSlice);
        const QSet<qint64> awaiting = m_log.awaitingImport(slice);
        for (qsizetype i = 0; i < slice.size(); ++i) {
            const qint64 id = slice[i];
            Outcome outcome = Outcome::HadDocument;
            // The next invoice's transaction begins with this one's commit,
            // in the same round trip, when the next one is imported too.
            const bool anotherFollows = i + 1 < slice.size() && awaiting.contains(slice[i + 1]);
            Rows rows;
            QString refusal;
            try {
                rows = awaiting.contains(id) ? importOne(id, outcome, anotherFollows, refusal) : m_log.erpStateOf(id);
            } catch (const DatabaseUnavailable &e) {
                if (!awaiting.contains(id))
                    throw;
                // The session went in the middle of the invoice, possibly
                // after the server took its commit: what the database holds
                // is counted, and the error still ends the loop.
                if (tookAfterAll(id, e)) {
                    ++done.imported;
                    if (afterEach) {
                        Rows state = m_log.erpStateOf(id);
                        afterEach(id, state);
                    }
                }
                throw;
            }
            ++(outcome == Outcome::HadDocument ? done.skipped : outcome == Outcome::Refused ? done.refused : done.imported);
            if (outcome == Outcome::Refused)
                done.refusals.append({id, refusal});
            if (afterEach && !afterEach(id, rows)) {
                done.stopped = true;
                return;
            }
        }
    }
}

// Asked on a new session: whether the invoice has its ERP document now. Its
// document and its outcome were written in one transaction, so either both
// took or neither did. When even that cannot be asked, the error says the
// invoice's state is unknown rather than counting it either way.
bool ErpImport::tookAfterAll(qint64 idDoc, const DatabaseUnavailable &lost)
{
    try {
        return !m_log.awaitsImport(idDoc);
    } catch (const AppError &) {
        throw DatabaseUnavailable(lost.message()
                                  + QStringLiteral(" Nu se stie daca factura %1 a fost importata: legatura s-a pierdut in "
                                                   "tranzactia ei si baza de date nu a mai putut fi intrebata.")
                                        .arg(idDoc));
    }
}
