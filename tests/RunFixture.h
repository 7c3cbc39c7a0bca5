#pragma once

#include "TestSupport.h"

#include "StandInServer.h"
#include "core/baselinker/RequestLimiter.h"
#include "core/db/Databases.h"
#include "core/login/Session.h"
#include "gui/invoices/InvoiceGrid.h"
#include "core/invoices/WorkEngine.h"
#include "gui/invoices/InvoiceWindow.h"

class QPushButton;

// So many calls to the shop in any window of so long; none: no limit.
struct CallLimit
{
    int calls = 0;
    qint64 windowMs = 1000;
};

// The invoice window over a fresh company database, with the stand-in serving
// the given data: what a retrieval run needs.
struct RunFixture
{
    using Limit = CallLimit;
    // The window's runs go about their work by the given policy, each call
    // waiting at most timeoutMs for the next bytes and its turn at the limit.
    explicit RunFixture(StandInData data = StandInData::generate(21, 300, 60), RetrievalPolicy policy = {},
                        int timeoutMs = BaseLinkerOptions().timeoutMs, Limit limit = {});
    // A policy whose runs ask for every order alone, as with few orders pending.
    static RetrievalPolicy oneByOne(RetrievalPolicy policy = {});
    // Points config_baselinker at the stand-in.
    void configure(const QString &token = QStringLiteral("demo-token"));
    // Clicks a button of the window and waits for the work it starts, if
    // any, to end (a run under Wine takes several times as long as here);
    // returns the message box's text, "" if none.
    QString click(QPushButton *button, int timeoutMs = 240000);
    // Clicks the retrieval button.
    QString run();
    // Clicks import all and answers its question "Da"; returns the message
    // box's text after it, "" if none. The question's text goes to question.
    QString clickImportAll(int timeoutMs = 240000, QString *question = nullptr);
    QStringList journal() const;
    // The run ended its orders phase: the phase's end line, then its counts.
    static bool ordersPhaseEnded(const QStringList &journal);
    int count(const char *sql);

    ts::TempDb db{QStringLiteral("nolvex_tpl_company")};
    StandInServer server;
    Databases databases;
    Session session;
    RequestLimiter limiter;
    ts::StepProbe probe;
    WorkEngine engine;
    InvoiceWindow w;
    StandInData data;
};
