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
static constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGBREAK};

// Windows calls a console's Ctrl+C and Ctrl+Break handler on a thread of
// its own: the stop is asked there.
static StopToken *windowsStop = nullptr;
static std::atomic_int *windowsCaught = nullptr;

StopOnSignals::StopOnSignals(StopToken stop) : m_stop(std::move(stop))
{
    windowsStop = &m_stop;
    windowsCaught = &m_caught;
    for (const int s : stopSignals)
        std::signal(s, [](int caught) {
            // Windows resets the handler before calling it.
            std::signal(caught, SIG_IGN);
            if (windowsCaught) {
                int none = 0;
                windowsCaught->compare_exchange_strong(none, caught);
            }
            if (windowsStop)
                windowsStop->stop(signalled(caught));
        });
}

void StopOnSignals::stopListening()
{
    windowsStop = nullptr;
    windowsCaught = nullptr;
}
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

static constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Never closed: a handler still running on another thread as the object
// ends writes to it and not to a file that took its number.
static int signalPipe[2] = {-1, -1};

StopOnSignals::StopOnSignals(StopToken stop) : m_stop(std::move(stop))
{
    if (signalPipe[0] < 0 && pipe(signalPipe) != 0)
        return;
    // A storm of signals fills no pipe into a handler that waits: the
    // first one counts, the rest may be dropped.
    fcntl(signalPipe[1], F_SETFL, fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
    m_listener = std::thread([this] {
        char byte = 0;
        for (;;) {
            const ssize_t got = read(signalPipe[0], &byte, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || byte == 'q')
                return;
            int none = 0;
            m_caught.compare_exchange_strong(none, int(byte));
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
    for (const int s : stopSignals)
        sigaction(s, &action, nullptr);
    // Output to a terminal or pipe that is gone fails quietly instead of
    // ending the process before its journal.
    std::signal(SIGPIPE, SIG_IGN);
}

void StopOnSignals::stopListening()
{
    if (!m_listener.joinable())
        return;
    // The quit byte must get through, whatever a storm left in the pipe.
    fcntl(signalPipe[1], F_SETFL, fcntl(signalPipe[1], F_GETFL) & ~O_NONBLOCK);
    const char byte = 'q';
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
    m_listener.join();
}
#endif

int StopOnSignals::release()
{
    for (const int s : stopSignals)
        std::signal(s, SIG_DFL);
    stopListening();
    return m_caught.exchange(0);
}

StopOnSignals::~StopOnSignals()
{
    for (const int s : stopSignals)
        std::signal(s, SIG_IGN);
    stopListening();
}
