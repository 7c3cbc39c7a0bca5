#include "app/StopOnSignals.h"

#include <csignal>

// What the journal says of the signal that stopped the run.
static QString signalled(int signal)
{
    switch (signal) {
    case SIGINT: return QStringLiteral("Nolvex a primit semnalul SIGINT (Ctrl+C)");
    case SIGTERM: return QStringLiteral("Nolvex a primit semnalul SIGTERM (sfarsitul sarcinii planificate sau oprirea sistemului)");
#ifdef Q_OS_WIN
    case SIGBREAK: return QStringLiteral("Nolvex a primit Ctrl+Break sau inchiderea consolei");
#else
    case SIGHUP: return QStringLiteral("Nolvex a primit semnalul SIGHUP (terminalul sau sesiunea SSH s-a inchis)");
#endif
    default: return QStringLiteral("Nolvex a primit semnalul %1").arg(signal);
    }
}

#ifdef Q_OS_WIN
// Windows calls a console's Ctrl+C and Ctrl+Break handler on a thread of
// its own: the stop is asked there.
static StopToken *windowsStop = nullptr;

StopOnSignals::StopOnSignals(StopToken stop) : m_stop(std::move(stop))
{
    windowsStop = &m_stop;
    for (const int s : {SIGINT, SIGTERM, SIGBREAK})
        std::signal(s, [](int caught) {
            if (windowsStop)
                windowsStop->stop(signalled(caught));
        });
}

StopOnSignals::~StopOnSignals()
{
    for (const int s : {SIGINT, SIGTERM, SIGBREAK})
        std::signal(s, SIG_DFL);
    windowsStop = nullptr;
}
#else
#include <cerrno>
#include <unistd.h>

static int signalPipe[2] = {-1, -1};

StopOnSignals::StopOnSignals(StopToken stop) : m_stop(std::move(stop))
{
    if (pipe(signalPipe) != 0)
        return;
    m_listener = std::thread([this] {
        char byte = 0;
        for (;;) {
            const ssize_t got = read(signalPipe[0], &byte, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || byte == 'q')
                return;
            m_stop.stop(signalled(byte));
        }
    });
    struct sigaction action = {};
    action.sa_handler = [](int caught) {
        const int saved = errno;
        const char byte = char(caught);
        [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
        errno = saved;
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
    // Output to a terminal or pipe that is gone fails quietly instead of
    // ending the process before its journal.
    std::signal(SIGPIPE, SIG_IGN);
}

StopOnSignals::~StopOnSignals()
{
    if (!m_listener.joinable())
        return;
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, SIG_DFL);
    const char byte = 'q';
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
    m_listener.join();
    close(signalPipe[0]);
    close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}
#endif
