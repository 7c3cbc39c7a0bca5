#pragma once

#include <atomic>

// What a connection shares with whoever may stop its work from another
// thread: the stop itself, the server process serving the session, and
// whether a statement is on its way or running.
struct StopSignal
{
    std::atomic_bool stopped{false};
    std::atomic_int backendPid{0};      // 0 while no session is open
    std::atomic_bool inStatement{false};
};
