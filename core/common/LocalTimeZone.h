#pragma once

// Keeps the computer's time zone loaded for the whole run. On Linux the C
// library looks at /etc/localtime again (a file-system call) at every
// local-time conversion while TZ is unset, and the list converts two
// timestamps a row: naming that same file in TZ once makes it read it once
// and changes nothing else. Elsewhere, and when TZ is set, it does nothing.
// Call before anything converts a time.
void keepLocalTimeZoneLoaded();
