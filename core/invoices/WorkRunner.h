#pragma once

#include <QObject>

#include <memory>

class WorkEngine;

// The engine's worker: it lives on the engine's thread, and its slots are
// the jobs, run there one after another in the order they were asked for.
class WorkRunner : public QObject
{
    Q_OBJECT
public:
    explicit WorkRunner(WorkEngine &engine) : m_engine(engine) {}

public slots:
    // The job the engine made for this number: a retrieval or an import,
    // with its outcome given out as the engine's finished().
    void runJob(quint64 job);

private:
    WorkEngine &m_engine;
};
