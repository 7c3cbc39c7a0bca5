#pragma once

#include <QWidget>

#include <functional>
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
    // The invoice window, made at its first call; it outlives this window.
    using InvoiceWindowSource = std::function<InvoiceWindow &()>;
    // The login dialog is the program's, made before this window and
    // outliving it.
    MainWindow(const Session &session, LoginDialog &login, InvoiceWindowSource invoiceWindow, QWidget *parent = nullptr);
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
    InvoiceWindowSource m_invoiceWindow;
    InvoiceWindow *m_opened = nullptr;   // once opened
};
