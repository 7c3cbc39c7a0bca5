// The retrieval run: invoices, then the missing orders, with the journal.
#include "RunFixture.h"
#include "InvoiceWindowParts.h"
#include "TestMain.h"

#include "core/invoices/InvoiceLog.h"
#include "core/invoices/JournalFile.h"

#include "StandInServer.h"
#include "core/baselinker/ApiReply.h"
#include "core/baselinker/RequestLimiter.h"
#include "core/baselinker/UnixTime.h"
#include "core/baselinker/BaseLinkerClient.h"
#include "core/db/Databases.h"
#include "core/login/Session.h"
#include "gui/invoices/InvoiceFilterProxy.h"
#include "gui/invoices/InvoiceWindow.h"
#include "gui/invoices/InvoiceGrid.h"

#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSet>
#include <QTableView>
#include <QTimer>
#include <QTemporaryDir>
#include <QPushButton>
#include <QLockFile>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>

#include <QThread>

#include <ctime>
#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

class TestRetrieval : public QObject
{
    Q_OBJECT

    using Fixture = RunFixture;
    static void configure(Fixture &f) { f.configure(); }

    // When a day began in the earliest time zone on Earth (UTC+14): no
    // database dates an invoice of that day before it.
    static QString dayBeganAnywhere(const QDate &day)
    {
        return QString::number(QDateTime(day, QTime(0, 0), Qt::UTC).toSecsSinceEpoch() - 14 * 3600);
    }

private slots:
    // Each run and import all is kept in the company's journal file; a
    // window that opens shows the last of them.
    void journalFileKeepsTheLastRun()
    {
        ts::HomeDataFolder home;
        Fixture f(StandInData::generate(3, 6, 5));
        f.configure();
        f.session.companyName = QStringLiteral("Firma „Ţară” / x:y");
        QCOMPARE(f.run(), QString());
        const QStringList runLines = f.journal();
        const QString path = JournalFile::pathFor(f.session.companyName);
        QCOMPARE(QFileInfo(path).absolutePath(), QDir(home.path()).filePath(QStringLiteral("jurnal")));
        QCOMPARE(JournalFile(path).lastBlock(), runLines);
        // The journal says where its file is, as the file is made.
        QCOMPARE(runLines.first(), QStringLiteral("Jurnalul firmei se pastreaza in fisierul ") + QDir::toNativeSeparators(path));

        InvoiceWindow reopened(f.session, f.engine);
        reopened.show();
        QCOMPARE(parts(reopened).journalText()->toPlainText(), runLines.join(QLatin1Char('\n')));

        // An import all is a block of its own.
        TS_EXEC(f.db.db(), "insert into emitent (emitent, operator_parola, eu_punct_lucru) values ('op', 'x', 'PL1')");
        f.session.user = QStringLiteral("op");
        parts(f.w).startDateEdit()->setDate(QDate::currentDate().addDays(-30));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        QCOMPARE(f.clickImportAll(), QString());
        const QStringList importLines = JournalFile(path).lastBlock();
        QCOMPARE(importLines.size(), 1);
        QVERIFY(importLines.first().startsWith(QStringLiteral("Import in TRESK: ")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().count("\n### "), 1);   // two blocks
        file.close();

        // A journal folder that cannot be written: said once, the run unharmed.
        QVERIFY(QDir(QFileInfo(path).absolutePath()).removeRecursively());
        QFile blocker(QFileInfo(path).absolutePath());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        parts(f.w).journalText()->clear();
        QCOMPARE(f.run(), QString());
        const QStringList j = f.journal();
        QCOMPARE(j.filter(QStringLiteral("Jurnalul nu se poate pastra in fisierul ")).size(), 1);
        QVERIFY2(RunFixture::ordersPhaseEnded(j), qPrintable(j.join(QLatin1Char(10))));
    }

    // A journal file that can no longer be written in the middle of a run:
    // the line it could not keep is shown, then why, once; the run goes on.
    void journalFileLostMidRun()
    {
        ts::HomeDataFolder home;
        Fixture f(StandInData::generate(3, 6, 5));
        f.configure();
        f.session.companyName = QStringLiteral("Firma Jurnal");
        const QString path = JournalFile::pathFor(f.session.companyName);
        StandInServer::FaultRule gone;
        gone.method = QStringLiteral("getInvoices");
        gone.nth = 1;
        gone.before = [&] {
            QFile::remove(path);
            QDir().mkpath(path);
        };
        f.server.addFault(gone);
        QCOMPARE(f.run(), QString());
        const QStringList j = f.journal();
        QCOMPARE(j.filter(QStringLiteral("Jurnalul nu se poate pastra in fisierul ")).size(), 1);
        const qsizetype at = j.indexOf(j.filter(QStringLiteral("Jurnalul nu se poate pastra in fisierul ")).first());
        QVERIFY2(at > 0 && j[at - 1].startsWith(QStringLiteral("Sfarsit preluare facturi")), qPrintable(j.join('\n')));
        QVERIFY2(RunFixture::ordersPhaseEnded(j), qPrintable(j.join('\n')));
    }

    // Kept under its size, the newest blocks whole; any company name makes
    // a file name of its own in the journal folder.
    void journalFileBoundsAndNames()
    {
        ts::HomeDataFolder home;
        QTemporaryDir dir;
        JournalFile small(dir.filePath(QStringLiteral("j.log")), 2000);
        for (int block = 0; block < 60; ++block) {
            QVERIFY(small.beginBlock(QStringLiteral("Preluare %1").arg(block)));
            for (int line = 0; line < 5; ++line)
                QVERIFY(small.append(QStringLiteral("bloc %1 rand %2 \n### nu e un titlu").arg(block).arg(line)));
        }
        QVERIFY(QFileInfo(small.path()).size() <= 2000);
        const QStringList last = small.lastBlock();
        QCOMPARE(last.size(), 5);
        QCOMPARE(last.first(), QStringLiteral("bloc 59 rand 0  ### nu e un titlu"));
        QFile file(small.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().startsWith("### "));

        // A file without headings, and one block larger than the limit, are
        // kept under it too, by their newest whole lines.
        for (const QByteArray &start : {QByteArray(), QByteArray("### 2026-12-01 Preluare\n")}) {
            QFile raw(dir.filePath(QStringLiteral("fara_titluri.log")));
            QVERIFY(raw.open(QIODevice::WriteOnly));
            raw.write(start);
            for (int line = 0; line < 100'000; ++line)
                raw.write(QByteArray("rand vechi ") + QByteArray::number(line) + '\n');
            raw.close();
            JournalFile big(raw.fileName(), 100'000);
            QVERIFY(big.append(QStringLiteral("Rulare automata terminata ( azi ): ultima")));
            QVERIFY(QFileInfo(raw.fileName()).size() <= 100'000);
            QCOMPARE(big.lastLineStartingWith(QStringLiteral("Rulare automata terminata")),
                     QStringLiteral("Rulare automata terminata ( azi ): ultima"));
            QVERIFY(raw.open(QIODevice::ReadOnly));
            QVERIFY(raw.readLine().startsWith("rand vechi "));   // a whole line first
            raw.close();
        }

        // Any company name has a file of its own, named by a readable part
        // of it, that every platform accepts; a long name or one of letters
        // a file system refuses as well.
        QSet<QString> names;
        const QString longName = QStringLiteral("Societatea Comerciala ") + QString(300, QChar(0x0219));
        const QList<QPair<QString, QString>> companies{
            {QStringLiteral("a/b"), QStringLiteral("firma_a_b_")},
            {QStringLiteral("a\\b"), QStringLiteral("firma_a_b_")},
            {QStringLiteral("CON"), QStringLiteral("firma_CON_")},
            {QStringLiteral(".."), QStringLiteral("firma_")},
            {QStringLiteral("x:*?\"<>|"), QStringLiteral("firma_x_")},
            {QStringLiteral("Ţară"), QStringLiteral("firma_Tara_")},
            {QStringLiteral("ţară"), QStringLiteral("firma_tara_")},
            {QString(), QStringLiteral("firma_")},
            {QStringLiteral("Firmă Ştefan & Fiii S.R.L. "), QStringLiteral("firma_Firma_Stefan_Fiii_S_R_L_")},
            {longName, QStringLiteral("firma_Societatea_Comerciala_") + QString(18, QLatin1Char('s')) + QLatin1Char('_')},
            {QString(200, QChar(0x4E2D)), QStringLiteral("firma_")}};
        for (const auto &[company, prefix] : companies) {
            JournalFile j(JournalFile::pathFor(company));
            QCOMPARE(QFileInfo(j.path()).absolutePath(), QDir(home.path()).filePath(QStringLiteral("jurnal")));
            QVERIFY2(QFileInfo(j.path()).fileName().startsWith(prefix), qPrintable(j.path()));
            QVERIFY2(j.beginBlock(QStringLiteral("t")), qPrintable(j.path() + QLatin1Char(' ') + j.lastError()));
            names.insert(QFileInfo(j.path()).fileName().toLower());
        }
        QCOMPARE(names.size(), companies.size());

        // Two companies of one name in two registries' databases: a file
        // each, the user's alone, in a folder of the user's alone.
        const QString first = JournalFile::pathFor(QStringLiteral("Firma"), QStringLiteral("db1.birou.ro:5432"), QStringLiteral("tresk1"));
        const QString second = JournalFile::pathFor(QStringLiteral("Firma"), QStringLiteral("db2.birou.ro:5432"), QStringLiteral("tresk1"));
        QVERIFY(first != second);
        QVERIFY(first != JournalFile::pathFor(QStringLiteral("Firma"), QStringLiteral("db1.birou.ro:5432"), QStringLiteral("tresk2")));
        QVERIFY(JournalFile(first).beginBlock(QStringLiteral("t")));
        QCOMPARE(ts::othersWithAccess(first).join(QStringLiteral(", ")), QString());
#ifndef Q_OS_WIN
        QCOMPARE(ts::othersWithAccess(QFileInfo(first).absolutePath()).join(QStringLiteral(", ")), QString());
#endif

        // A journal kept under the name an earlier version gave it is moved
        // to the company's file, its lines whole.
        const QString earlier = QDir(home.path()).filePath(QStringLiteral("jurnal/firma_Firma Veche.log"));
        QFile old(earlier);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("### 2026-11-30T06:00:00 Preluare facturi din BaseLinker\nrand pastrat\n");
        old.close();
        QCOMPARE(JournalFile(JournalFile::pathFor(QStringLiteral("Firma Veche"))).lastBlock(), QStringList{QStringLiteral("rand pastrat")});
        QVERIFY(!QFile::exists(earlier));
        // And the file named by the name alone to the one named by its database too.
        const QString byName = JournalFile::pathFor(QStringLiteral("Firma Veche"));
        const QString byDatabase = JournalFile::pathFor(QStringLiteral("Firma Veche"), QStringLiteral("db1:5432"), QStringLiteral("tresk1"));
        QCOMPARE(JournalFile(byDatabase).lastBlock(), QStringList{QStringLiteral("rand pastrat")});
        QVERIFY(!QFile::exists(byName));
    }

    // Another process writes its block into the file while this one's is
    // open (a second run of the company, which found it busy): this block
    // goes on under a heading of its own that continues it, and a reader
    // takes its parts together, without the other's lines.
    void blockWrittenIntoByAnotherStaysWhole()
    {
        ts::HomeDataFolder home;
        const QString path = JournalFile::pathFor(QStringLiteral("Firma Impartita"));
        JournalFile mine(path);
        QVERIFY(mine.beginBlock(QStringLiteral("Preluare facturi din BaseLinker (rulare automata)")));
        QVERIFY(mine.append(QStringLiteral("Incepe preluarea facturilor")));
        {
            QFile other(path);
            QVERIFY(other.open(QIODevice::Append));
            other.write("### 2026-12-15T06:00:01 Rulare automata [424242.1]\nRulare automata terminata ( x ): o alta preluare ruleaza; cod de iesire 4\n");
        }
        QVERIFY(mine.append(QStringLiteral("Sfarsit preluare facturi")));
        QVERIFY(JournalFile(path).append(QStringLiteral("Rulare automata terminata ( y ): preluare completa; cod de iesire 0")));
        const QStringList whole{QStringLiteral("Incepe preluarea facturilor"), QStringLiteral("Sfarsit preluare facturi"),
                                QStringLiteral("Rulare automata terminata ( y ): preluare completa; cod de iesire 0")};
        QCOMPARE(JournalFile(path).lastBlock(), whole);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 7);
        QVERIFY2(lines[4].startsWith(QStringLiteral("### ")) && lines[4].contains(QStringLiteral("(continuare) [")), qPrintable(lines.join('\n')));
        QCOMPARE(lines[4].section(QLatin1Char(' '), -1), lines[0].section(QLatin1Char(' '), -1));
    }

    // An append waits for the lock another writer holds for a line's time
    // (trimming, say): its line goes into the file only once the lock is
    // let go, whatever the two writers' timing.
    void journalAppendWaitsForTheLock()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("firma.log"));
        QLockFile other(path + QStringLiteral(".lock"));
        QVERIFY(other.tryLock(0));
        std::atomic_bool appended{false};
        std::unique_ptr<QThread> writer(QThread::create([&] {
            JournalFile j(path);
            appended = j.append(QStringLiteral("linia asteptata"));
        }));
        writer->start();
        QTest::qWait(800);
        QVERIFY(!writer->isFinished());
        QVERIFY(!QFile::exists(path) || QFileInfo(path).size() == 0);
        other.unlock();
        QVERIFY(writer->wait(30'000));
        QVERIFY(appended);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("linia asteptata"));
    }

    // The journal file's lock left by a writer killed while making it (an
    // empty file), then held by one that makes no progress (a frozen
    // process; here a lock this test takes and keeps): every line is kept,
    // the wait comes once in the process, not once a run or a line, and the
    // file says once why its lines went without the lock.
    void journalFileLockWhoseOwnerMakesNoProgress()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("firma.log"));
        {
            QFile empty(path + QStringLiteral(".lock"));
            QVERIFY(empty.open(QIODevice::WriteOnly));
            QVERIFY(empty.setFileTime(QDateTime::currentDateTime().addSecs(-20), QFileDevice::FileModificationTime));
            empty.close();
            JournalFile j(path);
            QVERIFY2(j.append(QStringLiteral("dupa un scriitor oprit")), qPrintable(j.lastError()));
        }
        QLockFile frozen(path + QStringLiteral(".lock"));
        QVERIFY(frozen.tryLock(0));
        // A run's two jobs each open the file, as a retrieval and an import do.
        for (int job = 0; job < 2; ++job) {
            JournalFile j(path);
            QVERIFY2(j.beginBlock(QStringLiteral("lucrarea %1").arg(job)), qPrintable(j.lastError()));
            for (int line = 0; line < 3; ++line)
                QVERIFY2(j.append(QStringLiteral("linia %1.%2").arg(job).arg(line)), qPrintable(j.lastError()));
        }
        frozen.unlock();
        {
            JournalFile j(path);
            QVERIFY2(j.append(QStringLiteral("dupa deblocare")), qPrintable(j.lastError()));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (const QString &line : {QStringLiteral("dupa un scriitor oprit"), QStringLiteral("linia 0.0"), QStringLiteral("linia 1.2"),
                                    QStringLiteral("dupa deblocare")})
            QVERIFY2(text.contains(line), qPrintable(text));
        QCOMPARE(text.count(QStringLiteral("nu mai lucreaza")), 1);
    }

    // Two writers of one company's journal at once (the window and a
    // scheduled run), trimming as they go: no line is lost, each writer's
    // lines that the file keeps run on without a gap to its last one.
    void journalFileSharedByTwoWriters_data()
    {
        // Whether the two meet inside a trim is up to the system: a few rounds.
        QTest::addColumn<int>("round");
        for (int round = 1; round <= 3; ++round)
            QTest::addRow("round %d", round) << round;
    }
    void journalFileSharedByTwoWriters()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("comun.log"));
        constexpr int lines = 800;
        QString failures[2];
        const auto writer = [&](const QString &who, QString *failure) {
            JournalFile j(path, 2'000);
            for (int n = 0; n < lines; ++n) {
                if ((n % 100 == 0 && !j.beginBlock(who)) || !j.append(QStringLiteral("%1 %2").arg(who).arg(n))) {
                    *failure = QStringLiteral("%1 %2: %3").arg(who).arg(n).arg(j.lastError());
                    return;
                }
                // Bursts of lines, as a run's phases write them, with a pause
                // now and then in which the other may take the lock.
                if (n % 25 == 24)
                    QThread::msleep(2);
                else
                    QThread::yieldCurrentThread();
            }
        };
        std::unique_ptr<QThread> a(QThread::create(writer, QStringLiteral("A"), &failures[0]));
        std::unique_ptr<QThread> b(QThread::create(writer, QStringLiteral("B"), &failures[1]));
        a->start();
        b->start();
        QVERIFY(a->wait(300'000) && b->wait(300'000));
        QVERIFY2(failures[0].isEmpty() && failures[1].isEmpty(), qPrintable(failures[0] + QLatin1Char(' ') + failures[1]));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QHash<QString, QList<int>> kept;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() == 2 && (words[0] == "A" || words[0] == "B"))
                kept[QString::fromLatin1(words[0])].append(words[1].toInt());
        }
        QVERIFY(file.size() <= 2'000);
        QVERIFY(!kept.isEmpty());
        // A writer that ended long before the other may have had all its
        // lines trimmed away since, the oldest first.
        for (const QString &who : {QStringLiteral("A"), QStringLiteral("B")}) {
            const QList<int> &numbers = kept[who];
            if (numbers.isEmpty())
                continue;
            QCOMPARE(numbers.last(), lines - 1);
            for (qsizetype i = 1; i < numbers.size(); ++i)
                QVERIFY2(numbers[i] == numbers[i - 1] + 1, qPrintable(QStringLiteral("%1: %2 then %3").arg(who).arg(numbers[i - 1]).arg(numbers[i])));
        }
    }

#ifdef Q_OS_UNIX
    // A full disk (here a file-size limit) takes no half line into the
    // journal file: the line is refused whole, with the system's words.
    void journalFileShortWriteKeepsWholeLines()
    {
        QTemporaryDir dir;
        JournalFile j(dir.filePath(QStringLiteral("plin.log")));
        QVERIFY(j.beginBlock(QStringLiteral("Preluare")));
        const qint64 size = QFileInfo(j.path()).size();
        {
            struct rlimit before {};
            QVERIFY(getrlimit(RLIMIT_FSIZE, &before) == 0);
            const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
            struct rlimit limited = before;
            limited.rlim_cur = rlim_t(size + 500);   // room for the lock file, not for the line
            QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
            const auto restore = qScopeGuard([&] {
                setrlimit(RLIMIT_FSIZE, &before);
                signal(SIGXFSZ, oldHandler);
            });
            QVERIFY(!j.append(QString(2000, QLatin1Char('x'))));
        }
        QVERIFY2(j.lastError().contains(QStringLiteral("discul este plin")), qPrintable(j.lastError()));
        QCOMPARE(QFileInfo(j.path()).size(), size);
        QVERIFY(j.append(QStringLiteral("dupa")));
        QCOMPARE(j.lastBlock(), QStringList{QStringLiteral("dupa")});
    }

    // A journal file replaced by a link to another file: nothing is
    // written through it, the other file keeps its bytes and its mode, and
    // the reason is said.
    void journalFileReplacedByALink()
    {
        QTemporaryDir dir;
        const QString other = dir.filePath(QStringLiteral("altul.txt"));
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("de pastrat\n");
        file.close();
        const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        QVERIFY(file.setPermissions(mode));
        const QString path = dir.filePath(QStringLiteral("firma.log"));
        QVERIFY(QFile::link(other, path));
        JournalFile j(path);
        QVERIFY(!j.beginBlock(QStringLiteral("Preluare")));
        QVERIFY2(j.lastError().contains(QStringLiteral("este o legatura")), qPrintable(j.lastError()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("de pastrat\n"));
        QCOMPARE(QFile::permissions(other) & 0777, mode & 0777);
    }
#endif

    // Another job of the same engine (a run without a window, on a thread
    // of its own) ends while the window's retrieval runs: its outcome
    // reaches the window too, and is not the retrieval's. The window stays
    // at its work and ends with the retrieval's own outcome.
    void anotherJobsOutcomeIsNotTheWindows()
    {
        RunFixture f(StandInData::generate(21, 30, 20));
        f.configure();
        f.server.addFault(QStringLiteral("getInvoices"), 1, StandInServer::Fault::Delay, 200, QString(), 800);
        std::unique_ptr<QThread> other;
        std::optional<WorkOutcome> otherEnded;
        QTimer::singleShot(200, &f.engine, [&] {
            other.reset(QThread::create([&] {
                PgConnection connection(PgConnection::uniqueName(QStringLiteral("other")), f.session.companyDatabase);
                WorkJob job = WorkJob::writeBack(f.session);
                job.connection = &connection;
                otherEnded = f.engine.run(job);
            }));
            other->start();
        });
        QCOMPARE(f.run(), QString());
        QVERIFY(other && other->wait(60'000));
        QVERIFY(otherEnded && !otherEnded->error);
        const QStringList journal = f.journal();
        QVERIFY2(RunFixture::ordersPhaseEnded(journal), qPrintable(journal.join('\n')));
        QVERIFY2(journal.filter(QStringLiteral("oprit")).isEmpty(), qPrintable(journal.join('\n')));
        QCOMPARE(f.count("select count(*) from log_baselinker_fact"), 30);
    }

    void noConfiguration()
    {
        Fixture f;
        QCOMPARE(f.run(), QStringLiteral("Nu aveti configurata tabela config_baselinker."));
        // The journal keeps what the box says.
        QCOMPARE(parts(f.w).journalText()->toPlainText(), QStringLiteral("Eroare: Nu aveti configurata tabela config_baselinker."));
        QCOMPARE(f.server.requests().size(), std::size_t(0));
    }

    void endToEndAndSecondRunAddsNothing()
    {
        Fixture f(StandInData::generate(21, 300, 60), RunFixture::oneByOne());
        configure(f);
        const qint64 before = QDateTime::currentSecsSinceEpoch() - 365 * 86400;
        // The window takes events while the engine works: sample the cursor then.
        bool busyCursor = true;
        int samples = 0;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, [&] {
            if (!f.w.isBusy())
                return;
            ++samples;
            busyCursor = busyCursor && QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor;
        });
        sampler.start(1);
        QCOMPARE(f.run(), QString());
        sampler.stop();
        QVERIFY(samples > 0);
        QVERIFY(busyCursor);
        QVERIFY(!QApplication::overrideCursor());
        const qint64 after = QDateTime::currentSecsSinceEpoch() - 365 * 86400;
        const QString first = f.server.requests().front().parameters;
        const qint64 dateFrom = first.section(QStringLiteral(": "), 1, 1).section(',', 0, 0).toLongLong();
        QVERIFY2(dateFrom >= before && dateFrom <= after, qPrintable(first));

        QCOMPARE(f.count("select count(*) from log_baselinker_fact"), 300);
        const int withOrder = int(std::count_if(f.data.invoices.begin(), f.data.invoices.end(), [](const QJsonObject &o) { return o.contains("order_id"); }));
        QVERIFY(withOrder < 300);
        QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_cmd_c is not null"), withOrder);
        QCOMPARE(f.server.callCount(QStringLiteral("getOrders")), withOrder);   // invoices without order_id are never asked for
        const QStringList j = f.journal();
        QCOMPARE(j.size(), 6);
        QVERIFY(j[0].startsWith(QStringLiteral("Incepe preluarea facturilor ( ")) && j[0].endsWith(QStringLiteral(" )")));
        QVERIFY(j[1].startsWith(QStringLiteral("Sfarsit preluare facturi ( ")));
        QCOMPARE(j[2], QStringLiteral("Facturi: 300 noi, 0 puse deoparte"));
        QVERIFY(j[3].startsWith(QStringLiteral("Incepe preluarea comenzilor ( ")));
        QVERIFY(j[4].startsWith(QStringLiteral("Sfarsit preluare comenzi ( ")));
        QCOMPARE(j[5], QStringLiteral("Comenzi: %1 salvate, 0 esuate").arg(withOrder));
        QVERIFY(f.w.listOpen());
        // Before any "Cauta" the list starts at the date box's date, 30 days back.
        QCOMPARE(parts(f.w).grid()->proxy()->rowCount(),
                 f.count("select count(*) from (select json_array_elements(json_cmd_c::json->'orders') from log_baselinker_fact "
                         "where json_doc_date between current_date - 30 and current_date) o"));
        QVERIFY(parts(f.w).grid()->proxy()->rowCount() > 0);

        // The next run asks from the latest logged date, adds and fetches nothing.
        f.server.clearRequests();
        QCOMPARE(f.run(), QString());
        const QDate latest = ts::scalar(f.db.db(), QStringLiteral("select max(json_doc_date) from log_baselinker_fact")).toDate();
        QCOMPARE(f.server.requests().front().parameters,
                 QStringLiteral("{\"date_from\": %1,\"get_external_invoices\": false}").arg(dayBeganAnywhere(latest)));
        QCOMPARE(f.server.callCount(QStringLiteral("getOrders")), 0);
        QCOMPARE(f.count("select count(*) from log_baselinker_fact"), 300);
        QCOMPARE(f.journal().size(), 12);
        QCOMPARE(f.journal()[8], QStringLiteral("Facturi: 0 noi, 0 puse deoparte"));
        QCOMPARE(f.journal()[11], QStringLiteral("Comenzi: 0 salvate, 0 esuate"));
    }

    // An invoice dated in 2100 neither moves the start of later runs nor
    // hides the invoices issued after it; the journal names it.
    void futureInvoiceDoesNotMoveTheStart()
    {
        Fixture f(StandInData::generate(4, 20, 10));
        configure(f);
        QCOMPARE(f.run(), QString());
        TS_EXEC(f.db.db(), "insert into log_baselinker_fact (id_doc, json_doc, json_doc_date, json_doc_tip, json_doc_nr) "
                           "values (1, '{}', '2100-01-01', 'FactCI', 'FV 2100')");
        StandInData more = f.data;
        QJsonObject fresh = more.invoices.last();
        fresh["invoice_id"] = jsonId(fresh["invoice_id"]) + 1000;
        fresh["date_add"] = QDateTime::currentSecsSinceEpoch();
        fresh.remove("order_id");
        more.invoices.append(fresh);
        f.server.setData(more);
        f.server.clearRequests();
        // The latest date logged before this run (the fresh invoice may fall on the next day).
        const QDate latest = ts::scalar(f.db.db(), QStringLiteral("select max(json_doc_date) from log_baselinker_fact where id_doc <> 1")).toDate();
        QCOMPARE(f.run(), QString());
        QCOMPARE(f.server.requests().front().parameters,
                 QStringLiteral("{\"date_from\": %1,\"get_external_invoices\": false}").arg(dayBeganAnywhere(latest)));
        QCOMPARE(f.count("select count(*) from log_baselinker_fact"), 22);
        QVERIFY(f.journal().contains(QStringLiteral("Factura id_doc 1 (nr FV 2100) are data 2100-01-01, dupa ziua de azi; preluarea nu porneste de la ea.")));
    }

    // Today is reckoned where it is latest (UTC+14), not in UTC: at noon UTC
    // an invoice dated the next day is dated today there, and the run starts
    // from it; one dated the day after is in the future.
    void todayIsReckonedWhereItIsLatest()
    {
        RetrievalPolicy policy;
        const QDateTime noon(QDateTime::currentDateTimeUtc().date(), QTime(12, 0), Qt::UTC);
        policy.utcNow = [noon] { return noon; };
        RunFixture f(StandInData::generate(4, 20, 10), policy);
        configure(f);
        const QDate todayThere = noon.date().addDays(1);
        TS_EXEC(f.db.db(), "insert into log_baselinker_fact (id_doc, json_doc, json_doc_date, json_doc_tip, json_doc_nr) "
                           "values (1, '{}', ?, 'FactCI', 'FV azi'), (2, '{}', ?, 'FactCI', 'FV maine')",
                {todayThere, todayThere.addDays(1)});
        QCOMPARE(f.run(), QString());
        QCOMPARE(f.server.requests().front().parameters,
                 QStringLiteral("{\"date_from\": %1,\"get_external_invoices\": false}").arg(dayBeganAnywhere(todayThere)));
        const QStringList future = f.journal().filter(QStringLiteral("dupa ziua de azi"));
        QCOMPARE(future, QStringList{QStringLiteral("Factura id_doc 2 (nr FV maine) are data %1, dupa ziua de azi; preluarea nu "
                                                    "porneste de la ea.").arg(todayThere.addDays(1).toString(Qt::ISODate))});
    }

    void invoicePhaseErrorStopsTheRun()
    {
        Fixture f;
        configure(f);
        f.server.addFault(QStringLiteral("getInvoices"), 1, StandInServer::Fault::Html);
        QCOMPARE(f.run(), QStringLiteral("(getInvoices) Eroare la parsare Json"));
        QVERIFY(!QApplication::overrideCursor());   // the error ends the busy cursor
        QCOMPARE(f.journal(), (QStringList{f.journal().first(), QStringLiteral("Eroare: (getInvoices) Eroare la parsare Json")}));
        QVERIFY(!f.w.listOpen());
    }

    void failedOrdersAreJournalledAndTheRunGoesOn()
    {
        Fixture f(StandInData::generate(4, 20, 10), RunFixture::oneByOne());
        configure(f);
        f.server.addFault(QStringLiteral("getOrders"), 2, StandInServer::Fault::Error);
        // An invoice whose stored order_id is not a number.
        TS_EXEC(f.db.db(), "insert into log_baselinker_fact (id_doc, json_doc, json_doc_date, json_doc_tip, json_doc_nr) "
                           "values (1, '{\"order_id\":\"12a\"}', current_date - 400, 'FactCI', 'X')");
        QCOMPARE(f.run(), QString());
        const QStringList j = f.journal();
        QCOMPARE(j.size(), 8);
        QCOMPARE(j[4], QStringLiteral("Eroare preluare order_id 12a. (getOrder) order_id nu este un numar: \"12a\""));
        QVERIFY2(j[5].startsWith(QStringLiteral("Eroare preluare order_id ")) && j[5].contains(QStringLiteral(". (getOrder) EROARE! Content = ")), qPrintable(j[5]));
        QVERIFY2(j[7].endsWith(QStringLiteral(" salvate, 2 esuate")), qPrintable(j[7]));
        QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_cmd_c is null and json_doc::json->>'order_id' is not null"), 2);
        // The next run fetches the failed one again.
        QCOMPARE(f.run(), QString());
        QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_cmd_c is null and json_doc::json->>'order_id' is not null"), 1);
    }

    // The first order asked for: that of the lowest invoice id that has one.
    static qint64 firstOrder(const StandInData &d)
    {
        qint64 invoice = -1, order = -1;
        for (const QJsonObject &inv : d.invoices)
            if (inv.contains("order_id") && (invoice < 0 || jsonId(inv["invoice_id"]) < invoice)) {
                invoice = jsonId(inv["invoice_id"]);
                order = jsonId(inv["order_id"]);
            }
        return order;
    }

    // A reply that is not the order asked for, or that the list could not
    // read, is a journal line; the invoice stays pending and the list works.
    void orderRepliesThatCannotBeStored_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("cause");
        QTest::newRow("no order") << "{\"status\":\"SUCCESS\",\"orders\":[]}" << "nu contine comanda";
        QTest::newRow("another order") << "{\"status\":\"SUCCESS\",\"orders\":[{\"order_id\":1}]}" << "nu contine comanda";
        QTest::newRow("orders not an array") << "{\"status\":\"SUCCESS\",\"orders\":{\"order_id\":%1}}" << "nu contine comanda";
        QTest::newRow("NUL escape in a listed field")
            << "{\"status\":\"SUCCESS\",\"orders\":[{\"order_id\":\"%1\",\"admin_comments\":\"a\\u0000b\"}]}" << "\\u0000";
    }
    void orderRepliesThatCannotBeStored()
    {
        QFETCH(QString, body);
        QFETCH(QString, cause);
        Fixture f(StandInData::generate(4, 20, 10), RunFixture::oneByOne());
        configure(f);
        const qint64 order = firstOrder(f.data);
        f.server.addFault(QStringLiteral("getOrders"), 1, StandInServer::Fault::Body, 200, body.arg(order));
        QCOMPARE(f.run(), QString());
        const QStringList failed = f.journal().filter(QStringLiteral("Eroare preluare order_id "));
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().startsWith(QStringLiteral("Eroare preluare order_id %1. ").arg(order)) && failed.first().contains(cause),
                 qPrintable(failed.first()));
        QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_cmd_c is null and json_doc::json->>'order_id' is not null"), 1);
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
        // The next run takes the order over.
        f.server.clearFaults();
        QCOMPARE(f.run(), QString());
        QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_cmd_c is null and json_doc::json->>'order_id' is not null"), 0);
    }

    // Invoices the database refuses are set aside one by one, each named in
    // the journal; the rest of their page and the pages after it are logged.
    void refusedInvoicesAreSetAside()
    {
        StandInData d = StandInData::generate(6, 230, 20);
        std::sort(d.invoices.begin(), d.invoices.end(), [](const QJsonObject &a, const QJsonObject &b) { return jsonId(a["invoice_id"]) < jsonId(b["invoice_id"]); });
        d.invoices[7]["number"] = QStringLiteral("FV ") + QChar(0) + QStringLiteral("7");
        d.invoices[150]["date_add"] = 1e15;
        const QString nul = QString::number(jsonId(d.invoices[7]["invoice_id"]));
        const QString farDate = QString::number(jsonId(d.invoices[150]["invoice_id"]));
        Fixture f(d);
        configure(f);
        QCOMPARE(f.run(), QString());
        const QStringList aside = f.journal().filter(QStringLiteral("nu a putut fi inregistrata"));
        QCOMPARE(aside.size(), 2);
        QCOMPARE(f.journal().filter(QStringLiteral("Facturi: ")).value(0).section(QLatin1Char(','), 1), QStringLiteral(" 2 puse deoparte"));
        QVERIFY2(aside[0].startsWith(QStringLiteral("Factura invoice_id %1 nu a putut fi inregistrata: ").arg(nul)), qPrintable(aside[0]));
        QVERIFY2(aside[1].startsWith(QStringLiteral("Factura invoice_id %1 nu a putut fi inregistrata: ").arg(farDate)), qPrintable(aside[1]));
        QCOMPARE(f.count("select count(*) from log_baselinker_fact"), 228);
        QVERIFY2(RunFixture::ordersPhaseEnded(f.journal()), qPrintable(f.journal().join(QLatin1Char(10))));
        QCOMPARE(f.click(parts(f.w).searchButton()), QString());
    }

    // The invoices of a page split around a refused one are stored with the
    // text BaseLinker sent, to the last digit.
    void splitPageKeepsTheTextSent()
    {
        Fixture f(StandInData::generate(4, 1, 1));
        configure(f);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString page = QStringLiteral(
            "{\"status\":\"SUCCESS\",\"invoices\":["
            "{\"invoice_id\":7000101,\"number\":\"FV 1\",\"date_add\":%1,\"exchange_rate\":4.97654321098765432,"
            "\"external_id\":12345678901234567890, \"total_price_brutto\" : 1.10},"
            "{\"invoice_id\":7000102,\"number\":\"FV \\u0000 2\",\"date_add\":%1},"
            "{\"invoice_id\":7000103,\"number\":\"FV 3\",\"date_add\":%1,\"exchange_rate\":1e-7}]}").arg(now);
        f.server.addFault(StandInServer::FaultRule{QStringLiteral("getInvoices"), 1, StandInServer::Fault::Body, 0, page, 0, {}});
        QCOMPARE(f.run(), QString());
        QCOMPARE(f.journal().filter(QStringLiteral("Factura invoice_id 7000102 nu a putut fi inregistrata: ")).size(), 1);
        QCOMPARE(ts::scalar(f.db.db(), QStringLiteral("select json_doc from log_baselinker_fact where id_doc = 7000101")).toString(),
                 QStringLiteral("{\"invoice_id\":7000101,\"number\":\"FV 1\",\"date_add\":%1,\"exchange_rate\":4.97654321098765432,"
                                "\"external_id\":12345678901234567890, \"total_price_brutto\" : 1.10}").arg(now));
        QCOMPARE(ts::scalar(f.db.db(), QStringLiteral("select json_doc from log_baselinker_fact where id_doc = 7000103")).toString(),
                 QStringLiteral("{\"invoice_id\":7000103,\"number\":\"FV 3\",\"date_add\":%1,\"exchange_rate\":1e-7}").arg(now));
    }

    // This computer at UTC-12, the database at UTC+14: 26 hours apart, as
    // far as real zones go. An invoice of the latest logged day made early
    // in that day by the database's clock is still asked for by the next run.
    void clockAndDatabaseInFarZones()
    {
        const QByteArray zone = qgetenv("TZ");
        const auto restore = qScopeGuard([&] { qputenv("TZ", zone); tzset(); });
        qputenv("TZ", "Etc/GMT+12");
        tzset();
        Fixture f(StandInData::generate(4, 1, 1));
        configure(f);
        TS_EXEC(f.db.db(), "select set_config('x.db', current_database(), false)");
        TS_EXEC(f.db.db(), "do $$ begin execute format('alter database %I set timezone = %L', current_setting('x.db'), 'Pacific/Kiritimati'); end $$");
        const QDate today = QDate::currentDate();   // here, at UTC-12
        const qint64 dayBegan = QDateTime(today, QTime(0, 0), Qt::UTC).toSecsSinceEpoch() - 14 * 3600;
        StandInData d = f.data;
        QJsonObject a = d.invoices.first();
        a.remove("order_id");
        a["invoice_id"] = 7000201;
        a["date_add"] = dayBegan + 1800;
        d.invoices = {a};
        f.server.setData(d);
        QCOMPARE(f.run(), QString());
        QCOMPARE(ts::scalar(f.db.db(), QStringLiteral("select json_doc_date from log_baselinker_fact")).toDate(), today);
        QJsonObject b = a;
        b["invoice_id"] = 7000202;
        b["date_add"] = dayBegan + 900;   // issued later, dated earlier in the same day
        d.invoices = {a, b};
        f.server.setData(d);
        QCOMPARE(f.run(), QString());
        QCOMPARE(f.count("select count(*) from log_baselinker_fact"), 2);
    }

    // A second run for the same company, from any session, is refused at
    // once; the lock goes with the run.
    void oneRunPerCompanyAtATime()
    {
        Fixture f(StandInData::generate(4, 20, 10));
        configure(f);
        TS_EXEC(f.db.db(), "select pg_advisory_lock(?)", {SessionLock::retrievalKey});
        const QString message = f.run();
        QVERIFY2(message.startsWith(QStringLiteral("O alta preluare din BaseLinker ruleaza acum pentru aceasta firma")), qPrintable(message));
        QCOMPARE(f.server.requests().size(), std::size_t(0));
        QCOMPARE(f.journal(), QStringList{QStringLiteral("Eroare: ") + message});
        TS_EXEC(f.db.db(), "select pg_advisory_unlock(?)", {SessionLock::retrievalKey});
        QCOMPARE(f.run(), QString());
        QCOMPARE(f.count("select count(*) from log_baselinker_fact"), 20);
        QVERIFY(ts::scalar(f.db.db(), QStringLiteral("select pg_try_advisory_lock(?)"), {SessionLock::retrievalKey}).toBool());
    }

    // A refusal that every further order would meet ends the phase after the
    // first, as a blocked token does; a passing refusal does not.
    void permanentRefusalEndsTheOrdersPhase()
    {
        Fixture f(StandInData::generate(4, 20, 10), RunFixture::oneByOne());
        configure(f);
        TS_EXEC(f.db.db(), "create function refuse() returns trigger language plpgsql as $$ begin "
                           "if new.json_cmd_c is not null then raise exception 'fara drept de scriere' using errcode = 'insufficient_privilege'; "
                           "end if; return new; end $$");
        TS_EXEC(f.db.db(), "create trigger refuse before update on log_baselinker_fact for each row execute function refuse()");
        QCOMPARE(f.run(), QString());
        const int pending = f.count("select count(*) from log_baselinker_fact where json_doc::json->>'order_id' is not null");
        const QStringList j = f.journal();
        QCOMPARE(j.filter(QStringLiteral("Eroare preluare order_id ")).size(), 1);
        QVERIFY(j.filter(QStringLiteral("Eroare preluare order_id ")).first().endsWith(QStringLiteral("fara drept de scriere")));
        QCOMPARE(j.last(), QStringLiteral("Comenzi: 0 salvate, 1 esuate"));
        QVERIFY(j.contains(QStringLiteral("Comenzile nu pot fi salvate in baza de date: cele %1 comenzi ramase se preiau la urmatoarea preluare.").arg(pending - 1)));
        QVERIFY2(RunFixture::ordersPhaseEnded(j), qPrintable(j.join(QLatin1Char(10))));
        QCOMPARE(f.server.callCount(QStringLiteral("getOrders")), 1);
    }

    void invoicesSharingTheErpKeyAreJournalled()
    {
        Fixture f(StandInData::generate(4, 20, 10));
        configure(f);
        TS_EXEC(f.db.db(), "insert into log_baselinker_fact (id_doc, json_doc, json_doc_date, json_doc_tip, json_doc_nr) values "
                           "(1, '{}', '2026-03-02', 'FactCI', 'EMAG/RO/2026/000777'), (2, '{}', '2026-03-02', 'FactCI', 'SITE/RO/2026/000777')");
        QCOMPARE(f.run(), QString());
        QCOMPARE(f.journal().last(),
                 QStringLiteral("Facturile id_doc 1 (nr EMAG/RO/2026/000777) si id_doc 2 (nr SITE/RO/2026/000777) din 2026-03-02 au "
                                "aceeasi cheie in TRESK (data, tip, ultimele 15 caractere ale numarului): TRESK le vede ca un singur document."));
    }

    // The pending orders are read in slices by id: every one, once, in order.
    void pendingOrdersInSlices()
    {
        Fixture f(StandInData::generate(4, 45, 10));
        InvoiceLog log(f.databases.company);
        for (const QJsonObject &inv : f.data.invoices)
            log.logInvoicePage(QString::fromUtf8(QJsonDocument(QJsonObject{{"status", "SUCCESS"}, {"invoices", QJsonArray{inv}}}).toJson()));
        const QList<InvoiceLog::PendingOrder> sliced = log.pendingOrders(7);
        const QList<InvoiceLog::PendingOrder> whole = log.pendingOrders();
        QCOMPARE(sliced.size(), whole.size());
        QVERIFY(whole.size() > 30);
        for (int i = 0; i < whole.size(); ++i)
            QVERIFY(sliced[i].idDoc == whole[i].idDoc && sliced[i].orderId == whole[i].orderId && sliced[i].invoiceDate == whole[i].invoiceDate);
    }

    void failedSaveIsJournalled()
    {
        Fixture f(StandInData::generate(4, 5, 10));
        configure(f);
        TS_EXEC(f.db.db(), "create function refuse() returns trigger language plpgsql as $$ begin "
                           "if new.json_cmd_c is not null then raise exception 'salvare refuzata'; end if; return new; end $$");
        TS_EXEC(f.db.db(), "create trigger refuse before update on log_baselinker_fact for each row execute function refuse()");
        QCOMPARE(f.run(), QString());
        const QStringList j = f.journal();
        QVERIFY(j.size() > 5);
        QVERIFY2(j[4].contains(QStringLiteral("salvare refuzata")), qPrintable(j[4]));
        QVERIFY2(j.last().startsWith(QStringLiteral("Comenzi: 0 salvate, ")), qPrintable(j.last()));
        QVERIFY2(RunFixture::ordersPhaseEnded(j), qPrintable(j.join(QLatin1Char(10))));
    }

    void idsAsTextOrNumbers()
    {
        // BaseLinker sends ids and times either as numbers or as texts.
        StandInData d = StandInData::generate(12, 150, 20);
        for (int i = 0; i < d.invoices.size(); i += 2) {
            QJsonObject &inv = d.invoices[i];
            inv["invoice_id"] = QString::number(jsonId(inv["invoice_id"]));
            inv["date_add"] = QString::number(jsonId(inv["date_add"]));
            if (inv.contains("order_id")) {
                const qint64 id = jsonId(inv["order_id"]);
                inv["order_id"] = QString::number(id);
                d.orders[id][0]["order_id"] = QString::number(id);
            }
        }
        Fixture f(d);
        configure(f);
        QCOMPARE(f.run(), QString());
        QCOMPARE(f.count("select count(distinct id_doc) from log_baselinker_fact"), 150);
        QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_doc_date is null"), 0);
        QCOMPARE(f.count("select count(*) from log_baselinker_fact where json_cmd_c is null and json_doc::json->>'order_id' is not null"), 0);

        // Text where an id belongs: the logging function refuses that
        // invoice and says why; it is set aside, nothing logged is touched.
        QJsonObject bad = d.invoices.last();
        bad["invoice_id"] = QStringLiteral("abc");
        bad.remove("order_id");
        d.invoices.append(bad);
        f.server.setData(d);
        QCOMPARE(f.run(), QString());
        const QStringList aside = f.journal().filter(QStringLiteral("Factura invoice_id abc nu a putut fi inregistrata: "));
        QCOMPARE(aside.size(), 1);
        QVERIFY2(aside.first().contains(QStringLiteral("factura fara invoice_id")), qPrintable(aside.first()));
        QCOMPARE(f.count("select count(*) from log_baselinker_fact"), 150);
    }

    void blockedTokenStopsTheOrdersPhase()
    {
        Fixture f(StandInData::generate(4, 20, 10), RunFixture::oneByOne());
        configure(f);
        f.server.addFault(QStringLiteral("getOrders"), 3, StandInServer::Fault::BlockedToken);
        QCOMPARE(f.run(), QString());
        QCOMPARE(f.server.callCount(QStringLiteral("getOrders")), 3);
        const QStringList j = f.journal();
        QVERIFY2(j[4].contains(QStringLiteral("ERROR_BLOCKED_TOKEN")), qPrintable(j[4]));
        QVERIFY2(j[5].startsWith(QStringLiteral("Token BaseLinker blocat")), qPrintable(j[5]));
        QVERIFY(j[6].startsWith(QStringLiteral("Sfarsit preluare comenzi")));
        QCOMPARE(j[7], QStringLiteral("Comenzi: 2 salvate, 1 esuate"));
        QVERIFY(f.w.listOpen());
    }
    // While a call waits, the progress line says for what and since when,
    // second by second: the server's reply, then the request limit's turn.
    void progressSaysWhatACallWaitsFor()
    {
        Fixture f(StandInData::generate(4, 6, 10), RunFixture::oneByOne());
        configure(f);
        f.server.addFault(QStringLiteral("getOrders"), 2, StandInServer::Fault::Delay, 0, QString(), 3500);
        QStringList seen;
        QTimer look;
        Fixture *watched = &f;
        connect(&look, &QTimer::timeout, this, [&] {
            const QString text = parts(watched->w).progressBar()->format();
            if (seen.isEmpty() || seen.last() != text)
                seen << text;
        });
        look.start(50);
        QCOMPARE(f.run(), QString());
        const auto saw = [&](const QString &part) {
            return std::any_of(seen.begin(), seen.end(), [&](const QString &t) { return t.contains(part); });
        };
        for (int s = 1; s <= 3; ++s) {
            const QString part = QStringLiteral("Comenzi: 1 / 6, mai sunt ~1 s; se asteapta raspunsul BaseLinker, %1 s").arg(s);
            QVERIFY2(saw(part), qPrintable(part + QStringLiteral(" not among:\n") + seen.join('\n')));
        }

        // Two calls in any three seconds: the third waits its turn.
        seen.clear();
        Fixture limited(StandInData::generate(4, 6, 10), RunFixture::oneByOne(), BaseLinkerOptions().timeoutMs, {2, 3000});
        configure(limited);
        watched = &limited;
        QCOMPARE(limited.run(), QString());
        QVERIFY2(saw(QStringLiteral("limita BaseLinker: urmatorul apel in 2 s")) && saw(QStringLiteral("limita BaseLinker: urmatorul apel in 1 s")),
                 qPrintable(seen.join('\n')));
        // Nothing is said of a wait once the work is over: how it ended.
        QVERIFY2(QRegularExpression(QStringLiteral("^Preluarea s-a terminat la \\d\\d:\\d\\d: \\d+ facturi noi, \\d+ comenzi$"))
                     .match(parts(limited.w).progressBar()->format()).hasMatch(),
                 qPrintable(parts(limited.w).progressBar()->format()));
    }

    // Esc stops a run only once the operator says so.
    void escapeStopsAfterAsking()
    {
        Fixture f(StandInData::generate(4, 6, 10), RunFixture::oneByOne());
        configure(f);
        f.server.addFault(QStringLiteral("getOrders"), 2, StandInServer::Fault::Delay, 0, QString(), 8000);
        f.w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.w));
        QTest::mouseClick(parts(f.w).retrieveButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return parts(f.w).progressBar()->format().contains(QStringLiteral("se asteapta raspunsul")); }, 20000));
        // Asked, and not answered "Da": the run goes on.
        const QString asked = ts::messageBoxText([&] { QTest::keyClick(parts(f.w).grid()->view(), Qt::Key_Escape); });
        QVERIFY2(asked.endsWith(QStringLiteral("Opriti?")), qPrintable(asked));
        QVERIFY(f.w.isBusy());
        f.w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.w));
        QString question;
        QCOMPARE(ts::messageBoxText([&] { QTest::keyClick(parts(f.w).grid()->view(), Qt::Key_Escape); }, 20000, &question), QString());
        QCOMPARE(question, asked);
        QVERIFY(QTest::qWaitFor([&] { return !f.w.isBusy(); }, 20000));
        QVERIFY2(f.journal().join('\n').contains(QStringLiteral("Preluare oprita de operator")), qPrintable(f.journal().join('\n')));
    }
};

NOLVEX_TEST_MAIN(TestRetrieval)
#include "tst_retrieval.moc"
