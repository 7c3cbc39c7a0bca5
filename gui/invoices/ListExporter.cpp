/*
 * Writes the rows the grid shows to a CSV file the operator picks. The folder of the last export
 * is remembered for the next export in this session.
 */
#include "gui/invoices/ListExporter.h"

#include "core/common/AtomicFile.h"
#include "core/common/CsvDocument.h"
#include "gui/common/Question.h"
#include "gui/invoices/InvoiceGrid.h"

#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

ListExporter::ListExporter(InvoiceGrid *grid, QWidget *window) : QObject(window), m_grid(grid), m_window(window) {}

// A folder that no longer exists would send the dialog to the working folder.
QString ListExporter::startFolder() const
{
    // The folder used last wins over Documents. Each candidate must be non-empty and still a
    // folder; otherwise the home folder is used.
    for (const QString &folder : {m_lastFolder, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)})
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    return QDir::homePath();
}

void ListExporter::exportShown()
{
    // The suggested name carries today's date in ISO form: facturi_, then year-month-day, then
    // .csv.
    const QString suggested =
        QDir(startFolder()).filePath(QStringLiteral("facturi_%1.csv").arg(QDate::currentDate().toString(Qt::ISODate)));
    // The dialog's own overwrite question would be in English.
    const QString path = QFileDialog::getSaveFileName(m_window, QStringLiteral("Exporta lista"), suggested, QStringLiteral("CSV (*.csv)"),
                                                      nullptr, QFileDialog::DontConfirmOverwrite);
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    // Declining the question leaves both the file and the remembered folder as they were.
    if (QFileInfo::exists(path)
        && !askYesNo(m_window, QStringLiteral("Fisierul %1 exista deja. Il inlocuiti cu lista aratata?").arg(QDir::toNativeSeparators(path))))
        return;
    // The folder is remembered only once the operator has agreed to the export.
    m_lastFolder = QFileInfo(path).absolutePath();
    const auto rows = m_grid->shownRows();
    // The captions and rows both come from what the grid shows, so the file matches the screen.
    // The delimiter follows the machine's locale.
    writeFileAtomically(path, csvDocument(m_grid->shownCaptions(), rows, csvDelimiterFor(QLocale())));
    // One row gives "1 rand"; three rows give "3 randuri".
    tellOperator(m_window, QStringLiteral("Lista exportata: %1 %2 in %3.")
                               .arg(QString::number(rows.size()), rows.size() == 1 ? QStringLiteral("rand") : QStringLiteral("randuri"), QDir::toNativeSeparators(path)));
}
