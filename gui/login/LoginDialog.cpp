#include "gui/login/LoginDialog.h"
#include "core/login/CompanyNotFound.h"
#include "ui_LoginDialog.h"

#include "core/common/AppError.h"
#include "core/login/LoginService.h"
#include "gui/common/FocusRing.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/SizeFloor.h"
#include "gui/common/ScreenFit.h"

#include <QCoreApplication>

LoginDialog::LoginDialog(Databases &databases, Session &session, QWidget *parent, const QString &applicationTitle)
    : QDialog(parent),
      ui(std::make_unique<Ui::LoginDialog>()),
      m_login(databases, session),
      m_applicationTitle(applicationTitle.isEmpty() ? LoginService::applicationTitle(QCoreApplication::applicationFilePath())
                                                    : applicationTitle)
{
    ui->setupUi(this);
    ScreenFit::apply(this);
    FocusRing::install();
    ui->passwordEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    SizeFloor::apply(ui->loginButton);
    // The entries track the remembered login as they are typed.
    connect(ui->companyEdit, &QLineEdit::textChanged, this, [this](const QString &t) { m_remembered.company = t; });
    connect(ui->userEdit, &QLineEdit::textChanged, this, [this](const QString &t) { m_remembered.username = t; });
    connectHandler(ui->loginButton, this, &LoginDialog::logIn);
    connect(&m_login, &LoginRunner::finished, this, &LoginDialog::loginEnded);
}

LoginDialog::~LoginDialog() = default;

QLineEdit *LoginDialog::companyEdit() const { return ui->companyEdit; }
QLineEdit *LoginDialog::userEdit() const { return ui->userEdit; }
QLineEdit *LoginDialog::passwordEdit() const { return ui->passwordEdit; }
QPushButton *LoginDialog::loginButton() const { return ui->loginButton; }

void LoginDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    HandlerGuard::run([this] { loadRememberedEntries(); });
    // The caret starts in the first field still to fill.
    for (QLineEdit *edit : {ui->companyEdit, ui->userEdit, ui->passwordEdit}) {
        if (edit->text().isEmpty() || edit == ui->passwordEdit) {
            edit->setFocus();
            break;
        }
    }
}

void LoginDialog::loadRememberedEntries()
{
    // Entries typed so far stay as they are when the file cannot be read.
    const RememberedLogin loaded = RememberedLogin::loadCurrent();
    ui->companyEdit->setText(loaded.company);
    ui->userEdit->setText(loaded.username);
}

void LoginDialog::rememberEntries()
{
    m_remembered.company = ui->companyEdit->text();
    m_remembered.username = ui->userEdit->text();
    m_remembered.save(RememberedLogin::filePath());
}

void LoginDialog::logIn()
{
    if (m_job)
        return;
    // Remembered before anything is checked, so a failed login keeps them too.
    rememberEntries();
    m_job = m_login.start(ui->companyEdit->text(), ui->userEdit->text(), ui->passwordEdit->text(), m_applicationTitle);
    showWaiting(true);
}

void LoginDialog::loginEnded(quint64 job, std::exception_ptr error)
{
    if (job != m_job)
        return;
    m_job = 0;
    showWaiting(false);
    if (error) {
        // What was refused is typed again, not added to: the company the
        // registry does not have, or else the password.
        QLineEdit *again = ui->passwordEdit;
        try {
            std::rethrow_exception(error);
        } catch (const CompanyNotFound &) {
            again = ui->companyEdit;
        } catch (...) {
        }
        again->selectAll();
        again->setFocus();
        HandlerGuard::run([&] { std::rethrow_exception(error); });
        return;
    }
    ui->passwordEdit->clear();
    accept();
}

void LoginDialog::reject()
{
    if (m_job) {
        m_login.cancel();
        m_job = 0;
        showWaiting(false);
    }
    QDialog::reject();
}

// While the login is checked the entries stay as they were sent.
void LoginDialog::showWaiting(bool waiting)
{
    for (QLineEdit *edit : {ui->companyEdit, ui->userEdit, ui->passwordEdit})
        edit->setReadOnly(waiting);
    ui->loginButton->setEnabled(!waiting);
    if (waiting)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}
