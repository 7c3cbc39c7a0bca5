// Writing back to the shop what became of each order: the status, and the
// ERP document's number in the order's field, checked on the shop's end
// (the stand-in's orders) and in the write-back record.
#include "RunFixture.h"
#include "TestMain.h"

#include "core/invoices/WorkEngine.h"
#include "core/invoices/WriteBackLog.h"
#include "gui/invoices/AttentionView.h"
#include "gui/invoices/InvoiceListModel.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTabBar>
#include <QTimer>
#include <QtTest>

#include <QThread>

#include <memory>

using M = InvoiceListModel;

namespace {
constexpr qint64 imported = 7713, refused = 7714, numberField = 24492, untouched = 7712;

struct Invoice
{
    qint64 idDoc;
    qint64 order;
    QString number;   // as the ERP keeps it
};
} // namespace

class TestWriteBack : public QObject
{
    Q_OBJECT

    // A shop of invoices taken over, the write-back tables made and turned
    // on (status for refusals and the number field too), three invoices
    // made refusable (no buyer).
    struct Shop : RunFixture
    {
        explicit Shop(int invoices = 40) : RunFixture(StandInData::generate(31, invoices, 20))
        {
            configure();
            if (!run().isEmpty())
                qFatal("the retrieval failed");
            ts::turnOnWriteBack(db.db());
            sql("insert into emitent (emitent, operator_parola, eu_punct_lucru) values ('op', 'x', 'PL1')");
            session.user = QStringLiteral("op");
            // Refused by the ERP: without a buyer anywhere.
            sql("update log_baselinker_fact set json_doc = json_build_object('order_id', json_doc::json->'order_id')::text,\n"
                "       json_cmd_c = '{\"status\":\"SUCCESS\",\"orders\":[{\"order_source\":\"personal\"}]}'\n"
                "where id_doc in (select id_doc from log_baselinker_fact where json_cmd_c is not null order by id_doc limit 3)");
        }
        void sql(const char *text)
        {
            QSqlQuery q(db.db());
            if (!q.exec(QString::fromUtf8(text)))
                qFatal("%s: %s", text, qPrintable(q.lastError().text()));
        }
        QList<Invoice> invoices(const char *where)
        {
            QSqlQuery q(db.db());
            q.exec(QStringLiteral("select id_doc, (json_doc::json->>'order_id')::bigint, right(json_doc_nr, 15) from log_baselinker_fact where ")
                   + QString::fromLatin1(where) + QStringLiteral(" order by id_doc"));
            QList<Invoice> found;
            while (q.next())
                found.append({q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toString()});
            return found;
        }
        QList<Invoice> importedOnes() { return invoices("err_ins_tresk is null and exists (select 1 from doc where doc.id_baselinker = id_doc)"); }
        QList<Invoice> refusedOnes() { return invoices("err_ins_tresk is not null"); }
        QString importAll()
        {
            const QString listed = click(w.searchButton());
            return listed.isEmpty() ? clickImportAll() : listed;
        }
        // The list's write-back text of the invoice's first row.
        QString shown(qint64 idDoc) const
        {
            for (int r = 0; r < w.grid()->model()->rowCount(); ++r)
                if (w.grid()->model()->idDoc(r) == idDoc)
                    return w.grid()->model()->text(r, M::scriere_bl);
            return QStringLiteral("(not listed)");
        }
        // Imported with write-back off, then turned on and every invoice
        // queued as the import would have queued it.
        void queueAll()
        {
            sql("insert into nolvex_write_back_settings (status_importata, status_refuzata, camp_numar) values (7713, 7714, 24492)");
            sql("insert into nolvex_write_back (id_doc, order_id, outcome, status_id, field_id, field_text)\n"
                "select id_doc, (json_doc::json->>'order_id')::bigint, case when err_ins_tresk is null then 'importata' else 'refuzata' end,\n"
                "       case when err_ins_tresk is null then 7713 else 7714 end, case when err_ins_tresk is null then 24492 end,\n"
                "       case when err_ins_tresk is null then right(json_doc_nr, 15) end\n"
                "from log_baselinker_fact where json_cmd_c is not null");
        }
        int pending() { return count("select count(*) from nolvex_write_back where (status_id is not null and status_at is null) or (field_id is not null and field_at is null)"); }
    };

    // Every order in the end state the write-back owes it, each part
    // written exactly as often as extra says (once, by default).
    static void verifyShop(Shop &s, const QHash<qint64, int> &extra = {})
    {
        for (const Invoice &i : s.importedOnes()) {
            const StandInServer::OrderState o = s.server.order(i.order);
            QCOMPARE(o.status, imported);
            QCOMPARE(o.extraFields.value(QString::number(numberField)).toString(), i.number);
            QCOMPARE(o.writes, 2 + extra.value(i.order));
        }
        for (const Invoice &i : s.refusedOnes()) {
            const StandInServer::OrderState o = s.server.order(i.order);
            QCOMPARE(o.status, refused);
            QVERIFY(!o.extraFields.contains(QString::number(numberField)));
            QCOMPARE(o.writes, 1 + extra.value(i.order));
        }
        QCOMPARE(s.pending(), 0);
        QCOMPARE(s.server.foreignFieldWrites(), 0);
    }

private slots:
    // Import all: statuses a hundred orders a call, the number one order a
    // call, only after the import's loop; shown in the list; nothing is
    // sent again by the next import or write-back.
    void importWritesBackOnceAfterTheImport()
    {
        Shop s(230);
        QCOMPARE(s.importAll(), QString());
        const int done = int(s.importedOnes().size()), notDone = int(s.refusedOnes().size());
        QVERIFY(done > 200);
        QCOMPARE(notDone, 3);
        verifyShop(s);
        QCOMPARE(s.server.callCount(QStringLiteral("setOrderStatuses")), (done + 99) / 100 + 1);
        QCOMPARE(s.server.callCount(QStringLiteral("setOrderFields")), done);
        // No write-back call before the import's last invoice: the first one
        // comes after the loop's journal line.
        const QStringList journal = s.journal();
        const qsizetype importLine = journal.indexOf(QRegularExpression(QStringLiteral("^Import in TRESK: .*")));
        const qsizetype writeLine = journal.indexOf(QRegularExpression(QStringLiteral("^Incepe scrierea in BaseLinker.*")));
        QVERIFY2(importLine >= 0 && writeLine > importLine, qPrintable(journal.join('\n')));
        QVERIFY2(journal.filter(QStringLiteral("Scriere in BaseLinker: %1 scrise, 0 esuate, 0 in asteptare").arg(done + notDone)).size() == 1,
                 qPrintable(journal.join('\n')));
        QCOMPARE(s.shown(s.importedOnes().first().idDoc), QStringLiteral("scrisa"));
        QCOMPARE(s.shown(s.refusedOnes().first().idDoc), QStringLiteral("scrisa"));

        s.server.clearRequests();
        QCOMPARE(s.importAll(), QString());
        const WorkOutcome again = s.engine.writeBack(s.databases.company, s.session, StopToken());
        QVERIFY(again.writeBack.on);
        QCOMPARE(again.writeBack.written + again.writeBack.failed + again.writeBack.waiting, 0);
        QCOMPARE(s.server.callCount(QStringLiteral("setOrderStatuses")) + s.server.callCount(QStringLiteral("setOrderStatus"))
                     + s.server.callCount(QStringLiteral("setOrderFields")),
                 0);
        verifyShop(s);
    }

    // A refused invoice imported later is written again, as imported.
    void refusedThenImportedIsWrittenAsImported()
    {
        Shop s;
        QCOMPARE(s.importAll(), QString());
        const Invoice first = s.refusedOnes().first();
        QCOMPARE(s.server.order(first.order).status, refused);
        s.sql("update log_baselinker_fact set json_doc = (json_doc::jsonb || '{\"invoice_fullname\":\"Ion Pop\"}')::text\n"
              "where id_doc = (select min(id_doc) from log_baselinker_fact where err_ins_tresk is not null)");
        QCOMPARE(s.importAll(), QString());
        const StandInServer::OrderState o = s.server.order(first.order);
        QCOMPARE(o.status, imported);
        QCOMPARE(o.extraFields.value(QString::number(numberField)).toString(), first.number);
        QCOMPARE(o.writes, 3);   // refused, then imported and its number
    }

    // What fails is recorded with BaseLinker's answer, said in the journal,
    // the list and what needs attention, and tried again next time; what
    // went is never sent again.
    void failuresAreRecordedAndTriedAgain_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("endsTheWork");
        QTest::newRow("ERROR reply for the numbers") << "setOrderFields" << int(StandInServer::Fault::Error) << "ERROR_UNKNOWN" << false;
        QTest::newRow("token blocked for an hour") << "setOrderStatuses" << int(StandInServer::Fault::BlockedToken) << "ERROR_BLOCKED_TOKEN" << true;
        QTest::newRow("BaseLinker down") << "setOrderStatuses" << int(StandInServer::Fault::Status) << "503" << true;
        QTest::newRow("order deleted in the shop") << "" << 0 << "ERROR_ORDER_NOT_FOUND" << false;
    }
    void failuresAreRecordedAndTriedAgain()
    {
        QFETCH(QString, method);
        QFETCH(int, fault);
        QFETCH(QString, said);
        QFETCH(bool, endsTheWork);
        Shop s;
        const Invoice victim = s.invoices("json_cmd_c is not null and err_ins_tresk is null order by id_doc desc limit 1 --").first();
        if (method.isEmpty()) {
            s.server.deleteOrder(victim.order);
        } else {
            s.server.addFault(method, 0, StandInServer::Fault(fault), 503, QStringLiteral("Service Unavailable"));
        }
        QCOMPARE(s.importAll(), QString());
        const int failed = s.count("select count(*) from nolvex_write_back where error is not null");
        QVERIFY(failed > 0);
        // One order the shop refuses holds back no other.
        if (method.isEmpty()) {
            QCOMPARE(failed, 1);
            QCOMPARE(s.count(qPrintable(QStringLiteral("select count(*) from nolvex_write_back where error is not null and id_doc = %1").arg(victim.idDoc))), 1);
        }
        QVERIFY(s.count("select count(*) from nolvex_write_back where error like '%" + said.toLatin1() + "%'") == failed);
        const QStringList journal = s.journal();
        QVERIFY2(!journal.filter(said).isEmpty(), qPrintable(journal.join('\n')));
        const QString endLine = journal.filter(QStringLiteral("Scriere in BaseLinker: ")).last();
        QVERIFY2(endLine.contains(QStringLiteral(", %1 esuate").arg(failed)) || endsTheWork, qPrintable(endLine));
        if (endsTheWork)
            QVERIFY2(!journal.filter(QStringLiteral("Scrierea in BaseLinker s-a oprit: ")).isEmpty(), qPrintable(journal.join('\n')));
        // The list and what needs attention say it, with BaseLinker's message.
        QVERIFY(s.pending() > 0);
        const qint64 failedId = ts::scalar(s.db.db(), QStringLiteral("select min(id_doc) from nolvex_write_back where error is not null")).toLongLong();
        QVERIFY2(s.shown(failedId).startsWith(QStringLiteral("esuata: ")) && s.shown(failedId).contains(said), qPrintable(s.shown(failedId)));
        QCOMPARE(s.click(s.w.searchButton()), QString());
        ts::settle(s.w);
        QCOMPARE(s.w.attentionView()->count(AttentionView::WriteBackFailed), failed);
        QVERIFY(s.w.attentionView()->writeBackRetryButton()->isVisibleTo(s.w.attentionView()));

        // Tried again from what needs attention, the cause gone.
        s.server.clearFaults();
        if (method.isEmpty())
            s.server.restoreOrders();
        s.w.viewTabs()->setCurrentIndex(1);
        QCOMPARE(s.click(s.w.attentionView()->writeBackRetryButton()), QString());
        QCOMPARE(s.click(s.w.searchButton()), QString());
        ts::settle(s.w);
        // The deleted order's status was refused whole in a batch, then on
        // its own: each call that took part of a batch counts for each order.
        verifyShop(s);
        QCOMPARE(s.count("select count(*) from nolvex_write_back where error is not null"), 0);
        QCOMPARE(s.w.attentionView()->count(AttentionView::WriteBackFailed), 0);
        QCOMPARE(s.shown(failedId), QStringLiteral("scrisa"));
    }

    // Two write-backs at once (two operators, or a window and a scheduled
    // run, each with its own connection): every order written once.
    void twoAtOnceWriteEachOrderOnce()
    {
        Shop s(120);
        s.sql("delete from nolvex_write_back_settings");
        QCOMPARE(s.importAll(), QString());
        QCOMPARE(s.count("select count(*) from nolvex_write_back"), 0);   // off: nothing queued, nothing sent
        QCOMPARE(s.server.callCount(QStringLiteral("setOrderFields")), 0);
        QCOMPARE(s.shown(s.importedOnes().first().idDoc), QStringLiteral("oprita"));
        s.queueAll();
        // The second begins while the first one's first call is in the shop.
        s.server.addFault(QStringLiteral("setOrderStatuses"), 1, StandInServer::Fault::Delay, 500, QString(), 1500);
        const auto writeBack = [&s](const QString &name) {
            PgConnection connection(name, s.databases.company.settings());
            WorkEngine engine(BaseLinkerOptions::limitedBy(&s.limiter), {});
            return engine.writeBack(connection, s.session, StopToken()).writeBack;
        };
        // On threads of Qt's own, as the engine's and the round's work runs.
        WriteBackRun::Summary a, b;
        std::unique_ptr<QThread> first(QThread::create([&] { a = writeBack(QStringLiteral("first writer")); }));
        std::unique_ptr<QThread> second(QThread::create([&] { b = writeBack(QStringLiteral("second writer")); }));
        first->start();
        QVERIFY(QTest::qWaitFor([&] { return s.server.callCount(QStringLiteral("setOrderStatuses")) > 0; }, 60000));
        second->start();
        QVERIFY(first->wait(120000) && second->wait(120000));
        // One found the other at work and left its invoices to it, or came
        // after it had written them all.
        QCOMPARE(a.failed + b.failed, 0);
        QCOMPARE(a.written + b.written, s.count("select count(*) from nolvex_write_back"));
        verifyShop(s);
    }

    // A stop ends the write-back within seconds, the shop slow as it may be:
    // no call goes out after it, and the next write-back repeats only the
    // call that was in the shop when it came.
    void stopEndsItBetweenCalls()
    {
        Shop s;
        s.sql("delete from nolvex_write_back_settings");
        QCOMPARE(s.importAll(), QString());
        s.queueAll();
        const QString fields = QStringLiteral("setOrderFields");
        s.server.addFault(fields, 2, StandInServer::Fault::Delay, 500, QString(), 10000);
        // A connection of its own: a stop ends its connection's work for good.
        PgConnection stopped(QStringLiteral("stopped writer"), s.databases.company.settings());
        StopToken stop;
        QTimer watch;
        QElapsedTimer sinceStop;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (s.server.callCount(fields) == 2 && !stop.isStopped()) {
                stop.stop();
                sinceStop.start();
            }
        });
        watch.start(20);
        const WorkOutcome outcome = s.engine.writeBack(stopped, s.session, stop);
        QVERIFY(sinceStop.isValid());
        QVERIFY2(sinceStop.elapsed() < 5000, qPrintable(QString::number(sinceStop.elapsed())));
        QVERIFY(outcome.stopped && outcome.writeBack.stopped);
        QCOMPARE(s.server.callCount(fields), 2);
        const int queued = s.count("select count(*) from nolvex_write_back");
        // The statuses went first, the refused invoices' whole; then one number.
        const int written = 1 + int(s.refusedOnes().size());
        QCOMPARE(outcome.writeBack.written, written);
        QCOMPARE(outcome.writeBack.waiting, queued - written);
        const qint64 inTheShop = QJsonDocument::fromJson(s.server.requests().back().parameters.toUtf8())["order_id"].toInteger();

        s.server.clearFaults();
        const WorkOutcome rest = s.engine.writeBack(s.databases.company, s.session, StopToken());
        QCOMPARE(rest.writeBack.written, queued - written);
        verifyShop(s, {{inTheShop, 1}});
    }
};

NOLVEX_TEST_MAIN(TestWriteBack)
#include "tst_writeback.moc"
