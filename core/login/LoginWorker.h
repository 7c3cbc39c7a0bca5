#pragma once

#include "core/db/InstallSettings.h"
#include "core/login/LoginOutcome.h"

#include <QObject>

#include <memory>

class PgConnection;

// Logs in on a thread of its own, over connections of its own made like the
// ones each login brings; they are closed once it has ended.
class LoginWorker : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void logIn(quint64 job, const std::shared_ptr<const PgConnection> &registry,
               const std::shared_ptr<const PgConnection> &company, const InstallSettings &settings,
               const QString &companyName, const QString &user, const QString &password, const QString &applicationTitle);

signals:
    void ended(const LoginOutcome &outcome);
};
