#pragma once

#include "core/invoices/FoundInvoices.h"
#include "core/invoices/ListedRows.h"
#include "core/invoices/ReadOutcome.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <optional>

class InvoiceGrid;
class LogReader;
class QDateEdit;
class QLabel;
class QLineEdit;

// What the grid lists, and its reading: the list from the chosen date, or
// the invoices a search of the whole log found (the date list's filter row
// kept aside meanwhile). The reads go through the reader while the window
// takes input; rows appear as they come. A read that fails or is stopped
// leaves what was shown before, and says why.
class InvoiceListing : public QObject
{
    Q_OBJECT
public:
    struct Widgets
    {
        InvoiceGrid *grid;
        QDateEdit *startDate;
        QLineEdit *searchEdit;
        QLabel *foundLabel;
    };
    InvoiceListing(LogReader &reader, Widgets widgets, QObject *parent = nullptr);

    // At most this many invoices found by a search are listed, the newest.
    static constexpr int foundLimit = 200;

    // True once a list has been read whole.
    bool isOpen() const { return m_open; }
    bool showsFound() const { return m_found.has_value(); }
    // True while a list or a search is being read.
    bool isReading() const;

    // "Cauta": the list from the date box's date; a search showing gives way.
    void readFromDate();
    // The search field's text over the whole log.
    void findAnywhere();
    // Back to the date's list, with its filter row as it was.
    void leaveFound();
    // What the grid lists, read again.
    void reload();
    // One invoice not in the list shown, listed alone and made current.
    void showAlone(qint64 idDoc, const QString &number);
    // Stops the list or search being read; what was shown stays.
    void stopReading();

signals:
    // The first rows of a list read are on screen, or it ended with none.
    void rowsShown();
    // A list has been read whole and is shown.
    void listed();
    // A list read failed or was stopped: what was shown before is shown.
    void notListed();

private:
    struct Found
    {
        QString caption;          // what was looked for, as the label says it
        QString text;             // the text searched for
        QList<qint64> ids;        // the invoices found, newest first
        int withoutOrder = 0;     // listed, but without a row in the list yet
        int matched = 0;          // how many were found
        bool allMatched = true;   // false: more than matched hold the text
    };
    struct Read
    {
        quint64 job = 0;
        std::optional<Found> found;   // what the grid is to show: a search's invoices, or the date's list
        qint64 select = 0;            // made current once read
        bool newest = false;          // the newest row made current once read
        bool shaped = false;          // the grid took the read's form (filters, label) at its first rows
        std::optional<Found> foundBefore;
        QStringList filtersBefore;
        int withoutOrder = 0;         // the date list's: invoices of its days with no row yet
        int noOrder = 0;              // and those naming no order, which never get one
    };
    void startRead(std::optional<Found> found, qint64 select = 0, bool newest = false);
    bool takeForm();
    void undoForm();
    void rowsRead(quint64 job, const ListedRows &rows);
    void foundRead(quint64 job, const FoundInvoices &found);
    void readEnded(const ReadOutcome &outcome);
    void takeRows();
    void finishRead(const ReadOutcome &outcome);
    void showFoundLabel();
    void showDateListNotes();
    QString withoutOrderText() const;
    void dropSearch();
    QDate listDate() const;

    LogReader &m_reader;
    Widgets m_ui;
    bool m_open = false;
    std::optional<QDate> m_searchDate;   // the date of the last "Cauta"
    std::optional<Found> m_found;        // what the grid shows instead of the date's list
    QStringList m_dateFilters;           // the date list's filter row, kept while a search shows
    Read m_read;                         // the list read in progress (job 0: none)
    int m_withoutOrder = 0;              // the date list shown: invoices of its days with no row yet
    int m_noOrder = 0;                   // and those naming no order
    quint64 m_findJob = 0;               // the search in progress
    // Rows read and not yet in the grid: taken a slice at a time, so that the
    // window's other events come between two slices however fast rows come.
    QList<ListedRows> m_rowsWaiting;
    int m_waitingFrom = 0;               // the first's rows before this one are in
    std::optional<ReadOutcome> m_endWaiting;   // the read's end, once its rows are in
    QTimer m_pace;
    static constexpr int sliceRows = 250;
    static constexpr int sliceMs = 8;
    QString m_findText;
};
