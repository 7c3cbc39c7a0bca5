#pragma once

#include <QString>

class QSqlError;

// The database's own message of a failed statement or connection, for the
// operator: the primary message with its detail and hint, on one line.
QString databaseMessage(const QSqlError &error);
