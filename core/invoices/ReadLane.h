#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <mutex>

class StatementCanceller;

// What the reader and the worker of one kind of read share across their
// threads: the newest job asked for, the one running, and how to stop it.
struct ReadLane
{
    std::atomic<quint64> latest{0};   // a job older than this is not wanted any more
    std::mutex mutex;                 // guards the three below
    quint64 running = 0;
    quint64 cancelled = 0;            // the job whose statement the server was asked to cancel
    std::shared_ptr<StatementCanceller> canceller;   // the worker's connection's, while it has one
};
