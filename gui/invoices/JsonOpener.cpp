/*
 * Turns a request for an invoice's or order's stored JSON into a file in the home data folder,
 * then opens that file. The open methods name the file and start a read through LogReader.
 * jsonRead writes and opens what comes back, and readEnded clears the job and rethrows any read
 * error. Both ignore every job but the latest one started.
 */
#include "gui/invoices/JsonOpener.h"

#include "core/common/AtomicFile.h"
#include "core/common/DataFolder.h"
#include "core/invoices/LogReader.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/JsonViewer.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

JsonOpener::JsonOpener(LogReader &reader, QWidget *window)
    : QObject(window),
      m_reader(reader),
      m_window(window)
{
    connect(&m_reader, &LogReader::jsonRead, this, &JsonOpener::jsonRead);
    connect(&m_reader, &LogReader::finished, this, &JsonOpener::readEnded);
}

void JsonOpener::openInvoice(qint64 idDoc, const QDate &date)
{
    // The name is the date as yyyy-MM-dd, then "_id_doc_" and the id. Document 42 gives that date
    // followed by _id_doc_42.json.
    m_fileName = date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("_id_doc_") + QString::number(idDoc) + QStringLiteral(".json");
    // This replaces any earlier job. The earlier job's content no longer matches m_job when it
    // arrives, so it is dropped.
    m_job = m_reader.readInvoiceJson(idDoc);
}

void JsonOpener::openOrder(qint64 idDoc, const QString &orderId, const QDate &date)
{
    m_fileName = date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("_order_id_") + orderId + QStringLiteral(".json");
    m_job = m_reader.readOrderJson(idDoc);
}

void JsonOpener::jsonRead(quint64 job, const QString &content)
{
    if (job != m_job)
        return;
    HandlerGuard::run([&] {
        const QString path = QDir(homeDataFolder()).filePath(m_fileName);
#ifdef Q_OS_WIN
        // The line break after the content follows the platform's convention.
        const QByteArray lineBreak = "\r\n";
#else
        const QByteArray lineBreak = "\n";
#endif
        const QByteArray bytes = QByteArrayLiteral("\xEF\xBB\xBF") + content.toUtf8() + lineBreak;
        // The file is written whole before the desktop is asked to open it.
        writeFileAtomically(path, bytes);
        // No program for .json files (the shell refuses): shown here instead.
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
            // The viewer gets the bytes already written, not a second read of the file, and
            // deletes itself when closed.
            auto *viewer = new JsonViewer(path, bytes, m_window);
            viewer->setAttribute(Qt::WA_DeleteOnClose);
            viewer->show();
        }
    });
}

void JsonOpener::readEnded(const ReadOutcome &outcome)
{
    if (outcome.job != m_job)
        return;
    // The job is cleared once its read ends, with or without success.
    m_job = 0;
    // A failed read's stored exception is rethrown inside HandlerGuard::run, as are the write and
    // open above.
    if (outcome.error)
        HandlerGuard::run([&] { std::rethrow_exception(outcome.error); });
}
