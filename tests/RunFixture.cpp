#include "RunFixture.h"
#include "InvoiceWindowParts.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <limits>

static BaseLinkerOptions options(RequestLimiter *limiter, int timeoutMs)
{
    BaseLinkerOptions o = BaseLinkerOptions::limitedBy(limiter);
    o.timeoutMs = timeoutMs;
    return o;
}

// The server receives a copy of standIn before data takes it by move, since data is declared and
// so built last.
RunFixture::RunFixture(StandInData standIn, RetrievalPolicy policy, int timeoutMs, Limit limit)
    : server(standIn), databases(ts::settings()), limiter(limit.calls, limit.windowMs), engine(options(&limiter, timeoutMs), policy, &probe),
      w(session, engine), data(std::move(standIn))
{
    // Points the company connection at the temporary database before the session takes a copy of
    // those settings.
    ts::editSettings(databases.company, [&](ConnectionSettings &s) { s.database = db.name(); });
    session.companyDatabase = databases.company.settings();
    server.start();
    w.show();
}

void RunFixture::configure(const QString &token)
{
    if (!ts::exec(db.db(), QStringLiteral("insert into config_baselinker (base_url, token) values (?, ?)"), {server.url(), token}))
        qFatal("config_baselinker could not be filled");
}

QString RunFixture::click(QPushButton *button, int timeoutMs)
{
    return ts::messageBoxText([&] { ts::clickAndWait(button, w, timeoutMs); }, timeoutMs);
}

QString RunFixture::run() { return click(parts(w).retrieveButton()); }

QString RunFixture::clickImportAll(int timeoutMs, QString *question)
{
    QString asked;
    const QString shown = ts::messageBoxText([&] { ts::clickAndWait(parts(w).importAllButton(), w, timeoutMs); }, timeoutMs,
                                             question ? question : &asked);
    return shown;
}

RetrievalPolicy RunFixture::oneByOne(RetrievalPolicy policy)
{
    // With the largest int as the threshold, no count of orders ever reaches it.
    policy.pagedFrom = std::numeric_limits<int>::max();
    return policy;
}

bool RunFixture::ordersPhaseEnded(const QStringList &journal)
{
    // Fewer than two journal lines means the phase has not ended.
    return journal.size() >= 2 && journal[journal.size() - 2].startsWith(QLatin1String("Sfarsit preluare comenzi ( "))
        && journal.last().startsWith(QLatin1String("Comenzi: "));
}

QStringList RunFixture::journal() const { return parts(w).journalText()->toPlainText().split('\n', Qt::SkipEmptyParts); }

int RunFixture::count(const char *sql) { return ts::scalar(db.db(), QString::fromLatin1(sql)).toInt(); }
