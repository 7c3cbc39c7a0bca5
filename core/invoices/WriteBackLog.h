#pragma once

#include "core/db/Rows.h"
#include "core/invoices/AttentionItem.h"
#include "core/invoices/WriteBackFailure.h"
#include "core/invoices/WriteBackSettings.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class PgConnection;

// Nolvex's record of what it writes back to the shop's BaseLinker for each
// invoice (db/write_back.sql), and the company's settings for it: every
// statement on those two tables. A row is made when the invoice's import or
// refusal is recorded, in the same transaction (InvoiceLog); a part of it
// (the status, the number) is marked written as soon as BaseLinker has
// taken it, so that it is never sent again.
class WriteBackLog
{
public:
    explicit WriteBackLog(PgConnection &company);

    // The company database has the tables.
    bool tablesExist();
    // The tables are there and as the runs use them, the columns of later
    // scripts added where the company's role may; false when there are
    // none. AppError, naming what differs, when they cannot be used.
    bool prepareTables();
    // The company's settings; none when the tables or their row are
    // missing, and write-back is off. AppError, naming what is wrong, when
    // the tables are not as db/write_back.sql makes them or the row holds
    // what no run can use (two rows, an id out of range).
    std::optional<WriteBackSettings> settings();
    // What is queued and not written yet follows the settings now in force.
    void followSettings();

    // An invoice with something still to write.
    struct Due
    {
        qint64 idDoc = 0;
        qint64 orderId = 0;
        QString number;                 // the invoice's number, for the journal
        std::optional<qint64> status;   // the status still to set
        std::optional<qint64> field;    // the field still to write, with its text
        QString fieldText;
        // A call for the part went out and its answer was never recorded
        // (the process or the database went in between): the shop may have it.
        bool statusInDoubt = false;
        bool fieldInDoubt = false;
    };
    // Invoices with something still to write, by id_doc, after the one
    // given: a pass goes through them once, whatever the clocks do; at most limit.
    QList<Due> due(qint64 afterIdDoc, int limit);
    // A call for these parts is about to go out.
    void statusSending(const QList<qint64> &ids);
    void fieldSending(qint64 idDoc);
    // BaseLinker took the status of these invoices' orders, or one's field.
    void statusWritten(const QList<qint64> &ids, const QString &answer);
    void fieldWritten(qint64 idDoc, const QString &answer);
    // A try that failed, with why and BaseLinker's answer (empty when none came).
    void statusFailed(const QList<qint64> &ids, const WriteBackFailure &failure, const QString &answer);
    void fieldFailed(qint64 idDoc, const WriteBackFailure &failure, const QString &answer);
    // Invoices with something still to write, given up ones aside.
    int waiting();
    // Those whose last try failed, and those given up, for what needs attention.
    QList<AttentionItem> failures();
    // An operator gives up writing what is left of these invoices (an order
    // deleted in the shop, say), or takes it up again: no run tries a given
    // up one, nor counts it as failed. Recorded with who and when; returns
    // how many changed.
    int giveUp(const QList<qint64> &ids, const QString &byWhom);
    int takeUpAgain(const QList<qint64> &ids);
    // The write-back column of these invoices' rows: id_doc and scriere_bl.
    Rows states(const QList<qint64> &ids);

    // For the list's statements: the text of a row's column scriere_bl,
    // from the table joined as alias (written, failed with why, waiting, off).
    static QString stateOf(const QString &alias);
    // The same when the tables are missing.
    static QString offState();
    // Made in the statement that records an invoice's outcome (named
    // log_baselinker_fact there, the row as updated): the row of what is to
    // be written for it, as the settings say, when they say anything;
    // returning the state of a row made or made anew.
    static QString queueFor(const QString &cteName);

private:
    PgConnection &m_company;
};
