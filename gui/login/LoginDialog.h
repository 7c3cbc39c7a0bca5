#pragma once

#include "core/login/LoginRunner.h"
#include "core/login/RememberedLogin.h"

#include <QDialog>

#include <memory>

namespace Ui { class LoginDialog; }
class Databases;
class QLineEdit;
class QPushButton;
struct Session;

// The modal login: company from the registry, operator and application rights
// from the company database, then the session, checked off the dialog's
// thread while the dialog shows that it waits. Remembers the last company and
// user name typed.
class LoginDialog : public QDialog
{
    Q_OBJECT
public:
    // applicationTitle: the name the company registers this program under;
    // by default derived from the running executable's name.
    LoginDialog(Databases &databases, Session &session, QWidget *parent = nullptr,
                const QString &applicationTitle = {});
    ~LoginDialog() override;

    QLineEdit *companyEdit() const;
    QLineEdit *userEdit() const;
    QLineEdit *passwordEdit() const;
    QPushButton *loginButton() const;
    // True from the click until the login has ended.
    bool isLoggingIn() const { return m_job != 0; }

public slots:
    void logIn();
    // Closing the dialog drops a login in progress: it changes nothing.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void loadRememberedEntries();
    void rememberEntries();
    void loginEnded(quint64 job, std::exception_ptr error);
    void showWaiting(bool waiting);

    std::unique_ptr<Ui::LoginDialog> ui;
    LoginRunner m_login;
    quint64 m_job = 0;
    RememberedLogin m_remembered;
    QString m_applicationTitle;
};
