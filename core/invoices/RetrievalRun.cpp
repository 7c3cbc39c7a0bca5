#include "core/invoices/RetrievalRun.h"
#include "core/invoices/RetrievalBusy.h"

#include "core/baselinker/ApiReply.h"
#include "core/baselinker/UnixTime.h"
#include "core/db/DatabaseError.h"
#include "core/common/AppError.h"
#include "core/invoices/AttentionLog.h"
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/OrderRetrieval.h"
#include "core/invoices/ShopCalls.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QScopeGuard>

RetrievalRun::RetrievalRun(InvoiceLog &log, AttentionLog &attention, ShopCalls &shop, RetrievalPolicy policy,
                           RetrievalObserver &observer)
    : m_log(log), m_attention(attention), m_shop(shop), m_policy(policy), m_observer(observer)
{
}

QString RetrievalRun::journalTime()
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
    m_observer.journal(text + QStringLiteral(" ( ") + journalTime() + QStringLiteral(" )"));
}

// The database dates an invoice in its own time zone, which may be any
// offset from this computer's. The earliest zone on Earth is 14 hours ahead
// of UTC: its day is the last to begin nowhere, and a day there begins no
// later than the same day anywhere else.
static constexpr qint64 earliestZoneSeconds = 14 * 3600;

QDate RetrievalRun::latestTodayAnywhere() const
{
    return m_policy.utcNow().addSecs(earliestZoneSeconds).date();
}

// A year back from now when nothing is logged yet. Otherwise the moment the
// latest logged invoice date not after today began in the earliest time
// zone: every invoice the database dates that day or later was made after
// it, whatever the database's zone and this computer's, so none is skipped
// (the pages it asks for again cost a call; the logging function skips what
// it has). An invoice dated in the future must not move every later run past
// the invoices still to come: dates after today anywhere are passed over.
QString RetrievalRun::startTime()
{
    const QDateTime now = m_policy.utcNow();
    const auto latest = m_log.latestInvoiceDate(latestTodayAnywhere());
    if (!latest)
        return unixTimeText(now.addDays(-365));
    const QDateTime dayBegan = QDateTime(*latest, QTime(0, 0), Qt::UTC).addSecs(-earliestZoneSeconds);
    return unixTimeText(qMin(dayBegan, now));
}

// The ERP keeps a document by date, type and the last 15 characters of the
// number: two logged invoices that share them would show as one document,
// and the second would never be imported. Nolvex cannot change that key; it
// names such invoices at the end of each run.
void RetrievalRun::journalSharedErpKeys()
{
    constexpr int shown = 20;
    int named = 0;
    for (const ErpKeyPair &t : m_attention.invoicesSharingErpKey(QDate(1900, 1, 1))) {
        if (t.idDoc > t.otherIdDoc)
            continue;
        if (++named > shown) {
            m_observer.journal(QStringLiteral("Mai sunt si alte facturi cu aceeasi cheie in TRESK."));
            return;
        }
        m_observer.journal(QStringLiteral("Facturile id_doc %1 (nr %2) si id_doc %3 (nr %4) din %5 au aceeasi cheie in "
                                              "TRESK (data, tip, ultimele 15 caractere ale numarului): TRESK le vede ca un "
                                              "singur document.")
                                   .arg(QString::number(t.idDoc), t.number, QString::number(t.otherIdDoc), t.otherNumber, t.date.toString(Qt::ISODate)));
    }
}

void RetrievalRun::journalFutureInvoices()
{
    constexpr int shown = 20;
    const QList<InvoiceLog::DatedInvoice> future = m_log.invoicesAfter(latestTodayAnywhere(), shown + 1);
    for (int i = 0; i < qMin(shown, int(future.size())); ++i)
        m_observer.journal(QStringLiteral("Factura id_doc %1 (nr %2) are data %3, dupa ziua de azi; preluarea nu porneste de la ea.")
                               .arg(QString::number(future[i].idDoc), future[i].number, future[i].date.toString(Qt::ISODate)));
    if (future.size() > shown)
        m_observer.journal(QStringLiteral("Mai sunt si alte facturi cu data dupa ziua de azi."));
}

void RetrievalRun::retrieveInvoices(BaseLinkerClient &client, const QString &from)
{
    client.getInvoices(from, [this](const QString &reply) {
        const QByteArray body = reply.toUtf8();
        logInvoicePage(body);
        ++m_invoicePages;
        m_invoicesReceived += int(rawArrayElements(body, QStringLiteral("invoices")).size());
        m_observer.progress(QStringLiteral("Facturi"), m_invoicesReceived, 0, 0);
        if (m_observer.stopRequested())
            throw RunStopped();
    });
}

// A refusal caused by the page's own data: text or a number the database
// cannot take, a value out of range, a check or key, JSON it cannot read, or
// the logging function's own refusal of an invoice. Any other refusal (a
// lock held too long, no right, a read-only or full database, a missing
// function) would meet every invoice alike.
static bool refusesTheData(const DatabaseError &e)
{
    const QString &state = e.sqlState();
    return state.startsWith(QLatin1String("22")) || state.startsWith(QLatin1String("23"))
        || state == QLatin1String("P0001");
}

// Every page goes to the logging function as it came. One whose data the
// database refuses is handed over again in halves, down to single invoices,
// each part made of the invoices' text exactly as received, so that only the
// invoices it refuses are set aside, each with a journal line, and the rest
// of the page and the pages after it are taken over. Any other refusal ends
// the run before a later page is logged: the next run starts from the latest
// logged date and asks for this page again.
void RetrievalRun::logInvoicePage(const QByteArray &reply)
{
    try {
        m_newInvoices += m_log.logInvoicePage(QString::fromUtf8(reply));
        return;
    } catch (const DatabaseError &e) {
        if (!refusesTheData(e))
            throw;
        const QList<QByteArray> invoices = rawArrayElements(reply, QStringLiteral("invoices"));
        if (invoices.isEmpty())
            throw;
        logInvoicesSplit(invoices);
    }
}

static QString asInvoicePage(const QList<QByteArray> &invoices)
{
    return QStringLiteral("{\"status\":\"SUCCESS\",\"invoices\":[") + QString::fromUtf8(invoices.join(','))
        + QStringLiteral("]}");
}

void RetrievalRun::logInvoicesSplit(const QList<QByteArray> &invoices)
{
    if (invoices.size() == 1) {
        try {
            m_newInvoices += m_log.logInvoicePage(asInvoicePage(invoices));
        } catch (const DatabaseError &e) {
            if (!refusesTheData(e))
                throw;
            const QJsonValue id = QJsonDocument::fromJson(invoices.first()).object().value(QStringLiteral("invoice_id"));
            const QString idText = id.isString() ? id.toString()
                                 : id.isDouble() ? QString::number(id.toDouble(), 'g', 16)
                                                 : QStringLiteral("?");
            m_observer.journal(QStringLiteral("Factura invoice_id %1 nu a putut fi inregistrata: ").arg(idText.left(40))
                               + e.message());
            ++m_setAside;
        }
        return;
    }
    const qsizetype half = invoices.size() / 2;
    for (const QList<QByteArray> &part : {invoices.first(half), invoices.sliced(half)}) {
        try {
            m_newInvoices += m_log.logInvoicePage(asInvoicePage(part));
        } catch (const DatabaseError &e) {
            if (!refusesTheData(e))
                throw;
            logInvoicesSplit(part);
        }
    }
}

RetrievalRun::Outcome RetrievalRun::run()
{
    m_shop.endpoint();
    // Two runs at once would ask BaseLinker for the same orders, each under
    // its own limiter, and together get the company's token blocked.
    if (!m_log.tryLockRetrieval())
        throw RetrievalBusy(QStringLiteral("O alta preluare din BaseLinker ruleaza acum pentru aceasta firma (alt operator "
                                      "sau alt calculator). Preluarea nu a pornit, ca cererile catre BaseLinker sa nu "
                                      "se dubleze; porniti-o dupa ce se termina cealalta."));
    const auto unlock = qScopeGuard([this] {
        try {
            m_log.unlockRetrieval();
        } catch (...) {
            // A session that has gone took its lock with it; one whose
            // statement a stop cancelled loses it as the session closes.
        }
    });
    const auto idle = qScopeGuard([this] { m_observer.progress(QString(), 0, 0, 0); });
    const QString from = startTime();
    BaseLinkerClient &client = m_shop.client(QStringLiteral("preluarea"));
    Outcome outcome;
    try {
        outcome.complete = runPhases(client, from);
    } catch (const RunStopped &) {
        const QString why = m_observer.stopToken().why();
        journalStamped(why.isEmpty() ? QStringLiteral("Preluare oprita de operator") : QStringLiteral("Preluare oprita: ") + why);
        const auto counted = [](int n, const char *one, const char *many) {
            return n == 1 ? QStringLiteral("1 ") + QLatin1String(one) : QString::number(n) + QLatin1Char(' ') + QLatin1String(many);
        };
        m_observer.journal(QStringLiteral("Pana la oprire s-au salvat %1 de facturi (%2) si %3.")
                               .arg(counted(m_invoicePages, "pagina", "pagini"), counted(m_newInvoices, "factura noua", "facturi noi"),
                                    counted(m_ordersSaved, "comanda", "comenzi")));
        outcome.stopped = true;
    }
    return outcome;
}

bool RetrievalRun::runPhases(BaseLinkerClient &client, const QString &from)
{
    journalStamped(QStringLiteral("Incepe preluarea facturilor"));
    retrieveInvoices(client, from);
    journalFutureInvoices();
    journalStamped(QStringLiteral("Sfarsit preluare facturi"));
    m_observer.journal(QStringLiteral("Facturi: %1 noi, %2 puse deoparte").arg(QString::number(m_newInvoices), QString::number(m_setAside)));

    journalStamped(QStringLiteral("Incepe preluarea comenzilor"));
    OrderRetrieval orders(m_log, client, m_policy, m_observer, m_ordersSaved);
    orders.run();
    journalStamped(QStringLiteral("Sfarsit preluare comenzi"));
    m_observer.journal(QStringLiteral("Comenzi: %1 salvate, %2 esuate").arg(QString::number(orders.saved()), QString::number(orders.failed())));
    journalSharedErpKeys();
    return m_setAside == 0 && orders.failed() == 0 && !orders.endedEarly();
}
