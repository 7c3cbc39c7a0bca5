#pragma once

// Ends the process with the result, once every object of the program is
// gone (files written and closed, connections and the work's thread ended).
// Under Wine the process ends here at once: Wine's process exit hangs after
// libpq and the network were used on the work's thread, and a scheduled run
// that never ends would keep the next one from starting. Elsewhere,
// Windows included, it returns the result for main() to return.
int endProcess(int result);
