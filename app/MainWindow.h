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
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The objects made after the main window, handed over once they exist.
    void attach(const Session *session, LoginDialog *login, InvoiceWindow *invoiceWindow);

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
    const Session *m_session = nullptr;
    LoginDialog *m_login = nullptr;
    InvoiceWindow *m_invoiceWindow = nullptr;
};
