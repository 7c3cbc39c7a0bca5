// Import into the ERP: the current invoice, and every listed one.
#include "TestSupport.h"
#include "InvoiceWindowParts.h"
#include "TestMain.h"
#include "LoopbackProxy.h"

#include "core/common/AppError.h"

#include "core/baselinker/BaseLinkerClient.h"
#include "core/db/Databases.h"
#include "core/login/Session.h"
#include "gui/common/FilterTableHeader.h"
#include "gui/invoices/InvoiceFilterProxy.h"
#include "gui/invoices/InvoiceListModel.h"
#include "core/invoices/WorkEngine.h"
#include "gui/invoices/InvoiceWindow.h"
#include "gui/invoices/InvoiceGrid.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableView>
#include <QThread>
#include <QtTest>

#include <future>
#include <optional>
#include <thread>

using M = InvoiceListModel;

class TestImport : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        Fixture() : databases(ts::settings()), engine({}, {}, &probe), w(session, engine)
        {
            ts::editSettings(databases.company, [&](ConnectionSettings &s) { s.database = c.company.name(); });
            session.companyDatabase = databases.company.settings();
            session.user = c.user;
            w.show();
        }
        void invoice(qint64 id, int elements = 1, const QString &buyer = QStringLiteral("Ana Pop"))
        {
            QStringList orders;
            for (int i = 0; i < elements; ++i)
                orders << QStringLiteral("{\"order_source\":\"personal\",\"external_order_id\":\"%1\"}").arg(i);
            const QString cmd = QStringLiteral("{\"status\":\"SUCCESS\",\"orders\":[%1]}").arg(orders.join(','));
            QString e;
            QVERIFY2(ts::exec(c.company.db(), QStringLiteral("insert into log_baselinker_fact (id_doc, json_doc, json_doc_date, json_doc_tip, json_doc_nr, json_cmd_c) "
                                                             "values (?, ?, current_date, 'FactCI', ?, ?)"),
                              {id, QStringLiteral("{\"invoice_fullname\":\"%1\"}").arg(buyer), QStringLiteral("FV %1").arg(id), cmd}, &e), qPrintable(e));
        }
        // Clicks and waits for the work it starts, if any, to end.
        QString click(QPushButton *b) { return ts::messageBoxText([&] { ts::clickAndWait(b, w); }); }
        // Import all, its question answered "Da".
        QString clickImportAll(QString *question = nullptr)
        {
            QString asked;
            return ts::messageBoxText([&] { ts::clickAndWait(parts(w).importAllButton(), w); }, 20000, question ? question : &asked);
        }
        QStringList journal() const { return parts(w).journalText()->toPlainText().split('\n', Qt::SkipEmptyParts); }
        void select(qint64 id)
        {
            for (int r = 0; r < parts(w).grid()->proxy()->rowCount(); ++r)
                if (parts(w).grid()->model()->idDoc(parts(w).grid()->proxy()->mapToSource(parts(w).grid()->proxy()->index(r, 0)).row()) == id)
                    parts(w).grid()->view()->setCurrentIndex(parts(w).grid()->proxy()->index(r, 0));
        }
        QVariant err(qint64 id) { return ts::scalar(c.company.db(), QStringLiteral("select err_ins_tresk from log_baselinker_fact where id_doc = ?"), {id}); }
        int docs() { return ts::scalar(c.company.db(), QStringLiteral("select count(*) from doc")).toInt(); }
        ts::Company c;
        Databases databases;
        Session session;
        ts::StepProbe probe;
        WorkEngine engine;
        InvoiceWindow w;
    };

    // A statement of the program's waits for a lock another session holds.
    static bool waitsForALock(Fixture &f)
    {
        return ts::scalar(f.c.company.db(), QStringLiteral("select count(*) from pg_stat_activity where datname = current_database() "
                                                           "and application_name = 'Nolvex' and wait_event_type = 'Lock'")).toInt() > 0;
    }

private slots:
    void emptyList()
    {
        Fixture f;
        QCOMPARE(f.click(parts(f.w).importCurrentButton()), QStringLiteral("Nu aveti inregistrari."));
        QCOMPARE(f.clickImportAll(), QStringLiteral("Nu aveti inregistrari"));
    }

    void refusalIsStoredAsTheServerWroteIt()
    {
        Fixture f;
        f.invoice(1);
        TS_EXEC(f.c.company.db(),
                "create or replace function o_baselinker_fact_tresk_ins(piddoc bigint, pemitent text) returns table (data_doc date, tip_doc varchar, nr_doc varchar) "
                "language plpgsql as $$ begin "
                "raise exception 'Partener fara cod fiscal: %', 'Ana Pop' using detail = 'Cumparatorul nu are CUI.', "
                "hint = 'Completati CUI in BaseLinker.'; end $$");
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.click(parts(f.w).importCurrentButton()), QString());
        const QString expected = QStringLiteral("Partener fara cod fiscal: Ana Pop Cumparatorul nu are CUI. Completati CUI in BaseLinker.");
        QCOMPARE(f.err(1).toString(), expected);
        QCOMPARE(parts(f.w).errorText()->toPlainText(), expected);
    }

    // A lock another session holds is waited for no longer than the lock
    // time-out, and the box says why.
    void lockHeldByAnotherSessionTimesOut()
    {
        Fixture f;
        f.invoice(1);
        QCOMPARE(ts::scalar(f.c.company.db(), QStringLiteral("select 1")).toInt(), 1);
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QString lockTimeout;
        try {
            Rows show = f.databases.company.read(QStringLiteral("select current_setting('lock_timeout')"), {});
            lockTimeout = show.next() ? show.value(0).toString() : QStringLiteral("no row");
        } catch (const AppError &e) {
            lockTimeout = e.message();
        }
        QCOMPARE(lockTimeout, QStringLiteral("30s"));
        ts::editSettings(f.session.companyDatabase, [&](ConnectionSettings &s) { s.lockTimeoutMs = 300; });
        QSqlDatabase other = f.c.company.db();
        QVERIFY(other.transaction());
        TS_EXEC(other, "select * from log_baselinker_fact where id_doc = 1 for update");
        const QString message = f.click(parts(f.w).importCurrentButton());
        QVERIFY(other.rollback());
        QVERIFY2(message.contains(QStringLiteral("(lock_timeout) a expirat")) && message.contains(QStringLiteral("lock timeout")),
                 qPrintable(message));
    }

    // Another operator imports the invoice while this one's call waits: the
    // duplicate it then meets is no failure of the invoice.
    void importRacingAnotherOperator()
    {
        // The other operator needs a connection of its own that commits while
        // this one's call waits, hence a second thread.
        Fixture f;
        f.invoice(1);
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        std::promise<void> inserted;
        // A thread of Qt's own: its database connection is set up and torn
        // down as Qt expects on every platform.
        std::unique_ptr<QThread> otherOperator(QThread::create([&, db = f.c.company.name()] {
            {
                QSqlDatabase s = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("other_operator"));
                s.setHostName(ts::host());
                s.setPort(ts::port());
                s.setDatabaseName(db);
                s.setUserName(QStringLiteral("tresk"));
                s.setPassword(ts::password());
                s.setConnectOptions(QStringLiteral("sslmode=disable"));
                if (s.open() && s.transaction()) {
                    QSqlQuery(s).exec(QStringLiteral("insert into doc (data_doc, tip_doc, nr_doc, partener, emitent, id_baselinker) "
                                                     "values (current_date, 'FactCI', 'FV 1', 'Ana Pop', 'altul', 1)"));
                    inserted.set_value();
                    std::this_thread::sleep_for(std::chrono::milliseconds(700));
                    s.commit();
                } else {
                    inserted.set_value();
                }
                s.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("other_operator"));
        }));
        otherOperator->start();
        inserted.get_future().wait();
        QCOMPARE(f.click(parts(f.w).importCurrentButton()), QString());
        otherOperator->wait();
        QCOMPARE(f.docs(), 1);
        QVERIFY2(f.err(1).isNull(), qPrintable(f.err(1).toString()));
        QCOMPARE(parts(f.w).grid()->currentText(M::nr_doc_tresk), QStringLiteral("FV 1"));
    }

    // The ERP state is read for a hundred invoices at a time; another
    // operator importing one of them after that reading (or making its
    // document by hand) makes the ERP refuse it: no refusal is recorded for
    // an invoice whose document exists, it is counted as having had its
    // document, not as imported, and the shop is told nothing of it.
    void importAllAfterAnotherOperatorImportedOne()
    {
        Fixture f;
        ts::turnOnWriteBack(f.c.company.db());
        for (qint64 id = 1; id <= 3; ++id)
            f.invoice(id);
        TS_EXEC(f.c.company.db(), "update log_baselinker_fact set json_doc = json_build_object('invoice_fullname', 'Ana Pop', 'order_id', 500 + id_doc)::text");
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        ts::StepProbe &probe = f.probe;
        probe.step = [&](qint64 id) {
            if (id == 3)   // the list runs newest first: 3, 2, 1
                TS_EXEC(f.c.company.db(), "insert into doc (data_doc, tip_doc, nr_doc, partener, emitent, id_baselinker) "
                                          "values (current_date, 'FactCI', 'FV 2', 'Ana Pop', 'altul', 2)");
        };
        QCOMPARE(f.clickImportAll(), QString());
        QCOMPARE(f.docs(), 3);
        QCOMPARE(ts::scalar(f.c.company.db(), QStringLiteral("select emitent from doc where nr_doc = 'FV 2'")).toString(), QStringLiteral("altul"));
        for (qint64 id = 1; id <= 3; ++id)
            QVERIFY2(f.err(id).isNull(), qPrintable(f.err(id).toString()));
        const QStringList counted = f.journal().filter(QStringLiteral("Import in TRESK: "));
        QVERIFY2(counted.size() == 1 && counted.first().contains(QStringLiteral("2 importate, 0 refuzate, 1 aveau deja document")),
                 qPrintable(f.journal().join('\n')));
        QCOMPARE(ts::scalar(f.c.company.db(), QStringLiteral("select string_agg(id_doc::text, ',' order by id_doc) from nolvex_write_back")).toString(),
                 QStringLiteral("1,3"));
    }

    // Import all asks first how many invoices it is about to import, "Nu"
    // being the default; at its end a journal line gives the counts.
    void importAllAsksFirst()
    {
        Fixture f;
        // 2 has no buyer: refused; 3 has two orders, a row each.
        for (qint64 id = 1; id <= 4; ++id)
            f.invoice(id, id == 3 ? 2 : 1, id == 2 ? QString() : QStringLiteral("Ana Pop"));
        TS_EXEC(f.c.company.db(), "insert into doc (data_doc, tip_doc, nr_doc, partener, emitent, id_baselinker) "
                                  "values (current_date, 'FactCI', 'FV 4', 'Ana Pop', 'altul', 4)");
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());

        // The question read, then answered with Enter, which takes the
        // default: nothing happens.
        QString defaultButton;
        QString asked;
        QTimer inspect;
        connect(&inspect, &QTimer::timeout, [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && asked.isEmpty()) {
                    defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
                    asked = box->text();
                    QTest::keyClick(box, Qt::Key_Return);
                }
        });
        inspect.start(20);
        ts::clickAndWait(parts(f.w).importAllButton(), f.w);
        inspect.stop();
        QCOMPARE(asked, QStringLiteral("Se importa in TRESK 3 facturi: cele afisate in lista (4 facturi pe 5 randuri: o factura cu "
                                       "mai multe comenzi are cate un rand pentru fiecare) care nu au inca document in TRESK. Continuati?"));
        QCOMPARE(defaultButton, QStringLiteral("&Nu"));
        QCOMPARE(f.docs(), 1);
        QCOMPARE(f.journal(), QStringList());

        QString question;
        QCOMPARE(f.clickImportAll(&question), QString());
        QCOMPARE(question, asked);
        QCOMPARE(f.docs(), 3);
        const QStringList j = f.journal();
        QCOMPARE(j.size(), 1);
        QVERIFY2(j.last().startsWith(QStringLiteral("Import in TRESK: 2 importate, 1 refuzate, 1 aveau deja document, in ")),
                 qPrintable(j.last()));
        QVERIFY(j.last().endsWith(QStringLiteral(" )")));
    }

    void currentInvoice()
    {
        Fixture f;
        f.invoice(1, 1, QString());   // no buyer: refused by the ERP
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.click(parts(f.w).importCurrentButton()), QString());
        const QString refusal = f.err(1).toString();
        QVERIFY2(refusal.contains(QStringLiteral("nu are cumparator")), qPrintable(refusal));
        QCOMPARE(parts(f.w).errorText()->toPlainText(), refusal);
        QCOMPARE(f.docs(), 0);

        TS_EXEC(f.c.company.db(), "update log_baselinker_fact set json_doc = '{\"invoice_fullname\":\"Ion\"}'");
        QCOMPARE(f.click(parts(f.w).importCurrentButton()), QString());
        QVERIFY(f.err(1).isNull());
        QCOMPARE(parts(f.w).errorText()->toPlainText(), QString());
        QCOMPARE(f.docs(), 1);
        QCOMPARE(ts::scalar(f.c.company.db(), QStringLiteral("select emitent from doc")).toString(), f.c.user);
        QCOMPARE(parts(f.w).grid()->currentText(M::nr_doc_tresk), QStringLiteral("FV 1"));

        // Already in the ERP: refused, nothing called.
        TS_EXEC(f.c.company.db(), "update log_baselinker_fact set err_ins_tresk = 'marker'");
        QCOMPARE(f.click(parts(f.w).importCurrentButton()), QStringLiteral("Factura exista in TRESK."));
        QCOMPARE(f.err(1).toString(), QStringLiteral("marker"));
        QCOMPARE(f.docs(), 1);
    }

    void importAllRespectsTheFilterAndImportsEachInvoiceOnce()
    {
        Fixture f;
        f.invoice(1);
        f.invoice(2, 2);               // listed twice
        f.invoice(3, 1, QString());    // refused
        f.invoice(4, 1, QStringLiteral("Filtrat Afara"));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(parts(f.w).grid()->proxy()->rowCount(), 5);
        QTest::keyClicks(parts(f.w).grid()->filterHeader()->editor(M::json_doc_nr), QStringLiteral("fv "));
        QTest::keyClicks(parts(f.w).grid()->filterHeader()->editor(M::id_doc), QStringLiteral("1"));
        parts(f.w).grid()->filterHeader()->editor(M::id_doc)->clear();
        TS_EXEC(f.c.company.db(), "update log_baselinker_fact set json_doc_nr = 'ALTA 4' where id_doc = 4");
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(parts(f.w).grid()->proxy()->rowCount(), 4);

        QList<qint64> steps;
        bool buttonsDisabled = true, busyCursor = true;
        ts::StepProbe &probe = f.probe;
        probe.step = [&](qint64 id) {
            steps << id;
            buttonsDisabled = buttonsDisabled && !parts(f.w).searchButton()->isEnabled();
            busyCursor = busyCursor && QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor;
        };
        QCOMPARE(f.clickImportAll(), QString());
        QCOMPARE(steps, (QList<qint64>{3, 2, 1}));
        QVERIFY(buttonsDisabled);
        QVERIFY(busyCursor);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(parts(f.w).searchButton()->isEnabled());
        QCOMPARE(f.docs(), 2);
        QVERIFY(f.err(3).toString().contains(QStringLiteral("nu are cumparator")));
        QCOMPARE(ts::scalar(f.c.company.db(), QStringLiteral("select count(*) from doc where nr_doc = 'FV 4'")).toInt(), 0);
        QCOMPARE(ts::scalar(f.c.company.db(), QStringLiteral("select count(*) from doc where nr_doc = 'FV 2'")).toInt(), 1);

        // Over a fully imported list nothing is called: it is said, not asked.
        TS_EXEC(f.c.company.db(), "delete from log_baselinker_fact where id_doc = 3");
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        TS_EXEC(f.c.company.db(), "update log_baselinker_fact set err_ins_tresk = 'marker'");
        QVERIFY(f.clickImportAll().startsWith(QStringLiteral("Nu este nicio factura de importat")));
        QCOMPARE(f.docs(), 2);
        QCOMPARE(f.err(1).toString(), QStringLiteral("marker"));
    }

    // While the loop runs the operator may move in the grid; the list is read
    // once more at the end, so an invoice that left the log meanwhile goes.
    void importAllTakesInputAndRefreshesAtTheEnd()
    {
        Fixture f;
        for (qint64 id = 1; id <= 4; ++id)
            f.invoice(id);
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        f.select(4);
        QTableView *view = parts(f.w).grid()->view();
        int rowSeenAtStep3 = -1, step = 0;
        ts::StepProbe &probe = f.probe;
        probe.step = [&](qint64) {
            if (++step == 1) {
                QCoreApplication::postEvent(view, new QKeyEvent(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier));
                TS_EXEC(f.c.company.db(), "delete from log_baselinker_fact where id_doc = 1");
            } else if (step == 2) {
                QThread::msleep(100);   // long enough for the window to answer after this invoice
            } else if (step == 3) {
                rowSeenAtStep3 = view->currentIndex().row();
            }
        };
        QCOMPARE(f.clickImportAll(), QString());
        QCOMPARE(rowSeenAtStep3, 3);   // the key was handled between two imports
        QCOMPARE(parts(f.w).grid()->proxy()->rowCount(), 3);
        QCOMPARE(parts(f.w).grid()->currentIdDoc(), qint64(2));   // the last row still, invoice 1 gone
        QCOMPARE(f.docs(), 3);
    }

    // The ERP state of every invoice the import went past reaches the window
    // once each, imported, refused or found imported already, the last batch
    // too: one row an invoice, whatever its order elements.
    void importedRowsHandedOverOnceEach()
    {
        Fixture f;
        for (qint64 id = 1; id <= 6; ++id)
            f.invoice(id, id == 2 ? 2 : 1, id == 4 ? QString() : QStringLiteral("Ana Pop"));
        TS_EXEC(f.c.company.db(), "insert into doc (data_doc, tip_doc, nr_doc, partener, emitent, id_baselinker) "
                                  "values (current_date, 'FactCI', 'FV 5', 'Ana Pop', 'altul', 5)");
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QList<qint64> handed;
        int rows = 0;
        connect(&f.engine, &WorkEngine::invoicesImported, this, [&](const QList<qint64> &ids, const ListedRows &records) {
            handed << ids;
            rows += records.rowCount();
        });
        QCOMPARE(f.clickImportAll(), QString());
        std::sort(handed.begin(), handed.end());
        QCOMPARE(handed, (QList<qint64>{1, 2, 3, 4, 5, 6}));
        QCOMPARE(rows, 6);   // invoice 2, of two order elements, too
        QVERIFY(f.journal().last().startsWith(QStringLiteral("Import in TRESK: 4 importate, 1 refuzate, 1 aveau deja document")));
    }

    // Two engines at work at once (two companies in one program): each job's
    // connection has a name no other has, so neither takes the other's.
    void twoEnginesAtOnce()
    {
        Fixture a, b;
        for (qint64 id = 1; id <= 5; ++id) {
            a.invoice(id);
            b.invoice(id);
        }
        std::optional<WorkOutcome> aEnded, bEnded;
        // The outcomes are heard only while this function's variables live.
        QObject hearing;
        connect(&a.engine, &WorkEngine::finished, &hearing, [&](const WorkOutcome &o) { aEnded = o; });
        connect(&b.engine, &WorkEngine::finished, &hearing, [&](const WorkOutcome &o) { bEnded = o; });
        // B's whole import runs, once, while A's job, its connection open,
        // waits after its first invoice.
        bool bStarted = false;
        ts::StepProbe &probe = a.probe;
        probe.step = [&](qint64) {
            if (!bStarted && (bStarted = b.engine.post(WorkJob::import(b.session, {1, 2, 3, 4, 5})) != 0))
                QVERIFY(QTest::qWaitFor([&] { return bEnded.has_value(); }, 60'000));
        };
        QVERIFY(a.engine.post(WorkJob::import(a.session, {1, 2, 3, 4, 5})));
        QVERIFY(QTest::qWaitFor([&] { return aEnded.has_value(); }, 60'000));
        QVERIFY(bStarted && bEnded);
        QVERIFY2(!aEnded->error && !bEnded->error, qPrintable(aEnded->errorText() + bEnded->errorText()));
        QCOMPARE(a.docs(), 5);
        QCOMPARE(b.docs(), 5);
    }

    // Nothing left to import: said, and nothing asked.
    void importAllWithNothingToImport()
    {
        Fixture f;
        f.invoice(1);
        f.invoice(2);
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.clickImportAll(), QString());
        QCOMPARE(f.docs(), 2);
        QString question;
        QCOMPARE(f.clickImportAll(&question),
                 QStringLiteral("Nu este nicio factura de importat: cele 2 facturi afisate in lista au deja document in TRESK."));
        QCOMPARE(question, QString());
        QCOMPARE(f.docs(), 2);
    }

    void importAllUnderAFilterThatHidesEveryRow()
    {
        Fixture f;
        f.invoice(1);
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QTest::keyClicks(parts(f.w).grid()->filterHeader()->editor(M::json_doc_nr), QStringLiteral("nimic"));
        QCOMPARE(parts(f.w).grid()->proxy()->rowCount(), 0);
        QCOMPARE(f.clickImportAll(), QStringLiteral("Nu aveti inregistrari"));
        // Rows that a refresh leaves hidden count the same.
        parts(f.w).grid()->filterHeader()->editor(M::json_doc_nr)->setText(QStringLiteral("FV 1"));
        TS_EXEC(f.c.company.db(), "update log_baselinker_fact set json_doc_nr = 'ALTA 1'");
        QCOMPARE(f.clickImportAll(), QStringLiteral("Nu aveti inregistrari"));
        QCOMPARE(f.docs(), 0);
        QCOMPARE(f.click(parts(f.w).importCurrentButton()), QStringLiteral("Nu aveti inregistrari."));
        QCOMPARE(f.click(parts(f.w).invoiceJsonButton()), QStringLiteral("Nu aveti inregistrari."));
    }

    // Import all reads each invoice's rows again through its own statement;
    // they must be the rows the list shows, e-Factura message included: the
    // newest upload message (one without a time counts as newest), for FactCI
    // documents only.
    void rowsReadAgainMatchTheList()
    {
        Fixture f;
        // Invoice 3, the one imported here, of two order elements: its
        // document shows on both rows.
        for (qint64 id = 1; id <= 4; ++id)
            f.invoice(id, id == 2 || id == 3 ? 2 : 1);
        TS_EXEC(f.c.company.db(), "update log_baselinker_fact set json_doc_tip = 'FactXX' where id_doc = 4");
        TS_EXEC(f.c.company.db(), "insert into doc (data_doc, tip_doc, nr_doc, partener, emitent, id_baselinker) "
                                  "select json_doc_date, json_doc_tip, json_doc_nr, 'P', 'op', id_doc from log_baselinker_fact where id_doc <> 3");
        TS_EXEC(f.c.company.db(), "insert into anaf_e_fact_msg_toate (data_doc_xml, nr_doc_xml, msg_index_incarcare, msg_tip, msg_data_creare) values "
                                  "(current_date, 'FV 1', '11', 'FACTURA TRIMISA', now() - interval '2 days'),"
                                  "(current_date, 'FV 1', '12', 'FACTURA TRIMISA', now() - interval '1 day'),"
                                  "(current_date, 'FV 1', '13', 'ERORI FACTURA', now()),"
                                  "(current_date, 'FV 2', '21', 'FACTURA TRIMISA', now()),"
                                  "(current_date, 'FV 2', '22', 'FACTURA TRIMISA', null),"
                                  "(current_date, 'FV 4', '41', 'FACTURA TRIMISA', now())");
        auto rows = [&] {
            QStringList all;
            for (int r = 0; r < parts(f.w).grid()->model()->rowCount(); ++r) {
                QStringList cells;
                for (int c = 0; c < M::ColumnCount; ++c)
                    cells << parts(f.w).grid()->model()->text(r, c);
                all << cells.join(QLatin1Char('|'));
            }
            all.sort();
            return all;
        };
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        // The rows as the loop left them, before the list is read at its end.
        QStringList afterImport;
        ts::StepProbe &probe = f.probe;
        probe.step = [&](qint64) { afterImport = rows(); };
        QCOMPARE(f.clickImportAll(), QString());
        QCOMPARE(f.docs(), 4);
        QMap<QString, QString> indexOf;
        for (int r = 0; r < parts(f.w).grid()->model()->rowCount(); ++r)
            indexOf.insert(parts(f.w).grid()->model()->text(r, M::json_doc_nr), parts(f.w).grid()->model()->text(r, M::msg_index_incarcare));
        QCOMPARE(indexOf, (QMap<QString, QString>{{"FV 1", "12"}, {"FV 2", "22"}, {"FV 3", ""}, {"FV 4", ""}}));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(afterImport, rows());
    }

    void invoiceImportedElsewhereDuringTheLoopIsSkipped()
    {
        Fixture f;
        f.invoice(1);
        f.invoice(2);
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        ts::StepProbe &probe = f.probe;
        probe.step = [&](qint64 id) {
            if (id == 2)   // another operator imports invoice 1 meanwhile
                ts::exec(f.c.company.db(), QStringLiteral("insert into doc (data_doc, tip_doc, nr_doc, partener) values (current_date, 'FactCI', 'FV 1', 'Altcineva')"));
        };
        QCOMPARE(f.clickImportAll(), QString());
        QCOMPARE(f.docs(), 2);
        QVERIFY(f.err(1).isNull());
        QCOMPARE(ts::scalar(f.c.company.db(), QStringLiteral("select partener from doc where nr_doc = 'FV 1'")).toString(), QStringLiteral("Altcineva"));
    }

    // Import all: each invoice's document is committed with its outcome
    // whatever comes after it (a refusal, a stop), and when the loop ends
    // no transaction of the program is left open.
    void importLoopLeavesNoTransactionOpen_data()
    {
        QTest::addColumn<qint64>("refused");
        QTest::addColumn<qint64>("stopAfter");
        QTest::addColumn<QList<qint64>>("imported");
        QTest::newRow("all imported") << qint64(0) << qint64(0) << QList<qint64>{1, 2, 3, 4};
        QTest::newRow("one refused in the middle") << qint64(3) << qint64(0) << QList<qint64>{1, 2, 4};
        QTest::newRow("stopped in the middle") << qint64(0) << qint64(3) << QList<qint64>{3, 4};
    }
    void importLoopLeavesNoTransactionOpen()
    {
        QFETCH(qint64, refused);
        QFETCH(qint64, stopAfter);
        QFETCH(QList<qint64>, imported);
        Fixture f;
        for (qint64 id = 1; id <= 4; ++id)
            f.invoice(id);
        TS_EXEC(f.c.company.db(), "alter function o_baselinker_fact_tresk_ins(bigint, text) rename to o_tresk_ins_real");
        QVERIFY(ts::exec(f.c.company.db(),
                         QStringLiteral("create function o_baselinker_fact_tresk_ins(piddoc bigint, pemitent text) "
                                        "returns table (data_doc date, tip_doc varchar, nr_doc varchar) language plpgsql as $$ begin "
                                        "if piddoc = %1 then raise exception 'refuzata'; end if; "
                                        "return query select * from o_tresk_ins_real(piddoc, pemitent); end $$").arg(refused)));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        ts::StepProbe &probe = f.probe;
        probe.step = [&](qint64 id) {
            if (id == stopAfter)
                parts(f.w).stopButton()->click();
        };
        QCOMPARE(f.clickImportAll(), QString());
        QList<qint64> withDocument;
        for (qint64 id = 1; id <= 4; ++id) {
            if (ts::scalar(f.c.company.db(), QStringLiteral("select count(*) from doc where nr_doc = ?"), {QStringLiteral("FV %1").arg(id)}).toInt() == 1) {
                withDocument << id;
                QVERIFY(f.err(id).isNull());
            }
        }
        QCOMPARE(withDocument, imported);
        if (refused)
            QCOMPARE(f.err(refused).toString(), QStringLiteral("refuzata"));
        QCOMPARE(ts::scalar(f.c.company.db(), QStringLiteral("select count(*) from pg_stat_activity where datname = current_database() "
                                                             "and application_name = 'Nolvex' and state like 'idle in transaction%'")).toInt(), 0);
    }

    // A stop reaches the ERP's call while it waits for a lock another
    // session holds: the server cancels the call, which leaves the invoice
    // as it was (no refusal recorded), and the next import all takes it.
    void stopReachesTheErpCallWaitingForALock()
    {
        Fixture f;
        for (qint64 id = 1; id <= 3; ++id)
            f.invoice(id);
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        ts::editSettings(f.session.companyDatabase, [&](ConnectionSettings &s) { s.lockTimeoutMs = 600'000; });
        QSqlDatabase other = ts::TempDb::connectTo(f.c.company.name(), QStringLiteral("other operator"));
        QVERIFY(ts::exec(other, QStringLiteral("begin")));
        QVERIFY(ts::exec(other, QStringLiteral("lock table doc in exclusive mode")));
        QTimer stopper;
        connect(&stopper, &QTimer::timeout, [&] {
            if (!waitsForALock(f))
                return;
            stopper.stop();
            QTest::mouseClick(parts(f.w).stopButton(), Qt::LeftButton);
        });
        stopper.start(20);
        QCOMPARE(f.clickImportAll(), QString());
        const QStringList j = f.journal();
        QVERIFY2(j.size() == 2 && j[0].startsWith(QStringLiteral("Import oprit de operator ( "))
                     && j[1].startsWith(QStringLiteral("Import in TRESK: 0 importate, 0 refuzate")), qPrintable(j.join('\n')));
        QVERIFY(ts::exec(other, QStringLiteral("rollback")));
        QCOMPARE(f.docs(), 0);
        for (qint64 id = 1; id <= 3; ++id)
            QVERIFY(f.err(id).isNull());
        QCOMPARE(f.clickImportAll(), QString());
        QCOMPARE(f.docs(), 3);
    }

    // A stop or a cut session exactly between an invoice's ERP call and its
    // outcome written leaves neither: the next import all makes each
    // document once, every log row saying so. A stop starts no statement of
    // a later invoice.
    void importIsWholeOrNothing_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::newRow("stop") << false;
        QTest::newRow("session cut") << true;
    }
    void importIsWholeOrNothing()
    {
        QFETCH(bool, cut);
        Fixture f;
        for (qint64 id = 1; id <= 3; ++id)
            f.invoice(id);
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QList<qint64> midway;
        ts::StepProbe &probe = f.probe;
        probe.midway = [&](qint64 id) {
            midway << id;
            if (midway.size() > 1)
                return;
            if (!cut)
                parts(f.w).stopButton()->click();
            else
                QVERIFY(ts::exec(f.c.company.db(), QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity "
                                                                  "where datname = current_database() and state = 'idle in transaction'")));
        };
        const QString message = f.clickImportAll();
        QCOMPARE(midway, QList<qint64>{3});
        QCOMPARE(f.docs(), 0);
        const QStringList j = f.journal();
        if (cut) {
            QVERIFY2(message.contains(QStringLiteral("terminating connection")), qPrintable(message));
            QVERIFY2(j.contains(QStringLiteral("Eroare: ") + message), qPrintable(j.join('\n')));
        } else {
            QCOMPARE(message, QString());
            QVERIFY2(j.size() == 2 && j[0].startsWith(QStringLiteral("Import oprit de operator ( ")), qPrintable(j.join('\n')));
        }
        // The batch's counts, on the error's path too.
        QVERIFY2(j.join('\n').contains(QStringLiteral("Import in TRESK: 0 importate, 0 refuzate")), qPrintable(j.join('\n')));
        probe.midway = nullptr;
        QCOMPARE(f.clickImportAll(), QString());
        QCOMPARE(f.docs(), 3);
        QCOMPARE(ts::scalar(f.c.company.db(), QStringLiteral("select count(*) from log_baselinker_fact l join doc "
                                                             "on doc.nr_doc = l.json_doc_nr where l.err_ins_tresk is null")).toInt(), 3);
    }

    // The stop reaches a statement waiting for a lock while the server
    // does not answer new connections: the window goes on at once, and the
    // cancel goes when the server answers, over TLS as the session does:
    // no connection ever opens with libpq's clear-text cancel request.
    void stopNeverWaitsForTheServerNorSendsItsKeyInClear()
    {
        Fixture f;
        for (qint64 id = 1; id <= 3; ++id)
            f.invoice(id);
        LoopbackProxy proxy(ts::host(), ts::port());
        ts::editSettings(f.session.companyDatabase, [&](ConnectionSettings &s) { s.port = proxy.port(); });
        ts::editSettings(f.session.companyDatabase, [&](ConnectionSettings &s) { s.sslMode = QStringLiteral("verify-full"); });
        ts::editSettings(f.session.companyDatabase, [&](ConnectionSettings &s) { s.sslRootCert = qEnvironmentVariable("NOLVEX_TEST_PGCERT"); });
        ts::editSettings(f.session.companyDatabase, [&](ConnectionSettings &s) { s.lockTimeoutMs = 600'000; });
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QSqlDatabase other = ts::TempDb::connectTo(f.c.company.name(), QStringLiteral("other operator"));
        QVERIFY(ts::exec(other, QStringLiteral("begin")));
        QVERIFY(ts::exec(other, QStringLiteral("lock table doc in exclusive mode")));
        bool handledWhileHeld = false, held = true;
        QTimer stopper;
        connect(&stopper, &QTimer::timeout, [&] {
            if (!waitsForALock(f))
                return;
            stopper.stop();
            proxy.hold(true);
            QTest::mouseClick(parts(f.w).stopButton(), Qt::LeftButton);
            // Back from the click while the server holds the cancel's
            // connection: the window handles what comes next.
            QTimer::singleShot(0, [&] { handledWhileHeld = held; });
            QTimer::singleShot(500, [&] {
                held = false;
                proxy.hold(false);
            });
        });
        stopper.start(20);
        QCOMPARE(f.clickImportAll(), QString());
        QVERIFY(handledWhileHeld);
        QVERIFY2(f.journal().first().startsWith(QStringLiteral("Import oprit de operator ( ")), qPrintable(f.journal().join('\n')));
        QVERIFY(ts::exec(other, QStringLiteral("rollback")));
        QCOMPARE(f.docs(), 0);
        // SSLRequest opens every connection; CancelRequest never does.
        const QByteArray sslRequest = QByteArray::fromHex("0000000804d2162f");
        const QList<QByteArray> openings = proxy.openings();
        QVERIFY(openings.size() >= 3);   // the window's, the import's, the cancel's
        for (const QByteArray &opening : openings)
            QCOMPARE(opening.toHex(), sslRequest.toHex());
    }

    void failureToStoreTheErrorEndsTheLoop()
    {
        Fixture f;
        f.invoice(1, 1, QString());
        f.invoice(2, 1, QString());
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        TS_EXEC(f.c.company.db(), "create function refuse() returns trigger language plpgsql as $$ begin "
                                  "if new.err_ins_tresk is not null then raise exception 'jurnal plin'; end if; return new; end $$");
        TS_EXEC(f.c.company.db(), "create trigger refuse before update on log_baselinker_fact for each row execute function refuse()");
        QList<qint64> steps;
        ts::StepProbe &probe = f.probe;
        probe.step = [&](qint64 id) { steps << id; };
        const QString message = f.clickImportAll();
        QVERIFY2(message.contains(QStringLiteral("jurnal plin")), qPrintable(message));
        QVERIFY(steps.isEmpty());
        QVERIFY(parts(f.w).importAllButton()->isEnabled());
    }
};

NOLVEX_TEST_MAIN(TestImport)
#include "tst_import.moc"
