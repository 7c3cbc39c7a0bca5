#pragma once

#include "core/login/Session.h"

#include <QMetaType>
#include <QString>

#include <exception>

// How a login ended: the session it made and where the company's database
// is, or what refused it.
struct LoginOutcome
{
    quint64 job = 0;
    Session session;
    QString host;
    int port = 0;
    QString database;
    QString sslMode;
    std::exception_ptr error;
};

Q_DECLARE_METATYPE(LoginOutcome)
