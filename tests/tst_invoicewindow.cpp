// The invoice window: the list with its joins, the grid's filter row and
// navigator, and the JSON viewer files.
#include "TestSupport.h"

#include "core/baselinker/BaseLinkerClient.h"
#include "core/db/Databases.h"
#include "core/login/Session.h"
#include "gui/common/FilterTableHeader.h"
#include "gui/common/JsonViewer.h"
#include "gui/invoices/InvoiceFilterProxy.h"
#include "gui/invoices/InvoiceListModel.h"
#include "gui/common/RecordNavigator.h"
#include "gui/invoices/InvoiceWindow.h"
#include "gui/invoices/InvoiceGrid.h"

#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QScreen>
#include <QScrollBar>
#include <QClipboard>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QtTest>

using M = InvoiceListModel;

class TestInvoiceWindow : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        Fixture() : databases(ts::settings()), w(databases.company, session)
        {
            databases.company.setDatabase(db.name());
            w.setFileOpener([this](const QString &p) { opened << p; return openerAnswers; });
            w.show();
        }
        void invoice(qint64 id, const QDate &date, const QString &nr, const QString &orders, const QString &orderId = QStringLiteral("7"))
        {
            const QString json = QStringLiteral("{\"invoice_id\":%1,\"order_id\":%2,\"number\":\"%3\"}").arg(id).arg(orderId, nr);
            QString e;
            QVERIFY2(ts::exec(db.db(), QStringLiteral("insert into log_baselinker_fact (id_doc, json_doc, json_doc_date, json_doc_tip, json_doc_nr, json_cmd_c) values (?, ?, ?, 'FactCI', ?, ?)"),
                              {id, json, date, nr, orders.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(orders)}, &e), qPrintable(e));
        }
        QString cell(int row, int column) { return w.grid()->model()->text(w.grid()->proxy()->mapToSource(w.grid()->proxy()->index(row, 0)).row(), column); }
        int rows() { return w.grid()->proxy()->rowCount(); }
        QString click(QPushButton *button) { return ts::messageBoxText([&] { QTest::mouseClick(button, Qt::LeftButton); }); }
        ts::TempDb db{QStringLiteral("nolvex_tpl_company")};
        Databases databases;
        Session session;
        InvoiceWindow w;
        QStringList opened;
        bool openerAnswers = true;
    };

    static QString order(const QString &source, const QString &external, const QString &extra, const QString &comments)
    {
        return QStringLiteral("{\"order_source\":\"%1\",\"external_order_id\":\"%2\",\"custom_extra_fields\":%3,\"admin_comments\":\"%4\"}")
            .arg(source, external, extra.isEmpty() ? QStringLiteral("[]") : QStringLiteral("{\"24491\":\"%1\"}").arg(extra), comments);
    }
    static QString reply(const QStringList &orders) { return QStringLiteral("{\"status\":\"SUCCESS\",\"orders\":[%1]}").arg(orders.join(',')); }

private slots:
    void init() { m_home = std::make_unique<ts::HomeDataFolder>(); }

    // Tab follows the order the eye reads: the date, "Cauta", the actions
    // left to right, the grid with the export under it, the memos. Enter on a focused button presses it.
    void keyboardOrder()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.w));
        f.w.startDateEdit()->setFocus();
        // (Tab first walks the date's own fields, as in any date box.)
        const QList<QWidget *> expected{f.w.startDateEdit(), f.w.searchButton(), f.w.retrieveButton(),
                                        f.w.importCurrentButton(), f.w.importAllButton(), f.w.invoiceJsonButton(),
                                        f.w.orderJsonButton(), f.w.grid(), f.w.exportButton(), f.w.errorText(), f.w.journalText(),
                                        f.w.startDateEdit()};
        QList<QWidget *> visited{f.w.startDateEdit()};
        for (int presses = 0; presses < 60 && visited.size() < expected.size(); ++presses) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // Within the grid, its own parts (the table, the filter row) take their turn.
            QWidget *at = QApplication::focusWidget();
            while (at && !expected.contains(at))
                at = at->parentWidget();
            if (at && (visited.isEmpty() || visited.last() != at))
                visited << at;
        }
        QCOMPARE(visited, expected);

        f.w.searchButton()->setFocus();
        QTest::keyClick(f.w.searchButton(), Qt::Key_Return);
        QVERIFY(f.w.listOpen());
    }

    void startsClosedWithDateThirtyDaysBack()
    {
        Fixture f;
        QCOMPARE(f.w.startDateEdit()->date(), QDate::currentDate().addDays(-30));
        QVERIFY(!f.w.listOpen());
        QCOMPARE(f.click(f.w.invoiceJsonButton()), QStringLiteral("Nu aveti inregistrari."));
        QCOMPARE(f.click(f.w.orderJsonButton()), QStringLiteral("Nu aveti inregistrari."));
        // As designed, where the screen (800x800 here) leaves room for it.
        const QSize frame = f.w.frameGeometry().size() - f.w.size();
        QCOMPARE(f.w.size(), QSize(1284, 711).boundedTo(f.w.screen()->availableGeometry().size() - frame));
        QCOMPARE(f.w.height(), 711);
        // The grid takes what the window gains; the memos keep their height
        // and stay at the bottom, as wide as the window allows.
        f.w.resize(1284, 711);
        const QRect grid = f.w.grid()->geometry(), journal = f.w.journalText()->geometry();
        f.w.resize(1484, 811);
        QCOMPARE(f.w.grid()->geometry(), grid.adjusted(0, 0, 200, 100));
        QCOMPARE(f.w.journalText()->geometry(), journal.adjusted(0, 100, 200, 100));
        QCOMPARE(f.w.errorText()->height(), 31);
        QCOMPARE(f.w.height() - f.w.stopButton()->geometry().bottom() - 1, 8);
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
        QCOMPARE(f.click(f.w.searchButton()), QString());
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
        QCOMPARE(f.w.grid()->view()->model()->headerData(M::msg_tip, Qt::Horizontal).toString(), QStringLiteral("msg_tip_efact"));
        QCOMPARE(f.w.grid()->view()->columnWidth(M::partener), 208);

        // e-Factura columns are for "FactCI" documents only.
        TS_EXEC(f.db.db(), "update log_baselinker_fact set json_doc_tip = 'FactX' where id_doc = 10");
        TS_EXEC(f.db.db(), "update doc set tip_doc = 'FactX' where nr_doc = 'FV 10'");
        QCOMPARE(f.click(f.w.searchButton()), QString());
        QCOMPARE(f.cell(3, M::nr_doc_tresk), QStringLiteral("FV 10"));
        QCOMPARE(f.cell(3, M::msg_tip), QString());

        // A start date after today lists nothing.
        f.w.startDateEdit()->setDate(QDate::currentDate().addDays(1));
        QCOMPARE(f.click(f.w.searchButton()), QString());
        QCOMPARE(f.rows(), 0);
        QCOMPARE(f.click(f.w.invoiceJsonButton()), QStringLiteral("Nu aveti inregistrari."));
    }

    void filterRowNavigatorAndCauta()
    {
        Fixture f;
        for (int i = 1; i <= 6; ++i)
            f.invoice(i, QDate::currentDate(), QStringLiteral("FV %1").arg(i),
                      reply({order(i % 2 ? "eMagRO" : "personal", QString::number(i), "", "")}));
        QCOMPARE(f.click(f.w.searchButton()), QString());
        QCOMPARE(f.w.grid()->navigator()->infoText(), QStringLiteral("Record 1 of 6"));
        f.w.grid()->navigator()->last();
        QCOMPARE(f.w.grid()->navigator()->infoText(), QStringLiteral("Record 6 of 6"));
        f.w.grid()->view()->setCurrentIndex(f.w.grid()->proxy()->index(2, 0));   // FV 4, personal
        QLineEdit *sursa = f.w.grid()->filterHeader()->editor(M::sursa_cmd);
        QTest::keyClicks(sursa, QStringLiteral("PERS"));      // case-insensitive, applied at once
        QCOMPARE(f.rows(), 3);
        // The current invoice stays current while the filter lets it through.
        QCOMPARE(f.cell(f.w.grid()->view()->currentIndex().row(), M::json_doc_nr), QStringLiteral("FV 4"));
        QCOMPARE(f.w.grid()->navigator()->infoText(), QStringLiteral("Record 2 of 3"));
        QTest::keyClicks(f.w.grid()->filterHeader()->editor(M::json_doc_nr), QStringLiteral("' or 1=1 --"));
        QCOMPARE(f.rows(), 0);
        f.w.grid()->filterHeader()->editor(M::json_doc_nr)->clear();
        QCOMPARE(f.rows(), 3);
        QVERIFY(f.w.grid()->view()->currentIndex().isValid());
        f.invoice(7, QDate::currentDate(), QStringLiteral("FV 7"), reply({order("personal", "", "", "")}));
        QCOMPARE(f.click(f.w.searchButton()), QString());
        QCOMPARE(sursa->text(), QStringLiteral("PERS"));
        QCOMPARE(f.rows(), 4);
        // Enter moves to the next cell.
        f.w.grid()->view()->setFocus();
        f.w.grid()->view()->setCurrentIndex(f.w.grid()->proxy()->index(0, 0));
        QTest::keyClick(f.w.grid()->view(), Qt::Key_Return);
        QCOMPARE(f.w.grid()->view()->currentIndex().column(), 1);
    }

    // A filter typed far to the right stays in view, shows as "Filtru activ"
    // with a button that clears all, and an empty result says why.
    void filtersStayInSight()
    {
        Fixture f;
        f.w.resize(800, 600);
        QCOMPARE(f.click(f.w.searchButton()), QString());
        InvoiceGrid *grid = f.w.grid();
        QCOMPARE(grid->emptyLabel()->isVisible(), true);
        QCOMPARE(grid->emptyLabel()->text(), QStringLiteral("Nicio factura de la data aleasa."));
        for (int i = 1; i <= 6; ++i)
            f.invoice(i, QDate::currentDate(), QStringLiteral("FV %1").arg(i), reply({order("eMagRO", QString::number(i), "", "")}));
        QCOMPARE(f.click(f.w.searchButton()), QString());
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

        QTest::keyClicks(header->editor(M::sursa_cmd), QStringLiteral("eMag"));
        QTest::mouseClick(grid->clearFiltersButton(), Qt::LeftButton);
        QCOMPARE(f.rows(), 6);
        QCOMPARE(logged->text(), QString());
        QCOMPARE(header->editor(M::sursa_cmd)->text(), QString());
        QVERIFY(!grid->filterStateLabel()->isVisible());
        QVERIFY(!grid->clearFiltersButton()->isVisible());
        QVERIFY(!grid->emptyLabel()->isVisible());
    }

    // The list taken out as the grid shows it: the rows the filter lets
    // through, the columns shown in their order, for a spreadsheet.
    void exportAndCopy()
    {
        Fixture f;
        f.invoice(1, QDate::currentDate(), QStringLiteral("=HYPERLINK(1)"), reply({order("eMagRO", "-12", "", "a; \\\"b\\\"")}));
        f.invoice(2, QDate::currentDate(), QStringLiteral("FV 2"), reply({order("personal", "7", "", "")}));
        f.invoice(3, QDate::currentDate(), QStringLiteral("FV 3"), reply({order("eMagHU", "8", "", "Ţară")}));
        QCOMPARE(f.click(f.w.searchButton()), QString());
        InvoiceGrid *grid = f.w.grid();
        QTest::keyClicks(grid->filterHeader()->editor(M::sursa_cmd), QStringLiteral("emag"));
        QHeaderView *header = grid->view()->horizontalHeader();
        for (int c = 0; c < M::ColumnCount; ++c)
            header->setSectionHidden(c, c != M::id_doc && c != M::json_doc_nr && c != M::admin_comments_cmd && c != M::id_doc_extern_cmd);
        header->moveSection(header->visualIndex(M::json_doc_nr), 0);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lista.csv"));
        QString suggested;
        f.w.setSaveFileChooser([&](const QString &s) { suggested = s; return path; });
        QLocale::setDefault(QLocale(QLocale::Romanian, QLocale::Romania));
        const auto restoreLocale = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
        QCOMPARE(f.click(f.w.exportButton()), QString());
        QVERIFY(suggested.endsWith(QStringLiteral(".csv")));
        QFile csv(path);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(QString::fromUtf8(bytes.mid(3)),
                 QStringLiteral("json_doc_nr;id_doc;id_doc_extern_cmd;admin_comments_cmd\r\n"
                                "FV 3;3;8;Ţară\r\n"
                                "'=HYPERLINK(1);1;-12;\"a; \"\"b\"\"\"\r\n"));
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
        f.w.setSaveFileChooser([&](const QString &) { return cannot; });
        QVERIFY(f.click(f.w.exportButton()).startsWith(QStringLiteral("Cannot create folder")));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"lista.csv", "not-a-folder"}));
        // Cancelled: nothing written, nothing said.
        f.w.setSaveFileChooser([&](const QString &) { return QString(); });
        QCOMPARE(f.click(f.w.exportButton()), QString());
    }

    // The operator's columns (moved, resized, hidden) come back next time,
    // for that operator only, until reset; numbers show whole.
    void columnLayoutRemembered()
    {
        Fixture f;
        f.session.user = QStringLiteral("ana");
        const QString number = QStringLiteral("BLFV 561/12/2026/SERIA-LUNGA-X");
        f.invoice(1, QDate::currentDate(), number, reply({order("eMagRO", "1", "", "")}));
        QCOMPARE(f.click(f.w.searchButton()), QString());
        QHeaderView *header = f.w.grid()->view()->horizontalHeader();
        QVERIFY(header->sectionSize(M::json_doc_nr) >= f.w.grid()->view()->fontMetrics().horizontalAdvance(number));
        const int designedId = header->sectionSize(M::id_doc);

        header->moveSection(header->visualIndex(M::sursa_cmd), 0);
        header->resizeSection(M::id_doc, designedId + 77);
        header->setSectionHidden(M::partener, true);
        f.w.hide();
        const auto layoutOf = [](InvoiceWindow &w) {
            const QHeaderView *h = w.grid()->view()->horizontalHeader();
            return std::make_tuple(h->visualIndex(M::sursa_cmd), h->sectionSize(M::id_doc), h->isSectionHidden(M::partener));
        };
        InvoiceWindow again(f.databases.company, f.session);
        again.show();
        QCOMPARE(layoutOf(again), std::make_tuple(0, designedId + 77, true));

        Session other = f.session;
        other.user = QStringLiteral("ion");
        InvoiceWindow otherOperator(f.databases.company, other);
        otherOperator.show();
        QCOMPARE(layoutOf(otherOperator), std::make_tuple(int(M::sursa_cmd), designedId, false));

        again.grid()->resetColumnLayout();
        QCOMPARE(layoutOf(again), std::make_tuple(int(M::sursa_cmd), designedId, false));
        again.hide();
        InvoiceWindow afterReset(f.databases.company, f.session);
        afterReset.show();
        QCOMPARE(layoutOf(afterReset), std::make_tuple(int(M::sursa_cmd), designedId, false));
    }

    void viewerFiles()
    {
        Fixture f;
        const QString orders = reply({order("personal", "", "X", "ăîșț")});
        f.invoice(17, QDate(2026, 4, 2), QStringLiteral("FV 17"), orders, QStringLiteral("5501"));
        f.w.startDateEdit()->setDate(QDate(2026, 4, 1));
        QCOMPARE(f.click(f.w.searchButton()), QString());
        QCOMPARE(f.click(f.w.invoiceJsonButton()), QString());
        const QString factPath = QDir(m_home->path()).filePath(QStringLiteral("2026-04-02_id_doc_17.json"));
        QCOMPARE(f.opened, QStringList{factPath});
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
        QCOMPARE(f.click(f.w.orderJsonButton()), QString());
        QFile cmd(QDir(m_home->path()).filePath(QStringLiteral("2026-04-02_order_id_5501.json")));
        QVERIFY(cmd.open(QIODevice::ReadOnly));
        QCOMPARE(cmd.readAll(), QByteArray("\xEF\xBB\xBF") + orders.toUtf8() + lineEnd);

        // No program opens .json files: Nolvex shows it, indented, with its path.
        // (The file is written again: closed first, as Windows wants.)
        cmd.close();
        f.openerAnswers = false;
        QCOMPARE(f.click(f.w.orderJsonButton()), QString());
        auto *viewer = f.w.findChild<JsonViewer *>();
        QVERIFY(viewer && viewer->isVisible());
        QCOMPARE(viewer->pathLabel()->text(), QDir::toNativeSeparators(cmd.fileName()));
        QVERIFY(viewer->text()->isReadOnly());
        QVERIFY(viewer->text()->toPlainText().contains(QStringLiteral("\n    \"orders\": [\n")));
        QVERIFY(viewer->text()->toPlainText().contains(QStringLiteral("\"admin_comments\": \"ăîșț\"")));
        viewer->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!f.w.findChild<JsonViewer *>());
        f.openerAnswers = true;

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
        f.opened.clear();
        QVERIFY(f.click(f.w.invoiceJsonButton()).startsWith(QStringLiteral("Cannot create folder")));
        QVERIFY(f.opened.isEmpty());
    }

    // Even rows (the first included) and odd rows in the grid's two colours,
    // the cream background below the last row.
    void rowColours()
    {
        Fixture f;
        for (qint64 id = 1; id <= 4; ++id)
            f.invoice(id, QDate::currentDate(), QStringLiteral("FV %1").arg(id), reply({order("personal", "", "", "")}));
        QCOMPARE(f.click(f.w.searchButton()), QString());
        QTableView *view = f.w.grid()->view();
        view->setCurrentIndex(f.w.grid()->proxy()->index(3, 0));
        const QImage image = view->viewport()->grab().toImage();
        // A point of the empty err_ins_tresk cell of a row, clear of text and grid lines.
        const auto pixel = [&](int row) {
            const QRect cell = view->visualRect(f.w.grid()->proxy()->index(row, M::err_ins_tresk));
            return image.pixelColor(cell.center() * image.devicePixelRatio()).name();
        };
        QCOMPARE(pixel(0), QStringLiteral("#d9eaf7"));
        QCOMPARE(pixel(1), QStringLiteral("#eaf3fb"));
        QCOMPARE(pixel(2), QStringLiteral("#d9eaf7"));
        const QRect last = view->visualRect(f.w.grid()->proxy()->index(3, M::err_ins_tresk));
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
        QCOMPARE(f.click(f.w.searchButton()), QString());
        const auto warningFor = [&](int row) {
            f.w.grid()->view()->setCurrentIndex(f.w.grid()->proxy()->index(row, 0));
            return f.w.keyWarningLabel()->isVisible() ? f.w.keyWarningLabel()->text() : QString();
        };
        // Rows newest first: 4, 3, 2, 1.
        QCOMPARE(warningFor(0), QString());
        QCOMPARE(warningFor(1), QString());
        QVERIFY2(warningFor(2).contains(QStringLiteral("factura MAGAZIN-B-RO/2026/0000123 (id_doc 2)"))
                     && warningFor(2).contains(QStringLiteral("factura MAGAZIN-A-RO/2026/0000123 (id_doc 1)")),
                 qPrintable(warningFor(2)));
        QVERIFY(warningFor(3).contains(QStringLiteral("ca factura MAGAZIN-B-RO/2026/0000123 (id_doc 2)")));
    }

    void queryErrorLeavesListAsItWas()
    {
        Fixture f;
        f.invoice(1, QDate::currentDate(), QStringLiteral("FV 1"), reply({order("personal", "", "", "")}));
        QCOMPARE(f.click(f.w.searchButton()), QString());
        TS_EXEC(f.db.db(), "drop table anaf_e_fact_msg_toate");
        const QString message = f.click(f.w.searchButton());
        // The server's message alone: no severity, statement line or SQLSTATE.
        QCOMPARE(message, QStringLiteral("relation \"anaf_e_fact_msg_toate\" does not exist"));
        QCOMPARE(f.rows(), 1);
    }

private:
    std::unique_ptr<ts::HomeDataFolder> m_home;
};

QTEST_MAIN(TestInvoiceWindow)
#include "tst_invoicewindow.moc"
