#pragma once

#include "core/db/ConnectionSettings.h"

#include <QString>

// The options of a connection's settings in libpq's conninfo syntax, as the
// QPSQL driver passes them on: time-outs, TLS, keep-alives, the lock
// time-out, the password file and the root certificate.
QString connectOptions(const ConnectionSettings &settings);
