#pragma once

#include <QByteArray>
#include <QString>

// What came back from one HTTP call.
struct HttpResult
{
    int status = 0;              // 0 when no HTTP answer came at all
    QString statusLine;          // e.g. "HTTP/1.1 502 Bad Gateway"
    QByteArray body;
    QString transportError;      // set when status is 0
};
