#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// What tests and the benchmarks watch of the work, through this one door:
// the engine is given one and hands it on to the connections and the
// BaseLinker client of its work. A program at work has none, and nothing
// is watched.
class WorkProbe
{
public:
    virtual ~WorkProbe() = default;

    // False for a probe that only times the servers: the import then goes
    // at its own pace, its steps neither reported one by one nor awaited.
    virtual bool watchesImports() const { return true; }
    // An invoice of an import has its outcome (imported, refused or found
    // imported) and its rows have been handed over; the import waits
    // meanwhile. Called on the thread that made the engine.
    virtual void importStep(qint64 idDoc) { Q_UNUSED(idDoc); }
    // Between an invoice's ERP call and its outcome written, inside their
    // transaction; the import waits meanwhile. Called on the thread that
    // made the engine.
    virtual void importMidway(qint64 idDoc) { Q_UNUSED(idDoc); }
    // A database statement or a BaseLinker call waited this long for its
    // server. Called on the work's thread, from any number of them at once.
    virtual void serverWaited(qint64 ns) { Q_UNUSED(ns); }

    // Tells the probe, if any, how long it lived.
    class Timer
    {
    public:
        explicit Timer(WorkProbe *probe) : m_probe(probe)
        {
            if (m_probe)
                m_timer.start();
        }
        ~Timer()
        {
            if (m_probe)
                m_probe->serverWaited(m_timer.nsecsElapsed());
        }
        Timer(const Timer &) = delete;
        Timer &operator=(const Timer &) = delete;

    private:
        WorkProbe *m_probe;
        QElapsedTimer m_timer;
    };
};
