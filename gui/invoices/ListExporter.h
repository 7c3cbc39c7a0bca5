#pragma once

#include <QObject>
#include <QString>

class InvoiceGrid;
class QWidget;

// What the grid shows, for a spreadsheet: the operator chooses where
// (starting in the folder used last, else Documents, else the home folder;
// never the program's working folder), a file already there is replaced
// only when the operator says so, the file is written whole or not at all,
// and the path and the number of rows are said.
class ListExporter : public QObject
{
    Q_OBJECT
public:
    ListExporter(InvoiceGrid *grid, QWidget *window);

    void exportShown();

private:
    QString startFolder() const;

    InvoiceGrid *m_grid;
    QWidget *m_window;
    QString m_lastFolder;   // where the last export went, this session
};
