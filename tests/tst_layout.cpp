// The windows in their layouts: every caption whole in the platform's font
// and in one half as large again, the login panel at the top before login.
#include "TestSupport.h"

#include "app/MainWindow.h"
#include "core/db/Databases.h"
#include "core/login/Session.h"
#include "gui/common/FilterTableHeader.h"
#include "gui/invoices/InvoiceGrid.h"
#include "gui/invoices/InvoiceListModel.h"
#include "gui/invoices/InvoiceWindow.h"
#include "gui/login/LoginDialog.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

class TestLayout : public QObject
{
    Q_OBJECT

    // Every button, label, date box and group box of the window shows its
    // whole text: its size is at least what its content asks for.
    static QStringList clipped(QWidget *window)
    {
        QStringList cut;
        const auto check = [&](QWidget *w, const QString &text, QSize needs) {
            if (w->isVisibleTo(window) && (w->width() < needs.width() || w->height() < needs.height()))
                cut << QStringLiteral("%1 \"%2\": %3x%4 < %5x%6").arg(w->objectName(), text).arg(w->width()).arg(w->height())
                           .arg(needs.width()).arg(needs.height());
        };
        for (QPushButton *b : window->findChildren<QPushButton *>())
            check(b, b->text(), b->sizeHint());
        for (QLabel *l : window->findChildren<QLabel *>())
            if (!l->wordWrap() && !l->text().isEmpty())
                check(l, l->text(), l->sizeHint());
        for (QDateEdit *d : window->findChildren<QDateEdit *>())
            check(d, d->text(), d->sizeHint());
        for (QGroupBox *g : window->findChildren<QGroupBox *>())
            check(g, g->title(), g->minimumSizeHint());
        return cut;
    }

    static void scaleFont(QWidget *window, double scale)
    {
        QFont f = window->font();
        f.setPointSizeF(f.pointSizeF() * scale);
        window->setFont(f);
    }

    static QStringList shownClipped(QWidget *window, double scale)
    {
        scaleFont(window, scale);
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return {QStringLiteral("window not shown")};
        // Sizes follow the new font, then the layout follows the sizes.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        return clipped(window);
    }

private slots:
    void captionsAreWhole_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("platform font") << 1.0;
        QTest::newRow("half as large again") << 1.5;
    }

    void captionsAreWhole()
    {
        QFETCH(double, scale);
        Databases databases(InstallSettings::builtIn());
        Session session;
        session.database = QStringLiteral("firma_cu_un_nume_de_baza_de_date_lung");
        session.user = QStringLiteral("operator");

        MainWindow menu;
        QCOMPARE(shownClipped(&menu, scale), QStringList());
        // Logged out, the login panel stands at the top.
        QCOMPARE(menu.loginPanel()->y(), 0);
        menu.loginPanel()->hide();
        menu.menuPanel()->show();
        menu.userLabel()->setText(QStringLiteral("User ") + session.user);
        QCoreApplication::processEvents();
        QCOMPARE(clipped(&menu), QStringList());

        LoginDialog login(databases, session);
        QCOMPARE(shownClipped(&login, scale), QStringList());
        login.close();

        InvoiceWindow invoices(databases.company, session);
        QCOMPARE(invoices.size(), QSize(1284, 711).expandedTo(invoices.minimumSizeHint()));
        const QStringList invoiceWindowCut = shownClipped(&invoices, scale);
        QVERIFY2(invoiceWindowCut.isEmpty(), qPrintable(invoiceWindowCut.join(QLatin1Char(10))));
        // The grid's header captions fit their columns.
        const QHeaderView *header = invoices.grid()->view()->horizontalHeader();
        for (int c = 0; c < InvoiceListModel::ColumnCount; ++c)
            QVERIFY2(header->sectionSize(c) >= header->sectionSizeHint(c) && header->sectionSize(c) >= InvoiceListModel::columnWidth(c),
                     qPrintable(InvoiceListModel::columnName(c)));
    }

    void sizesFollowTheForm()
    {
        Databases databases(InstallSettings::builtIn());
        Session session;
        MainWindow menu;
        LoginDialog login(databases, session);
        InvoiceWindow invoices(databases.company, session);
        // Initial sizes as designed; controls never narrower than designed.
        QCOMPARE(menu.size().expandedTo(QSize(421, 235)), menu.size());
        QVERIFY(login.width() >= 362 && login.height() >= 158);
        QVERIFY(invoices.importCurrentButton()->minimumWidth() >= 180);
        QVERIFY(invoices.retrieveButton()->minimumWidth() >= 177);
        QVERIFY(invoices.startDateEdit()->minimumWidth() >= 89);
        QVERIFY(login.loginButton()->minimumWidth() >= 75);
    }
};

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
