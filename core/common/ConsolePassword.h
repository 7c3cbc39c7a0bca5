#pragma once

#include <QString>

#include <optional>

// Reads a password typed at the console, the echo off while it is typed; a
// password piped in is read as its first line. Empty when nothing could be read.
std::optional<QString> readPasswordFromConsole(const QString &prompt);
