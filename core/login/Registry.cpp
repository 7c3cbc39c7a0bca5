/*
 * Runs the registry's statements over one PostgreSQL connection and turns m_firma rows into
 * CompanyAddress values. It looks a company up by exact name or by name in any case, lists all
 * companies, and lists the distinct servers and databases. It also queries the advisory locks that
 * mark a round. Each method issues a single read. The lock queries split the 64-bit round key into
 * the two 32-bit halves under which pg_locks lists a bigint advisory lock, with objsubid 1.
 */
#include "core/login/Registry.h"

#include "core/common/AppError.h"
#include "core/login/CompanyNotFound.h"
#include "core/db/PgConnection.h"

using namespace Qt::Literals::StringLiterals;

// Picks columns by name, so it works with any select * from m_firma. The address's name comes from
// nume_firma.
static CompanyAddress addressOf(Rows &q)
{
    return CompanyAddress{q.value(QStringLiteral("ip")).toString(), q.value(QStringLiteral("port")).toInt(),
                          q.value(QStringLiteral("db_name")).toString(), q.value(QStringLiteral("pw_hash_type")).toString(),
                          q.value(QStringLiteral("nume_firma")).toString()};
}

CompanyAddress Registry::find(const QString &company)
{
    // The match is exact and case-sensitive.
    Rows q = m_connection.read(QStringLiteral("select *\n"
                                              "from m_firma\n"
                                              "where nume_firma = :pNumeFirma ;"),
                               {{u":pNumeFirma"_s, company}}, true);
    if (!q.next())
        throw CompanyNotFound(QStringLiteral("Companie inexistenta"));
    return addressOf(q);
}

// The name as typed first; then in any case, as long as only one company
// of the registry is spelt so.
CompanyAddress Registry::findInAnyCase(const QString &company)
{
    // Sorting on the exact-match test, descending, puts an exactly spelt name first. Two rows are
    // enough for the ambiguity check. Example: typing "Acme" with rows "ACME" and "Acme" returns
    // "Acme". Typing "acme" gets two rows, neither exact, and is refused.
    Rows q = m_connection.read(QStringLiteral("select * from m_firma where lower(nume_firma) = lower(:pNumeFirma)\n"
                                              "order by nume_firma = :pNumeFirma desc, nume_firma limit 2"),
                               {{u":pNumeFirma"_s, company}}, true);
    if (!q.next())
        throw CompanyNotFound(QStringLiteral("Companie inexistenta"));
    const CompanyAddress found = addressOf(q);
    // A second row matters only when the first one is not the exact spelling.
    if (found.name != company && q.next())
        throw CompanyNotFound(QStringLiteral("Companie inexistenta: registrul are mai multe firme cu acest nume, scrise cu alte litere mari "
                                      "si mici (") + found.name + QStringLiteral(", ") + q.value(QStringLiteral("nume_firma")).toString()
                       + QStringLiteral("); scrieti numele exact."));
    return found;
}

QList<QPair<QString, CompanyAddress>> Registry::companies()
{
    // Columns are read by position here: 0 name, 1 ip, 2 port, 3 db_name, 4 pw_hash_type. The name
    // also fills the address's own name field.
    Rows q = m_connection.read(QStringLiteral("select nume_firma, ip, port, db_name, pw_hash_type from m_firma order by nume_firma"),
                               {}, true);
    QList<QPair<QString, CompanyAddress>> found;
    while (q.next())
        found.append({q.value(0).toString(), CompanyAddress{q.value(1).toString(), q.value(2).toInt(), q.value(3).toString(),
                                                            q.value(4).toString(), q.value(0).toString()}});
    return found;
}

QList<CompanyAddress> Registry::companyDatabases()
{
    // Companies that share a server and database give a single entry. The hash type and name are
    // left empty.
    Rows q = m_connection.read(QStringLiteral("select distinct ip, port, db_name from m_firma order by 1, 2, 3"), {}, true);
    QList<CompanyAddress> found;
    while (q.next())
        found.append(CompanyAddress{q.value(0).toString(), q.value(1).toInt(), q.value(2).toString(), QString(), QString()});
    return found;
}

QList<qint64> Registry::roundPeerPids(qint64 roundKey)
{
    // Counts only granted locks in the current database, and excludes this session through
    // pg_backend_pid.
    Rows q = m_connection.read(
        QStringLiteral("select l.pid from pg_locks l\n"
                       "where l.locktype = 'advisory' and l.objsubid = 1 and l.granted\n"
                       "  and l.database = (select oid from pg_database where datname = current_database())\n"
                       "  and l.classid::bigint = :high and l.objid::bigint = :low and l.pid <> pg_backend_pid()\n"
                       "order by l.pid"),
        {{u":high"_s, qint64(quint64(roundKey) >> 32)}, {u":low"_s, qint64(quint64(roundKey) & 0xFFFFFFFFu)}});
    QList<qint64> pids;
    while (q.next())
        pids << q.value(0).toLongLong();
    return pids;
}

qint64 Registry::ownPid()
{
    Rows q = m_connection.read(QStringLiteral("select pg_backend_pid()"));
    // Gives 0 when no row comes back.
    return q.next() ? q.value(0).toLongLong() : 0;
}

QString Registry::roundPeers(qint64 roundKey)
{
    // string_agg over no rows gives a null value, which reads as an empty string. A pid with no
    // client address in pg_stat_activity is listed without the " de la" part.
    Rows q = m_connection.read(
        QStringLiteral("select string_agg(l.pid::text || coalesce(' de la ' || host(a.client_addr), ''), ', ' order by l.pid)\n"
                       "from pg_locks l left join pg_stat_activity a on a.pid = l.pid\n"
                       "where l.locktype = 'advisory' and l.objsubid = 1 and l.granted\n"
                       "  and l.database = (select oid from pg_database where datname = current_database())\n"
                       "  and l.classid::bigint = :high and l.objid::bigint = :low and l.pid <> pg_backend_pid()"),
        {{u":high"_s, qint64(quint64(roundKey) >> 32)}, {u":low"_s, qint64(quint64(roundKey) & 0xFFFFFFFFu)}});
    return q.next() ? q.value(0).toString() : QString();
}
