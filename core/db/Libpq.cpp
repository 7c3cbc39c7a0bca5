/*
 * Reaches libpq's functions by name at run time through QLibrary, each looked up once into a
 * function-local static, and each wrapper answers with a neutral value when its symbol or session
 * is missing. connectionOf takes the PGconn out of the QPSQL driver's handle, and that session
 * feeds the status, pid, socket and notice calls. Result::exec rewrites :name placeholders into
 * $n, sends text and values apart through PQexecParams, and holds the PGresult in a shared pointer
 * that frees it with PQclear. exec and the readers call their pointers unchecked, so available()
 * must be true before exec is used.
 */
#include "core/db/Libpq.h"

#include <QLibrary>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlField>
#include <QVariant>

#include <vector>

namespace Libpq {

template <typename Function>
static Function function(const char *name)
{
#ifdef Q_OS_WIN
    // On Windows the bare name is looked up; elsewhere "pq" with major version 5.
    return reinterpret_cast<Function>(QLibrary::resolve(QStringLiteral("libpq"), name));
#else
    return reinterpret_cast<Function>(QLibrary::resolve(QStringLiteral("pq"), 5, name));
#endif
}

bool holdsConnection(const QVariant &handle)
{
    return handle.isValid() && (qstrcmp(handle.typeName(), "pg_conn*") == 0 || qstrcmp(handle.typeName(), "PGconn*") == 0);
}

PGconn *connectionOf(const QSqlDatabase &db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    // The variant holds a PGconn pointer by value: constData points at that pointer, which is read
    // through it.
    return holdsConnection(handle) ? *static_cast<PGconn *const *>(handle.constData()) : nullptr;
}

ConnStatusType status(const PGconn *conn)
{
    static const auto status = function<ConnStatusType (*)(const PGconn *)>("PQstatus");
    // Without PQstatus a session is always reported as connected.
    return status ? status(conn) : CONNECTION_OK;
}

PGTransactionStatusType transactionStatus(const PGconn *conn)
{
    static const auto status = function<PGTransactionStatusType (*)(const PGconn *)>("PQtransactionStatus");
    // A null session or a missing function gives PQTRANS_UNKNOWN, so inOpenTransaction is then
    // false.
    return conn && status ? status(conn) : PQTRANS_UNKNOWN;
}

bool inOpenTransaction(const PGconn *conn) { return transactionStatus(conn) == PQTRANS_INTRANS; }

int backendPid(const PGconn *conn)
{
    static const auto pid = function<int (*)(const PGconn *)>("PQbackendPID");
    // 0 stands for no process here, as -1 stands for no socket below.
    return conn && pid ? pid(conn) : 0;
}

int socketOf(const PGconn *conn)
{
    static const auto socket = function<int (*)(const PGconn *)>("PQsocket");
    return conn && socket ? socket(conn) : -1;
}

// A cancel that finds its session already gone says "WARNING: PID ... is not
// a PostgreSQL backend process", an ERP function may RAISE NOTICE: libpq
// would print them on the standard error when nobody else takes them.
static void ignoreNotice(void *, const char *) {}

void quietNotices(const QSqlDatabase &db)
{
    using NoticeProcessor = void (*)(void *, const char *);
    static const auto setProcessor = function<NoticeProcessor (*)(PGconn *, NoticeProcessor, void *)>("PQsetNoticeProcessor");
    // Without PQsetNoticeProcessor the notices keep libpq's default handling.
    if (PGconn *conn = connectionOf(db); conn && setProcessor)
        setProcessor(conn, &ignoreNotice, nullptr);
}

namespace {
using ExecParams = PGresult *(*)(PGconn *, const char *, int, const Oid *, const char *const *, const int *, const int *, int);
struct ResultFunctions
{
    // Every pointer is resolved when pq() first builds the single static instance; any of them may
    // be null.
    ExecParams execParams = function<ExecParams>("PQexecParams");
    ExecStatusType (*resultStatus)(const PGresult *) = function<ExecStatusType (*)(const PGresult *)>("PQresultStatus");
    char *(*errorMessage)(const PGresult *) = function<char *(*)(const PGresult *)>("PQresultErrorMessage");
    char *(*errorField)(const PGresult *, int) = function<char *(*)(const PGresult *, int)>("PQresultErrorField");
    char *(*connectionError)(const PGconn *) = function<char *(*)(const PGconn *)>("PQerrorMessage");
    int (*tuples)(const PGresult *) = function<int (*)(const PGresult *)>("PQntuples");
    int (*fields)(const PGresult *) = function<int (*)(const PGresult *)>("PQnfields");
    char *(*fieldName)(const PGresult *, int) = function<char *(*)(const PGresult *, int)>("PQfname");
    char *(*valueOf)(const PGresult *, int, int) = function<char *(*)(const PGresult *, int, int)>("PQgetvalue");
    int (*isNull)(const PGresult *, int, int) = function<int (*)(const PGresult *, int, int)>("PQgetisnull");
    void (*clear)(PGresult *) = function<void (*)(PGresult *)>("PQclear");
};
const ResultFunctions &pq()
{
    static const ResultFunctions functions;
    return functions;
}
} // namespace

bool Result::available()
{
    const ResultFunctions &f = pq();
    return f.execParams && f.resultStatus && f.errorMessage && f.errorField && f.connectionError && f.tuples && f.fields
        && f.fieldName && f.valueOf && f.isNull && f.clear;
}

Result::Result(PGconn *conn, PGresult *result)
    : m_conn(conn), m_result(result, [](PGresult *r) {
          if (r)
              pq().clear(r);
      })
{
}

Result Result::exec(PGconn *conn, const QString &sql, const SqlParams &params)
{
    QString text = sql;
    std::vector<QByteArray> values;
    for (const auto &[name, value] : params) {
        // A null value is stored as an empty array and sent below as a null pointer, that is SQL
        // NULL, while an empty string goes as empty text.
        values.push_back(value.isNull() ? QByteArray() : value.toString().toUtf8());
        static const QRegularExpression nameEnd(QStringLiteral("[A-Za-z0-9_]"));
        qsizetype at = 0;
        // An occurrence followed by a letter, digit or underscore is another name: with :id and
        // :idx, ":id" inside ":idx" is skipped, and ":idx" later becomes $2.
        while ((at = text.indexOf(name, at)) >= 0) {
            const qsizetype end = at + name.size();
            if (end < text.size() && nameEnd.match(text, end, QRegularExpression::NormalMatch,
                                                   QRegularExpression::AnchorAtOffsetMatchOption).hasMatch()) {
                at = end;
                continue;
            }
            // The number is the count of values pushed so far, so the first parameter becomes $1,
            // the second $2.
            const QString number = QStringLiteral("$%1").arg(values.size());
            text.replace(at, name.size(), number);
            // The scan resumes past the inserted number, so the replacement is never matched
            // again.
            at += number.size();
        }
    }
    std::vector<const char *> pointers;
    for (std::size_t i = 0; i < values.size(); ++i)
        pointers.push_back(params[qsizetype(i)].second.isNull() ? nullptr : values[i].constData());
    // The guard runs as exec returns, after PQexecParams has sent the values, and overwrites the
    // byte copies.
    const auto forget = qScopeGuard([&] {
        for (QByteArray &v : values)
            v.fill('\0');
    });
    // No parameter types, lengths or formats: the server infers each type from its text, and the
    // final 0 asks for text results.
    return Result(conn, pq().execParams(conn, text.toUtf8().constData(), int(pointers.size()), nullptr, pointers.data(), nullptr,
                                        nullptr, 0));
}

// Only PGRES_TUPLES_OK counts, so a command that returns no rows reports false as a failure does.
bool Result::hasRows() const { return m_result && pq().resultStatus(m_result.get()) == PGRES_TUPLES_OK; }

QList<QSqlRecord> Result::rows() const
{
    const ResultFunctions &f = pq();
    PGresult *r = m_result.get();
    QSqlRecord columns;
    for (int c = 0; c < f.fields(r); ++c)
        columns.append(QSqlField(QString::fromUtf8(f.fieldName(r, c)), QMetaType(QMetaType::QString)));
    QList<QSqlRecord> rows;
    for (int row = 0; row < f.tuples(r); ++row) {
        QSqlRecord record = columns;
        for (int c = 0; c < columns.count(); ++c)
            record.setValue(c, f.isNull(r, row, c) ? QVariant(QMetaType(QMetaType::QString)) : QVariant(QString::fromUtf8(f.valueOf(r, row, c))));
        rows.append(record);
    }
    return rows;
}

QString Result::sqlState() const
{
    // The SQLSTATE is five ASCII characters; without a result an empty string is returned.
    return m_result ? QString::fromLatin1(pq().errorField(m_result.get(), PG_DIAG_SQLSTATE)) : QString();
}

QString Result::message() const
{
    // With no result, as when PQexecParams gave none, the session's own error message is read
    // instead.
    return QString::fromUtf8(m_result ? pq().errorMessage(m_result.get()) : pq().connectionError(m_conn));
}

} // namespace Libpq
