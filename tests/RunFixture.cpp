#include "RunFixture.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

RunFixture::RunFixture(StandInData standIn)
    : server(standIn), dm(ts::settings()), bl(&dm), limiter(0, 1000), w(&dm, &bl), data(std::move(standIn))
{
    dm.conTresk.setDatabase(db.name());
    server.start();
    bl.setLimiter(&limiter);
    w.show();
}

void RunFixture::configure(const QString &token)
{
    if (!ts::exec(db.db(), QStringLiteral("insert into config_baselinker (base_url, token) values (?, ?)"), {server.url(), token}))
        qFatal("config_baselinker could not be filled");
}

QString RunFixture::run()
{
    return ts::messageBoxText([&] { QTest::mouseClick(w.button("ButtonPreluareFactBaseLinker"), Qt::LeftButton); });
}

QStringList RunFixture::journal() const { return w.journal()->toPlainText().split('\n', Qt::SkipEmptyParts); }

int RunFixture::count(const char *sql) { return ts::scalar(db.db(), QString::fromLatin1(sql)).toInt(); }
