#pragma once

#include <QString>

#include <optional>

// Reads a password typed at the console, the echo off while it is typed; a
// password piped in is read as its first line, as UTF-8 on every system.
// Empty when nothing could be read; AppError when what was piped is not UTF-8.
std::optional<QString> readPasswordFromConsole(const QString &prompt);
