#include "core/invoices/RetrievalRun.h"

#include "core/baselinker/UnixTime.h"
#include "core/common/AppError.h"
#include "core/common/DatabaseUnavailable.h"
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/OrderRetrieval.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QScopeGuard>

RetrievalRun::RetrievalRun(InvoiceLog &log, BaseLinkerOptions options, RetrievalPolicy policy, RetrievalObserver &observer)
    : m_log(log), m_options(std::move(options)), m_policy(policy), m_observer(observer)
{
    m_options.onBlocked = [this](const QDateTime &until) { return waitForUnblock(until); };
}

// A token blocked for a short while: the run counts down and goes on with the
// same call. A longer block is left to the caller's error.
bool RetrievalRun::waitForUnblock(const QDateTime &until)
{
    // BaseLinker gives the time to the second: one more makes sure it is past.
    const qint64 waitMs = QDateTime::currentDateTime().msecsTo(until) + 1000;
    if (waitMs > m_policy.blockWaitMaxMs)
        return false;
    m_observer.journal(QStringLiteral("Token BaseLinker blocat pana la %1; preluarea asteapta si continua.")
                           .arg(until.toString(QStringLiteral("HH:mm:ss"))));
    QElapsedTimer waited;
    waited.start();
    for (qint64 left = waitMs; left > 0; left = waitMs - waited.elapsed()) {
        if (m_observer.stopRequested())
            throw RunStopped();
        m_observer.progress(QStringLiteral("Token blocat, se reia in %1 s").arg((left + 999) / 1000), 0, 0);
        QEventLoop pause;
        QTimer::singleShot(int(qMin<qint64>(left, 250)), &pause, &QEventLoop::quit);
        pause.exec();
    }
    return true;
}

QString RetrievalRun::timeStamp()
{
    const QLocale locale;
    const QDateTime now = QDateTime::currentDateTime();
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QLatin1Char('t')).replace(QStringLiteral("  "), QStringLiteral(" "));
    return locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(now.time(), timeFormat.trimmed());
}

void RetrievalRun::journalStamped(const QString &text)
{
    m_observer.journal(text + QStringLiteral(" ( ") + timeStamp() + QStringLiteral(" )"));
}

BaseLinkerEndpoint RetrievalRun::configuredEndpoint()
{
    const auto endpoint = m_log.endpoint();
    if (!endpoint)
        throw AppError(QStringLiteral("Nu aveti configurata tabela config_baselinker."));
    return *endpoint;
}

// A year back from now when nothing is logged yet. Otherwise the local
// midnight of the day before the latest logged invoice date not after today:
// an invoice dated in the future must not move every later run past the
// invoices still to come, and the day before covers a database that dates
// invoices in another time zone than this computer's (the pages it asks for
// again cost a call; the logging function skips what it has).
QString RetrievalRun::startTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    const auto latest = m_log.latestInvoiceDate(now.date());
    if (!latest)
        return unixTimeText(now.addDays(-365));
    return unixTimeText(qMin(QDateTime(latest->addDays(-1), QTime(0, 0)), now));
}

// The ERP keeps a document by date, type and the last 15 characters of the
// number: two logged invoices that share them would show as one document,
// and the second would never be imported. Nolvex cannot change that key; it
// names such invoices at the end of each run.
void RetrievalRun::journalSharedErpKeys()
{
    constexpr int shown = 20;
    int named = 0;
    for (const InvoiceLog::ErpKeyTwin &t : m_log.invoicesSharingErpKey(QDate(1900, 1, 1))) {
        if (t.idDoc > t.otherIdDoc)
            continue;
        if (++named > shown) {
            m_observer.journal(QStringLiteral("Mai sunt si alte facturi cu aceeasi cheie in TRESK."));
            return;
        }
        m_observer.journal(QStringLiteral("Facturile id_doc %1 (nr %2) si id_doc %3 (nr %4) din %5 au aceeasi cheie in "
                                              "TRESK (data, tip, ultimele 15 caractere ale numarului): TRESK le vede ca un "
                                              "singur document.")
                                   .arg(t.idDoc).arg(t.number).arg(t.otherIdDoc).arg(t.otherNumber, t.date.toString(Qt::ISODate)));
    }
}

void RetrievalRun::journalFutureInvoices()
{
    constexpr int shown = 20;
    const QList<InvoiceLog::DatedInvoice> future = m_log.invoicesAfter(QDate::currentDate(), shown + 1);
    for (int i = 0; i < qMin(shown, int(future.size())); ++i)
        m_observer.journal(QStringLiteral("Factura id_doc %1 (nr %2) are data %3, dupa ziua de azi; preluarea nu porneste de la ea.")
                               .arg(future[i].idDoc).arg(future[i].number, future[i].date.toString(Qt::ISODate)));
    if (future.size() > shown)
        m_observer.journal(QStringLiteral("Mai sunt si alte facturi cu data dupa ziua de azi."));
}

void RetrievalRun::retrieveInvoices(BaseLinkerClient &client, const QString &from)
{
    client.getInvoices(from, [this](const QString &reply) {
        logInvoicePage(reply);
        m_observer.progress(QStringLiteral("Facturi"), ++m_invoicePages, 0);
        if (m_observer.stopRequested())
            throw RunStopped();
    });
}

// Every page goes to the logging function as it came. One that the database
// refuses is handed over again in halves, down to single invoices, so that
// only the invoices it refuses are set aside, each with a journal line, and
// the rest of the page and the pages after it are taken over.
void RetrievalRun::logInvoicePage(const QString &reply)
{
    try {
        m_log.logInvoicePage(reply);
        return;
    } catch (const DatabaseUnavailable &) {
        throw;
    } catch (const AppError &) {
        const QJsonValue invoices = QJsonDocument::fromJson(reply.toUtf8()).object().value(QStringLiteral("invoices"));
        if (!invoices.isArray() || invoices.toArray().isEmpty())
            throw;
        logInvoicesSplit(invoices.toArray());
    }
}

void RetrievalRun::logInvoicesSplit(const QJsonArray &invoices)
{
    const auto asReply = [](const QJsonArray &part) {
        return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("status"), QStringLiteral("SUCCESS")},
                                                           {QStringLiteral("invoices"), part}})
                                     .toJson(QJsonDocument::Compact));
    };
    if (invoices.size() == 1) {
        try {
            m_log.logInvoicePage(asReply(invoices));
        } catch (const DatabaseUnavailable &) {
            throw;
        } catch (const AppError &e) {
            const QJsonValue id = invoices.first().toObject().value(QStringLiteral("invoice_id"));
            const QString idText = id.isString() ? id.toString()
                                 : id.isDouble() ? QString::number(id.toDouble(), 'g', 16)
                                                 : QStringLiteral("?");
            m_observer.journal(QStringLiteral("Factura invoice_id %1 nu a putut fi inregistrata: ").arg(idText.left(40))
                               + e.message());
        }
        return;
    }
    QJsonArray halves[2];
    for (qsizetype i = 0; i < invoices.size(); ++i)
        halves[i < invoices.size() / 2 ? 0 : 1].append(invoices[i]);
    for (const QJsonArray &part : halves) {
        try {
            m_log.logInvoicePage(asReply(part));
        } catch (const DatabaseUnavailable &) {
            throw;
        } catch (const AppError &) {
            logInvoicesSplit(part);
        }
    }
}

void RetrievalRun::run()
{
    const BaseLinkerEndpoint endpoint = configuredEndpoint();
    // Two runs at once would ask BaseLinker for the same orders, each under
    // its own limiter, and together get the company's token blocked.
    if (!m_log.tryLockRetrieval())
        throw AppError(QStringLiteral("O alta preluare din BaseLinker ruleaza acum pentru aceasta firma (alt operator "
                                      "sau alt calculator). Preluarea nu a pornit, ca cererile catre BaseLinker sa nu "
                                      "se dubleze; porniti-o dupa ce se termina cealalta."));
    const auto unlock = qScopeGuard([this] {
        try {
            m_log.unlockRetrieval();
        } catch (const AppError &) {
            // A session that has gone took its lock with it.
        }
    });
    const auto idle = qScopeGuard([this] { m_observer.progress(QString(), 0, 0); });
    const QString from = startTime();
    BaseLinkerClient client(endpoint, m_options);
    try {
        runPhases(client, from);
    } catch (const RunStopped &) {
        journalStamped(QStringLiteral("Preluare oprita de operator"));
    }
}

void RetrievalRun::runPhases(BaseLinkerClient &client, const QString &from)
{
    journalStamped(QStringLiteral("Incepe preluarea facturilor"));
    retrieveInvoices(client, from);
    journalFutureInvoices();
    journalStamped(QStringLiteral("Sfarsit preluare facturi"));

    journalStamped(QStringLiteral("Incepe preluarea comenzilor"));
    OrderRetrieval(m_log, client, m_policy, m_observer).run();
    journalStamped(QStringLiteral("Sfarsit preluare comenzi"));
    journalSharedErpKeys();
}
