#include "gui/invoices/WorkProgress.h"

#include "core/baselinker/RequestLimiter.h"

#include <QDateTime>
#include <QProgressBar>

WorkProgress::WorkProgress(QProgressBar *bar, const RequestLimiter *limiter, QObject *parent)
    : QObject(parent), m_bar(bar), m_limiter(limiter)
{
    // Four times a second, so that each second shows whatever the phase of
    // the clock against the wait's start.
    m_tick.setInterval(250);
    connect(&m_tick, &QTimer::timeout, this, &WorkProgress::render);
}

void WorkProgress::begin()
{
    m_result.clear();
    m_running = true;
    m_stopping = false;
    m_phase.clear();
    m_wait = {};
    m_tick.start();
}

void WorkProgress::end(const QString &result)
{
    m_result = result;
    m_running = false;
    m_stopping = false;
    m_tick.stop();
    m_phase.clear();
    m_done = m_total = m_callsLeft = 0;
    m_wait = {};
    render();
}

void WorkProgress::showStopping()
{
    m_stopping = true;
    render();
}

void WorkProgress::setProgress(const QString &phase, int done, int total, int callsLeft)
{
    if (phase != m_phase) {
        m_phase = phase;
        m_phaseTimer.start();
    }
    m_done = done;
    m_total = total;
    m_callsLeft = callsLeft;
    m_leftAtProgressMs = done > 0 && done < total ? m_phaseTimer.elapsed() * (total - done) / done : 0;
    m_sinceProgress.start();
    render();
}

void WorkProgress::setWait(const CallWait &wait)
{
    m_wait = wait;
    render();
}

// Only what lasts a second or more is said: most calls are answered sooner.
QString WorkProgress::waitText(qint64 nowMs) const
{
    if (!m_running)
        return {};
    switch (m_wait.kind) {
    case CallWait::Reply:
        if (nowMs - m_wait.sinceMs >= 1000)
            return QStringLiteral("se asteapta raspunsul BaseLinker, %1 s").arg((nowMs - m_wait.sinceMs) / 1000);
        break;
    case CallWait::Limit:
        if (m_wait.untilMs - nowMs > 0)
            return QStringLiteral("limita BaseLinker: urmatorul apel in %1 s").arg((m_wait.untilMs - nowMs + 999) / 1000);
        break;
    // A block is the whole line (render).
    case CallWait::Blocked:
    case CallWait::Nothing: break;
    }
    return {};
}

void WorkProgress::render()
{
    if (m_stopping && m_running) {
        m_bar->setRange(0, 1);
        m_bar->setValue(0);
        m_bar->setFormat(QStringLiteral("Se opreste dupa apelul in curs..."));
        return;
    }
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // A blocked token holds the work whole: the line counts it down.
    if (m_running && m_wait.kind == CallWait::Blocked && m_wait.untilMs > nowMs) {
        m_bar->setRange(0, 1);
        m_bar->setValue(0);
        m_bar->setFormat(QStringLiteral("Token blocat, se reia in %1 s").arg((m_wait.untilMs - nowMs + 999) / 1000));
        return;
    }
    const QString waiting = waitText(nowMs);
    QString text;
    if (m_phase.isEmpty() || m_total <= 0) {
        m_bar->setRange(0, 1);
        m_bar->setValue(0);
        if (!m_phase.isEmpty())
            text = m_done > 0 ? QStringLiteral("%1: %2").arg(m_phase, QString::number(m_done)) : m_phase;
    } else {
        m_bar->setRange(0, m_total);
        m_bar->setValue(qMin(m_done, m_total));
        text = QStringLiteral("%1: %2 / %3").arg(m_phase, QString::number(m_done), QString::number(m_total));
        // At the pace so far, counted down since it was last said, and never
        // less than the request limit allows for the calls still to make (a
        // run held back by the limit would otherwise promise the pace of its
        // first, unhindered calls); before the first is done, what the limit
        // alone says.
        const qint64 limitMs = m_done < m_total && m_limiter ? m_limiter->timeFor(m_callsLeft) : 0;
        if ((m_done > 0 && m_done < m_total) || limitMs > 0) {
            const qint64 paceMs = qMax<qint64>(0, m_leftAtProgressMs - m_sinceProgress.elapsed());
            const qint64 leftSeconds = qMax(paceMs, limitMs) / 1000;
            text += leftSeconds >= 60 ? QStringLiteral(", mai sunt ~%1 min").arg((leftSeconds + 59) / 60)
                                      : QStringLiteral(", mai sunt ~%1 s").arg(leftSeconds + 1);
        }
    }
    if (!waiting.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("; ")) + waiting;
    if (!m_running && text.isEmpty())
        text = m_result;
    m_bar->setFormat(text);
}
