#include "gui/invoices/ListExporter.h"

#include "core/common/AtomicFile.h"
#include "core/common/CsvDocument.h"
#include "gui/common/Question.h"
#include "gui/invoices/InvoiceGrid.h"

#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QLocale>
#include <QStandardPaths>

ListExporter::ListExporter(InvoiceGrid *grid, QWidget *window)
    : QObject(window),
      m_grid(grid),
      m_window(window),
      m_chooseSaveFile([window](const QString &suggested) {
          return QFileDialog::getSaveFileName(window, QStringLiteral("Exporta lista"), suggested, QStringLiteral("CSV (*.csv)"));
      })
{
}

void ListExporter::exportShown()
{
    const QString suggested = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                  .filePath(QStringLiteral("facturi_%1.csv").arg(QDate::currentDate().toString(Qt::ISODate)));
    const QString path = m_chooseSaveFile(suggested);
    if (path.isEmpty())
        return;
    const auto rows = m_grid->shownRows();
    writeFileAtomically(path, csvDocument(m_grid->shownCaptions(), rows, csvDelimiterFor(QLocale())));
    tellOperator(m_window, QStringLiteral("Lista exportata: %1 %2 in %3.")
                               .arg(rows.size())
                               .arg(rows.size() == 1 ? QStringLiteral("rand") : QStringLiteral("randuri"), QDir::toNativeSeparators(path)));
}
