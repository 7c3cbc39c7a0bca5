#include "core/invoices/RetrievalRun.h"

#include "core/baselinker/UnixTime.h"
#include "core/common/AppError.h"
#include "core/common/DatabaseUnavailable.h"
#include "core/db/DatabaseError.h"
#include "core/invoices/InvoiceLog.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QScopeGuard>

RetrievalRun::RetrievalRun(InvoiceLog &log, BaseLinkerOptions options, RetrievalObserver &observer)
    : m_log(log), m_options(std::move(options)), m_observer(observer)
{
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
    client.getInvoices(from, [this](const QString &reply) { logInvoicePage(reply); });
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

void RetrievalRun::retrieveOrders(BaseLinkerClient &client)
{
    const QList<InvoiceLog::PendingOrder> pending = m_log.pendingOrders();
    const auto clearProgress = qScopeGuard([this] { m_observer.progress(QString()); });
    for (int i = 0; i < pending.size(); ++i) {
        m_observer.progress(QStringLiteral("Comenzi %1 / %2").arg(i).arg(pending.size()));
        QString reply;
        try {
            reply = client.getOrder(pending[i].orderId);
        } catch (const AppError &e) {
            journalFailedOrder(pending[i], e);
            const auto *apiError = dynamic_cast<const BaseLinkerError *>(&e);
            if (apiError && apiError->tokenBlocked()) {
                // Every further call would only prolong the block.
                m_observer.journal(QStringLiteral("Token BaseLinker blocat: cele %1 comenzi ramase se preiau la urmatoarea preluare.")
                                       .arg(pending.size() - i - 1));
                break;
            }
            continue;
        }
        if (!saveFetchedOrder(pending[i], reply)) {
            m_observer.journal(QStringLiteral("Comenzile nu pot fi salvate in baza de date: cele %1 comenzi ramase se "
                                              "preiau la urmatoarea preluare.")
                                   .arg(pending.size() - i - 1));
            break;
        }
    }
}

void RetrievalRun::journalFailedOrder(const InvoiceLog::PendingOrder &order, const AppError &error)
{
    m_observer.journal(QStringLiteral("Eroare preluare order_id ") + order.orderId + QStringLiteral(". ") + error.message());
}

// The order just fetched is kept even when the server has cut the session:
// the next statement connects afresh, and setting the same text on the same
// row once more is harmless. Only when the fresh session fails too does the
// run end: without the database no further order could be kept. A refusal
// that every further order would meet as well (no right to the table, a
// read-only database, a full disk) ends the phase: returns false.
bool RetrievalRun::saveFetchedOrder(const InvoiceLog::PendingOrder &order, const QString &reply)
{
    for (int attempt = 1;; ++attempt) {
        try {
            m_log.saveOrder(order.idDoc, reply);
            return true;
        } catch (const DatabaseUnavailable &e) {
            if (attempt == 1)
                continue;
            journalFailedOrder(order, e);
            throw;
        } catch (const DatabaseError &e) {
            journalFailedOrder(order, e);
            return !e.permanent();
        } catch (const AppError &e) {
            journalFailedOrder(order, e);
            return true;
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
    const QString from = startTime();
    BaseLinkerClient client(endpoint, m_options);

    journalStamped(QStringLiteral("Incepe preluarea facturilor"));
    retrieveInvoices(client, from);
    journalFutureInvoices();
    journalStamped(QStringLiteral("Sfarsit preluare facturi"));

    journalStamped(QStringLiteral("Incepe preluarea comenzilor"));
    retrieveOrders(client);
    journalStamped(QStringLiteral("Sfarsit preluare comenzi"));
    journalSharedErpKeys();
}
