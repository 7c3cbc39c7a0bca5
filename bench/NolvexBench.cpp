// The measured side of the benchmarks (scripts/bench runs it and its floors).
// Each mode prints one line of figures:
//   list DB FROM            rows list_ms idle_kb loaded_kb filter_median_ms filter_max_ms first_rows_ms longest_pause_ms
//   listsql FROM            the list's statement with FROM filled in, for psql
//   search DB ROUNDS TEXT...  for each text, a line: text median_ms max_ms invoices_found
//                           (the search field's Enter until the grid holds what was found,
//                           ROUNDS times each, the texts taken in turn); then a line
//                           "attention ms" for reading what needs attention, and a line
//                           "pause ms": the window's longest pause while the searches were read
//   retrieval DB            total_ms wait_ms calls longest_pause_ms   (config_baselinker set by the script)
//   importall DB FILTER IDS count click_ms loop_ms longest_pause_ms current_pause_ms  (writes the imported ids to IDS;
//                           the click: list read, question, loop, list read again; the loop: from
//                           the answer to the engine's end; before it, the current invoice's
//                           import alone, current_pause_ms the window's longest pause meanwhile)
// (longest_pause_ms: the longest the window's event loop went without running
// while the work went on in the engine)
//   writeback DB MINUTE_MS   an import all of 2,000 invoices writing back to the shop: invoices written failed
//                           calls wall_ms (the stand-in in this process, 100 calls a scaled minute)
//   orders DB PATH MINUTE_MS  for a first run and then a daily one of 500 invoices, a line each:
//                           invoices requests wall_ms own_ms longest_pause_ms
//                           (PATH pages or single; the stand-in runs in this process with
//                           BaseLinker's 100-a-minute limit over a minute of MINUTE_MS)
// The database server comes from NOLVEX_BENCH_PGHOST/PGPORT and libpq's password file;
// NOLVEX_BENCH_KEYS=1 prints each keystroke's time, NOLVEX_BENCH_SORT=COLUMN sorts
// the grid by that column before the keystrokes.
#include "core/baselinker/RequestLimiter.h"
#include "InvoiceWindowParts.h"
#include "core/baselinker/BaseLinkerClient.h"
#include "core/common/WorkProbe.h"
#include "core/common/LocalTimeZone.h"
#include "core/db/Databases.h"
#include "core/settings/InstallSettings.h"
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/ListStatements.h"
#include "core/invoices/WorkEngine.h"
#include "core/login/Session.h"
#include "gui/common/FilterTableHeader.h"
#include "gui/invoices/InvoiceFilterProxy.h"
#include "gui/invoices/InvoiceListModel.h"
#include "gui/invoices/InvoiceWindow.h"
#include "gui/invoices/InvoiceGrid.h"
#include "StandInServer.h"
#include "StopOnMessageBox.h"

#include <atomic>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QAbstractButton>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <limits>
#include <cstdio>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif

static qint64 peakKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

static void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

static InstallSettings settings()
{
    InstallSettings s = InstallSettings::builtIn();
    s.company.host = qEnvironmentVariable("NOLVEX_BENCH_PGHOST", QStringLiteral("127.0.0.1"));
    s.company.port = qEnvironmentVariableIntValue("NOLVEX_BENCH_PGPORT");
    return s;
}

// The invoice window logged in as an operator, the request limiter off.
// Time the program spends waiting on its servers (database statements and
// BaseLinker round trips), summed: what is left of a run's time is the
// program's own.
struct ServerWaits : WorkProbe
{
    bool watchesImports() const override { return false; }
    void serverWaited(qint64 ns) override
    {
        waitNs += ns;
        ++calls;
    }
    std::atomic<qint64> waitNs{0};
    std::atomic<qint64> calls{0};
};
static ServerWaits serverWaits;

struct Window
{
    // The calls limited to so many a window, or not at all.
    explicit Window(const QString &db, RetrievalPolicy policy = {}, int calls = 0, qint64 windowMs = 60'000)
        : databases(settings()), limiter(calls, windowMs), engine(BaseLinkerOptions::limitedBy(&limiter), policy, &serverWaits),
          w(session, engine)
    {
        ConnectionSettings company = databases.company.settings();
        company.database = db;
        databases.company.setSettings(company);
        session.companyDatabase = company;
        session.user = QStringLiteral("op");
        w.resize(1284, 711);
        w.show();
        settle();
    }
    Databases databases;
    Session session;
    RequestLimiter limiter;
    WorkEngine engine;
    InvoiceWindow w;
    // Clicks and lets the event loop run until the work it started has ended.
    void clickAndWait(QPushButton *button)
    {
        button->click();
        waitIdle();
    }
    // Until the window neither works nor reads. The loop sleeps between
    // events (processEvents with a time limit never waits, and spinning would
    // take one of the machine's two cores from the work measured); the tick
    // wakes it to look again.
    void waitIdle()
    {
        QTimer tick;
        tick.start(5);
        while (w.isBusy() || w.isReading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
};

// The longest time the event loop went without running, from a 5 ms timer;
// with a condition, only between two ticks that both found it true (the work
// going on in the engine, say: the click before it and the list read after
// it are the window's own, measured elsewhere).
class PauseMeter
{
public:
    explicit PauseMeter(std::function<bool()> counting = {}) : m_counting(std::move(counting))
    {
        // NOLVEX_BENCH_GAPS=ms prints every counted gap longer than that.
        m_printOver = qEnvironmentVariableIsSet("NOLVEX_BENCH_GAPS") ? qEnvironmentVariableIntValue("NOLVEX_BENCH_GAPS") : -1;
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const bool counts = !m_counting || m_counting();
            const qint64 gap = m_since.restart();
            const Sched now = sched();
            if (counts && m_counted && gap > m_longest) {
                m_longest = gap;
                m_longestRun = now.runNs - m_sched.runNs;
                m_longestQueued = now.queuedNs - m_sched.queuedNs;
            }
            if (counts && m_counted && m_printOver >= 0 && gap > m_printOver)
                std::fprintf(stderr, "gap %lld ms at %lld ms: running %lld ms, waiting for a core %lld ms\n", gap,
                             m_clock.elapsed(), (now.runNs - m_sched.runNs) / 1'000'000,
                             (now.queuedNs - m_sched.queuedNs) / 1'000'000);
            m_sched = now;
            m_counted = counts;
        });
        m_tick.start(5);
        m_since.start();
        m_clock.start();
        m_sched = sched();
    }
    ~PauseMeter()
    {
#ifdef Q_OS_LINUX
        if (m_schedFile >= 0)
            ::close(m_schedFile);
#endif
    }
    PauseMeter(const PauseMeter &) = delete;
    PauseMeter &operator=(const PauseMeter &) = delete;
    qint64 longestMs() const { return m_longest; }
    // How much of the longest pause the window's thread spent running, and
    // how much it was ready to run but waited for a core; the rest it slept
    // or was blocked.
    qint64 longestRunMs() const { return m_longestRun / 1'000'000; }
    qint64 longestQueuedMs() const { return m_longestQueued / 1'000'000; }

private:
    struct Sched
    {
        qint64 runNs = 0;
        qint64 queuedNs = 0;
    };
    // The kernel's account of this thread: time on a core, time waiting for
    // one. The file stays open (thread-self is the thread that opened it):
    // opening it at every tick cost the window's thread a fifth of its time
    // on this machine.
    Sched sched()
    {
        Sched s;
#ifdef Q_OS_LINUX
        char text[128];
        const ssize_t n = m_schedFile >= 0 ? ::pread(m_schedFile, text, sizeof text - 1, 0) : -1;
        if (n > 0) {
            text[n] = 0;
            long long run = 0, queued = 0;
            if (std::sscanf(text, "%lld %lld", &run, &queued) == 2) {
                s.runNs = run;
                s.queuedNs = queued;
            }
        }
#endif
        return s;
    }
#ifdef Q_OS_LINUX
    const int m_schedFile = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
#else
    const int m_schedFile = -1;
#endif
    std::function<bool()> m_counting;
    QTimer m_tick;
    QElapsedTimer m_since;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
    Sched m_sched;
    qint64 m_longestRun = 0;
    qint64 m_longestQueued = 0;
    qint64 m_printOver = -1;
    bool m_counted = false;
};

static int list(const QString &db, const QDate &from)
{
    Window s(db);
    const qint64 idle = peakKb();
    parts(s.w).startDateEdit()->setDate(from);
    // The second an operator takes at least to choose the date: the window
    // opens its connections meanwhile.
    QTest::qWait(1000);
    QElapsedTimer t;
    // The first rows on screen, and the window's longest pause while the
    // rest come in.
    qint64 firstMs = -1;
    QObject::connect(parts(s.w).grid()->model(), &QAbstractItemModel::modelReset, [&] {
        if (firstMs < 0)
            firstMs = t.elapsed();
    });
    PauseMeter pauses([&] { return s.w.isReading(); });
    t.start();
    parts(s.w).searchButton()->click();
    s.waitIdle();
    const qint64 listMs = t.elapsed();
    settle();
    const qint64 loaded = peakKb();

    // Keystrokes in the filter editor of the buyer's order source, each until
    // the view has painted again.
    if (qEnvironmentVariableIsSet("NOLVEX_BENCH_SORT"))
        parts(s.w).grid()->view()->sortByColumn(qEnvironmentVariableIntValue("NOLVEX_BENCH_SORT"), Qt::AscendingOrder);
    QLineEdit *editor = parts(s.w).grid()->filterHeader()->editor(InvoiceListModel::sursa_cmd);
    std::vector<double> ms;
    const bool printKeys = qEnvironmentVariableIsSet("NOLVEX_BENCH_KEYS");
    auto press = [&](auto key, const QString &name) {
        t.restart();
        QTest::keyClick(editor, key);
        parts(s.w).grid()->view()->viewport()->repaint();
        ms.push_back(t.nsecsElapsed() / 1e6);
        if (printKeys)
            std::fprintf(stderr, "%s: %.1f ms, %d rows\n", qPrintable(name), ms.back(), parts(s.w).grid()->proxy()->rowCount());
    };
    const QByteArray typed = "emagro";
    for (int round = 0; round < 2; ++round) {
        for (const char c : typed)
            press(c, QStringLiteral("key ") + QLatin1Char(c));
        for (int i = 0; i < typed.size(); ++i)
            press(Qt::Key_Backspace, QStringLiteral("backspace"));
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%d %lld %lld %lld %.2f %.2f %lld %lld\n", parts(s.w).grid()->proxy()->rowCount(), listMs, idle, loaded, ms[ms.size() / 2],
                ms.back(), firstMs, pauses.longestMs());
    return 0;
}

static int search(const QString &db, int rounds, const QStringList &texts)
{
    Window s(db);
    QList<std::vector<double>> ms(texts.size());
    QList<qsizetype> found(texts.size());
    QElapsedTimer t;
    PauseMeter pauses([&] { return s.w.isReading(); });
    for (int round = 0; round < rounds; ++round)
        for (int i = 0; i < texts.size(); ++i) {
            parts(s.w).searchEdit()->setText(texts[i]);
            t.start();
            QTest::keyClick(parts(s.w).searchEdit(), Qt::Key_Return);
            s.waitIdle();
            ms[i].push_back(t.nsecsElapsed() / 1e6);
            found[i] = parts(s.w).grid()->shownInvoiceIds().size();
            if (!s.w.showsFound())
                return 1;
        }
    for (int i = 0; i < texts.size(); ++i) {
        std::sort(ms[i].begin(), ms[i].end());
        std::printf("%s %.2f %.2f %lld\n", qPrintable(QString(texts[i]).replace(QLatin1Char(' '), QLatin1Char('_'))),
                    ms[i][ms[i].size() / 2], ms[i].back(), qint64(found[i]));
    }
    const qint64 searchPause = pauses.longestMs();
    t.start();
    s.w.refreshAttention();
    s.waitIdle();
    std::printf("attention %lld\n", t.elapsed());
    std::printf("pause %lld\n", searchPause);
    return 0;
}

static int retrieval(const QString &db)
{
    Window s(db);
    serverWaits.waitNs = 0;
    serverWaits.calls = 0;
    QElapsedTimer t;
    PauseMeter pauses([&] { return s.w.isBusy(); });
    t.start();
    s.clickAndWait(parts(s.w).retrieveButton());
    std::printf("%lld %lld %lld %lld %lld %lld\n", t.elapsed(), qint64(serverWaits.waitNs / 1'000'000), qint64(serverWaits.calls),
                pauses.longestMs(), pauses.longestRunMs(), pauses.longestQueuedMs());
    return 0;
}

static int importAllClicked(const QString &db, const QString &filter, const QString &idsFile)
{
    Window s(db);
    parts(s.w).startDateEdit()->setDate(QDate::currentDate().addYears(-2));
    QElapsedTimer list;
    list.start();
    s.clickAndWait(parts(s.w).searchButton());
    std::fprintf(stderr, "list of %d rows: %lld ms\n", parts(s.w).grid()->proxy()->rowCount(), list.elapsed());
    parts(s.w).grid()->filterHeader()->editor(InvoiceListModel::json_doc_date)->setText(filter);
    settle();
    // The current invoice's import first, alone (the list read again after
    // it included): the window's longest pause meanwhile.
    qint64 onePause = 0;
    {
        PauseMeter pauses([&] { return s.w.isBusy() || s.w.isReading(); });
        s.clickAndWait(parts(s.w).importCurrentButton());
        onePause = pauses.longestMs();
    }
    QFile ids(idsFile);
    if (!ids.open(QIODevice::WriteOnly))
        return 1;
    // The loop's own time: from the answer to the question to the engine's
    // end, leaving out the reading of the list before and after it.
    int count = 0;
    QElapsedTimer t;
    qint64 answeredNs = 0, endedNs = 0;
    QObject::connect(&s.engine, &WorkEngine::invoicesImported, [&](const QList<qint64> &done, const ListedRows &) {
        for (const qint64 id : done)
            ids.write(QByteArray::number(id) + '\n');
        count += int(done.size());
    });
    qint64 loopWaitNs = 0, loopCalls = 0;
    QObject::connect(&s.engine, &WorkEngine::finished, [&] {
        endedNs = t.nsecsElapsed();
        loopWaitNs = serverWaits.waitNs;
        loopCalls = serverWaits.calls;
    });
    // The question before the import is answered "Da" at once.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                for (QAbstractButton *b : box->buttons())
                    if (b->text() == QLatin1String("&Da")) {
                        answer.stop();
                        answeredNs = t.nsecsElapsed();
                        serverWaits.waitNs = 0;
                        serverWaits.calls = 0;
                        b->click();
                        return;
                    }
    });
    answer.start(1);
    serverWaits.waitNs = 0;
    PauseMeter pauses([&] { return s.w.isBusy(); });
    t.start();
    s.clickAndWait(parts(s.w).importAllButton());
    const qint64 totalMs = t.elapsed();
    const double loopMs = (endedNs - answeredNs) / 1e6;
    std::fprintf(stderr, "import loop: %.0f ms, of which %.0f ms in %lld statements\n", loopMs, loopWaitNs / 1e6, loopCalls);
    std::printf("%d %lld %.0f %lld %lld\n", count, totalMs, loopMs, pauses.longestMs(), onePause);
    return 0;
}

// A year of 20,000 invoices; one order in ten is never invoiced.
static StandInData yearOfOrders()
{
    StandInData d = StandInData::generate(42, 20'000, 365);
    QList<qint64> ids = d.orders.keys();
    qint64 next = ids.last() + 1;
    for (int k = 0; k < ids.size() / 9; ++k) {
        QList<QJsonObject> elements = d.orders.value(ids[(k * 7919) % ids.size()]);
        for (QJsonObject &e : elements) {
            e["order_id"] = next;
            e["date_confirmed"] = jsonId(e["date_confirmed"]) + 3600 * (k % 48) - 86400;
        }
        d.orders.insert(next++, elements);
    }
    return d;
}

// 500 invoices of today, after the year's, with their orders.
static StandInData withADay(StandInData d)
{
    const StandInData day = StandInData::generate(43, 500, 1);
    const qint64 invoiceShift = jsonId(d.invoices.last()["invoice_id"]) + 10 - 7'000'000;
    const qint64 orderShift = d.orders.lastKey() + 10 - 41'000'000;
    for (QJsonObject inv : day.invoices) {
        inv["invoice_id"] = jsonId(inv["invoice_id"]) + invoiceShift;
        if (inv.contains("order_id"))
            inv["order_id"] = jsonId(inv["order_id"]) + orderShift;
        d.invoices.append(inv);
    }
    for (auto it = day.orders.begin(); it != day.orders.end(); ++it) {
        QList<QJsonObject> elements = it.value();
        for (QJsonObject &e : elements)
            e["order_id"] = it.key() + orderShift;
        d.orders.insert(it.key() + orderShift, elements);
    }
    return d;
}

static int orders(const QString &db, const QString &path, int minuteMs)
{
    const StandInData year = yearOfOrders();
    StandInServer server(year);
    server.setRateLimit(100, minuteMs, 60 * minuteMs);
    if (server.start() <= 0)
        return 1;
    RetrievalPolicy policy;
    if (path == QLatin1String("single"))
        policy.pagedFrom = std::numeric_limits<int>::max();
    Window s(db, policy, 100, minuteMs);
    s.databases.company.write(QStringLiteral("delete from config_baselinker"), {});
    s.databases.company.write(QStringLiteral("insert into config_baselinker (base_url, token) values (:u, 'demo-token')"),
                              {{QStringLiteral(":u"), server.url()}});
    for (const bool daily : {false, true}) {
        if (daily)
            server.setData(withADay(year));
        const int before = server.callCount(QStringLiteral("getInvoices")) + server.callCount(QStringLiteral("getOrders"));
        serverWaits.waitNs = 0;
        PauseMeter pauses;
        QElapsedTimer t;
        t.start();
        s.clickAndWait(parts(s.w).retrieveButton());
        const qint64 wall = t.elapsed();
        const int requests = server.callCount(QStringLiteral("getInvoices")) + server.callCount(QStringLiteral("getOrders")) - before;
        Rows count = s.databases.company.read(QStringLiteral("select count(*) from log_baselinker_fact"), {});
        count.next();
        std::printf("%lld %d %lld %lld %lld\n", count.value(0).toLongLong(), requests, wall,
                    wall - qint64(serverWaits.waitNs / 1'000'000), pauses.longestMs());
        std::fflush(stdout);
        if (server.wasBlocked())
            std::fprintf(stderr, "the stand-in blocked the token\n");
    }
    return 0;
}

// An import all of 2,000 invoices that writes back to the shop (the
// database has the write-back tables and its settings): the stand-in in this
// process at 100 calls a scaled minute, the write calls counted.
static int writeBack(const QString &db, int minuteMs)
{
    StandInServer server(StandInData::generate(44, 2'000, 25));
    server.setRateLimit(100, minuteMs, 60 * minuteMs);
    if (server.start() <= 0)
        return 1;
    Window s(db, {}, 100, minuteMs);
    s.databases.company.write(QStringLiteral("delete from config_baselinker"), {});
    s.databases.company.write(QStringLiteral("insert into config_baselinker (base_url, token) values (:u, 'demo-token')"),
                              {{QStringLiteral(":u"), server.url()}});
    s.clickAndWait(parts(s.w).retrieveButton());
    server.clearRequests();
    QElapsedTimer t;
    t.start();
    WorkJob job = WorkJob::importListed(s.session, QDate::currentDate().addDays(-30));
    job.connection = &s.databases.company;
    const WorkOutcome outcome = s.engine.run(job);
    const qint64 wall = t.elapsed();
    const int calls = server.callCount(QStringLiteral("setOrderStatuses")) + server.callCount(QStringLiteral("setOrderStatus"))
        + server.callCount(QStringLiteral("setOrderFields"));
    std::printf("%d %d %d %d %lld\n", outcome.import.imported + outcome.import.refused, outcome.writeBack.written,
                outcome.writeBack.failed, calls, wall);
    if (server.wasBlocked())
        std::fprintf(stderr, "the stand-in blocked the token\n");
    return outcome.error ? 1 : 0;
}

int main(int argc, char *argv[])
{
    keepLocalTimeZoneLoaded();
    QApplication app(argc, argv);
    const StopOnMessageBox stopOnMessageBox;
    const QStringList a = app.arguments();
    const QString mode = a.value(1);
    if (mode == QLatin1String("listsql")) {
        QString sql = ListStatements::list(false);
        sql.replace(QStringLiteral(":pDataIncep"), QLatin1Char('\'') + a.value(2) + QStringLiteral("'::date"));
        std::printf("%s\n", qPrintable(sql));
        return 0;
    }
    if (mode == QLatin1String("list"))
        return list(a.value(2), QDate::fromString(a.value(3), Qt::ISODate));
    if (mode == QLatin1String("retrieval"))
        return retrieval(a.value(2));
    if (mode == QLatin1String("search"))
        return search(a.value(2), a.value(3).toInt(), a.mid(4));
    if (mode == QLatin1String("importall"))
        return importAllClicked(a.value(2), a.value(3), a.value(4));
    if (mode == QLatin1String("orders"))
        return orders(a.value(2), a.value(3), a.value(4).toInt());
    if (mode == QLatin1String("writeback"))
        return writeBack(a.value(2), a.value(3).toInt());
    std::fprintf(stderr, "usage: NolvexBench list|listsql|search|retrieval|importall|orders|writeback ...\n");
    return 2;
}
