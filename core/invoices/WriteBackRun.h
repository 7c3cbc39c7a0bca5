#pragma once

#include "core/invoices/WriteBackFailure.h"
#include "core/invoices/WriteBackLog.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class AppError;
class BaseLinkerClient;
class PgConnection;
class RetrievalObserver;
class SessionLock;
class ShopCalls;

// Tells the shop what became of its orders: writes to BaseLinker what the
// company's write-back record holds as due (the status of each order whose
// invoice became an ERP document or was refused, the document's number in
// the order's field), as the company's settings say, and records each
// answer as it comes. Statuses go a hundred orders a call; a call BaseLinker
// refuses for one of them is made again for each half, and so on, so that
// one deleted order holds back neither the rest nor the token (a dozen
// calls for a hundred orders, not a hundred). A part once written is never
// sent again; one that failed is tried again by the next write-back, unless
// an operator gave it up.
//
// Its statements go over the job's connection, each answer waited for no
// longer than a small statement needs: an answer that came in as the work
// was stopped is still recorded there. A part is marked as going out before its call: one whose
// answer never got recorded (the process or the database gone in between)
// is read back from the shop by the next write-back, and recorded without
// a second call when the shop has it. A pass tries each due invoice once,
// in id_doc order. One write-back per company at a time, on any machine.
class WriteBackRun
{
public:
    WriteBackRun(PgConnection &company, ShopCalls &shop, RetrievalObserver &observer);
    ~WriteBackRun();

    struct Summary
    {
        bool on = false;      // the company has its settings
        int written = 0;      // invoices whose every part is written now
        int failed = 0;       // invoices a try failed for, this time
        int waiting = 0;      // invoices still to be written, not tried this time
        int unrecorded = 0;   // invoices the shop took a part of whose answer could not be recorded
        bool stopped = false;
        QString endedBy;      // what ended the work before everything due was tried
    };
    // With the company's settings (WriteBackLog::settings, none: off).
    // Raises only what keeps it from beginning or from recording (the
    // database); BaseLinker's failures are counted and recorded. summary()
    // then holds what was done before.
    Summary run(const std::optional<WriteBackSettings> &settings);
    const Summary &summary() const { return m_summary; }
    // The invoices whose write-back state changed, for their rows.
    const QList<qint64> &changed() const { return m_changed; }

    static constexpr int perCall = 100;

private:
    struct Fatal
    {
        QString why;
    };
    void writeDue(BaseLinkerClient &client, QList<WriteBackLog::Due> due);
    void settleDoubt(BaseLinkerClient &client, WriteBackLog::Due &due);
    void recordTaken(const QList<const WriteBackLog::Due *> &orders, const QString &part, const std::function<void()> &record);
    void finishPass();
    void writeStatuses(BaseLinkerClient &client, qint64 status, const QList<const WriteBackLog::Due *> &orders);
    void writeField(BaseLinkerClient &client, const WriteBackLog::Due &due);
    void failed(const WriteBackLog::Due &due, const QString &part, const QString &why, bool journalIt);
    void keepLock();
    static bool endsTheWork(const AppError &error);

    // A refusal that holds for every order of the pass: Nolvex's error, BaseLinker's answer.
    struct Refusal
    {
        WriteBackFailure failure;
        QString answer;
    };

    PgConnection &m_company;
    ShopCalls &m_shop;
    RetrievalObserver &m_observer;
    std::unique_ptr<WriteBackLog> m_log;
    std::unique_ptr<SessionLock> m_lock;
    QSet<qint64> m_failed;
    QSet<qint64> m_unrecorded;
    QHash<qint64, Refusal> m_statusRefused;   // statuses the shop refuses for every order, this pass
    QHash<qint64, Refusal> m_fieldRefused;    // and fields
    QHash<qint64, int> m_written;   // parts written this pass, by invoice
    QList<qint64> m_changed;
    Summary m_summary;
    int m_total = 0;   // due when the work began
};
