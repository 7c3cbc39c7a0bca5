#pragma once

#include <QString>

class InvoiceGrid;
struct Session;

// The operator's arrangement of the grid's columns, kept per operator in
// the data folder beside the remembered login.
class ColumnLayoutStore
{
public:
    ColumnLayoutStore(InvoiceGrid *grid, const Session &session);

    void save() const;
    void restore() const;

private:
    InvoiceGrid *m_grid;
    QString key() const;   // empty: no operator, nothing kept
    const Session &m_session;
};
