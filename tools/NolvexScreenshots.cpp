// Takes the README's screenshots from a running demo (scripts/screenshots):
// the main window before and after the login, the login dialog, and the
// invoice window with its list, with a filter in use, and after a retrieval run.
// Arguments: output folder, settings file, and optionally company, user, password.
#include "app/NolvexApplication.h"
#include "app/u_fMenuNolvex.h"
#include "baselinker/RequestLimiter.h"
#include "baselinker/u_fProc_Baselinker.h"
#include "data/InstallSettings.h"
#include "data/u_dmCon.h"
#include "invoices/FilterTableHeader.h"
#include "invoices/InvoiceListModel.h"
#include "invoices/u_fNolvex_ImportFactCI.h"
#include "login/u_frmLogin.h"
#include "tools/StopOnMessageBox.h"

#include <QDateEdit>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

static QString folder;

static void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

static void shoot(QWidget *w, const char *name)
{
    settle();
    const QString path = QDir(folder).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    if (!w->grab().save(path, "PNG", 9)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    std::printf("%s\n", qPrintable(path));
}

static QPushButton *button(QWidget *w, const char *name) { return w->findChild<QPushButton *>(QString::fromLatin1(name)); }

int main(int argc, char *argv[])
{
    NolvexApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nolvex"));
    folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const InstallSettings settings = InstallSettings::load(argc > 2 ? QString::fromLocal8Bit(argv[2]) : InstallSettings::defaultIniPath());
    RequestLimiter::shared().setLimit(settings.requestsPerMinute, 60'000);
    // The demo's login unless another is given (a company just set up, say).
    const QString company = argc > 5 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("Demo");
    const QString user = argc > 5 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral("operator");
    const QString password = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QStringLiteral("demo123");

    const StopOnMessageBox stopOnMessageBox;

    TfMenuNolvex menu;
    TdmCon dm(settings);
    TfrmLogin login(&dm, &menu);
    TfProc_Baselinker baselinker(&dm);
    TfNolvex_ImportFactCI invoices(&dm, &baselinker);
    menu.attach(&dm, &login, &invoices);
    menu.show();
    shoot(&menu, "main");

    // The login dialog runs modally: fill it, take it, and press Login from inside.
    QTimer::singleShot(300, &login, [&] {
        login.findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(company);
        login.findChild<QLineEdit *>(QStringLiteral("Edit2"))->setText(user);
        login.findChild<QLineEdit *>(QStringLiteral("Edit3"))->setText(password);
        shoot(&login, "login");
        button(&login, "Button1")->click();
    });
    button(&menu, "ButtonLogin")->click();
    if (dm.glUser.isEmpty()) {
        std::fprintf(stderr, "the demo login failed\n");
        return 1;
    }
    shoot(&menu, "main-after-login");

    button(&menu, "ButtonImportBonuriFiscale")->click();
    invoices.dateBox()->setDate(QDate::currentDate().addDays(-120));
    button(&invoices, "ButtonCauta")->click();
    shoot(&invoices, "invoices");
    invoices.filterHeader()->editor(InvoiceListModel::sursa_cmd)->setText(QStringLiteral("emag"));
    shoot(&invoices, "invoices-filter");
    invoices.filterHeader()->editor(InvoiceListModel::sursa_cmd)->clear();
    button(&invoices, "ButtonPreluareFactBaseLinker")->click();
    shoot(&invoices, "invoices-journal");
    return 0;
}
