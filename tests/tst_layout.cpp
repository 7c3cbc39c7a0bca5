// The windows in their layouts: every caption whole in the platform's font
// and in one half as large again, the login panel at the top before login.
#include "TestSupport.h"
#include "InvoiceWindowParts.h"
#include "TestMain.h"

#include "app/MainWindow.h"
#include "core/db/Databases.h"
#include "core/login/Session.h"
#include "gui/common/FilterTableHeader.h"
#include "gui/invoices/InvoiceGrid.h"
#include "gui/invoices/InvoiceListModel.h"
#include "core/invoices/WorkEngine.h"
#include "gui/invoices/InvoiceWindow.h"
#include "gui/login/LoginDialog.h"

#include <QAbstractScrollArea>
#include <QDateEdit>
#include <QJsonArray>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QScreen>
#include <qpa/qplatformnativeinterface.h>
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

    // The offscreen platform's one screen, given the room a desktop leaves
    // free of its taskbar.
    static bool setScreen(QSize room)
    {
        QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
        using SetConfiguration = void (*)(const QJsonObject &, QPlatformNativeInterface *);
        auto set = reinterpret_cast<SetConfiguration>(native ? native->nativeResourceForIntegration("setConfiguration") : nullptr);
        if (!set)
            return false;
        set(QJsonObject{{QStringLiteral("screens"),
                         QJsonArray{QJsonObject{{QStringLiteral("name"), QString()}, {QStringLiteral("x"), 0}, {QStringLiteral("y"), 0},
                                                {QStringLiteral("width"), room.width()}, {QStringLiteral("height"), room.height()}}}}},
            native);
        QCoreApplication::processEvents();
        return QGuiApplication::primaryScreen()->availableGeometry().size() == room;
    }

    // Controls that lie outside the window, wholly or in part.
    static QStringList outside(QWidget *window)
    {
        QStringList out;
        for (QWidget *w : window->findChildren<QWidget *>()) {
            if (!w->isVisibleTo(window) || w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
                continue;
            // What a grid or text box holds scrolls inside it.
            bool scrolled = false;
            for (QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
                scrolled = scrolled || qobject_cast<QAbstractScrollArea *>(p);
            if (scrolled)
                continue;
            const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
            if (!window->rect().contains(r))
                out << QStringLiteral("%1 at %2,%3 %4x%5").arg(w->objectName()).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        }
        return out;
    }

private slots:
    // Qt scales a window by the screen's factor, so at 150 % a 1600x1000
    // screen has the room of a 1067x667 one at 100 %; 48 px go to the taskbar.
    void invoiceWindowFitsTheScreen_data()
    {
        QTest::addColumn<QSize>("room");
        QTest::addColumn<double>("fontScale");
        QTest::newRow("1280x720 at 100 %") << QSize(1280, 720 - 48) << 1.0;
        QTest::newRow("1600x1000 at 150 %") << QSize(1067, 667 - 32) << 1.0;
        QTest::newRow("1600x1000, fonts half as large again") << QSize(1600, 1000 - 48) << 1.5;
    }
    void invoiceWindowFitsTheScreen()
    {
        QFETCH(QSize, room);
        QFETCH(double, fontScale);
        if (!setScreen(room))
            QSKIP("the screen's size can only be set on the offscreen platform");
        const auto restore = qScopeGuard([] { setScreen(QSize(800, 800)); });
        Databases databases(InstallSettings::builtIn());
        Session session;
        WorkEngine engine({}, {});
        InvoiceWindow invoices(session, engine);
        const QStringList cut = shownClipped(&invoices, fontScale);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        const QRect available = invoices.screen()->availableGeometry();
        QVERIFY2(available.contains(invoices.frameGeometry()),
                 qPrintable(QStringLiteral("%1x%2").arg(invoices.frameGeometry().width()).arg(invoices.frameGeometry().height())));
        QCOMPARE(outside(&invoices).join(QLatin1Char('\n')), QString());
        // The memos show whole lines in the font they have: one for the
        // ERP's answer, four of the journal.
        const int line = parts(invoices).journalText()->fontMetrics().lineSpacing();
        QVERIFY(parts(invoices).errorText()->viewport()->height() >= line);
        QVERIFY(parts(invoices).journalText()->viewport()->height() >= 4 * line);
        // Shrunk to its least, nothing is cut or lost either.
        invoices.resize(invoices.minimumSize());
        QCoreApplication::processEvents();
        QVERIFY2(clipped(&invoices).isEmpty(), qPrintable(clipped(&invoices).join(QLatin1Char('\n'))));
        QCOMPARE(outside(&invoices).join(QLatin1Char('\n')), QString());
        // Opened again where it was left half off the screen, it comes back inside.
        invoices.hide();
        invoices.move(available.right() - 100, available.bottom() - 80);
        invoices.show();
        QVERIFY(QTest::qWaitForWindowExposed(&invoices));
        QCoreApplication::processEvents();
        QVERIFY2(available.contains(invoices.frameGeometry()),
                 qPrintable(QStringLiteral("%1,%2").arg(invoices.frameGeometry().x()).arg(invoices.frameGeometry().y())));
    }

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

        LoginDialog login(databases, session);
        WorkEngine engine({}, {});
        InvoiceWindow invoices(session, engine);
        MainWindow menu(session, login, [&]() -> InvoiceWindow & { return invoices; });
        QCOMPARE(shownClipped(&menu, scale), QStringList());
        // Logged out, the login panel stands at the top.
        QCOMPARE(menu.loginPanel()->y(), 0);
        menu.loginPanel()->hide();
        menu.menuPanel()->show();
        menu.userLabel()->setText(QStringLiteral("User ") + session.user);
        QCoreApplication::processEvents();
        QCOMPARE(clipped(&menu), QStringList());

        QCOMPARE(shownClipped(&login, scale), QStringList());
        login.close();

        QCOMPARE(invoices.size(), QSize(1284, 711).expandedTo(invoices.minimumSizeHint()));
        const QStringList invoiceWindowCut = shownClipped(&invoices, scale);
        QVERIFY2(invoiceWindowCut.isEmpty(), qPrintable(invoiceWindowCut.join(QLatin1Char(10))));
        // The grid's header captions fit their columns.
        const QHeaderView *header = parts(invoices).grid()->view()->horizontalHeader();
        for (int c = 0; c < InvoiceListModel::ColumnCount; ++c)
            QVERIFY2(header->sectionSize(c) >= header->sectionSizeHint(c) && header->sectionSize(c) >= ListColumn::width(c),
                     qPrintable(ListColumn::name(c)));
    }

    void sizesFollowTheForm()
    {
        Databases databases(InstallSettings::builtIn());
        Session session;
        LoginDialog login(databases, session);
        WorkEngine engine({}, {});
        InvoiceWindow invoices(session, engine);
        MainWindow menu(session, login, [&]() -> InvoiceWindow & { return invoices; });
        // Initial sizes as designed; controls never narrower than designed.
        QCOMPARE(menu.size().expandedTo(QSize(421, 235)), menu.size());
        QVERIFY(login.width() >= 362 && login.height() >= 158);
        QVERIFY(parts(invoices).importCurrentButton()->minimumWidth() >= 180);
        QVERIFY(parts(invoices).retrieveButton()->minimumWidth() >= 177);
        QVERIFY(parts(invoices).startDateEdit()->minimumWidth() >= 89);
        QVERIFY(login.loginButton()->minimumWidth() >= 75);
    }
};

NOLVEX_TEST_MAIN(TestLayout)
#include "tst_layout.moc"
