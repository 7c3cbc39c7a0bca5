/*
 * Returns Qt's writable per-user application data location, named after the application.
 */
#include "core/common/DataFolder.h"

#include <QStandardPaths>

QString homeDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}
