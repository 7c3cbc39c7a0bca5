/*
 * Builds the main window from its Designer form, with the login panel shown first. Login runs the
 * program's LoginDialog modally over it and, once the dialog is accepted, swaps to the menu panel,
 * filled from the shared Session. The Invoices button asks the source for the invoice window and
 * remembers it, so that closing the main window can defer to that window while a fetch or import
 * runs.
 */
#include "app/MainWindow.h"
#include "ui_MainWindow.h"

#include "NolvexVersion.h"
#include "core/login/Session.h"
#include "gui/common/EnterPressesButton.h"
#include "gui/common/FocusRing.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/ScreenFit.h"
#include "gui/common/SizeFloor.h"
#include "gui/invoices/InvoiceWindow.h"
#include "gui/login/LoginDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QWindow>

MainWindow::MainWindow(const Session &session, LoginDialog &login, InvoiceWindowSource invoiceWindow, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::MainWindow>()), m_session(session), m_login(login),
      m_invoiceWindow(std::move(invoiceWindow))
{
    ui->setupUi(this);
    ScreenFit::apply(this);
    EnterPressesButton::installOn(this);
    FocusRing::install();
    const QString version = QStringLiteral("Nolvex v. ") + QStringLiteral(NOLVEX_VERSION);
    ui->versionLabel->setText(version);
    ui->menuVersionLabel->setText(version);
    SizeFloor::apply({ui->loginButton, ui->invoicesButton, ui->versionLabel, ui->menuVersionLabel});
    connectHandler(ui->loginButton, this, &MainWindow::logIn);
    connectHandler(ui->invoicesButton, this, &MainWindow::openInvoices);
    ui->menuPanel->hide();
}

MainWindow::~MainWindow() = default;

QPushButton *MainWindow::loginButton() const { return ui->loginButton; }
QPushButton *MainWindow::invoicesButton() const { return ui->invoicesButton; }
QWidget *MainWindow::loginPanel() const { return ui->loginPanel; }
QWidget *MainWindow::menuPanel() const { return ui->menuPanel; }
QLabel *MainWindow::databaseLabel() const { return ui->databaseLabel; }
QLabel *MainWindow::userLabel() const { return ui->userLabel; }
QLabel *MainWindow::versionLabel() const { return ui->versionLabel; }

void MainWindow::logIn()
{
    // The dialog stands over this window (and shares its taskbar button).
    m_login.winId();
    if (QWindow *dialog = m_login.windowHandle())
        dialog->setTransientParent(window()->windowHandle());
    // Centres the dialog on this window's frame.
    m_login.move(frameGeometry().center() - m_login.rect().center());
    if (m_login.exec() != QDialog::Accepted)
        return;
    ui->loginPanel->hide();
    ui->menuPanel->show();
    // The Session is filled by the accepted login dialog; both objects were given the same
    // session.
    ui->databaseLabel->setText(m_session.database);
    ui->userLabel->setText(QStringLiteral("User ") + m_session.user);
    // The Login button is gone: Enter or Space opens the invoices.
    ui->invoicesButton->setFocus(Qt::OtherFocusReason);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing is allowed at once until the invoice window has been opened; after that, its
    // mayClose decides, given this window and the question text.
    event->setAccepted(!m_opened || m_opened->mayClose(this, QStringLiteral("O preluare din BaseLinker sau un import ruleaza. "
                                                                              "Il opriti si inchideti programul?")));
}

void MainWindow::openInvoices()
{
    // The source makes the window on its first call and returns the same one afterwards, so later
    // clicks only bring it forward.
    m_opened = &m_invoiceWindow();
    m_opened->show();
    m_opened->raise();
    m_opened->activateWindow();
}
