/*
 * Only on Linux, and only when TZ is unset and /etc/localtime exists, sets TZ to name that file.
 */
#include "core/common/LocalTimeZone.h"

#include <QFileInfo>
#include <QtGlobal>

void keepLocalTimeZoneLoaded()
{
#ifdef Q_OS_LINUX
    if (!qEnvironmentVariableIsSet("TZ") && QFileInfo::exists(QStringLiteral("/etc/localtime")))
        qputenv("TZ", ":/etc/localtime");
#endif
}
