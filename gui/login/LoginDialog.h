#pragma once

#include "core/login/LoginService.h"
#include "core/login/RememberedLogin.h"

#include <QDialog>

#include <memory>

namespace Ui { class LoginDialog; }
class Databases;
class QLineEdit;
class QPushButton;
struct Session;

// The modal login: company from the registry, operator and application rights
// from the company database, then the session. Remembers the last company and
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

public slots:
    void logIn();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void loadRememberedEntries();
    void rememberEntries();

    std::unique_ptr<Ui::LoginDialog> ui;
    LoginService m_login;
    RememberedLogin m_remembered;
    QString m_applicationTitle;
};
