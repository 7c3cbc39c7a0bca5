#pragma once

#include "core/common/StopToken.h"
#include "core/invoices/ListedRows.h"

#include <QWidget>

#include <memory>

namespace Ui { class InvoiceWindow; }
class AttentionPage;
class AttentionView;
class ColumnLayoutStore;
class InvoiceListing;
class JournalPane;
class JsonOpener;
class ListExporter;
class LogReader;
class QTabBar;
class SummaryView;
class WorkProgress;
class WorkEngine;
struct WorkJob;
struct WorkOutcome;
struct Session;

// The operator's invoice window: the logged BaseLinker invoices beside their
// ERP document and e-Factura state, the JSON viewers, the retrieval run and
// the import into the ERP. It only wires: the reads go through the log
// reader, the runs and imports through the work engine, and the parts
// (listing, journal, viewers, progress) each do their own job.
class InvoiceWindow : public QWidget
{
    Q_OBJECT
public:
    InvoiceWindow(const Session &session, WorkEngine &engine, QWidget *parent = nullptr);
    ~InvoiceWindow() override;

    // True once the list has been read (by "Cauta" or a retrieval run).
    bool listOpen() const;
    // True while the grid shows what a search found rather than the date's list.
    bool showsFound() const;
    // True while a retrieval run or an import goes on.
    bool isBusy() const { return m_busy; }
    // True while the log is being read (list, search, attention, JSON).
    bool isReading() const;
    // Closing a window (this one, or the main window) while a run or an
    // import goes on: the operator is asked with the question given; "Da"
    // stops the work and closes the window once it has ended. True: no work
    // goes on (or it ended while the question was open), close it now.
    bool mayClose(QWidget *closing, const QString &question);

public slots:
    void search();
    // The search field: invoices of any date, in the grid.
    void findAnywhere();
    // Back to the date's list, with its filter row as it was.
    void leaveFound();
    // What needs attention, read again.
    void refreshAttention();
    void showInvoiceJson();
    void showOrderJson();
    void exportList();
    void retrieveFromBaseLinker();
    void importCurrent();
    void importAllListed();
    // Stops the run or import in progress: a wait for the database, the shop
    // or the request limit ends at once (a statement the cancel does not end
    // within 3 s is given up with its session); stops a read.
    void stop();

signals:
    // A run or import has ended (the list is then read again).
    void idle();

protected:
    // Activated again after another program (a scheduled run, say) wrote
    // the company's journal, the window reads its list and what needs
    // attention afresh.
    void changeEvent(QEvent *event) override;
    // Opened with an empty journal: the company's last run or import, from
    // its journal file.
    void showEvent(QShowEvent *event) override;
    // Closed alone during a run or an import, it asks as the main window does.
    void closeEvent(QCloseEvent *event) override;
    // The operator's column layout is kept for the next time.
    void hideEvent(QHideEvent *event) override;

private:
    void openOrRefreshList();
    void stopReading();
    void requireRows(const QString &message) const;
    void showCurrentError();
    void listed();
    void askAndImportAll();
    void retryWriteBack();
    void showPage(QWidget *page);
    void replaceImported(const QList<qint64> &ids, const ListedRows &rows);
    void workFinished(const WorkOutcome &outcome);
    void setActionsEnabled(bool enabled);
    void startWork(WorkJob job);
    void beginBusy();
    void endBusy(const QString &result = QString());

    std::unique_ptr<Ui::InvoiceWindow> ui;
    const Session &m_session;
    WorkEngine &m_engine;
    LogReader *m_reader = nullptr;
    InvoiceListing *m_listing = nullptr;
    JournalPane *m_journal = nullptr;
    JsonOpener *m_json = nullptr;
    std::unique_ptr<ColumnLayoutStore> m_layout;
    bool m_busy = false;
    quint64 m_job = 0;            // the engine's job the window waits for
    StopToken m_jobStop;          // and its stop
    bool m_stopRequested = false;
    bool m_importAfterList = false;   // import all waits for the list it asks about
    QString m_journalSeen;   // the journal file's size and time when the list was last read
    QTabBar *m_tabs = nullptr;
    AttentionView *m_attention = nullptr;
    AttentionPage *m_attentionPage = nullptr;
    SummaryView *m_summary = nullptr;
    WorkProgress *m_progress = nullptr;
    ListExporter *m_exporter = nullptr;
};
