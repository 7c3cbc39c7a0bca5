#pragma once

#include "core/invoices/ErpImport.h"
#include "core/invoices/WriteBackRun.h"

#include <QMetaType>
#include <QString>

class QTime;

#include <exception>

// How a piece of the engine's work ended.
struct WorkOutcome
{
    enum class Kind { Retrieval, Import, WriteBack, GiveUpWriteBack };
    Kind kind = Kind::Retrieval;
    quint64 job = 0;             // the number its start returned
    std::exception_ptr error;    // what ended it, if anything did; raised again where it is handled
    bool stopped = false;        // by a stop asked for
    bool complete = false;       // a retrieval whose every phase ran to its end, nothing failed or set aside
    ErpImport::Summary import;   // an import's counts, also when an error ended it
    WriteBackRun::Summary writeBack;   // what an import, or a write-back alone, wrote back to the shop
    QString writeBackError;      // what kept the write-back from its end (the import's outcome stands)
    bool writeBackDatabaseLost = false;   // and it was the database that went away
    int newInvoices = 0;         // a retrieval's invoices new to the log, also when it ended early
    int ordersSaved = 0;         // and its orders stored
    int givenUp = 0;             // write-backs given up, or taken up again

    // The message of what ended it; empty when nothing did.
    QString errorText() const;
    // How it ended, in a few words, as at that time: for the window's
    // progress line until the next.
    QString inFewWords(const QTime &at) const;
};

Q_DECLARE_METATYPE(WorkOutcome)
