// Takes the README's screenshots from a running demo (scripts/screenshots):
// the main window before and after the login, the login dialog, and the
// invoice window with its list, with a filter in use, and after a retrieval run.
// Arguments: output folder, settings file, and optionally company, user, password.
#include "app/MainWindow.h"
#include "InvoiceWindowParts.h"
#include "core/unattended/AppContext.h"
#include "core/unattended/UnattendedRun.h"
#include "core/common/LocalTimeZone.h"
#include "core/common/ProcessEnd.h"
#include "core/settings/InstallSettings.h"
#include "gui/common/FilterTableHeader.h"
#include "gui/invoices/InvoiceListModel.h"
#include "gui/invoices/InvoiceWindow.h"
#include "gui/invoices/AttentionView.h"
#include "gui/invoices/InvoiceFilterProxy.h"
#include "gui/invoices/InvoiceGrid.h"
#include "gui/login/LoginDialog.h"
#include "core/login/LoginService.h"
#include "StopOnMessageBox.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QTextStream>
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

static int takeScreenshots(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nolvex"));
    folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const InstallSettings settings = InstallSettings::load(argc > 2 ? QString::fromLocal8Bit(argv[2]) : InstallSettings::defaultIniPath());
    // The demo's login unless another is given (a company just set up, say).
    const QString company = argc > 5 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("Demo");
    const QString user = argc > 5 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral("operator");
    const QString password = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QStringLiteral("demo123");

    const StopOnMessageBox stopOnMessageBox;

    AppContext context(settings);
    const Session &session = context.session();
    // Registered under the program's own name, whatever this tool's file is called.
    LoginDialog login(context.databases(), context.session(), nullptr, QStringLiteral("Nolvex"));
    InvoiceWindow invoices(session, context.engine());
    MainWindow menu(session, login, [&]() -> InvoiceWindow & { return invoices; });
    menu.show();
    shoot(&menu, "main");

    // The login dialog runs modally: fill it, take it, and press Login from inside.
    QTimer::singleShot(300, &login, [&] {
        login.companyEdit()->setText(company);
        login.userEdit()->setText(user);
        login.passwordEdit()->setText(password);
        shoot(&login, "login");
        login.loginButton()->click();
    });
    menu.loginButton()->click();
    if (session.user.isEmpty()) {
        std::fprintf(stderr, "the demo login failed\n");
        return 1;
    }
    shoot(&menu, "main-after-login");

    // A run nobody watched, as a scheduler starts it, on objects of its own:
    // the invoice window says above its journal how it ended.
    {
        AppContext night(settings);
        QString output;
        QTextStream out(&output);
        UnattendedRun(night, out, QStringLiteral("Nolvex")).run(company, user, password, false);
    }
    // The window reads off its thread: each view is taken once its reads have ended.
    const auto settle = [&invoices] {
        while (invoices.isBusy() || invoices.isReading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    };
    menu.invoicesButton()->click();
    parts(invoices).startDateEdit()->setDate(QDate::currentDate().addDays(-120));
    parts(invoices).searchButton()->click();
    settle();
    shoot(&invoices, "invoices");
    // The compact arrangement, then the designed one again.
    parts(invoices).grid()->compactColumnLayout();
    shoot(&invoices, "invoices-compact");
    parts(invoices).grid()->resetColumnLayout();
    parts(invoices).grid()->filterHeader()->editor(InvoiceListModel::sursa_cmd)->setText(QStringLiteral("emag"));
    shoot(&invoices, "invoices-filter");
    // A filter that matches nothing, and the list read again (F5): the
    // captions stay above the grid that says why it is empty.
    parts(invoices).grid()->filterHeader()->editor(InvoiceListModel::sursa_cmd)->setText(QStringLiteral("nicio-sursa"));
    parts(invoices).searchButton()->click();
    settle();
    shoot(&invoices, "invoices-filter-empty");
    parts(invoices).grid()->filterHeader()->editor(InvoiceListModel::sursa_cmd)->clear();
    parts(invoices).retrieveButton()->click();
    settle();
    shoot(&invoices, "invoices-journal");
    // What needs attention, and the summary of the list.
    parts(invoices).viewTabs()->setCurrentIndex(1);
    settle();
    shoot(&invoices, "invoices-attention");
    parts(invoices).viewTabs()->setCurrentIndex(2);
    shoot(&invoices, "invoices-summary");
    parts(invoices).viewTabs()->setCurrentIndex(0);
    // The newest invoice not yet in the ERP imported (a run at another scale
    // may have imported the newest), and what was written back to its order.
    int toImport = 0;
    while (toImport + 1 < parts(invoices).grid()->proxy()->rowCount()
           && !parts(invoices).grid()->proxy()->index(toImport, InvoiceListModel::nr_doc_tresk).data().toString().isEmpty())
        ++toImport;
    parts(invoices).grid()->view()->setCurrentIndex(parts(invoices).grid()->proxy()->index(toImport, 0));
    parts(invoices).importCurrentButton()->click();
    settle();
    parts(invoices).grid()->view()->scrollTo(parts(invoices).grid()->proxy()->index(toImport, InvoiceListModel::scriere_bl));
    shoot(&invoices, "invoices-writeback");
    // The shop refused the number (the screenshots' stand-in refuses the
    // first): what needs attention lists it, and tries it again.
    parts(invoices).viewTabs()->setCurrentIndex(1);
    settle();
    QComboBox *reasons = parts(invoices).attentionView()->reasonCombo();
    reasons->setCurrentIndex(reasons->findData(int(AttentionView::WriteBackFailed)));
    shoot(&invoices, "invoices-attention-writeback");
    parts(invoices).attentionView()->writeBackRetryButton()->click();
    settle();
    parts(invoices).viewTabs()->setCurrentIndex(0);
    settle();
    // A search by the surname of the newest invoice's buyer, over the whole log.
    const QString buyer = parts(invoices).grid()->model()->text(0, InvoiceListModel::cumparator).section(QLatin1Char(' '), -1);
    parts(invoices).searchEdit()->setText(buyer);
    invoices.findAnywhere();
    settle();
    shoot(&invoices, "invoices-search");
    return 0;
}

int main(int argc, char *argv[])
{
    keepLocalTimeZoneLoaded();
    return endProcess(takeScreenshots(argc, argv));
}
