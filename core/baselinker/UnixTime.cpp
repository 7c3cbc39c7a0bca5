/*
 * Turns local date-times and dates into whole seconds since the epoch, as a number or as its
 * decimal text.
 */
#include "core/baselinker/UnixTime.h"

qint64 unixTime(const QDateTime &local) { return local.toSecsSinceEpoch(); }
qint64 unixTime(const QDate &localDate) { return localDate.startOfDay(Qt::LocalTime).toSecsSinceEpoch(); }
QString unixTimeText(const QDateTime &local) { return QString::number(unixTime(local)); }
QString unixTimeText(const QDate &localDate) { return QString::number(unixTime(localDate)); }
