#pragma once

#include <QString>

// The per-user folder that holds the program's own files: the remembered
// login and the JSON viewer files.
QString homeDataFolder();
