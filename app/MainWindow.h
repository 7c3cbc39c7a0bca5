#pragma once

#include <QWidget>

#include <memory>

namespace Ui { class MainWindow; }
class InvoiceWindow;
class LoginDialog;
class QLabel;
class QPushButton;
struct Session;

// The main window: logged out it offers Login, logged in the menu.
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    // The login dialog and the invoice window are the program's, made before
    // this window and outliving it.
    MainWindow(const Session &session, LoginDialog &login, InvoiceWindow &invoiceWindow, QWidget *parent = nullptr);
    ~MainWindow() override;

    QPushButton *loginButton() const;
    QPushButton *invoicesButton() const;
    QWidget *loginPanel() const;
    QWidget *menuPanel() const;
    QLabel *databaseLabel() const;
    QLabel *userLabel() const;
    QLabel *versionLabel() const;

public slots:
    void logIn();
    void openInvoices();

protected:
    // Closing while a run or an import goes on asks first, then stops it and
    // closes once it has ended.
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<Ui::MainWindow> ui;
    const Session &m_session;
    LoginDialog &m_login;
    InvoiceWindow &m_invoiceWindow;
};
