// The invoice window: the list with its joins, the grid's filter row and
// navigator, and the JSON viewer files.
#include "TestSupport.h"
#include "InvoiceWindowParts.h"
#include "TestMain.h"

#include "core/baselinker/BaseLinkerClient.h"
#include "core/common/CsvDocument.h"
#include "core/db/Databases.h"
#include "core/login/Session.h"
#include "gui/common/FilterTableHeader.h"
#include "gui/common/FocusRing.h"
#include "gui/common/JsonViewer.h"
#include "gui/invoices/InvoiceFilterProxy.h"
#include "gui/invoices/InvoiceListModel.h"
#include "gui/common/RecordNavigator.h"
#include "gui/invoices/AttentionView.h"
#include "core/invoices/WorkEngine.h"
#include "core/invoices/InvoiceLog.h"
#include "gui/invoices/InvoiceListing.h"
#include "gui/invoices/InvoiceWindow.h"
#include "gui/invoices/InvoiceGrid.h"
#include "gui/invoices/SummaryView.h"
#include "gui/invoices/WorkProgress.h"

#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QTabBar>
#include <QTableWidget>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QtTest>

using M = InvoiceListModel;

// How much is drawn where the label is on the grid's picture: its dark
// pixels, which only the label's text puts there on an empty grid.
static int inkOf(QWidget *grid, QWidget *label)
{
    const QImage shot = grid->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    const QRect where(label->mapTo(grid, QPoint(0, 0)) * ratio, label->size() * ratio);
    if (!label->isVisible() || !QRect(QPoint(0, 0), grid->size() * ratio).contains(where))
        return 0;
    int ink = 0;
    for (int y = where.top(); y <= where.bottom(); ++y)
        for (int x = where.left(); x <= where.right(); ++x)
            ink += QColor(shot.pixel(x, y)).lightness() < 128;
    return ink;
}

class TestInvoiceWindow : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        Fixture() : databases(ts::settings()), engine({}, {}), w(session, engine)
        {
            ts::editSettings(databases.company, [&](ConnectionSettings &s) { s.database = db.name(); });
            session.companyDatabase = databases.company.settings();
            w.show();
        }
        void invoice(qint64 id, const QDate &date, const QString &nr, const QString &orders, const QString &orderId = QStringLiteral("7"))
        {
            const QString json = QStringLiteral("{\"invoice_id\":%1,\"order_id\":%2,\"number\":\"%3\"}").arg(id).arg(orderId, nr);
            QString e;
            QVERIFY2(ts::exec(db.db(), QStringLiteral("insert into log_baselinker_fact (id_doc, json_doc, json_doc_date, json_doc_tip, json_doc_nr, json_cmd_c) values (?, ?, ?, 'FactCI', ?, ?)"),
                              {id, json, date, nr, orders.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(orders)}, &e), qPrintable(e));
        }
        // An invoice with the JSON given; orders null: its order not fetched yet.
        void logged(qint64 id, const QDate &date, const QString &nr, const QString &json, const QString &orders)
        {
            QString e;
            QVERIFY2(ts::exec(db.db(), QStringLiteral("insert into log_baselinker_fact (id_doc, json_doc, json_doc_date, json_doc_tip, json_doc_nr, json_cmd_c) values (?, ?, ?, 'FactCI', ?, ?)"),
                              {id, json, date, nr, orders.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(orders)}, &e), qPrintable(e));
        }
        QList<qint64> shownIds() { return parts(w).grid()->shownInvoiceIds(); }
        QString cell(int row, int column) { return parts(w).grid()->model()->text(parts(w).grid()->proxy()->mapToSource(parts(w).grid()->proxy()->index(row, 0)).row(), column); }
        int rows() { return parts(w).grid()->proxy()->rowCount(); }
        QString click(QPushButton *button) { return ts::messageBoxText([&] { ts::clickAndWait(button, w); }); }
        ts::TempDb db{QStringLiteral("nolvex_tpl_company")};
        Databases databases;
        Session session;
        WorkEngine engine;
        InvoiceWindow w;
        std::optional<ts::DesktopFiles> desktop{std::in_place};   // reset: nothing on the desktop opens .json files
    };

    static QString order(const QString &source, const QString &external, const QString &extra, const QString &comments)
    {
        return QStringLiteral("{\"order_source\":\"%1\",\"external_order_id\":\"%2\",\"custom_extra_fields\":%3,\"admin_comments\":\"%4\"}")
            .arg(source, external, extra.isEmpty() ? QStringLiteral("[]") : QStringLiteral("{\"24491\":\"%1\"}").arg(extra), comments);
    }
    static QString reply(const QStringList &orders) { return QStringLiteral("{\"status\":\"SUCCESS\",\"orders\":[%1]}").arg(orders.join(',')); }

private slots:
    void init() { m_home = std::make_unique<ts::HomeDataFolder>(); }

    // With a filled list the keyboard reaches everything. Tab follows the
    // order the eye reads (the date, "Cauta", the actions left to right, the
    // views, the search over the whole log, the grid with the export under
    // it, the memos) and Shift+Tab goes back the same way: both leave the
    // tables. The filter row and the views have keys, a column sorts from the
    // keyboard, and a whole date typed into the date field is that date.
    void keyboardWalkWithAFilledList()
    {
        Fixture f;
        for (qint64 id = 1; id <= 40; ++id)
            f.invoice(id, QDate::currentDate(), QStringLiteral("FV %1").arg(id, 2, 10, QLatin1Char('0')), reply({order("personal", "", "", "")}));
        f.w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.w));
        parts(f.w).startDateEdit()->setFocus();
        QTest::keyClick(parts(f.w).startDateEdit(), Qt::Key_Return);
        ts::settle(f.w);
        QCOMPARE(f.rows(), 40);
        QTableView *view = parts(f.w).grid()->view();
        view->setCurrentIndex(parts(f.w).grid()->proxy()->index(3, M::json_doc_nr));

        const QList<QWidget *> stops{parts(f.w).startDateEdit(), parts(f.w).searchButton(), parts(f.w).retrieveButton(), parts(f.w).importCurrentButton(),
                                     parts(f.w).importAllButton(), parts(f.w).invoiceJsonButton(), parts(f.w).orderJsonButton(), parts(f.w).viewTabs(),
                                     parts(f.w).searchEdit(), parts(f.w).grid(), parts(f.w).exportButton(), parts(f.w).errorText(), parts(f.w).journalText()};
        // The stops visited from the date until it is reached again; within
        // the grid (and the date), its own parts take their turn.
        const auto walk = [&](Qt::Key key, int *presses) {
            parts(f.w).startDateEdit()->setFocus();
            QList<QWidget *> visited{parts(f.w).startDateEdit()};
            for (*presses = 0; *presses < 80 && (visited.size() == 1 || visited.last() != parts(f.w).startDateEdit()); ++*presses) {
                QTest::keyClick(QApplication::focusWidget(), key);
                QWidget *at = QApplication::focusWidget();
                // The focus shows: the ring stands around the control, inside its parent.
                const QFrame *ring = FocusRing::install()->frame();
                if (!ring || !ring->isVisible() || ring->parentWidget() != at->parentWidget()
                    || !ring->geometry().contains(at->geometry().intersected(at->parentWidget()->rect())))
                    return QList<QWidget *>{at};
                while (at && !stops.contains(at))
                    at = at->parentWidget();
                if (at && visited.last() != at)
                    visited << at;
            }
            return visited;
        };
        int presses = 0;
        const auto names = [](const QList<QWidget *> &widgets) {
            QStringList n;
            for (QWidget *w : widgets)
                n << w->objectName();
            return n.join(QLatin1Char(' '));
        };
        QCOMPARE(names(walk(Qt::Key_Tab, &presses)), names(stops + QList<QWidget *>{parts(f.w).startDateEdit()}));
        QCOMPARE(walk(Qt::Key_Tab, &presses), stops + QList<QWidget *>{parts(f.w).startDateEdit()});
        QVERIFY2(presses <= stops.size() + 6, qPrintable(QString::number(presses)));
        QList<QWidget *> back(stops.rbegin(), stops.rend());
        back.prepend(parts(f.w).startDateEdit());
        QCOMPARE(names(walk(Qt::Key_Backtab, &presses)), names(back));
        QCOMPARE(walk(Qt::Key_Backtab, &presses), back);
        QVERIFY2(presses <= stops.size() + 6, qPrintable(QString::number(presses)));

        // Ctrl+Shift+F: the current column's filter; Down back to the rows.
        view->setFocus();
        QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        QLineEdit *filter = parts(f.w).grid()->filterHeader()->editor(M::json_doc_nr);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(filter));
        QTest::keyClicks(filter, QStringLiteral("FV 1"));
        QCOMPARE(f.rows(), 10);
        // Esc clears the filter it is typed in, and the focus stays there.
        QTest::keyClick(filter, Qt::Key_Escape);
        QCOMPARE(filter->text(), QString());
        QCOMPARE(f.rows(), 40);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(filter));
        QTest::keyClicks(filter, QStringLiteral("FV 1"));
        QCOMPARE(f.rows(), 10);
        QTest::keyClick(filter, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view));
        QCOMPARE(view->currentIndex().column(), int(M::json_doc_nr));
        filter->clear();
        QCOMPARE(f.rows(), 40);

        // Ctrl+Shift+S sorts by the current column; again, the other way.
        QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(f.cell(0, M::json_doc_nr), QStringLiteral("FV 01"));
        QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(f.cell(0, M::json_doc_nr), QStringLiteral("FV 40"));

        // Each view's key, from the date field, opens the view with the focus
        // in it: Down then moves there, and leaves the date as it was.
        const QDate date = parts(f.w).startDateEdit()->date();
        const QList<std::pair<Qt::Key, QWidget *>> views{{Qt::Key_3, parts(f.w).summaryView()},
                                                          {Qt::Key_2, parts(f.w).attentionView()},
                                                          {Qt::Key_1, parts(f.w).grid()}};
        for (const auto &[key, opened] : views) {
            parts(f.w).startDateEdit()->setFocus();
            QTest::keyClick(parts(f.w).startDateEdit(), key, Qt::ControlModifier);
            ts::settle(f.w);
            QWidget *at = QApplication::focusWidget();
            QVERIFY2(at && (at == opened || opened->isAncestorOf(at)), qPrintable(at ? at->objectName() : QStringLiteral("nothing")));
            QTest::keyClick(at, Qt::Key_Down);
            QCOMPARE(parts(f.w).startDateEdit()->date(), date);
        }

        // Ctrl+2 shows "De rezolvat", whose table Tab leaves too; Ctrl+1 the list.
        QTest::keyClick(view, Qt::Key_2, Qt::ControlModifier);
        ts::settle(f.w);
        QCOMPARE(parts(f.w).viewTabs()->currentIndex(), 1);
        QTableView *attention = parts(f.w).attentionView()->table();
        attention->setFocus();
        QTest::keyClick(attention, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != attention);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(parts(f.w).viewTabs()->currentIndex(), 0);

        // A whole date typed, however the field was reached.
        const QList<std::pair<QString, QDate>> typed{{QStringLiteral("20261201"), QDate(2026, 12, 1)},
                                                     {QStringLiteral("01112025"), QDate(2025, 11, 1)},
                                                     {QStringLiteral("2026-03-15"), QDate(2026, 3, 15)},
                                                     {QStringLiteral("7.4.2026"), QDate(2026, 4, 7)}};
        for (const auto &[keys, date] : typed) {
            parts(f.w).searchButton()->setFocus();
            QTest::keyClick(parts(f.w).searchButton(), Qt::Key_Backtab);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(parts(f.w).startDateEdit()));
            QTest::keyClicks(parts(f.w).startDateEdit(), keys);
            QCOMPARE(parts(f.w).startDateEdit()->date(), date);
        }
        // One part typed alone still changes that part.
        parts(f.w).startDateEdit()->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(parts(f.w).startDateEdit(), QStringLiteral("2024"));
        QCOMPARE(parts(f.w).startDateEdit()->date(), QDate(2024, 4, 7));

        parts(f.w).searchButton()->setFocus();
        QTest::keyClick(parts(f.w).searchButton(), Qt::Key_Return);
        ts::settle(f.w);
        QVERIFY(f.w.listOpen());
    }

    void startsClosedWithDateThirtyDaysBack()
    {
        Fixture f;
        QCOMPARE(parts(f.w).startDateEdit()->date(), QDate::currentDate().addDays(-30));
        QVERIFY(!f.w.listOpen());
        QCOMPARE(f.click(parts(f.w).invoiceJsonButton()), QStringLiteral("Nu aveti inregistrari."));
        QCOMPARE(f.click(parts(f.w).orderJsonButton()), QStringLiteral("Nu aveti inregistrari."));
        // As designed, where the screen (800x800 here) leaves room for it.
        const QSize frame = f.w.frameGeometry().size() - f.w.size();
        QCOMPARE(f.w.size(), QSize(1284, 711).boundedTo(f.w.screen()->availableGeometry().size() - frame));
        QCOMPARE(f.w.height(), 711);
        // The grid takes what the window gains; the memos keep their height
        // and stay at the bottom, as wide as the window allows.
        f.w.resize(1284, 711);
        const QRect grid = parts(f.w).grid()->geometry(), journal = parts(f.w).journalText()->geometry();
        f.w.resize(1484, 811);
        QCOMPARE(parts(f.w).grid()->geometry(), grid.adjusted(0, 0, 200, 100));
        QCOMPARE(parts(f.w).journalText()->geometry(), journal.adjusted(0, 100, 200, 100));
        QCOMPARE(parts(f.w).errorText()->height(), 31);
        QCOMPARE(f.w.height() - parts(f.w).stopButton()->geometry().bottom() - 1, 8);
    }

    void listRowsAndJoins()
    {
        Fixture f;
        const QDate today = QDate::currentDate();
        f.invoice(10, today.addDays(-2), QStringLiteral("FV 10"), reply({order("personal", "", "CMD-10", "Livrare luni")}));
        f.invoice(11, today.addDays(-2), QStringLiteral("FV 11"), reply({order("eMagRO", "E-1", "", ""), order("eMagRO", "E-2", "", "")}));
        f.invoice(12, today.addDays(-1), QStringLiteral("FV 12"), QString());     // order not fetched yet: not listed
        f.invoice(13, today.addDays(-40), QStringLiteral("FV 13"), reply({order("eMagHU", "H", "", "")}));   // before the date
        f.invoice(14, today, QStringLiteral("SERIE LUNGA 0000014"), reply({order("eMagHU", "H-14", "", "")}));
        TS_EXEC(f.db.db(), "insert into doc (data_doc, tip_doc, nr_doc, partener, data_stoc, da_nu_scazut_total_stoc, magazie_sursa) values "
                           "(current_date - 2, 'FactCI', 'FV 10', 'Ana Pop', '2026-01-02 03:04:05', true, 'M1'),"
                           "(current_date, 'FactCI', 'E LUNGA 0000014', 'Nagy', null, false, 'EMAG')");
        TS_EXEC(f.db.db(), "insert into anaf_e_fact_msg_toate (data_doc_xml, nr_doc_xml, msg_id, msg_index_incarcare, msg_tip, msg_data_creare) values "
                           "(current_date - 2, 'FV 10', '1', 'IDX-OLD', 'FACTURA TRIMISA', now() - interval '1 day'),"
                           "(current_date - 2, 'FV 10', '2', 'IDX-NEW', 'FACTURA TRIMISA', now()),"
                           "(current_date - 2, 'FV 10', '3', 'ERR', 'ERORI FACTURA', now() + interval '1 day')");
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.rows(), 4);
        QCOMPARE(f.cell(0, M::id_doc), QStringLiteral("14"));
        QCOMPARE(f.cell(0, M::nr_doc_tresk), QStringLiteral("E LUNGA 0000014"));   // the last 15 characters
        QCOMPARE(f.cell(0, M::msg_tip), QString());
        QCOMPARE(f.cell(1, M::id_doc), QStringLiteral("11"));
        QCOMPARE(f.cell(2, M::id_doc), QStringLiteral("11"));
        QCOMPARE(f.cell(1, M::id_doc_extern_cmd), QStringLiteral("E-1"));
        QCOMPARE(f.cell(2, M::id_doc_extern_cmd), QStringLiteral("E-2"));
        QCOMPARE(f.cell(1, M::id_doc_extra_fields_cmd), QString());
        QCOMPARE(f.cell(3, M::id_doc), QStringLiteral("10"));
        QCOMPARE(f.cell(3, M::sursa_cmd), QStringLiteral("personal"));
        QCOMPARE(f.cell(3, M::id_doc_extra_fields_cmd), QStringLiteral("CMD-10"));
        QCOMPARE(f.cell(3, M::admin_comments_cmd), QStringLiteral("Livrare luni"));
        QCOMPARE(f.cell(3, M::partener), QStringLiteral("Ana Pop"));
        QCOMPARE(f.cell(3, M::data_stoc), QStringLiteral("2026-01-02 03:04:05"));
        QCOMPARE(f.cell(3, M::da_nu_scazut_total_stoc), QStringLiteral("True"));
        QCOMPARE(f.cell(3, M::msg_tip), QStringLiteral("FACTURA TRIMISA"));
        QCOMPARE(f.cell(3, M::msg_index_incarcare), QStringLiteral("IDX-NEW"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(f.cell(3, M::data_log)).hasMatch());
        QCOMPARE(parts(f.w).grid()->view()->model()->headerData(M::msg_tip, Qt::Horizontal).toString(), QStringLiteral("msg_tip_efact"));
        QCOMPARE(parts(f.w).grid()->view()->columnWidth(M::partener), 208);
        // Copied or exported, a check box reads as the operator reads it.
        const int ticked = parts(f.w).grid()->shownCaptions().indexOf(QStringLiteral("da_nu_scazut_total_stoc"));
        const QList<QStringList> shown = parts(f.w).grid()->shownRows();
        QCOMPARE(shown.value(3).value(ticked), QStringLiteral("Da"));
        QCOMPARE(shown.value(0).value(ticked), QStringLiteral("Nu"));
        QCOMPARE(shown.value(1).value(ticked), QString());

        // e-Factura columns are for "FactCI" documents only.
        TS_EXEC(f.db.db(), "update log_baselinker_fact set json_doc_tip = 'FactX' where id_doc = 10");
        TS_EXEC(f.db.db(), "update doc set tip_doc = 'FactX' where nr_doc = 'FV 10'");
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.cell(3, M::nr_doc_tresk), QStringLiteral("FV 10"));
        QCOMPARE(f.cell(3, M::msg_tip), QString());

        // A start date after today lists nothing.
        parts(f.w).startDateEdit()->setDate(QDate::currentDate().addDays(1));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.rows(), 0);
        QCOMPARE(f.click(parts(f.w).invoiceJsonButton()), QStringLiteral("Nu aveti inregistrari."));
    }

    // After the designed columns: the buyer (the company, else the person),
    // the gross total with two decimals, the currency, read from the
    // invoice's JSON whatever shape it has.
    void buyerTotalAndCurrency_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("buyer");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("currency");
        QTest::newRow("company") << R"({"invoice_company":"SC Alfa SRL","invoice_fullname":"Ion Pop","total_price_brutto":1234.5,"currency":"RON"})"
                                 << "SC Alfa SRL" << "1234.50" << "RON";
        QTest::newRow("person") << R"({"invoice_company":"","invoice_fullname":"Nagy Éva","total_price_brutto":"45000","currency":"HUF"})"
                                << "Nagy Éva" << "45000.00" << "HUF";
        QTest::newRow("no total") << R"({"invoice_fullname":"Ana"})" << "Ana" << "" << "";
        QTest::newRow("total not a number") << R"({"total_price_brutto":"n/a"})" << "" << "n/a" << "";
        QTest::newRow("total an object") << R"({"total_price_brutto":{"v":1}})" << "" << R"({"v":1})" << "";
        QTest::newRow("not an object") << R"([1, 2])" << "" << "" << "";
    }
    void buyerTotalAndCurrency()
    {
        QFETCH(QString, json);
        QFETCH(QString, buyer);
        QFETCH(QString, total);
        QFETCH(QString, currency);
        Fixture f;
        QString e;
        QVERIFY2(ts::exec(f.db.db(), QStringLiteral("insert into log_baselinker_fact (id_doc, json_doc, json_doc_date, json_doc_tip, json_doc_nr, json_cmd_c) "
                                                    "values (1, ?, current_date, 'FactCI', 'FV 1', ?)"),
                          {json, reply({order("personal", "", "", "")})}, &e), qPrintable(e));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.rows(), 1);
        QCOMPARE(f.cell(0, M::cumparator), buyer);
        QCOMPARE(f.cell(0, M::total_brut), total);
        QCOMPARE(f.cell(0, M::moneda), currency);
        // The same when the invoice's rows are read again after an import.
        QCOMPARE(f.click(parts(f.w).importCurrentButton()), QString());
        QCOMPARE(f.cell(0, M::cumparator), buyer);
        QCOMPARE(f.cell(0, M::total_brut), total);
    }

    // Totals sort as numbers, empty first.
    void totalsSortAsNumbers()
    {
        Fixture f;
        for (const auto &[id, total] : {std::pair{1, "9.5"}, {2, "100"}, {3, "null"}, {4, "20.25"}}) {
            QString e;
            QVERIFY2(ts::exec(f.db.db(), QStringLiteral("insert into log_baselinker_fact (id_doc, json_doc, json_doc_date, json_doc_tip, json_doc_nr, json_cmd_c) "
                                                        "values (?, ?, current_date, 'FactCI', 'FV', ?)"),
                              {id, QStringLiteral("{\"total_price_brutto\":%1}").arg(QLatin1String(total)), reply({order("personal", "", "", "")})}, &e),
                     qPrintable(e));
        }
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        parts(f.w).grid()->view()->sortByColumn(M::total_brut, Qt::AscendingOrder);
        QStringList shown;
        for (int r = 0; r < f.rows(); ++r)
            shown << f.cell(r, M::total_brut);
        QCOMPARE(shown, (QStringList{QString(), QStringLiteral("9.50"), QStringLiteral("20.25"), QStringLiteral("100.00")}));
    }

    void filterRowNavigatorAndCauta()
    {
        Fixture f;
        for (int i = 1; i <= 6; ++i)
            f.invoice(i, QDate::currentDate(), QStringLiteral("FV %1").arg(i),
                      reply({order(i % 2 ? "eMagRO" : "personal", QString::number(i), "", "")}));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(parts(f.w).grid()->navigator()->infoText(), QStringLiteral("Inregistrarea 1 din 6"));
        parts(f.w).grid()->navigator()->last();
        QCOMPARE(parts(f.w).grid()->navigator()->infoText(), QStringLiteral("Inregistrarea 6 din 6"));
        parts(f.w).grid()->view()->setCurrentIndex(parts(f.w).grid()->proxy()->index(2, 0));   // FV 4, personal
        QLineEdit *sursa = parts(f.w).grid()->filterHeader()->editor(M::sursa_cmd);
        QTest::keyClicks(sursa, QStringLiteral("PERS"));      // case-insensitive, applied at once
        QCOMPARE(f.rows(), 3);
        // The current invoice stays current while the filter lets it through.
        QCOMPARE(f.cell(parts(f.w).grid()->view()->currentIndex().row(), M::json_doc_nr), QStringLiteral("FV 4"));
        QCOMPARE(parts(f.w).grid()->navigator()->infoText(), QStringLiteral("Inregistrarea 2 din 3"));
        QTest::keyClicks(parts(f.w).grid()->filterHeader()->editor(M::json_doc_nr), QStringLiteral("' or 1=1 --"));
        QCOMPARE(f.rows(), 0);
        parts(f.w).grid()->filterHeader()->editor(M::json_doc_nr)->clear();
        QCOMPARE(f.rows(), 3);
        QVERIFY(parts(f.w).grid()->view()->currentIndex().isValid());
        f.invoice(7, QDate::currentDate(), QStringLiteral("FV 7"), reply({order("personal", "", "", "")}));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(sursa->text(), QStringLiteral("PERS"));
        QCOMPARE(f.rows(), 4);
        // Enter moves to the next cell.
        parts(f.w).grid()->view()->setFocus();
        parts(f.w).grid()->view()->setCurrentIndex(parts(f.w).grid()->proxy()->index(0, 0));
        QTest::keyClick(parts(f.w).grid()->view(), Qt::Key_Return);
        QCOMPARE(parts(f.w).grid()->view()->currentIndex().column(), 1);
    }

    // The filter row takes a name typed without diacritics, or with the
    // cedilla for the comma below, as the name written with them.
    void filterRowTakesTextWithoutDiacritics_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("rows");
        QTest::newRow("without") << "taranu" << 2;
        QTest::newRow("with, upper case") << QStringLiteral("ȚĂRANU") << 2;
        QTest::newRow("with the cedilla") << QStringLiteral("Ţăr") << 2;
        QTest::newRow("a plain name") << "Popescu" << 1;
        QTest::newRow("no such name") << QStringLiteral("Țăranux") << 0;
    }
    void filterRowTakesTextWithoutDiacritics()
    {
        QFETCH(QString, typed);
        QFETCH(int, rows);
        Fixture f;
        const QDate today = QDate::currentDate();
        const QStringList buyers{QStringLiteral("Ion Țăranu"), QStringLiteral("Ţăranu Maria"), QStringLiteral("Dan Popescu")};
        for (int i = 0; i < buyers.size(); ++i) {
            QJsonObject json{{QStringLiteral("invoice_fullname"), buyers[i]}, {QStringLiteral("order_id"), 600 + i}};
            f.logged(i + 1, today, QStringLiteral("FV %1").arg(i + 1), QString::fromUtf8(QJsonDocument(json).toJson()),
                     reply({order("personal", QString::number(i), "", "")}));
        }
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.rows(), 3);
        // Typed key by key, as a keyboard with the letters sends them.
        QLineEdit *buyer = parts(f.w).grid()->filterHeader()->editor(M::cumparator);
        for (const QChar c : typed)
            QTest::sendKeyEvent(QTest::Click, buyer, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QCOMPARE(buyer->text(), typed);
        QCOMPARE(f.rows(), rows);
    }

    // Invoices logged whose order is not fetched yet (a retrieval stopped
    // before their orders) have no row: the empty grid and the line under
    // it say how many of the list's days wait, and where they are.
    void listCountsInvoicesWaitingForTheirOrder()
    {
        Fixture f;
        const QDate today = QDate::currentDate();
        for (qint64 id = 1; id <= 3; ++id)
            f.invoice(id, today, QStringLiteral("FV %1").arg(id), QString());
        f.invoice(4, today.addDays(-40), QStringLiteral("FV 4"), QString());   // before the list's first day
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        const QString waiting = QStringLiteral("3 facturi din aceste zile nu au inca rand in lista: comenzile lor nu au fost preluate "
                                               "(le preia urmatoarea preluare; le arata \u00abDe rezolvat\u00bb).");
        const QLocale locale;
        QCOMPARE(parts(f.w).grid()->emptyLabel()->text(),
                 QStringLiteral("Nicio factura intre %1 si %2. ")
                         .arg(locale.toString(parts(f.w).startDateEdit()->date(), QLocale::ShortFormat), locale.toString(today, QLocale::ShortFormat))
                     + waiting);
        QVERIFY(parts(f.w).foundLabel()->isVisible());
        QCOMPARE(parts(f.w).foundLabel()->text(), waiting);

        f.invoice(5, today, QStringLiteral("FV 5"), reply({order("personal", "", "", "")}));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.rows(), 1);
        QCOMPARE(parts(f.w).foundLabel()->text(), waiting);
        QString e;
        QVERIFY2(ts::exec(f.db.db(), QStringLiteral("update log_baselinker_fact set json_cmd_c = ? where id_doc in (1, 2)"),
                          {reply({order("personal", "", "", "")})}, &e), qPrintable(e));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.rows(), 3);
        QCOMPARE(parts(f.w).foundLabel()->text(), QStringLiteral("1 factura din aceste zile nu are inca rand in lista: comanda ei nu a fost preluata "
                                                          "(le preia urmatoarea preluare; le arata \u00abDe rezolvat\u00bb)."));
        QVERIFY2(ts::exec(f.db.db(), QStringLiteral("update log_baselinker_fact set json_cmd_c = ? where id_doc = 3"),
                          {reply({order("personal", "", "", "")})}, &e), qPrintable(e));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.rows(), 4);
        QVERIFY(!parts(f.w).foundLabel()->isVisible());

        // Invoices that name no order never get one: said apart, with where they are.
        QVERIFY2(ts::exec(f.db.db(), QStringLiteral("insert into log_baselinker_fact (id_doc, json_doc, json_doc_date, json_doc_tip, json_doc_nr) "
                                                    "values (6, '{\"number\":\"FV 6\"}', current_date, 'FactCI', 'FV 6'), "
                                                    "(7, '{\"number\":\"FV 7\",\"order_id\":0}', current_date, 'FactCI', 'FV 7')"),
                          {}, &e),
                 qPrintable(e));
        f.invoice(8, today, QStringLiteral("FV 8"), QString());
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(parts(f.w).foundLabel()->text(),
                 QStringLiteral("1 factura din aceste zile nu are inca rand in lista: comanda ei nu a fost preluata "
                                "(le preia urmatoarea preluare; le arata \u00abDe rezolvat\u00bb). 2 facturi din aceste zile nu au comanda "
                                "(order_id lipseste sau nu este un numar): nu vor avea rand in lista; le arata \u00abDe rezolvat\u00bb, "
                                "la \u00abFara comanda\u00bb."));
    }

    // A filter typed far to the right stays in view, shows as "Filtru activ"
    // with a button that clears all, and an empty result says why.
    void filtersStayInSight()
    {
        Fixture f;
        f.w.resize(800, 600);
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        InvoiceGrid *grid = parts(f.w).grid();
        QCOMPARE(grid->emptyLabel()->isVisible(), true);
        const QLocale locale;
        QCOMPARE(grid->emptyLabel()->text(), QStringLiteral("Nicio factura intre %1 si %2.")
                                                 .arg(locale.toString(parts(f.w).startDateEdit()->date(), QLocale::ShortFormat),
                                                      locale.toString(QDate::currentDate(), QLocale::ShortFormat)));
        // Drawn in the grid, where the rows would be.
        QVERIFY2(inkOf(grid, grid->emptyLabel()) > 20, "the reason is not drawn");
        for (int i = 1; i <= 6; ++i)
            f.invoice(i, QDate::currentDate(), QStringLiteral("FV %1").arg(i), reply({order("eMagRO", QString::number(i), "", "")}));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QVERIFY(!grid->emptyLabel()->isVisible());
        QVERIFY(!grid->filterStateLabel()->isVisible());

        FilterTableHeader *header = grid->filterHeader();
        const auto inView = [&](int column) {
            const QLineEdit *e = header->editor(column);
            return e->isVisible() && e->x() >= 0 && e->x() + e->width() <= header->viewport()->width();
        };
        QVERIFY(!inView(M::data_log));
        QLineEdit *logged = header->editor(M::data_log);
        f.w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.w));
        logged->setFocus(Qt::TabFocusReason);
        QVERIFY(inView(M::data_log));
        grid->view()->horizontalScrollBar()->setValue(0);
        QTest::keyClicks(logged, QString::number(QDate::currentDate().year()));
        QCOMPARE(f.rows(), 6);
        QVERIFY(inView(M::data_log));
        QTest::keyClicks(logged, QStringLiteral("x"));
        QCOMPARE(f.rows(), 0);
        QVERIFY(inView(M::data_log));
        QVERIFY(grid->filterStateLabel()->isVisible());
        QCOMPARE(grid->filterStateLabel()->text(), QStringLiteral("Filtru activ"));
        // Empty, the grid keeps its captions and says why.
        QCOMPARE(header->count(), int(M::ColumnCount));
        QCOMPARE(grid->view()->model()->headerData(M::json_doc_nr, Qt::Horizontal).toString(), QStringLiteral("json_doc_nr"));
        QVERIFY(grid->emptyLabel()->isVisible());
        QCOMPARE(grid->emptyLabel()->text(), QStringLiteral("Nicio factura din lista nu corespunde filtrului."));
        // In sight, though the grid is scrolled far to the right.
        QVERIFY(inkOf(grid, grid->emptyLabel()) > 20);
        // Read again (F5): the filter and the captions above it stay over the empty grid.
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.rows(), 0);
        QCOMPARE(header->count(), int(M::ColumnCount));
        QVERIFY(logged->text().endsWith(QLatin1Char('x')));
        QVERIFY(inView(M::data_log));
        QVERIFY2(logged->y() >= header->fontMetrics().height(), qPrintable(QString::number(logged->y())));
        QVERIFY(grid->emptyLabel()->isVisible());

        QTest::keyClicks(header->editor(M::sursa_cmd), QStringLiteral("eMag"));
        QTest::mouseClick(grid->clearFiltersButton(), Qt::LeftButton);
        QCOMPARE(f.rows(), 6);
        QCOMPARE(logged->text(), QString());
        QCOMPARE(header->editor(M::sursa_cmd)->text(), QString());
        QVERIFY(!grid->filterStateLabel()->isVisible());
        QVERIFY(!grid->clearFiltersButton()->isVisible());
        QVERIFY(!grid->emptyLabel()->isVisible());
    }

    void exportAndCopy()
    {
        Fixture f;
        f.invoice(1, QDate::currentDate(), QStringLiteral("=HYPERLINK(1)"), reply({order("eMagRO", "-12", "", "a; \\\"b\\\"")}));
        f.invoice(2, QDate::currentDate(), QStringLiteral("FV 2"), reply({order("personal", "7", "", "")}));
        f.invoice(3, QDate::currentDate(), QStringLiteral("FV 3"), reply({order("eMagHU", "8", "", "Ţară")}));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        InvoiceGrid *grid = parts(f.w).grid();
        QTest::keyClicks(grid->filterHeader()->editor(M::sursa_cmd), QStringLiteral("emag"));
        QHeaderView *header = grid->view()->horizontalHeader();
        for (int c = 0; c < M::ColumnCount; ++c)
            header->setSectionHidden(c, c != M::id_doc && c != M::json_doc_nr && c != M::admin_comments_cmd && c != M::id_doc_extern_cmd);
        header->moveSection(header->visualIndex(M::json_doc_nr), 0);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lista.csv"));
        auto dialog = std::make_unique<ts::FileDialogAnswer>(path);
        QLocale::setDefault(QLocale(QLocale::Romanian, QLocale::Romania));
        const auto restoreLocale = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
        // Written, then said where and how many rows; the dialog began in
        // Documents, or the home folder where there is none, never in the
        // working folder.
        QCOMPARE(f.click(parts(f.w).exportButton()), QStringLiteral("Lista exportata: 2 randuri in %1.").arg(QDir::toNativeSeparators(path)));
        QCOMPARE(dialog->shown, 1);
        QVERIFY(dialog->suggested.endsWith(QStringLiteral(".csv")));
        // Qt's own texts in Romanian, as the program's are.
        QCOMPARE(dialog->texts, (QStringList{QStringLiteral("Cauta in:"), QStringLiteral("&Nume fisier:"), QStringLiteral("Fisiere de tipul:"),
                                             QStringLiteral("&Salveaza"), QStringLiteral("Renunta")}));
        QStringList menu;
        const std::unique_ptr<QMenu> context(parts(f.w).searchEdit()->createStandardContextMenu());
        for (QAction *action : context->actions())
            menu << action->text().section(QLatin1Char('\t'), 0, 0);
        QVERIFY2(menu.contains(QStringLiteral("&Copiaza")) && menu.contains(QStringLiteral("&Lipeste")) && menu.contains(QStringLiteral("Selecteaza tot")),
                 qPrintable(menu.join(QLatin1Char('|'))));
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QCOMPARE(QFileInfo(dialog->suggested).absolutePath(), QFileInfo(documents).isDir() ? documents : QDir::homePath());
        QFile csv(path);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(QString::fromUtf8(bytes.mid(3)),
                 QStringLiteral("json_doc_nr;id_doc;id_doc_extern_cmd;admin_comments_cmd\r\n"
                                "FV 3;3;8;Ţară\r\n"
                                "'=HYPERLINK(1);1;-12;\"a; \"\"b\"\"\"\r\n"));
        csv.close();

        // Next time the dialog begins where the list went; a file that is
        // there is replaced only when the operator says so, in Romanian.
        QVERIFY(csv.open(QIODevice::WriteOnly | QIODevice::Truncate));
        csv.write("the operator's own file\n");
        csv.close();
        dialog = std::make_unique<ts::FileDialogAnswer>(path);
        QCOMPARE(f.click(parts(f.w).exportButton()),
                 QStringLiteral("Fisierul %1 exista deja. Il inlocuiti cu lista aratata?").arg(QDir::toNativeSeparators(path)));
        QCOMPARE(QFileInfo(dialog->suggested).absolutePath(), QFileInfo(path).absolutePath());
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readAll(), QByteArray("the operator's own file\n"));   // "Nu": left as it was
        csv.close();
        QString question;
        QCOMPARE(ts::messageBoxText([&] { ts::clickAndWait(parts(f.w).exportButton(), f.w); }, 20000, &question),
                 QStringLiteral("Lista exportata: 2 randuri in %1.").arg(QDir::toNativeSeparators(path)));
        QVERIFY2(question.startsWith(QStringLiteral("Fisierul ")), qPrintable(question));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readAll(), bytes);   // "Da": replaced by the list
        csv.close();

        // Ctrl+C: the selected rows with their captions, tab-separated.
        grid->view()->setFocus();
        grid->view()->selectAll();
        QTest::keySequence(grid->view(), QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("json_doc_nr\tid_doc\tid_doc_extern_cmd\tadmin_comments_cmd\n"
                                "FV 3\t3\t8\tŢară\n=HYPERLINK(1)\t1\t-12\ta; \"b\"\n"));

        // A file that cannot be written: the reason, and nothing left behind.
        QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString cannot = dir.filePath(QStringLiteral("not-a-folder/lista.csv"));
        dialog = std::make_unique<ts::FileDialogAnswer>(cannot);
        QVERIFY(f.click(parts(f.w).exportButton()).startsWith(QStringLiteral("Dosarul ")));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"lista.csv", "not-a-folder"}));
        // Cancelled: nothing written, nothing said.
        dialog = std::make_unique<ts::FileDialogAnswer>();
        QCOMPARE(f.click(parts(f.w).exportButton()), QString());
        QCOMPARE(dialog->shown, 1);
    }

    // The operator's columns (moved, resized, hidden) come back next time,
    // for that operator only, until reset; numbers show whole.
    void columnLayoutRemembered()
    {
        Fixture f;
        f.session.user = QStringLiteral("ana");
        const QString number = QStringLiteral("BLFV 561/12/2026/SERIA-LUNGA-X");
        f.invoice(1, QDate::currentDate(), number, reply({order("eMagRO", "1", "", "")}));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QHeaderView *header = parts(f.w).grid()->view()->horizontalHeader();
        QVERIFY(header->sectionSize(M::json_doc_nr) >= parts(f.w).grid()->view()->fontMetrics().horizontalAdvance(number));
        const int designedId = header->sectionSize(M::id_doc);

        header->moveSection(header->visualIndex(M::sursa_cmd), 0);
        header->resizeSection(M::id_doc, designedId + 77);
        header->setSectionHidden(M::partener, true);
        f.w.hide();
        const auto layoutOf = [](InvoiceWindow &w) {
            const QHeaderView *h = parts(w).grid()->view()->horizontalHeader();
            return std::make_tuple(h->visualIndex(M::sursa_cmd), h->sectionSize(M::id_doc), h->isSectionHidden(M::partener));
        };
        InvoiceWindow again(f.session, f.engine);
        again.show();
        QCOMPARE(layoutOf(again), std::make_tuple(0, designedId + 77, true));

        Session other = f.session;
        other.user = QStringLiteral("ion");
        InvoiceWindow otherOperator(other, f.engine);
        otherOperator.show();
        QCOMPARE(layoutOf(otherOperator), std::make_tuple(int(M::sursa_cmd), designedId, false));

        parts(again).grid()->resetColumnLayout();
        QCOMPARE(layoutOf(again), std::make_tuple(int(M::sursa_cmd), designedId, false));
        again.hide();
        InvoiceWindow afterReset(f.session, f.engine);
        afterReset.show();
        QCOMPARE(layoutOf(afterReset), std::make_tuple(int(M::sursa_cmd), designedId, false));

        // The compact arrangement: buyer, total, currency after the number,
        // shown from the first column, remembered too.
        QScrollBar *across = parts(afterReset).grid()->view()->horizontalScrollBar();
        afterReset.resize(500, afterReset.height());
        QTRY_VERIFY(across->maximum() > 0);
        across->setValue(across->maximum());
        parts(afterReset).grid()->compactColumnLayout();
        QCOMPARE(across->value(), across->minimum());
        afterReset.hide();
        InvoiceWindow compact(f.session, f.engine);
        compact.show();
        QList<int> firstColumns;
        for (int v = 0; v < 8; ++v)
            firstColumns << parts(compact).grid()->view()->horizontalHeader()->logicalIndex(v);
        QCOMPARE(firstColumns, (QList<int>{M::id_doc, M::json_doc_date, M::json_doc_tip, M::json_doc_nr, M::cumparator,
                                           M::total_brut, M::moneda, M::err_ins_tresk}));
    }

    void viewerFiles()
    {
        Fixture f;
        const QString orders = reply({order("personal", "", "X", "ăîșț")});
        f.invoice(17, QDate(2026, 4, 2), QStringLiteral("FV 17"), orders, QStringLiteral("5501"));
        parts(f.w).startDateEdit()->setDate(QDate(2026, 4, 1));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.click(parts(f.w).invoiceJsonButton()), QString());
        const QString factPath = QDir(m_home->path()).filePath(QStringLiteral("2026-04-02_id_doc_17.json"));
        QCOMPARE(f.desktop->opened, QStringList{factPath});
        QFile fact(factPath);
        QVERIFY(fact.open(QIODevice::ReadOnly));
        // Lines end as the platform's editors expect them.
#ifdef Q_OS_WIN
        const QByteArray lineEnd = "\r\n";
#else
        const QByteArray lineEnd = "\n";
#endif
        QCOMPARE(fact.readAll(), QByteArray("\xEF\xBB\xBF{\"invoice_id\":17,\"order_id\":5501,\"number\":\"FV 17\"}") + lineEnd);
        QCOMPARE(ts::othersWithAccess(factPath).join(QStringLiteral(", ")), QString());
        QCOMPARE(f.click(parts(f.w).orderJsonButton()), QString());
        QFile cmd(QDir(m_home->path()).filePath(QStringLiteral("2026-04-02_order_id_5501.json")));
        QVERIFY(cmd.open(QIODevice::ReadOnly));
        QCOMPARE(cmd.readAll(), QByteArray("\xEF\xBB\xBF") + orders.toUtf8() + lineEnd);

        // No program opens .json files: Nolvex shows it, indented, with its path.
        // (The file is written again: closed first, as Windows wants.)
        cmd.close();
        f.desktop.reset();
        QCOMPARE(f.click(parts(f.w).orderJsonButton()), QString());
        auto *viewer = f.w.findChild<JsonViewer *>();
        QVERIFY(viewer && viewer->isVisible());
        QCOMPARE(viewer->pathLabel()->text(), QDir::toNativeSeparators(cmd.fileName()));
        QVERIFY(viewer->text()->isReadOnly());
        QVERIFY(viewer->text()->toPlainText().contains(QStringLiteral("\n    \"orders\": [\n")));
        QVERIFY(viewer->text()->toPlainText().contains(QStringLiteral("\"admin_comments\": \"ăîșț\"")));
        viewer->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!f.w.findChild<JsonViewer *>());
        f.desktop.emplace();

        // A folder that cannot be written: the file system's message, nothing opened.
#ifdef Q_OS_WIN
        // Windows' data folder cannot be moved: a plain file takes its place
        // (the files read above closed first, as Windows wants).
        fact.close();
        cmd.close();
        QVERIFY(QDir(m_home->path()).removeRecursively());
        QFile plain(m_home->path());
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
#else
        QTemporaryFile blocker;
        QVERIFY(blocker.open());
        qputenv("XDG_DATA_HOME", (blocker.fileName() + QStringLiteral("/sub")).toUtf8());
#endif
        QVERIFY(f.click(parts(f.w).invoiceJsonButton()).startsWith(QStringLiteral("Dosarul ")));
        QVERIFY(f.desktop->opened.isEmpty());
    }

    // Even rows (the first included) and odd rows in the grid's two colours,
    // the cream background below the last row.
    void rowColours()
    {
        Fixture f;
        for (qint64 id = 1; id <= 4; ++id)
            f.invoice(id, QDate::currentDate(), QStringLiteral("FV %1").arg(id), reply({order("personal", "", "", "")}));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QTableView *view = parts(f.w).grid()->view();
        view->setCurrentIndex(parts(f.w).grid()->proxy()->index(3, 0));
        const QImage image = view->viewport()->grab().toImage();
        // A point of the empty err_ins_tresk cell of a row, clear of text and grid lines.
        const auto pixel = [&](int row) {
            const QRect cell = view->visualRect(parts(f.w).grid()->proxy()->index(row, M::err_ins_tresk));
            return image.pixelColor(cell.center() * image.devicePixelRatio()).name();
        };
        QCOMPARE(pixel(0), QStringLiteral("#d9eaf7"));
        QCOMPARE(pixel(1), QStringLiteral("#eaf3fb"));
        QCOMPARE(pixel(2), QStringLiteral("#d9eaf7"));
        const QRect last = view->visualRect(parts(f.w).grid()->proxy()->index(3, M::err_ins_tresk));
        QCOMPARE(image.pixelColor((last.center() + QPoint(0, last.height() * 2)) * image.devicePixelRatio()).name(), QStringLiteral("#fffbf0"));
    }

    // Two invoices of one day whose numbers end in the same 15 characters are
    // one document to the ERP: said under the grid while either is current.
    void invoicesSharingTheErpKeyAreNamed()
    {
        Fixture f;
        const QString o = reply({order("personal", "", "", "")});
        f.invoice(1, QDate::currentDate(), QStringLiteral("MAGAZIN-A-RO/2026/0000123"), o);
        f.invoice(2, QDate::currentDate(), QStringLiteral("MAGAZIN-B-RO/2026/0000123"), o);
        f.invoice(3, QDate::currentDate(), QStringLiteral("MAGAZIN-B-RO/2026/0000124"), o);
        f.invoice(4, QDate::currentDate().addDays(-1), QStringLiteral("MAGAZIN-C-RO/2026/0000123"), o);
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        const auto warningFor = [&](int row) {
            parts(f.w).grid()->view()->setCurrentIndex(parts(f.w).grid()->proxy()->index(row, 0));
            return parts(f.w).keyWarningLabel()->isVisible() ? parts(f.w).keyWarningLabel()->text() : QString();
        };
        // Rows newest first: 4, 3, 2, 1.
        QCOMPARE(warningFor(0), QString());
        QCOMPARE(warningFor(1), QString());
        QVERIFY2(warningFor(2).contains(QStringLiteral("factura MAGAZIN-B-RO/2026/0000123 (id_doc 2)"))
                     && warningFor(2).contains(QStringLiteral("factura MAGAZIN-A-RO/2026/0000123 (id_doc 1)")),
                 qPrintable(warningFor(2)));
        QVERIFY(warningFor(3).contains(QStringLiteral("ca factura MAGAZIN-B-RO/2026/0000123 (id_doc 2)")));
    }

    // The search field finds invoices of any date by number (part of it),
    // buyer, order_id or marketplace order id; what has no order yet is
    // counted, not listed.
    void searchFindsAnyInvoice_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<qint64>>("listed");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("whyEmpty");   // what the empty grid says
        const QString noOrder = QStringLiteral("Nicio factura gasita care sa aiba comanda.");
        QTest::newRow("part of an old number") << "2025/0" << QList<qint64>{1} << ": 1 factura gasita in tot jurnalul." << "";
        QTest::newRow("buyer, any case") << "POPESCU" << QList<qint64>{1} << "1 factura" << "";
        QTest::newRow("buyer's company") << "beta srl" << QList<qint64>{2} << "1 factura" << "";
        QTest::newRow("order_id") << "502" << QList<qint64>{2} << "1 factura" << "";
        QTest::newRow("marketplace order id") << "emag-777" << QList<qint64>{1} << "1 factura" << "";
        QTest::newRow("LIKE's signs taken as typed") << "BLFV 10%_" << QList<qint64>{3} << "1 factura" << "";
        QTest::newRow("a % is no wildcard") << "BLFV 1%_x" << QList<qint64>{} << "nicio factura gasita"
                                            << "Nicio potrivire pentru \u00abBLFV 1%_x\u00bb in tot jurnalul.";
        QTest::newRow("one without an order yet") << "ion " << QList<qint64>{1} << "2 facturi gasite in tot jurnalul, din care 1 fara comanda" << "";
        QTest::newRow("only without an order") << "vasile" << QList<qint64>{} << "1 factura gasita in tot jurnalul, din care 1 fara comanda" << noOrder;
        QTest::newRow("nothing") << "nimeni" << QList<qint64>{} << "nicio factura gasita"
                                 << "Nicio potrivire pentru \u00abnimeni\u00bb in tot jurnalul.";
        // Diacritics aside, typed or written: comma below and the older cedilla alike.
        QTest::newRow("typed without diacritics") << "patrascu" << QList<qint64>{5} << "1 factura" << "";
        QTest::newRow("typed with them") << QStringLiteral("PĂTRAȘCU") << QList<qint64>{5} << "1 factura" << "";
        QTest::newRow("typed with the cedilla") << QStringLiteral("Pătraşcu") << QList<qint64>{5} << "1 factura" << "";
        QTest::newRow("written with the cedilla") << QStringLiteral("stefanesti") << QList<qint64>{5} << "1 factura" << "";
    }
    void searchFindsAnyInvoice()
    {
        QFETCH(QString, text);
        QFETCH(QList<qint64>, listed);
        QFETCH(QString, label);
        QFETCH(QString, whyEmpty);
        Fixture f;
        const QDate today = QDate::currentDate();
        f.logged(1, today.addDays(-400), QStringLiteral("FV 2025/001"),
                 QStringLiteral(R"({"invoice_fullname":"Ion Popescu","order_id":501})"), reply({order("emagro", "EMAG-777", "", "")}));
        f.logged(2, today.addDays(-1), QStringLiteral("FV 2026/002"),
                 QStringLiteral(R"({"invoice_company":"SC Beta SRL","invoice_fullname":"Dan","order_id":"502"})"), reply({order("personal", "E-888", "", "")}));
        f.logged(3, today, QStringLiteral("BLFV 10%_x"), QStringLiteral(R"({"invoice_fullname":"Ana","order_id":503})"), reply({order("personal", "", "", "")}));
        f.logged(4, today, QStringLiteral("FV 2026/004"), QStringLiteral(R"({"invoice_fullname":"Ion Vasile","order_id":504})"), QString());
        f.logged(5, today.addDays(-500), QStringLiteral("FV 2024/005"),
                 QStringLiteral(R"({"invoice_fullname":"Ana Pătrașcu","invoice_company":"Ştefăneşti SRL","order_id":505})"),
                 reply({order("personal", "E-999", "", "")}));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.shownIds(), (QList<qint64>{3, 2}));
        parts(f.w).searchEdit()->setText(text);
        QCOMPARE(ts::messageBoxText([&] { QTest::keyClick(parts(f.w).searchEdit(), Qt::Key_Return); ts::settle(f.w); }), QString());
        QVERIFY(f.w.showsFound());
        QCOMPARE(f.shownIds(), listed);
        QVERIFY2(parts(f.w).foundLabel()->isVisible() && parts(f.w).foundLabel()->text().contains(label), qPrintable(parts(f.w).foundLabel()->text()));
        if (listed.isEmpty()) {
            QCOMPARE(parts(f.w).grid()->emptyLabel()->text(), whyEmpty);
            QVERIFY(inkOf(parts(f.w).grid(), parts(f.w).grid()->emptyLabel()) > 20);
        }
    }

    // The newest invoices' rows come first and the list's statement the
    // rest: together every row once, in the list's order, each invoice's
    // rows together though the reader's batches and the window's slices cut
    // between them.
    void longListComesWhole()
    {
        Fixture f;
        const QDate today = QDate::currentDate();
        QList<qint64> newestFirst;
        const auto elements = [](int id) { return id % 3 == 0 ? 3 : 2; };
        int rows = 0;
        for (int id = 1; id <= 480; ++id) {
            QStringList orders{order("personal", "", "", ""), order("emagro", "", "", "")};
            if (elements(id) == 3)
                orders << order("allegro", "", "", "");
            f.invoice(id, today.addDays(-(id % 20)), QStringLiteral("FV %1").arg(id), reply(orders));
            newestFirst.prepend(id);
            rows += elements(id);
        }
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.shownIds(), newestFirst);
        QCOMPARE(f.rows(), rows);
        QCOMPARE(f.cell(0, M::id_doc), QStringLiteral("480"));
        QCOMPARE(f.cell(rows - 1, M::id_doc), QStringLiteral("1"));
        for (const qint64 id : newestFirst) {
            const QVector<int> of = parts(f.w).grid()->model()->rowsOf(id);
            QCOMPARE(of.size(), elements(int(id)));
            for (int i = 0; i < of.size(); ++i) {
                QCOMPARE(of[i], of[0] + i);
                QCOMPARE(parts(f.w).grid()->model()->idDoc(of[i]), id);
            }
        }
    }

    // The grid's columns are the list statement's, as the database names
    // them (each found by its name, none left over), with the write-back's
    // tables and without; the operator sees each under the caption the
    // operators know.
    void listColumnsAreTheStatementsUnderTheirCaptions()
    {
        Fixture f;
        f.invoice(1, QDate::currentDate(), QStringLiteral("FV 1"), reply({order("personal", "", "", "")}));
        QStringList designed;
        for (int c = 0; c < ListColumn::ColumnCount; ++c)
            designed << ListColumn::name(c);
        designed.sort();
        for (const bool writeBack : {false, true}) {
            if (writeBack)
                ts::turnOnWriteBack(f.db.db());
            InvoiceLog log(f.databases.company);
            Rows rows = log.list(QDate::currentDate().addDays(-30));
            QVERIFY(rows.next());
            const QSqlRecord record = rows.record();
            QStringList named;
            for (int c = 0; c < record.count(); ++c)
                named << record.fieldName(c);
            named.sort();
            QCOMPARE(named, designed);
        }
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(parts(f.w).grid()->shownCaptions(),
                 (QStringList{"id_doc", "json_doc_date", "json_doc_tip", "json_doc_nr", "err_ins_tresk", "data_doc_tresk",
                              "tip_doc_tresk", "nr_doc_tresk", "partener", "data_stoc", "da_nu_scazut_total_stoc", "magazie_sursa",
                              "order_id", "id_doc_extern_cmd", "sursa_cmd", "id_doc_extra_fields_cmd", "admin_comments_cmd",
                              "msg_tip_efact", "index_incarcare_efact", "data_log", "cumparator", "total_brut", "moneda",
                              "scriere_bl"}));
    }

    // A list read the database holds up never holds up the window: it takes
    // input, the list shown stays, a newer "Cauta" replaces the read (its
    // statement cancelled on the server), Esc stops it, and a read that
    // fails leaves the list as it was and says why.
    void listReadNeverHoldsTheWindow()
    {
        Fixture f;
        const QDate today = QDate::currentDate();
        f.invoice(1, today, QStringLiteral("FV 1"), reply({order("personal", "", "", "")}));
        f.invoice(2, today, QStringLiteral("FV 2"), reply({order("personal", "", "", "")}));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.shownIds(), (QList<qint64>{2, 1}));
        f.invoice(3, today, QStringLiteral("FV 3"), reply({order("personal", "", "", "")}));

        // Another session holds the log while the window reads it. What
        // needs attention is read once the list's first rows are in: not yet.
        QSqlDatabase holder = ts::TempDb::connectTo(f.db.name(), QStringLiteral("holder"));
        QSqlDatabase watch = ts::TempDb::connectTo(f.db.name(), QStringLiteral("watch"));
        QVERIFY(holder.transaction());
        TS_EXEC(holder, "lock table log_baselinker_fact in access exclusive mode");
        // The statements waiting, each by its session and its start.
        const auto waiting = [&] {
            QSqlQuery q(watch);
            q.exec(QStringLiteral("select pid || ' ' || query_start from pg_stat_activity where datname = current_database() "
                                  "and wait_event_type = 'Lock' order by pid"));
            QStringList statements;
            while (q.next())
                statements << q.value(0).toString();
            return statements;
        };
        QTest::mouseClick(parts(f.w).searchButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return waiting().size() == 1; }, 10000));
        const QStringList first = waiting();
        // The window goes on: its timers fire, the list shown stays and can be filtered.
        QTest::keyClicks(parts(f.w).grid()->filterHeader()->editor(M::json_doc_nr), QStringLiteral("FV 2"));
        QCOMPARE(f.shownIds(), (QList<qint64>{2}));
        parts(f.w).grid()->filterHeader()->clearFilters();
        QVERIFY(f.w.isReading());

        // A newer read replaces it: the older statement is cancelled, and
        // the newer waits alone (on the same session or a new one).
        QTest::mouseClick(parts(f.w).searchButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] {
            const QStringList p = waiting();
            return p.size() == 1 && !p.contains(first[0]);
        }, 10000));

        // Esc stops the read: nothing waits on the server any more, and the
        // list shown before is there, with a word about it.
        parts(f.w).grid()->view()->setFocus();
        QTest::keyClick(parts(f.w).grid()->view(), Qt::Key_Escape);
        ts::settle(f.w);
        QVERIFY(QTest::qWaitFor([&] { return waiting().isEmpty(); }, 10000));
        QCOMPARE(f.shownIds(), (QList<qint64>{2, 1}));
        QVERIFY2(parts(f.w).foundLabel()->isVisible() && parts(f.w).foundLabel()->text().contains(QStringLiteral("a fost oprita")),
                 qPrintable(parts(f.w).foundLabel()->text()));

        // A read that fails: said in the box, the list stays.
        ts::editSettings(f.session.companyDatabase, [&](ConnectionSettings &s) { s.lockTimeoutMs = 300; });
        const QString message = f.click(parts(f.w).searchButton());
        QVERIFY2(message.contains(QStringLiteral("lock timeout")), qPrintable(message));
        QCOMPARE(f.shownIds(), (QList<qint64>{2, 1}));
        // What needs attention, read after it, says so on its page, not in a second box.
        QVERIFY2(parts(f.w).attentionView()->messageLabel()->text().contains(QStringLiteral("nu a putut fi citita")),
                 qPrintable(parts(f.w).attentionView()->messageLabel()->text()));
        QCOMPARE(parts(f.w).viewTabs()->tabText(1), QStringLiteral("De rezolvat (?)"));
        // Import all asks about a list it has read: that read failing, no
        // question comes, now or with the next list.
        QString asked;
        const QString importMessage = ts::messageBoxText([&] { ts::clickAndWait(parts(f.w).importAllButton(), f.w); }, 20000, &asked);
        QVERIFY2(importMessage.contains(QStringLiteral("lock timeout")), qPrintable(importMessage));
        QCOMPARE(asked, QString());

        QVERIFY(holder.rollback());
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.shownIds(), (QList<qint64>{3, 2, 1}));
        QVERIFY(!parts(f.w).foundLabel()->isVisible());
    }

    // What the index cannot answer cheaply is refused before anything is
    // sent, with why; the list shown stays.
    void searchRefusesWhatCannotBeAnswered_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("a nul") << QStringLiteral("FV") + QChar(0) + QStringLiteral("2026") << "Textul cautat contine caracterul nul";
        QTest::newRow("dots") << "..." << "Cautarea are nevoie de cel putin 3 litere sau cifre";
        QTest::newRow("LIKE's signs alone") << "%%%" << "Cautarea are nevoie de cel putin 3 litere sau cifre";
        QTest::newRow("short runs") << "10%_x y-z" << "Cautarea are nevoie de cel putin 3 litere sau cifre";
        QTest::newRow("a pasted page") << QStringLiteral("FV 2026 ").repeated(375) << "Textul cautat are 2999 de caractere; cautati cel mult 100";
    }
    void searchRefusesWhatCannotBeAnswered()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        Fixture f;
        f.invoice(1, QDate::currentDate(), QStringLiteral("FV 1"), reply({order("personal", "", "", "")}));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        parts(f.w).searchEdit()->setText(text);
        const QString shown = ts::messageBoxText([&] { QTest::keyClick(parts(f.w).searchEdit(), Qt::Key_Return); ts::settle(f.w); });
        QVERIFY2(shown.startsWith(message), qPrintable(shown));
        QVERIFY(!f.w.showsFound());
        QCOMPARE(f.shownIds(), (QList<qint64>{1}));
    }

    // Leaving the search (Esc, the field emptied, "Cauta") brings back the
    // date's list with its filter row as it was; a search keeps its
    // invoices through an import.
    void searchLeftForTheDateList()
    {
        Fixture f;
        for (int i = 1; i <= 4; ++i)
            f.logged(i, QDate::currentDate().addDays(-100 * (i % 2)), QStringLiteral("FV %1").arg(i),
                     QStringLiteral(R"({"invoice_fullname":"Client %1","order_id":%1})").arg(i), reply({order(i < 3 ? "emagro" : "personal", "", "", "")}));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QTest::keyClicks(parts(f.w).grid()->filterHeader()->editor(M::sursa_cmd), QStringLiteral("pers"));
        QCOMPARE(f.shownIds(), (QList<qint64>{4}));

        const auto find = [&](const QString &text) {
            parts(f.w).searchEdit()->setText(text);
            return ts::messageBoxText([&] { QTest::keyClick(parts(f.w).searchEdit(), Qt::Key_Return); ts::settle(f.w); });
        };
        QCOMPARE(find(QStringLiteral("Client")), QString());
        // The date list's filter would hide what was found: it waits aside.
        QCOMPARE(f.shownIds(), (QList<qint64>{4, 3, 2, 1}));
        QCOMPARE(parts(f.w).grid()->filterHeader()->editor(M::sursa_cmd)->text(), QString());
        // An import reads the found invoices again, not the date's list.
        parts(f.w).grid()->selectInvoice(1);
        QCOMPARE(f.click(parts(f.w).importCurrentButton()), QString());
        QCOMPARE(f.shownIds(), (QList<qint64>{4, 3, 2, 1}));

        parts(f.w).searchEdit()->setFocus();   // where the operator's Esc goes
        QTest::keyClick(parts(f.w).searchEdit(), Qt::Key_Escape);
        ts::settle(f.w);
        QVERIFY(!f.w.showsFound());
        QCOMPARE(parts(f.w).searchEdit()->text(), QString());
        QVERIFY(!parts(f.w).foundLabel()->isVisible());
        QCOMPARE(parts(f.w).grid()->filterHeader()->editor(M::sursa_cmd)->text(), QStringLiteral("pers"));
        QCOMPARE(f.shownIds(), (QList<qint64>{4}));

        // The field emptied by its clear button, or "Cauta", do the same.
        QCOMPARE(find(QStringLiteral("Client 3")), QString());
        QCOMPARE(f.shownIds(), (QList<qint64>{3}));
        parts(f.w).searchEdit()->clear();
        ts::settle(f.w);
        QVERIFY(!f.w.showsFound());
        QCOMPARE(f.shownIds(), (QList<qint64>{4}));
        QCOMPARE(find(QStringLiteral("Client 3")), QString());
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QVERIFY(!f.w.showsFound());
        QCOMPARE(parts(f.w).searchEdit()->text(), QString());
        QCOMPARE(f.shownIds(), (QList<qint64>{4}));

        // Too short to look for: said, and the list stays.
        QCOMPARE(find(QStringLiteral(" ab ")), QStringLiteral("Scrieti cel putin 3 caractere pentru cautare."));
        QVERIFY(!f.w.showsFound());
        QCOMPARE(f.shownIds(), (QList<qint64>{4}));
    }

    // A text many invoices hold: the newest are listed and the label says
    // how many were found; past the search's bound it says so.
    void searchOfACommonText_data()
    {
        QTest::addColumn<int>("invoices");
        QTest::addColumn<QString>("label");
        QTest::newRow("more than are listed") << 505 << ": 505 facturi gasite in tot jurnalul; se arata cele mai noi 200.";
        QTest::newRow("more than are looked at") << 2100 << ": peste 2000 de facturi gasite in tot jurnalul; se arata 200 dintre ele";
    }
    void searchOfACommonText()
    {
        QFETCH(int, invoices);
        QFETCH(QString, label);
        Fixture f;
        TS_EXEC(f.db.db(), "insert into log_baselinker_fact (id_doc, json_doc, json_doc_date, json_doc_tip, json_doc_nr, json_cmd_c) "
                           "select i, '{\"order_id\":' || i || '}', current_date, 'FactCI', 'BLFV ' || i, "
                           "       '{\"orders\":[{\"order_source\":\"personal\"}]}' from generate_series(1, ?) i", {invoices});
        parts(f.w).searchEdit()->setText(QStringLiteral("BLFV"));
        QCOMPARE(ts::messageBoxText([&] { QTest::keyClick(parts(f.w).searchEdit(), Qt::Key_Return); ts::settle(f.w); }), QString());
        QCOMPARE(f.rows(), InvoiceListing::foundLimit);
        QVERIFY2(parts(f.w).foundLabel()->text().contains(label), qPrintable(parts(f.w).foundLabel()->text()));
        // Newest first; under the bound, the newest of all.
        QVERIFY(f.cell(0, M::id_doc).toLongLong() > f.cell(1, M::id_doc).toLongLong());
        if (invoices < InvoiceLog::searchScanLimit)
            QCOMPARE(f.cell(0, M::id_doc).toLongLong(), invoices);
    }

    // A company database without the search's function: the operator is told
    // what the administrator must run, and the list stays as it was.
    void searchWithoutItsFunction()
    {
        Fixture f;
        f.logged(1, QDate::currentDate(), QStringLiteral("FV 100"), QStringLiteral(R"({"order_id":1})"), reply({order("personal", "", "", "")}));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        TS_EXEC(f.db.db(), "drop function o_baselinker_fact_cautare(text, text, text) cascade");
        parts(f.w).searchEdit()->setText(QStringLiteral("FV 100"));
        const QString message = ts::messageBoxText([&] { QTest::keyClick(parts(f.w).searchEdit(), Qt::Key_Return); ts::settle(f.w); });
        QVERIFY2(message.contains(QStringLiteral("db/invoice_search.sql")), qPrintable(message));
        QVERIFY(!f.w.showsFound());
        QCOMPARE(f.shownIds(), (QList<qint64>{1}));
    }

    // Every invoice that is not done, once per reason, counted; done ones
    // (in the ERP, or refused once and imported since) are not there.
    void attentionListsWhatIsNotDone()
    {
        Fixture f;
        const QDate today = QDate::currentDate();
        const QString o = reply({order("personal", "", "", "")});
        f.logged(1, today, QStringLiteral("FV 1"), QStringLiteral(R"({"order_id":1})"), o);                   // refused
        f.logged(2, today, QStringLiteral("FV 2"), QStringLiteral(R"({"order_id":2})"), o);                   // refused once, in the ERP now
        f.logged(3, today, QStringLiteral("FV 3"), QStringLiteral(R"({"order_id":3})"), QString());           // order pending
        f.logged(4, today, QStringLiteral("FV 4"), QStringLiteral(R"({"order_id":0})"), QString());           // no order
        f.logged(5, today, QStringLiteral("FV 5"), QStringLiteral(R"({"number":"FV 5"})"), QString());        // no order_id
        f.logged(6, today.addDays(-3), QStringLiteral("A/RO/2026/0000123"), QStringLiteral(R"({"order_id":6})"), o);   // sharing the key
        f.logged(7, today.addDays(-3), QStringLiteral("B/RO/2026/0000123"), QStringLiteral(R"({"order_id":7})"), o);
        f.logged(8, today.addDays(2), QStringLiteral("FV 8"), QStringLiteral(R"({"order_id":8})"), o);        // future
        f.logged(9, today, QStringLiteral("FV 9"), QStringLiteral(R"({"order_id":9})"), o);                   // waiting: not listed here
        TS_EXEC(f.db.db(), "update log_baselinker_fact set err_ins_tresk = 'Gestiunea M1 nu are stoc\nlinia 2' where id_doc in (1, 2)");
        TS_EXEC(f.db.db(), "insert into doc (data_doc, tip_doc, nr_doc) values (current_date, 'FactCI', 'FV 2')");
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        AttentionView *a = parts(f.w).attentionView();
        QCOMPARE(a->count(AttentionView::Refused), 1);
        QCOMPARE(a->count(AttentionView::OrderPending), 1);
        QCOMPARE(a->count(AttentionView::NoOrder), 2);
        QCOMPARE(a->count(AttentionView::SharedErpKey), 2);
        QCOMPARE(a->count(AttentionView::FutureDate), 1);
        QCOMPARE(parts(f.w).viewTabs()->tabText(1), QStringLiteral("De rezolvat (7)"));
        QSet<QString> rows;
        const auto cell = [&](int r, int c) { return a->table()->model()->index(r, c).data().toString(); };
        for (int r = 0; r < a->table()->model()->rowCount(); ++r)
            rows << cell(r, 0) + QLatin1Char('/') + cell(r, 1) + QLatin1Char('/') + cell(r, 4) + QLatin1Char('/') + cell(r, 5);
        // Every row shows the invoice's order_id, whatever the reason.
        QCOMPARE(rows, (QSet<QString>{QStringLiteral("Refuzata de TRESK/1/1/Gestiunea M1 nu are stoc"),
                                      QStringLiteral("Comanda nepreluata inca/3/3/"), QStringLiteral("Fara comanda/4/0/"),
                                      QStringLiteral("Fara comanda/5//factura nu are order_id"),
                                      QStringLiteral("Aceeasi cheie TRESK ca alta factura/6/6/cu factura B/RO/2026/0000123 (id_doc 7): TRESK le vede ca un singur document"),
                                      QStringLiteral("Aceeasi cheie TRESK ca alta factura/7/7/cu factura A/RO/2026/0000123 (id_doc 6): TRESK le vede ca un singur document"),
                                      QStringLiteral("Datata in viitor/8/8/")}));
        // The reason box counts and chooses.
        a->reasonCombo()->setCurrentIndex(3);
        QCOMPARE(a->reasonCombo()->currentText(), QStringLiteral("Fara comanda (2)"));
        QCOMPARE(a->table()->model()->rowCount(), 2);
        QCOMPARE(cell(0, 0), QStringLiteral("Fara comanda"));

        // Imported, the refused invoice leaves the list of what needs attention.
        TS_EXEC(f.db.db(), "insert into doc (data_doc, tip_doc, nr_doc) values (current_date, 'FactCI', 'FV 1')");
        parts(f.w).viewTabs()->setCurrentIndex(0);
        parts(f.w).viewTabs()->setCurrentIndex(1);   // looked at again, read again
        ts::settle(f.w);
        QCOMPARE(a->count(AttentionView::Refused), 0);
        QCOMPARE(parts(f.w).viewTabs()->tabText(1), QStringLiteral("De rezolvat (6)"));
    }

    // A log of invoices without orders: the list is empty and says why, and
    // every one of them is in the list of what needs attention.
    void logOfInvoicesWithoutOrders()
    {
        Fixture f;
        for (int i = 1; i <= 5; ++i)
            f.logged(i, QDate::currentDate(), QStringLiteral("FV %1").arg(i), QStringLiteral(R"({"order_id":%1})").arg(i), QString());
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.rows(), 0);
        QVERIFY(parts(f.w).grid()->emptyLabel()->isVisible());
        QCOMPARE(parts(f.w).attentionView()->count(AttentionView::OrderPending), 5);
        parts(f.w).viewTabs()->setCurrentIndex(2);
        QCOMPARE(parts(f.w).summaryView()->lines().value(0), QStringLiteral("In lista: 0 facturi"));
    }

    // A row of what needs attention leads to its invoice: selected in the
    // list when listed, shown alone when the list leaves it out, told why
    // when it cannot be; its JSON shows from there.
    void attentionLeadsToTheInvoice()
    {
        Fixture f;
        const QDate today = QDate::currentDate();
        const QString o = reply({order("personal", "", "", "")});
        f.logged(1, today, QStringLiteral("FV 1"), QStringLiteral(R"({"order_id":1})"), o);
        f.logged(2, today, QStringLiteral("FV 2"), QStringLiteral(R"({"order_id":2})"), o);
        f.logged(3, today.addDays(-200), QStringLiteral("FV 3"), QStringLiteral(R"({"order_id":3})"), o);
        f.logged(4, today, QStringLiteral("FV 4"), QStringLiteral(R"({"order_id":4})"), QString());
        TS_EXEC(f.db.db(), "update log_baselinker_fact set err_ins_tresk = 'refuzata' where id_doc in (1, 2, 3)");
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        AttentionView *a = parts(f.w).attentionView();
        parts(f.w).viewTabs()->setCurrentIndex(1);
        const auto go = [&](qint64 id) {
            for (int r = 0; r < a->table()->model()->rowCount(); ++r)
                if (a->table()->model()->index(r, 1).data().toLongLong() == id)
                    a->table()->setCurrentIndex(a->table()->model()->index(r, 0));
            parts(f.w).viewTabs()->setCurrentIndex(1);
            return ts::messageBoxText([&] { QTest::keyClick(a->table(), Qt::Key_Return); ts::settle(f.w); });
        };
        QCOMPARE(go(2), QString());
        QCOMPARE(parts(f.w).viewTabs()->currentIndex(), 0);
        QCOMPARE(parts(f.w).grid()->currentIdDoc(), 2);
        QVERIFY(!f.w.showsFound());

        // Hidden by the filter row: said, nothing moves.
        QTest::keyClicks(parts(f.w).grid()->filterHeader()->editor(M::json_doc_nr), QStringLiteral("FV 1"));
        QCOMPARE(go(2), QString());
        QCOMPARE(parts(f.w).viewTabs()->currentIndex(), 1);
        QVERIFY2(a->messageLabel()->isVisible() && a->messageLabel()->text().contains(QStringLiteral("filtrul o ascunde")),
                 qPrintable(a->messageLabel()->text()));
        // The note holds while the filter hides it, and goes when it no longer does.
        QTest::keyClicks(parts(f.w).grid()->filterHeader()->editor(M::sursa_cmd), QStringLiteral("pers"));
        QVERIFY(a->messageLabel()->isVisible());
        parts(f.w).grid()->filterHeader()->editor(M::json_doc_nr)->clear();
        QVERIFY(!a->messageLabel()->isVisible());
        QTest::keyClicks(parts(f.w).grid()->filterHeader()->editor(M::json_doc_nr), QStringLiteral("FV 1"));
        parts(f.w).grid()->filterHeader()->editor(M::sursa_cmd)->clear();

        // Before the list's date: shown alone, the list's filter kept aside.
        QCOMPARE(go(3), QString());
        QCOMPARE(parts(f.w).viewTabs()->currentIndex(), 0);
        QVERIFY(f.w.showsFound());
        QCOMPARE(f.shownIds(), (QList<qint64>{3}));
        QCOMPARE(parts(f.w).grid()->currentIdDoc(), 3);
        // Retried by the ordinary import of the current invoice.
        QCOMPARE(f.click(parts(f.w).importCurrentButton()), QString());
        parts(f.w).searchEdit()->setFocus();   // where the operator's Esc goes
        QTest::keyClick(parts(f.w).searchEdit(), Qt::Key_Escape);
        ts::settle(f.w);
        QCOMPARE(parts(f.w).grid()->filterHeader()->editor(M::json_doc_nr)->text(), QStringLiteral("FV 1"));

        // Without an order: said; its JSON shows from here.
        QCOMPARE(go(4), QString());
        QCOMPARE(parts(f.w).viewTabs()->currentIndex(), 1);
        QVERIFY(a->messageLabel()->text().contains(QStringLiteral("nu are inca comanda")));
        f.desktop->opened.clear();
        QCOMPARE(ts::messageBoxText([&] { QTest::mouseClick(a->invoiceJsonButton(), Qt::LeftButton); ts::settle(f.w); }), QString());
        QCOMPARE(f.desktop->opened.size(), 1);
        QVERIFY2(f.desktop->opened.first().endsWith(today.toString(Qt::ISODate) + QStringLiteral("_id_doc_4.json")), qPrintable(f.desktop->opened.first()));
        // Another invoice's order fetched: the note stays; its own: it goes.
        TS_EXEC(f.db.db(), "update log_baselinker_fact set json_cmd_c = json_doc where id_doc = 2");
        parts(f.w).viewTabs()->setCurrentIndex(0);
        parts(f.w).viewTabs()->setCurrentIndex(1);
        ts::settle(f.w);
        QVERIFY(a->messageLabel()->text().contains(QStringLiteral("nu are inca comanda")));
        QVERIFY2(ts::exec(f.db.db(), QStringLiteral("update log_baselinker_fact set json_cmd_c = ? where id_doc = 4"), {o}), "update");
        parts(f.w).viewTabs()->setCurrentIndex(0);
        parts(f.w).viewTabs()->setCurrentIndex(1);
        ts::settle(f.w);
        QVERIFY2(!a->messageLabel()->isVisible(), qPrintable(a->messageLabel()->text()));
    }

    // Counts and totals by state and by source over what the grid shows,
    // each invoice once however many order elements it has; the filter row
    // and the date are followed.
    void summaryOfTheListedRows()
    {
        Fixture f;
        const QDate today = QDate::currentDate();
        const auto inv = [](const char *total, const char *currency) {
            return QStringLiteral(R"({"order_id":1,"total_price_brutto":%1,"currency":"%2"})").arg(QLatin1String(total), QLatin1String(currency));
        };
        f.logged(1, today, QStringLiteral("FV 1"), inv("100.5", "RON"), reply({order("emagro", "", "", "")}));
        f.logged(2, today, QStringLiteral("FV 2"), inv("200", "RON"), reply({order("emagro", "", "", ""), order("emagro", "", "", "")}));
        f.logged(3, today, QStringLiteral("FV 3"), inv("5000", "HUF"), reply({order("emaghu", "", "", "")}));
        f.logged(4, today, QStringLiteral("FV 4"), inv("10", "RON"), reply({order("personal", "", "", "")}));
        f.logged(5, today.addDays(-100), QStringLiteral("FV 5"), inv("999", "RON"), reply({order("personal", "", "", "")}));
        TS_EXEC(f.db.db(), "insert into doc (data_doc, tip_doc, nr_doc) values (current_date, 'FactCI', 'FV 1'), (current_date, 'FactCI', 'FV 3')");
        TS_EXEC(f.db.db(), "insert into anaf_e_fact_msg_toate (data_doc_xml, nr_doc_xml, msg_id, msg_index_incarcare, msg_tip, msg_data_creare) "
                           "values (current_date, 'FV 1', '1', '77', 'FACTURA TRIMISA', now())");
        TS_EXEC(f.db.db(), "update log_baselinker_fact set err_ins_tresk = 'refuzata' where id_doc = 4");
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        parts(f.w).viewTabs()->setCurrentIndex(2);
        QCOMPARE(parts(f.w).summaryView()->lines(),
                 (QStringList{QStringLiteral("In lista: 4 facturi, 5.000,00 HUF, 310,50 RON"),
                              QStringLiteral("Trimise la e-Factura: 1 factura, 100,50 RON"),
                              QStringLiteral("Importate in TRESK, netrimise la e-Factura: 1 factura, 5.000,00 HUF"),
                              QStringLiteral("Refuzate de TRESK: 1 factura, 10,00 RON"),
                              QStringLiteral("Asteapta importul in TRESK: 1 factura, 200,00 RON"),
                              QStringLiteral("emagro: 2 facturi, 300,50 RON"),
                              QStringLiteral("emaghu: 1 factura, 5.000,00 HUF"),
                              QStringLiteral("personal: 1 factura, 10,00 RON")}));
        // The filter row, applied while the summary is in sight.
        QTest::keyClicks(parts(f.w).grid()->filterHeader()->editor(M::sursa_cmd), QStringLiteral("emagro"));
        QTRY_COMPARE(parts(f.w).summaryView()->lines().value(0), QStringLiteral("In lista: 2 facturi, 300,50 RON"));
    }

    void queryErrorLeavesListAsItWas()
    {
        Fixture f;
        f.invoice(1, QDate::currentDate(), QStringLiteral("FV 1"), reply({order("personal", "", "", "")}));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        TS_EXEC(f.db.db(), "drop table anaf_e_fact_msg_toate");
        const QString message = f.click(parts(f.w).searchButton());
        // The server's message alone: no severity, statement line or SQLSTATE.
        QCOMPARE(message, QStringLiteral("relation \"anaf_e_fact_msg_toate\" does not exist"));
        QCOMPARE(f.rows(), 1);
    }

    // The time left counts down between two reports of progress: a call that
    // takes long does not freeze it. After the end the bar says how the
    // work ended (nothing when not told), until the next begins.
    void timeLeftCountsDown()
    {
        QProgressBar bar;
        WorkProgress progress(&bar, nullptr);
        const auto secondsLeft = [&] {
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^Comenzi: 1 / 10, mai sunt ~(\\d+) s$")).match(bar.format());
            return m.hasMatch() ? m.captured(1).toInt() : -1;
        };
        progress.begin();
        progress.setProgress(QStringLiteral("Comenzi"), 0, 10, 0);
        QTest::qWait(1200);
        progress.setProgress(QStringLiteral("Comenzi"), 1, 10, 0);   // some 11 s left at this pace
        const int first = secondsLeft();
        QTest::qWait(2300);
        const int later = secondsLeft();
        QVERIFY2(first >= 10 && first - later >= 2 && later > 0,
                 qPrintable(QStringLiteral("%1 then %2: %3").arg(first).arg(later).arg(bar.format())));
        progress.end();
        QCOMPARE(bar.format(), QString());
        progress.end(QStringLiteral("Preluarea s-a terminat la 06:01: 3 facturi noi, 3 comenzi"));
        QCOMPARE(bar.format(), QStringLiteral("Preluarea s-a terminat la 06:01: 3 facturi noi, 3 comenzi"));
        progress.begin();
        progress.setProgress(QStringLiteral("Facturi"), 0, 0, 0);
        QCOMPARE(bar.format(), QStringLiteral("Facturi"));
    }


    // The window's keys do what their buttons do.
    void keysDoWhatTheirButtonsDo()
    {
        Fixture f;
        f.invoice(1, QDate::currentDate(), QStringLiteral("FV 1"), reply({order("personal", "", "", "")}));
        f.w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.w));
        parts(f.w).startDateEdit()->setFocus();
        QTest::keyClick(parts(f.w).startDateEdit(), Qt::Key_Return);
        ts::settle(f.w);
        QCOMPARE(f.rows(), 1);
        f.invoice(2, QDate::currentDate(), QStringLiteral("FV 2"), reply({order("personal", "", "", "")}));
        QTest::keyClick(parts(f.w).grid()->view(), Qt::Key_F5);
        ts::settle(f.w);
        QCOMPARE(f.rows(), 2);
        QTest::keyClick(parts(f.w).grid()->view(), Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(parts(f.w).searchEdit()));
        {
            ts::FileDialogAnswer cancelled;
            QTest::keyClick(parts(f.w).grid()->view(), Qt::Key_E, Qt::ControlModifier);
            QVERIFY2(cancelled.suggested.endsWith(QStringLiteral(".csv")), qPrintable(cancelled.suggested));
        }
        // From every field too: a text field does not take the window's keys
        // for its own (X11's bindings make Ctrl+E "end of line").
        const QList<QWidget *> fields{parts(f.w).searchEdit(), parts(f.w).startDateEdit(),
                                      parts(f.w).grid()->filterHeader()->editor(M::json_doc_nr)};
        for (QWidget *field : fields) {
            f.w.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&f.w));
            field->setFocus();
            ts::FileDialogAnswer cancelled;
            QTest::keyClick(field, Qt::Key_E, Qt::ControlModifier);
            QVERIFY2(cancelled.shown == 1, qPrintable(field->objectName()));
        }
        f.w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.w));
        // With no work going on, Esc asks nothing.
        QCOMPARE(ts::messageBoxText([&] { QTest::keyClick(parts(f.w).grid()->view(), Qt::Key_Escape); }, 300), QString());

        // Each action's key is named in its button's tooltip and presses it;
        // with the button off it does nothing.
        const QList<std::pair<QPushButton *, QKeySequence>> keys{
            {parts(f.w).invoiceJsonButton(), QKeySequence(Qt::CTRL | Qt::Key_J)},
            {parts(f.w).orderJsonButton(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_J)},
            {parts(f.w).importAllButton(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I)},
            {parts(f.w).importCurrentButton(), QKeySequence(Qt::CTRL | Qt::Key_I)},
            {parts(f.w).retrieveButton(), QKeySequence(Qt::CTRL | Qt::Key_R)},
            {parts(f.w).searchButton(), QKeySequence(Qt::Key_F5)},
            {parts(f.w).exportButton(), QKeySequence(Qt::CTRL | Qt::Key_E)}};
        for (const auto &[button, sequence] : keys) {
            const QString name = sequence.toString(QKeySequence::NativeText);
            QVERIFY2(button->toolTip().contains(name), qPrintable(button->text() + QStringLiteral(": ") + button->toolTip()));
            QSignalSpy clicked(button, &QPushButton::clicked);
            // (A dialog closed leaves no window active here.)
            f.w.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&f.w));
            button->setEnabled(false);
            QTest::keySequence(parts(f.w).grid()->view(), sequence);
            QCOMPARE(clicked.count(), 0);
            button->setEnabled(true);
            ts::FileDialogAnswer cancelled;
            ts::messageBoxText([&] {
                QTest::keySequence(parts(f.w).grid()->view(), sequence);
                ts::settle(f.w);
            }, 2000);
            QVERIFY2(clicked.count() == 1, qPrintable(name));
            for (QWidget *top : QApplication::topLevelWidgets())
                if (top != &f.w && top->isVisible())
                    top->close();
        }
        QVERIFY(parts(f.w).stopButton()->toolTip().contains(QStringLiteral("Esc")));
    }

    // The current row stays in view after a sort, a filter and a refresh.
    void currentRowStaysInView()
    {
        Fixture f;
        for (qint64 id = 1; id <= 120; ++id)
            f.invoice(id, QDate::currentDate(), QStringLiteral("FV %1").arg(id, 3, 10, QLatin1Char('0')), reply({order("personal", "", "", "")}));
        f.w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.w));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QTableView *view = parts(f.w).grid()->view();
        const auto inView = [&] {
            return view->viewport()->rect().intersects(view->visualRect(view->currentIndex()));
        };
        view->sortByColumn(InvoiceListModel::json_doc_nr, Qt::AscendingOrder);
        view->setCurrentIndex(parts(f.w).grid()->proxy()->index(f.rows() - 1, InvoiceListModel::json_doc_nr));
        const qint64 id = parts(f.w).grid()->currentIdDoc();
        QVERIFY(inView());
        view->sortByColumn(InvoiceListModel::json_doc_nr, Qt::DescendingOrder);
        QCOMPARE(parts(f.w).grid()->currentIdDoc(), id);
        QVERIFY(inView());
        view->scrollToBottom();
        QVERIFY(!inView());
        QSignalSpy reads(parts(f.w).grid()->proxy(), &QAbstractItemModel::modelReset);
        QTest::keyClick(view, Qt::Key_F5);
        ts::settle(f.w);
        QCOMPARE(reads.count(), 1);
        QCOMPARE(parts(f.w).grid()->currentIdDoc(), id);
        QVERIFY(inView());
    }

    // The filter row is one Tab stop, the editor last used; arrows at an
    // editor's ends go to the next column shown, as the columns stand.
    void filterRowIsOneTabStop()
    {
        using M = InvoiceListModel;
        Fixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.w));
        FilterTableHeader *header = parts(f.w).grid()->filterHeader();
        const auto tabsThroughTheGrid = [&] {
            parts(f.w).searchEdit()->setFocus();
            int presses = 0;
            while (QApplication::focusWidget() != parts(f.w).exportButton() && presses < 60) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                ++presses;
            }
            return presses;
        };
        QVERIFY2(tabsThroughTheGrid() <= 3, "the filter row takes one Tab, the table one");

        header->editor(M::json_doc_nr)->setFocus();
        QTest::keyClicks(header->editor(M::json_doc_nr), QStringLiteral("FV"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(header->editor(M::err_ins_tresk)));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(header->editor(M::json_doc_nr)));
        // Within the text the arrows move the cursor.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(header->editor(M::json_doc_nr)));
        QCOMPARE(header->editor(M::json_doc_nr)->cursorPosition(), 1);

        // A column hidden and another moved: the arrows follow the screen.
        header->hideSection(M::err_ins_tresk);
        header->moveSection(header->visualIndex(M::moneda), header->visualIndex(M::json_doc_nr) + 1);
        header->editor(M::json_doc_nr)->setFocus();
        header->editor(M::json_doc_nr)->end(false);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(header->editor(M::moneda)));

        // The row's stop is the editor last used; hidden, the first shown.
        // ("Sterge filtrele" takes a Tab of its own while a filter is set.)
        QVERIFY(tabsThroughTheGrid() <= 4);
        parts(f.w).searchEdit()->setFocus();
        QTest::keyClick(parts(f.w).searchEdit(), Qt::Key_Tab);
        QWidget *stop = QApplication::focusWidget();
        while (stop && stop != header->editor(M::moneda) && stop->parentWidget() != header && QApplication::focusWidget() != parts(f.w).exportButton()) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            stop = QApplication::focusWidget();
        }
        QCOMPARE(stop, static_cast<QWidget *>(header->editor(M::moneda)));
        header->hideSection(M::moneda);
        QVERIFY(tabsThroughTheGrid() <= 4);
        int first = 0;
        while (header->isSectionHidden(header->logicalIndex(first)))
            ++first;
        QCOMPARE(header->editor(header->logicalIndex(first))->focusPolicy(), Qt::StrongFocus);
    }
private:
    std::unique_ptr<ts::HomeDataFolder> m_home;

};

NOLVEX_TEST_MAIN(TestInvoiceWindow)
#include "tst_invoicewindow.moc"
