#pragma once

#include <QObject>
#include <QString>

#include <functional>

class InvoiceGrid;
class QWidget;

// What the grid shows, for a spreadsheet: the operator chooses where
// (starting in Documents), the file is written whole or not at all, and the
// path and the number of rows are said.
class ListExporter : public QObject
{
    Q_OBJECT
public:
    ListExporter(InvoiceGrid *grid, QWidget *window);

    void exportShown();
    // Asks where to save (empty: cancelled); replaceable for tests.
    void setSaveFileChooser(std::function<QString(const QString &suggested)> chooser) { m_chooseSaveFile = std::move(chooser); }

private:
    InvoiceGrid *m_grid;
    QWidget *m_window;
    std::function<QString(const QString &)> m_chooseSaveFile;
};
