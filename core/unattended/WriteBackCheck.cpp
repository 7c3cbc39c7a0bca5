/*
 * Checks, for each company database given, whether its write-back to its BaseLinker shop is off,
 * on with ids the shop knows, or cannot be checked, and returns one item per company in input
 * order. run() starts up to sideBySide JobThreads. Each thread pulls the next company index from a
 * shared counter under a mutex and stores its item at that index, then signals a condition
 * variable. The caller waits at most the bound; past it, the shared StopToken is stopped, so
 * checks under way are cut and no thread takes another company. Companies left without an item are
 * reported as not reached.
 */
#include "core/unattended/WriteBackCheck.h"

#include "core/baselinker/BaseLinkerClient.h"
#include "core/baselinker/RequestLimiter.h"
#include "core/baselinker/TokenLimiters.h"
#include "core/common/AppError.h"
#include "core/common/DatabaseUnavailable.h"
#include "core/common/JobThread.h"
#include "core/common/RunStopped.h"
#include "core/common/StopToken.h"
#include "core/db/PgConnection.h"
#include "core/invoices/InvoiceLog.h"
#include "core/invoices/WriteBackLog.h"

#include <QMap>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using Item = InstallationCheck::Item;

namespace {

// The name is built from database, host and port alone, so a check that ran and one never reached
// carry the same item name.
QString itemName(const ConnectionSettings &address)
{
    return QStringLiteral("Scrierea inapoi in BaseLinker pentru %1 la %2:%3").arg(address.database, address.host, QString::number(address.port));
}

// One company's check, on the thread it is posted to; bound is the
// check's stop, asked after boundSeconds.
Item checkCompany(const InstallSettings &installed, const ConnectionSettings &address, TokenLimiters &limiters, const StopToken &bound,
                  int boundSeconds)
{
    ConnectionSettings settings = address;
    // The copy keeps the caller's address unchanged while the check uses InstallationCheck's own
    // connect timeout.
    settings.connectTimeoutSeconds = InstallationCheck::connectTimeoutSeconds;
    const QString name = itemName(address);
    try {
        PgConnection company(PgConnection::uniqueName(QStringLiteral("check")), settings);
        const PgConnection::Serving serving = company.serve(bound);
        WriteBackLog log(company);
        // Missing write-back tables or no settings row count as write-back off and pass; settings
        // present without a config_baselinker row fail.
        if (!log.tablesExist())
            return {name, true, QStringLiteral("oprita (db/write_back.sql nu a fost rulat in aceasta baza de date)")};
        const std::optional<WriteBackSettings> wanted = log.settings();
        if (!wanted)
            return {name, true, QStringLiteral("oprita (nolvex_write_back_settings nu are niciun rand)")};
        const std::optional<BaseLinkerEndpoint> endpoint = InvoiceLog(company).endpoint();
        if (!endpoint)
            return {name, false, QStringLiteral("pornita, dar config_baselinker nu are niciun rand")};
        // The token's own limit: companies of one shop share it.
        BaseLinkerOptions options = installed.baseLinkerOptions(limiters.forToken(endpoint->token));
        // The client gets the same stop, so stopping bound can cut a slow BaseLinker call as well
        // as the database.
        options.stop = bound;
        BaseLinkerClient client(*endpoint, options);
        const QMap<qint64, QString> statuses = client.getOrderStatusList();
        // Extra fields are fetched only when a number field is set; otherwise the empty map is
        // never consulted, because look returns on an unset id.
        const QMap<qint64, QString> fields = wanted->numberField ? client.getOrderExtraFields() : QMap<qint64, QString>();
        QStringList found, missing;
        // Example: statusImported 5, with statuses holding 5 as "Facturat", adds `statusul
        // facturilor importate 5 "Facturat"` to found; an id absent from the map goes to missing
        // instead.
        const auto look = [&](const QMap<qint64, QString> &known, std::optional<qint64> id, const QString &what) {
            if (!id)
                return;
            if (known.contains(*id))
                found << QStringLiteral("%1 %2 \"%3\"").arg(what, QString::number(*id), known.value(*id));
            else
                missing << QStringLiteral("%1 %2 nu exista in BaseLinker-ul magazinului").arg(what, QString::number(*id));
        };
        look(statuses, wanted->statusImported, QStringLiteral("statusul facturilor importate"));
        look(statuses, wanted->statusRefused, QStringLiteral("statusul facturilor refuzate"));
        look(fields, wanted->numberField, QStringLiteral("campul suplimentar pentru numarul documentului"));
        // Passes only when no set id is missing; with no ids set, found is empty and the detail is
        // just "pornita: ".
        if (missing.isEmpty())
            return {name, true, QStringLiteral("pornita: ") + found.join(QStringLiteral(", "))};
        return {name, false, missing.join(QStringLiteral("; "))};
    } catch (const RunStopped &) {
        return {name, false, QStringLiteral("neverificata: verificarea nu a primit raspuns in %1 s (baza de date a firmei sau BaseLinker)")
                                 .arg(boundSeconds)};
    } catch (const DatabaseUnavailable &e) {
        // Whether the company's database can be used is the password
        // file's and the runs' to say; here it is only not checked.
        return {name, true, QStringLiteral("neverificata: baza de date a firmei nu se poate deschide de aici (%1)").arg(e.message())};
    } catch (const AppError &e) {
        // Any other application error fails the item with its own message.
        return {name, false, e.message()};
    }
}

} // namespace

WriteBackCheck::WriteBackCheck(InstallSettings settings, int boundSeconds) : m_settings(std::move(settings)), m_boundSeconds(boundSeconds) {}

QList<Item> WriteBackCheck::run(const QList<ConnectionSettings> &companies) const
{
    // No companies means no threads and an empty result.
    if (companies.isEmpty())
        return {};
    // Shared is held by a shared_ptr copied into every job, so it stays alive if a check finishes
    // after run() has stopped waiting.
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable done;
        std::vector<std::optional<Item>> items;
        qsizetype next = 0;       // the next company to check
        qsizetype finished = 0;
    };
    const auto shared = std::make_shared<Shared>();
    shared->items.resize(size_t(companies.size()));
    // One set of limiters for every thread, so companies using the same token draw from one
    // per-minute budget.
    const auto limiters = std::make_shared<TokenLimiters>(m_settings.requestsPerMinute, RequestLimiter::minuteMs);
    // One stop token, copied into every job; stopping it is seen by all checks at once.
    const StopToken bound;
    {
        std::vector<std::unique_ptr<JobThread>> threads;
        // Example: 2 companies start 2 threads, 10 companies start 4.
        for (qsizetype i = 0; i < std::min<qsizetype>(sideBySide, companies.size()); ++i)
            threads.push_back(std::make_unique<JobThread>(QStringLiteral("Nolvex check")));
        // Each thread takes the next company when done with one: a job
        // posted behind one that waits for its reply would run inside
        // that wait.
        for (const std::unique_ptr<JobThread> &thread : threads) {
            thread->post([=, settings = m_settings, boundSeconds = m_boundSeconds](quint64) {
                for (;;) {
                    qsizetype i = 0;
                    {
                        const std::lock_guard lock(shared->mutex);
                        // Tested under the lock, so once bound is stopped no company is taken, and
                        // next counts exactly the checks begun.
                        if (bound.isStopped() || shared->next == companies.size())
                            return;
                        i = shared->next++;
                    }
                    // The check runs outside the lock, so the threads work on their companies at
                    // the same time.
                    Item item = checkCompany(settings, companies[i], *limiters, bound, boundSeconds);
                    const std::lock_guard lock(shared->mutex);
                    shared->items[size_t(i)] = std::move(item);
                    // finished counts stored items; the notify wakes the caller to test allDone
                    // again.
                    ++shared->finished;
                    shared->done.notify_all();
                }
            });
        }
        std::unique_lock lock(shared->mutex);
        // Done: every company checked, or, once stopped, every one begun.
        const auto allDone = [&] { return shared->finished == (bound.isStopped() ? shared->next : companies.size()); };
        if (!shared->done.wait_for(lock, std::chrono::seconds(m_boundSeconds), allDone)) {
            // The lock is released around stop(), so it is not held while the stop reaches the
            // checks.
            lock.unlock();
            bound.stop();
            lock.lock();
            // Each check stopped ends within seconds; those not begun are
            // not begun any more.
            shared->done.wait_for(lock, std::chrono::seconds(10), allDone);
        }
    }
    QList<Item> items;
    for (qsizetype i = 0; i < companies.size(); ++i) {
        const ConnectionSettings &address = companies[i];
        // An empty slot is a company never begun, or one whose check did not end within the extra
        // 10 s; both are reported against the bound.
        if (const std::optional<Item> &item = shared->items[size_t(i)])
            items << *item;
        else
            items << Item{itemName(address), false, QStringLiteral("neverificata: verificarea nu a ajuns la ea in %1 s").arg(m_boundSeconds)};
    }
    return items;
}
