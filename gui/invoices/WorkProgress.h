#pragma once

#include "core/baselinker/CallWait.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QProgressBar;
class RequestLimiter;

// The progress line of a run or an import: the phase, how many of how many,
// the time left, and what the call at hand waits for and since how long. It
// moves every second while the work goes on, also while one call is pending.
class WorkProgress : public QObject
{
    Q_OBJECT
public:
    // limiter, when given, is the installation's: its turn for the calls
    // still to make is what the time left is at least.
    WorkProgress(QProgressBar *bar, const RequestLimiter *limiter, QObject *parent = nullptr);

    // A job has begun: the line is kept up as the seconds pass until end().
    void begin();
    // The work ended: the bar shows how, until the next begins.
    void end(const QString &result = QString());
    // The operator asked for a stop: said until the work ends.
    void showStopping();

public slots:
    // The phase, done of total (total 0: no count known), the calls it still
    // has to make (0: unknown); an empty phase between and after phases.
    void setProgress(const QString &phase, int done, int total, int callsLeft);
    void setWait(const CallWait &wait);

private:
    void render();
    QString waitText(qint64 nowMs) const;

    QProgressBar *m_bar;
    const RequestLimiter *m_limiter;
    QTimer m_tick;
    bool m_running = false;
    bool m_stopping = false;
    QString m_phase;
    QString m_result;   // how the last work ended, shown while none goes on
    int m_done = 0;
    int m_total = 0;
    int m_callsLeft = 0;
    QElapsedTimer m_phaseTimer;      // since the phase began
    qint64 m_leftAtProgressMs = 0;   // the time left at the phase's pace, as the last progress said
    QElapsedTimer m_sinceProgress;
    CallWait m_wait;
};
