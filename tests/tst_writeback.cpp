// Writing back to the shop what became of each order: the status, and the
// ERP document's number in the order's field, checked on the shop's end
// (the stand-in's orders) and in the write-back record.
#include "RunFixture.h"
#include "InvoiceWindowParts.h"
#include "LoopbackProxy.h"
#include "TestMain.h"

#include "core/invoices/WorkEngine.h"
#include "core/db/SessionLock.h"
#include "core/login/CompanyAddress.h"
#include "core/invoices/WriteBackLog.h"
#include "core/invoices/JournalFile.h"
#include "core/unattended/WriteBackCheck.h"
#include "gui/invoices/AttentionView.h"
#include "gui/invoices/InvoiceListModel.h"

#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <QThread>

#include <cmath>
#include <future>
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

// A write-back job as a run without a window does it, over connection.
WorkOutcome writeBack(WorkEngine &engine, PgConnection &connection, const Session &session, const StopToken &stop)
{
    WorkJob job = WorkJob::writeBack(session);
    job.connection = &connection;
    job.stop = stop;
    return engine.run(job);
}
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
            const QString listed = click(parts(w).searchButton());
            return listed.isEmpty() ? clickImportAll() : listed;
        }
        // The list's write-back text of the invoice's first row.
        QString shown(qint64 idDoc) const
        {
            for (int r = 0; r < parts(w).grid()->model()->rowCount(); ++r)
                if (parts(w).grid()->model()->idDoc(r) == idDoc)
                    return parts(w).grid()->model()->text(r, M::scriere_bl);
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
        // A number with what a form's encoding must carry: it reaches the
        // shop's field exactly (verifyShop).
        s.sql("update log_baselinker_fact set json_doc_nr = 'FV 9&x=1+%41\"\\' "
              "where id_doc = (select max(id_doc) from log_baselinker_fact where err_ins_tresk is null and json_cmd_c is not null)");
        QCOMPARE(s.importAll(), QString());
        const QList<Invoice> done0 = s.importedOnes();
        QVERIFY(std::any_of(done0.begin(), done0.end(), [](const Invoice &i) { return i.number == QLatin1String("FV 9&x=1+%41\"\\"); }));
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
        const WorkOutcome again = writeBack(s.engine, s.databases.company, s.session, StopToken());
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
        QTest::addColumn<bool>("answered");   // with a reply of BaseLinker's own
        QTest::addColumn<bool>("lasting");    // the same answer comes however often it is tried
        QTest::newRow("ERROR reply for the numbers") << "setOrderFields" << int(StandInServer::Fault::Error) << "ERROR_UNKNOWN" << false << true << false;
        QTest::newRow("token blocked for an hour") << "setOrderStatuses" << int(StandInServer::Fault::BlockedToken) << "ERROR_BLOCKED_TOKEN" << true << true << false;
        QTest::newRow("BaseLinker down") << "setOrderStatuses" << int(StandInServer::Fault::Status) << "503" << true << false << false;
        QTest::newRow("order deleted in the shop") << "" << 0 << "ERROR_ORDER_NOT_FOUND" << false << true << true;
    }
    void failuresAreRecordedAndTriedAgain()
    {
        QFETCH(QString, method);
        QFETCH(int, fault);
        QFETCH(QString, said);
        QFETCH(bool, endsTheWork);
        QFETCH(bool, answered);
        QFETCH(bool, lasting);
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
        // One order the shop refuses holds back no other, and is found in a
        // few calls: its batch halved again and again, not sent order by order.
        if (method.isEmpty()) {
            QCOMPARE(failed, 1);
            const int batch = int(s.importedOnes().size());
            const int halvings = int(std::ceil(std::log2(double(batch))));
            QVERIFY2(s.server.callCount(QStringLiteral("setOrderStatus")) + s.server.callCount(QStringLiteral("setOrderStatuses"))
                         <= 2 + 2 * halvings,
                     qPrintable(QString::number(s.server.callCount(QStringLiteral("setOrderStatus")))));
            QCOMPARE(s.count(qPrintable(QStringLiteral("select count(*) from nolvex_write_back where error is not null and id_doc = %1").arg(victim.idDoc))), 1);
        }
        QVERIFY(s.count("select count(*) from nolvex_write_back where error like '%" + said.toLatin1() + "%'") == failed);
        QCOMPARE(s.count(lasting ? "select count(*) from nolvex_write_back where error_lasting"
                                 : "select count(*) from nolvex_write_back where error_lasting = false"),
                 failed);
        // What BaseLinker answered, as it answered, is kept with the part it
        // answered for, with the try's time and count; no answer is none.
        const QByteArray answerColumn = method == QLatin1String("setOrderFields") ? "field_answer" : "status_answer";
        const QByteArray answerHolds = answered ? answerColumn + " like '%error_code%" + said.toLatin1() + "%' and " + answerColumn + " <> error"
                                                : "coalesce(" + answerColumn + ", '') = ''";
        QCOMPARE(s.count("select count(*) from nolvex_write_back where error is not null and " + answerHolds
                         + " and tried_at is not null and tries >= 1"),
                 failed);
        const QStringList journal = s.journal();
        QVERIFY2(!journal.filter(said).isEmpty(), qPrintable(journal.join('\n')));
        const QStringList ends = journal.filter(QStringLiteral("Scriere in BaseLinker: "));
        QVERIFY2(!ends.isEmpty(), qPrintable(journal.join('\n')));
        const QString endLine = ends.last();
        QVERIFY2(endLine.contains(QStringLiteral(", %1 esuate").arg(failed)) || endsTheWork, qPrintable(endLine));
        if (endsTheWork)
            QVERIFY2(!journal.filter(QStringLiteral("Scrierea in BaseLinker s-a oprit: ")).isEmpty(), qPrintable(journal.join('\n')));
        // The list and what needs attention say it, with BaseLinker's message.
        QVERIFY(s.pending() > 0);
        const qint64 failedId = ts::scalar(s.db.db(), QStringLiteral("select min(id_doc) from nolvex_write_back where error is not null")).toLongLong();
        QVERIFY2(s.shown(failedId).startsWith(QStringLiteral("esuata: ")) && s.shown(failedId).contains(said), qPrintable(s.shown(failedId)));
        QCOMPARE(s.click(parts(s.w).searchButton()), QString());
        ts::settle(s.w);
        QCOMPARE(parts(s.w).attentionView()->count(AttentionView::WriteBackFailed), failed);
        QVERIFY(parts(s.w).attentionView()->writeBackRetryButton()->isVisibleTo(parts(s.w).attentionView()));

        // A run without a window had ended with 10 for them: once all is
        // written, the window says the run's failure was mended.
        s.session.companyName = QStringLiteral("Firma scriere ") + QString::number(QCoreApplication::applicationPid());
        {
            JournalFile file(JournalFile::pathFor(s.session));
            QVERIFY(file.beginBlock(QStringLiteral("Rulare automata")));
            QVERIFY(file.append(QStringLiteral("Rulare automata terminata ( 16 Dec 2026 06:00:00 ): BaseLinker: 0 scrise, 1 esuate; cod de iesire 10")));
        }
        // Tried again from what needs attention, the cause gone.
        s.server.clearFaults();
        if (method.isEmpty())
            s.server.restoreOrders();
        parts(s.w).viewTabs()->setCurrentIndex(1);
        QCOMPARE(s.click(parts(s.w).attentionView()->writeBackRetryButton()), QString());
        QCOMPARE(s.click(parts(s.w).searchButton()), QString());
        ts::settle(s.w);
        // The deleted order's status was refused whole in a batch, then on
        // its own: each call that took part of a batch counts for each order.
        verifyShop(s);
        QCOMPARE(s.count("select count(*) from nolvex_write_back where error is not null"), 0);
        QCOMPARE(s.count("select count(*) from nolvex_write_back where " + answerColumn + " like '%SUCCESS%'"),
                 s.count("select count(*) from nolvex_write_back where " + answerColumn.left(answerColumn.indexOf('_')) + "_id is not null"));
        QCOMPARE(parts(s.w).attentionView()->count(AttentionView::WriteBackFailed), 0);
        QCOMPARE(s.shown(failedId), QStringLiteral("scrisa"));
        const QLabel *lastRun = parts(s.w).unattendedLabel();
        QVERIFY2(lastRun->text().contains(QStringLiteral("cod de iesire 10 \u2014 refacut apoi ( "))
                     && lastRun->text().endsWith(QStringLiteral(" ): tot ce era de scris in BaseLinker este scris.")),
                 qPrintable(lastRun->text()));
        QCOMPARE(lastRun->styleSheet(), QString());
    }

    // An order deleted in the shop: the reason says so in plain words and
    // what to do, then BaseLinker's message whole; the operator gives it up
    // from what needs attention, asked first, and no write-back tries it or
    // counts it failed any more, nor lists it as waiting; taken up again,
    // it is tried again and, the order back, written.
    void deletedOrderIsGivenUpAndTakenUpAgain()
    {
        Shop s;
        const Invoice victim = s.invoices("json_cmd_c is not null and err_ins_tresk is null order by id_doc desc limit 1 --").first();
        s.server.deleteOrder(victim.order);
        QCOMPARE(s.importAll(), QString());
        const QString order = QString::number(victim.order);
        const QString error = ts::scalar(s.db.db(), QStringLiteral("select error from nolvex_write_back where id_doc = %1").arg(victim.idDoc)).toString();
        QVERIFY2(error.startsWith(QStringLiteral("Comanda ") + order + QStringLiteral(" nu mai exista in BaseLinker")), qPrintable(error));
        QVERIFY2(error.endsWith(QStringLiteral("Mesajul BaseLinker: Order ") + order + QStringLiteral(" not found (ERROR_ORDER_NOT_FOUND).")),
                 qPrintable(error));

        QCOMPARE(s.click(parts(s.w).searchButton()), QString());
        ts::settle(s.w);
        parts(s.w).viewTabs()->setCurrentIndex(1);
        AttentionView *view = parts(s.w).attentionView();
        const int before = view->count();
        const auto choose = [&](AttentionView::Reason reason) {
            view->reasonCombo()->setCurrentIndex(view->reasonCombo()->findData(int(reason)));
            QCOMPARE(view->table()->model()->rowCount(), 1);
            view->table()->setCurrentIndex(view->table()->model()->index(0, 0));
            QCOMPARE(view->currentIdDoc(), victim.idDoc);
        };
        choose(AttentionView::WriteBackFailed);
        QVERIFY(parts(s.w).giveUpButton()->isVisibleTo(view));
        QVERIFY(!parts(s.w).takeUpButton()->isVisibleTo(view));
        // Closed without "Da", the question changes nothing.
        const QString closed = ts::messageBoxText([&] { ts::clickAndWait(parts(s.w).giveUpButton(), s.w); });
        QVERIFY2(closed.startsWith(QStringLiteral("Renuntati la scrierea in BaseLinker")), qPrintable(closed));
        ts::settle(s.w);
        QCOMPARE(s.count("select count(*) from nolvex_write_back where given_up_at is not null"), 0);
        QString asked;
        ts::messageBoxText([&] { ts::clickAndWait(parts(s.w).giveUpButton(), s.w); }, 20000, &asked);
        QVERIFY2(asked.contains(QStringLiteral("comanda ") + order), qPrintable(asked));
        ts::settle(s.w);
        QCOMPARE(s.count(qPrintable(QStringLiteral("select count(*) from nolvex_write_back where id_doc = %1 and given_up_at is not null "
                                                   "and given_up_by = 'op'").arg(victim.idDoc))),
                 1);
        QCOMPARE(view->count(AttentionView::WriteBackFailed), 0);
        QCOMPARE(view->count(AttentionView::WriteBackGivenUp), 1);
        QCOMPARE(view->count(), before - 1);
        QCOMPARE(s.shown(victim.idDoc), QStringLiteral("renuntata de op"));

        // A write-back without a window, with another invoice's status due
        // again: that one is written; nothing failed, nothing waits, no call
        // for the given up one.
        const qint64 other = ts::scalar(s.db.db(), QStringLiteral("select min(id_doc) from nolvex_write_back where outcome = 'importata' "
                                                                  "and status_at is not null")).toLongLong();
        const qint64 otherOrder = ts::scalar(s.db.db(), QStringLiteral("select order_id from nolvex_write_back where id_doc = %1").arg(other)).toLongLong();
        s.sql(qPrintable(QStringLiteral("update nolvex_write_back set status_at = null where id_doc = %1").arg(other)));
        const int writes = s.server.callCount(QStringLiteral("setOrderStatus")) + s.server.callCount(QStringLiteral("setOrderStatuses"));
        PgConnection connection(PgConnection::uniqueName(QStringLiteral("t")), s.session.companyDatabase);
        const WorkOutcome quiet = writeBack(s.engine, connection, s.session, StopToken());
        QCOMPARE(quiet.writeBack.written, 1);
        QCOMPARE(quiet.writeBack.failed, 0);
        QCOMPARE(quiet.writeBack.waiting, 0);
        QCOMPARE(s.server.callCount(QStringLiteral("setOrderStatus")) + s.server.callCount(QStringLiteral("setOrderStatuses")), writes + 1);

        // Taken up again, the order restored: written by the next write-back.
        s.server.restoreOrders();
        choose(AttentionView::WriteBackGivenUp);
        QVERIFY(parts(s.w).takeUpButton()->isVisibleTo(view));
        ts::messageBoxText([&] { ts::clickAndWait(parts(s.w).takeUpButton(), s.w); }, 20000, &asked);
        ts::settle(s.w);
        QCOMPARE(s.count("select count(*) from nolvex_write_back where given_up_at is not null"), 0);
        const WorkOutcome again = writeBack(s.engine, connection, s.session, StopToken());
        QCOMPARE(again.writeBack.failed, 0);
        verifyShop(s, {{otherOrder, 1}});
    }

    // The shop took a number and the database refused its record: the
    // invoice is no failure, the end says so, and the next write-back reads
    // the order back and records it without sending it again. What the pass
    // wrote before the error is counted all the same.
    void shopTookWhatCouldNotBeRecorded()
    {
        Shop s;
        s.sql("delete from nolvex_write_back_settings");
        QCOMPARE(s.importAll(), QString());
        s.queueAll();
        const Invoice victim = s.importedOnes().at(4);
        TS_EXEC(s.db.db(), "create function refuse_record() returns trigger language plpgsql as $$ begin "
                           "raise exception 'the record is refused'; end $$");
        QVERIFY(ts::exec(s.db.db(), QStringLiteral("create trigger refuse_record before update on nolvex_write_back for each row "
                                                   "when (old.field_at is null and new.field_at is not null and new.id_doc = %1) "
                                                   "execute function refuse_record()").arg(victim.idDoc)));
        const WorkOutcome first = writeBack(s.engine, s.databases.company, s.session, StopToken());
        QVERIFY(!first.writeBackError.isEmpty());
        QCOMPARE(first.writeBack.failed, 0);
        QCOMPARE(first.writeBack.unrecorded, 1);
        QCOMPARE(first.writeBack.written, 4 + int(s.refusedOnes().size()));
        QCOMPARE(s.count(qPrintable(QStringLiteral("select count(*) from nolvex_write_back where id_doc = %1 and error is null "
                                                   "and field_sending and field_at is null").arg(victim.idDoc))),
                 1);
        const QStringList journal = s.journal();
        QVERIFY2(!journal.filter(QStringLiteral("scrisa in BaseLinker, neinregistrata")).isEmpty(), qPrintable(journal.join('\n')));
        QVERIFY2(!journal.filter(QStringLiteral("Scriere in BaseLinker: %1 scrise, 0 esuate").arg(first.writeBack.written)).isEmpty(),
                 qPrintable(journal.join('\n')));

        TS_EXEC(s.db.db(), "drop trigger refuse_record on nolvex_write_back");
        const WorkOutcome second = writeBack(s.engine, s.databases.company, s.session, StopToken());
        QVERIFY2(second.writeBackError.isEmpty(), qPrintable(second.writeBackError));
        QCOMPARE(second.writeBack.failed, 0);
        verifyShop(s);
        QCOMPARE(s.count(qPrintable(QStringLiteral("select count(*) from nolvex_write_back where field_answer like 'citit inapoi%' "
                                                   "and id_doc = %1").arg(victim.idDoc))),
                 1);
    }

    // Settings no record can use, or a statement of the write-back's own
    // that the database refuses, end the import as an error: no invoice is
    // taken for refused by the ERP, nothing is queued, the shop is not told.
    void ownStatementsRefuseNoInvoice_data()
    {
        QTest::addColumn<QStringList>("change");
        QTest::addColumn<QString>("said");
        QTest::newRow("columns as text") << QStringList{"alter table nolvex_write_back_settings drop constraint nolvex_write_back_settings_status_importata_check",
                                                        "alter table nolvex_write_back_settings alter column status_importata type text"}
                                         << "status_importata este de tipul text";
        QTest::newRow("status id above the integer range")
            << QStringList{"alter table nolvex_write_back_settings alter column status_importata type bigint",
                           "update nolvex_write_back_settings set status_importata = 3000000000"}
            << "status_importata = 3000000000 nu este un id";
        QTest::newRow("two rows") << QStringList{"alter table nolvex_write_back_settings drop constraint nolvex_write_back_settings_pkey",
                                                 "insert into nolvex_write_back_settings (status_importata) values (7713)"}
                                  << "mai multe randuri";
        QTest::newRow("a column missing") << QStringList{"alter table nolvex_write_back drop column field_sending"}
                                          << "nolvex_write_back.field_sending lipseste";
        QTest::newRow("the queue refuses")
            << QStringList{"create function refuse_queue() returns trigger language plpgsql as $$ begin raise exception 'queue full'; end $$",
                           "create trigger refuse_queue before insert on nolvex_write_back for each row "
                           "when (new.outcome = 'importata') execute function refuse_queue()"}
            << "nu s-a putut inregistra";
    }
    void ownStatementsRefuseNoInvoice()
    {
        QFETCH(QStringList, change);
        QFETCH(QString, said);
        Shop s;
        // Only invoices the ERP takes: the first one is imported, and only
        // Nolvex's own statement can refuse it.
        s.sql("delete from log_baselinker_fact where json_cmd_c = '{\"status\":\"SUCCESS\",\"orders\":[{\"order_source\":\"personal\"}]}'");
        for (const QString &sql : std::as_const(change))
            QVERIFY2(ts::exec(s.db.db(), sql), qPrintable(sql));
        const QString error = s.importAll();
        QVERIFY2(error.contains(said), qPrintable(error));
        QCOMPARE(s.count("select count(*) from doc"), 0);
        QCOMPARE(s.count("select count(*) from log_baselinker_fact where err_ins_tresk is not null"), 0);
        QCOMPARE(s.count("select count(*) from nolvex_write_back"), 0);
        QCOMPARE(s.server.callCount(QStringLiteral("setOrderStatuses")) + s.server.callCount(QStringLiteral("setOrderStatus")), 0);
    }

    // Tables of an earlier script, without the columns of giving up: the
    // list reads them as they are, and the company's role, their owner,
    // adds the columns as the script would before the import writes back.
    void earlierTablesAreBroughtUpToDate()
    {
        Shop s;
        s.sql("alter table nolvex_write_back drop column given_up_at, drop column given_up_by, drop column error_lasting");
        QCOMPARE(s.importAll(), QString());
        QCOMPARE(s.count("select count(*) from pg_attribute where attrelid = 'nolvex_write_back'::regclass and not attisdropped\n"
                         "   and attname in ('given_up_at', 'given_up_by', 'error_lasting')"),
                 3);
        verifyShop(s);
    }

    // A status the shop does not have costs one call a pass; once the
    // administrator mends the settings, what was queued under the old id
    // is written with the new one.
    void mendedSettingsReachTheQueue()
    {
        Shop s;
        s.sql("delete from nolvex_write_back_settings");
        QCOMPARE(s.importAll(), QString());
        s.queueAll();
        s.sql("update nolvex_write_back_settings set status_importata = 9999");
        s.sql("update nolvex_write_back set status_id = 9999 where outcome = 'importata'");
        const int done = int(s.importedOnes().size());
        const WorkOutcome wrong = writeBack(s.engine, s.databases.company, s.session, StopToken());
        QCOMPARE(wrong.writeBack.failed, done);
        // One call for the missing status, one for the refusals' own.
        QCOMPARE(s.server.callCount(QStringLiteral("setOrderStatuses")) + s.server.callCount(QStringLiteral("setOrderStatus")), 2);
        QCOMPARE(s.count("select count(*) from nolvex_write_back where error like '%ERROR_STATUS_NOT_FOUND%'"), done);

        s.sql("update nolvex_write_back_settings set status_importata = 7713");
        const WorkOutcome mended = writeBack(s.engine, s.databases.company, s.session, StopToken());
        QCOMPARE(mended.writeBack.failed, 0);
        verifyShop(s);
    }

    // A pass tries each due invoice once, whatever the server's clock does
    // meanwhile (here it goes back an hour at every record); a field call
    // without an answer of BaseLinker's ends the pass and leaves the rest
    // counted as waiting. A stop after half a minute ends a pass that loops.
    void aPassTriesEachInvoiceOnce_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("status");
        QTest::newRow("every number refused, the clock going back") << int(StandInServer::Fault::Error) << 500;
        QTest::newRow("HTTP 404 for a number") << int(StandInServer::Fault::Status) << 404;
    }
    void aPassTriesEachInvoiceOnce()
    {
        QFETCH(int, fault);
        QFETCH(int, status);
        Shop s;
        s.sql("delete from nolvex_write_back_settings");
        QCOMPARE(s.importAll(), QString());
        s.queueAll();
        TS_EXEC(s.db.db(), "create function clock_back() returns trigger language plpgsql as $$ begin "
                           "new.tried_at := new.tried_at - interval '1 hour'; return new; end $$");
        TS_EXEC(s.db.db(), "create trigger clock_back before update on nolvex_write_back for each row execute function clock_back()");
        const QList<Invoice> done = s.importedOnes();
        // Outside text in the journal's failure line stays as it is.
        s.sql(qPrintable(QStringLiteral("update log_baselinker_fact set json_doc_nr = 'FV %1 %2F 50%' where id_doc = ")
                         + QString::number(done.first().idDoc)));
        s.server.addFault(QStringLiteral("setOrderFields"), 0, StandInServer::Fault(fault), status, QStringLiteral("Not Found"));
        StopToken stop;
        QTimer::singleShot(30000, [stop] { stop.stop(); });
        const WorkOutcome outcome = writeBack(s.engine, s.databases.company, s.session, stop);
        QVERIFY(!outcome.writeBack.stopped);
        const bool endsThePass = status == 404;
        QCOMPARE(s.server.callCount(QStringLiteral("setOrderFields")), endsThePass ? 1 : int(done.size()));
        QCOMPARE(outcome.writeBack.failed, endsThePass ? 1 : int(done.size()));
        QCOMPARE(outcome.writeBack.waiting, endsThePass ? int(done.size()) - 1 : 0);
        const QStringList journal = s.journal();
        QVERIFY2(!journal.filter(QStringLiteral("a esuat pentru factura FV %1 %2F 50% (id_doc ") + QString::number(done.first().idDoc)
                                 + QStringLiteral(", comanda ") + QString::number(done.first().order) + QStringLiteral("), numarul "))
                      .isEmpty(),
                 qPrintable(journal.join('\n')));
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
        const auto writer = [&s](const QString &name) {
            PgConnection connection(name, s.databases.company.settings());
            WorkEngine engine(BaseLinkerOptions::limitedBy(&s.limiter), {});
            return writeBack(engine, connection, s.session, StopToken()).writeBack;
        };
        // On threads of Qt's own, as the engine's and the round's work runs.
        WriteBackRun::Summary a, b;
        std::unique_ptr<QThread> first(QThread::create([&] { a = writer(QStringLiteral("first writer")); }));
        std::unique_ptr<QThread> second(QThread::create([&] { b = writer(QStringLiteral("second writer")); }));
        first->start();
        QVERIFY(QTest::qWaitFor([&] { return s.server.callCount(QStringLiteral("setOrderStatuses")) > 0; }, 60000));
        second->start();
        QVERIFY(first->wait(120000) && second->wait(120000));
        // The second found the first at work and left its invoices to it.
        QCOMPARE(a.failed + b.failed, 0);
        QCOMPARE(a.written, s.count("select count(*) from nolvex_write_back"));
        QCOMPARE(b.written, 0);
        QVERIFY2(b.endedBy.startsWith(QStringLiteral("alt proces (alt operator sau alt calculator) scrie acum")), qPrintable(b.endedBy));
        verifyShop(s);
    }

    // Write-back's calls wait at their token's limit, the one every other
    // work with that token shares, and are counted there.
    void callsCountAtTheTokensLimit()
    {
        Shop s(20);
        s.sql("delete from nolvex_write_back_settings");
        QCOMPARE(s.importAll(), QString());
        s.queueAll();
        RequestLimiter installation(0, 1000), token(1000, RequestLimiter::minuteMs);
        BaseLinkerOptions options = BaseLinkerOptions::limitedBy(&installation);
        options.limiterForToken = [&](const QString &t) { return t == QLatin1String("demo-token") ? &token : &installation; };
        WorkEngine engine(options, {});
        s.server.clearRequests();
        QVERIFY(writeBack(engine, s.databases.company, s.session, StopToken()).writeBack.written > 0);
        const int calls = int(s.server.requests().size());
        QVERIFY(calls > 2);
        QCOMPARE(token.timeFor(1000 - calls), 0);
        QVERIFY(token.timeFor(1000 - calls + 1) > 0);
    }

    // The write-back's session cut in the middle of a pass (its lock going
    // with it) and opened anew by the next read: the lock is taken again
    // before anything more is sent, and where another process took it
    // meanwhile, the work leaves the rest to it and says why.
    void lockLostWithItsSession_data()
    {
        QTest::addColumn<bool>("takenMeanwhile");
        QTest::newRow("taken again") << false;
        QTest::newRow("another took it meanwhile") << true;
    }
    void lockLostWithItsSession()
    {
        QFETCH(bool, takenMeanwhile);
        Shop s(20);
        s.sql("delete from nolvex_write_back_settings");
        QCOMPARE(s.importAll(), QString());
        s.queueAll();
        // The writer's session through a proxy that cuts it as the first
        // list of due invoices is asked for, and holds its new one until
        // the other process is done.
        LoopbackProxy proxy(ts::host(), ts::port());
        proxy.cutAfter("w.id_doc > ");
        ConnectionSettings through = s.databases.company.settings();
        through.port = proxy.port();
        through.sslMode = QStringLiteral("disable");
        PgConnection writer(PgConnection::uniqueName(QStringLiteral("cut writer")), through);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        const QString database = s.db.name();
        std::unique_ptr<QThread> other(QThread::create([=, &proxy] {
            {
                QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("other writer"));
                c.setHostName(ts::host());
                c.setPort(ts::port());
                c.setDatabaseName(database);
                c.setUserName(QStringLiteral("tresk"));
                c.setPassword(ts::password());
                c.setConnectOptions(QStringLiteral("sslmode=disable"));
                c.open();
                for (int i = 0; i < 60'000 && !proxy.cut(); ++i)
                    QThread::msleep(1);
                proxy.hold(true);
                if (takenMeanwhile) {
                    // Free once the cut session has ended.
                    QSqlQuery(c).exec(QStringLiteral("select pg_advisory_lock(%1)").arg(SessionLock::writeBackKey));
                }
                QThread::msleep(500);
                proxy.hold(false);
                released.wait();
                c.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("other writer"));
        }));
        other->start();
        const auto end = qScopeGuard([&] {
            release.set_value();
            other->wait();
        });
        const WriteBackRun::Summary done = writeBack(s.engine, writer, s.session, StopToken()).writeBack;
        QVERIFY(proxy.cut());
        if (takenMeanwhile) {
            QVERIFY2(done.endedBy.contains(QStringLiteral("alt proces a inceput sa scrie")), qPrintable(done.endedBy));
            QCOMPARE(s.server.callCount(QStringLiteral("setOrderStatuses")) + s.server.callCount(QStringLiteral("setOrderFields")), 0);
        } else {
            QVERIFY2(done.endedBy.isEmpty(), qPrintable(done.endedBy));
            verifyShop(s);
        }
    }

    // --check's write-back items: companies are checked side by side, and
    // the whole check waits no longer than its bound however many shops
    // hang, each company said as not checked; a reply without the shop's
    // list is said as such, not as a status the shop lacks.
    void checkWaitsWithinOneBound()
    {
        Shop s(5);
        InstallSettings installed = ts::settings();
        installed.requestsPerMinute = 100;
        // As --check reads the company from the registry.
        const ConnectionSettings address = CompanyAddress{ts::host(), ts::port(), s.db.name(), {}, {}}.settingsFrom(installed.company);
        s.server.addFault(QStringLiteral("getOrderStatusList"), 0, StandInServer::Fault::Delay, 500, QString(), 12'000);
        QList<InstallationCheck::Item> items = WriteBackCheck(installed, 5).run(QList<ConnectionSettings>(6, address));
        QCOMPARE(items.size(), 6);
        for (const InstallationCheck::Item &item : std::as_const(items))
            QVERIFY2(!item.ok && item.detail.startsWith(QStringLiteral("neverificata: verificarea nu a ")) && item.detail.contains(QStringLiteral(" in 5 s")),
                     qPrintable(item.detail));
        // Four at a time: the first four were at their shop when the bound came.
        QCOMPARE(s.server.callCount(QStringLiteral("getOrderStatusList")), 4);

        s.server.clearFaults();
        s.server.addFault(QStringLiteral("getOrderStatusList"), 0, StandInServer::Fault::Body, 200, QStringLiteral("{\"status\":\"SUCCESS\"}"));
        items = WriteBackCheck(installed).run({address});
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].detail, QStringLiteral("BaseLinker a raspuns la getOrderStatusList fara lista \"statuses\": nu se stie ce are magazinul."));
        QVERIFY(!items[0].ok);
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
        const WorkOutcome outcome = writeBack(s.engine, stopped, s.session, stop);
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

        // The call the stop let go was marked as gone out: the next
        // write-back reads the order back, finds the number there, and
        // records it without sending it again.
        s.server.clearFaults();
        const WorkOutcome rest = writeBack(s.engine, s.databases.company, s.session, StopToken());
        QCOMPARE(rest.writeBack.written, queued - written);
        verifyShop(s);
        QCOMPARE(s.count(qPrintable(QStringLiteral("select count(*) from nolvex_write_back where field_answer like 'citit inapoi%' "
                                                   "and order_id = %1").arg(inTheShop))),
                 1);
    }
};

NOLVEX_TEST_MAIN(TestWriteBack)
#include "tst_writeback.moc"
