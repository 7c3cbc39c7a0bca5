#pragma once

#include "TestSupport.h"

#include "StandInServer.h"
#include "baselinker/RequestLimiter.h"
#include "baselinker/u_fProc_Baselinker.h"
#include "data/u_dmCon.h"
#include "invoices/u_fNolvex_ImportFactCI.h"

// The invoice window over a fresh company database, with the stand-in serving
// the given data: what a retrieval run needs.
struct RunFixture
{
    explicit RunFixture(StandInData data = StandInData::generate(21, 300, 60));
    // Points config_baselinker at the stand-in.
    void configure(const QString &token = QStringLiteral("demo-token"));
    // Clicks the retrieval button; returns the message box's text, "" if none.
    QString run();
    QStringList journal() const;
    int count(const char *sql);

    ts::TempDb db{QStringLiteral("nolvex_tpl_company")};
    StandInServer server;
    TdmCon dm;
    TfProc_Baselinker bl;
    RequestLimiter limiter;
    TfNolvex_ImportFactCI w;
    StandInData data;
};
