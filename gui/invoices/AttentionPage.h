#pragma once

#include "core/invoices/AttentionItem.h"
#include "core/invoices/ErpKeyPair.h"
#include "core/invoices/ReadOutcome.h"

#include <QHash>
#include <QList>
#include <QObject>

class AttentionView;
class InvoiceGrid;
class InvoiceListing;
class JsonOpener;
class LogReader;
class QLabel;
class QTabBar;

// What needs attention, beside the list: read through the reader, counted
// in its tab, leading to an invoice in the grid or to its JSON; and, under
// the grid, the warning for a current invoice that shares its ERP key with
// another.
class AttentionPage : public QObject
{
    Q_OBJECT
public:
    struct Parts
    {
        AttentionView *view;
        QTabBar *tabs;
        InvoiceGrid *grid;
        QLabel *keyWarning;
        InvoiceListing *listing;
        JsonOpener *json;
    };
    AttentionPage(LogReader &reader, Parts parts, QObject *parent = nullptr);

    // Read again.
    void refresh();
    // Read again once the list read just asked for has its first rows on
    // screen, or has ended: the two reads do not share the machine's cores
    // at the moment the operator waits for the list.
    void refreshAfterListRows();
    // True while a read waits for the list's first rows.
    bool isWaiting() const;
    void stopReading();

signals:
    // The invoice asked for is current in the grid (or on its way there).
    void invoiceShown();

private:
    void showItems(quint64 job, const QList<AttentionItem> &items, const QList<ErpKeyPair> &shared);
    void readEnded(const ReadOutcome &outcome);
    void showInList();
    void showJson();
    void showKeyWarning();
    void setCount(const QString &count);
    void listRowsShown();

    LogReader &m_reader;
    Parts m_parts;
    quint64 m_job = 0;
    bool m_due = false;      // to be read at the list's first rows
    bool m_failed = false;   // the message says the last read failed
    // The message is about an invoice, and holds while its cause does:
    // its order not fetched, or the filter row hiding it.
    enum class Note { None, NoOrder, HiddenByFilter };
    Note m_note = Note::None;
    qint64 m_noteId = 0;
    void setNote(Note note, qint64 id, const QString &text);
    QHash<qint64, ErpKeyPair> m_sharedKeys;   // invoices sharing an ERP key, by id_doc
};
