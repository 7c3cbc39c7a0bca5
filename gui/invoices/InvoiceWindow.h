#pragma once

#include "core/invoices/InvoiceLog.h"

#include <QDate>
#include <QHash>
#include <QSqlRecord>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace Ui { class InvoiceWindow; }
class AttentionView;
class InvoiceGrid;
class QLineEdit;
class QTabBar;
class SummaryView;
class WorkProgress;
class WorkEngine;
struct WorkOutcome;
class QDateEdit;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
struct Session;

// The operator's invoice window: the logged BaseLinker invoices beside their
// ERP document and e-Factura state, the JSON viewers, the retrieval run and
// the import into the ERP. It only wires: the statements belong to the
// invoice log, the run and the import.
class InvoiceWindow : public QWidget
{
    Q_OBJECT
public:
    InvoiceWindow(PgConnection &company, const Session &session, WorkEngine &engine, QWidget *parent = nullptr);
    ~InvoiceWindow() override;

    InvoiceGrid *grid() const;
    QDateEdit *startDateEdit() const;
    QPushButton *searchButton() const;
    QPushButton *retrieveButton() const;
    QPushButton *importCurrentButton() const;
    QPushButton *importAllButton() const;
    QPushButton *invoiceJsonButton() const;
    QPushButton *orderJsonButton() const;
    QPushButton *exportButton() const;
    QPlainTextEdit *journalText() const;
    QPlainTextEdit *errorText() const;
    QProgressBar *progressBar() const;
    QPushButton *stopButton() const;
    QLabel *keyWarningLabel() const;
    // Above the journal: how the last run without a window ended, if there was one.
    QLabel *unattendedLabel() const;
    QLineEdit *searchEdit() const;
    // Under the grid while it shows what a search found.
    QLabel *foundLabel() const;
    // Facturi, De rezolvat, Sumar.
    QTabBar *viewTabs() const;
    AttentionView *attentionView() const;
    SummaryView *summaryView() const;
    // At most this many invoices found by a search are listed, the newest.
    static constexpr int foundLimit = 200;

    // True once the list has been read (by "Cauta" or a retrieval run).
    bool listOpen() const { return m_listOpen; }
    // True while the grid shows what a search found rather than the date's list.
    bool showsFound() const { return m_found.has_value(); }
    // True while a retrieval run or import all goes on.
    bool isBusy() const;
    // How a viewer file is handed to the desktop (false: nothing opens it,
    // and Nolvex shows it itself); replaceable for tests.
    void setFileOpener(std::function<bool(const QString &)> opener) { m_openFile = std::move(opener); }
    // Where the list is exported to: asks the operator (empty: cancelled);
    // replaceable for tests.
    void setSaveFileChooser(std::function<QString(const QString &suggested)> chooser) { m_chooseSaveFile = std::move(chooser); }
    // Called after each invoice of an import-all loop, on the window's
    // thread, the import waiting meanwhile (tests, measurements).
    void setImportStepHook(std::function<void(qint64 idDoc)> hook);

public slots:
    void search();
    // The search field: invoices of any date, in the grid.
    void findAnywhere();
    // Back to the date's list, with its filter row as it was.
    void leaveFound();
    // What needs attention, read again.
    void refreshAttention();
    void showAttentionInList();
    void showAttentionJson();
    void showInvoiceJson();
    void showOrderJson();
    void exportList();
    void retrieveFromBaseLinker();
    void importCurrent();
    void importAllListed();
    // Ends the run or import in progress within a second.
    void stop();

signals:
    // A run or import has ended.
    void idle();

protected:
    // Esc in the search field leaves the search.
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Activated again after another program (a scheduled run, say) wrote
    // the company's journal, the window reads its list and what needs
    // attention afresh.
    void changeEvent(QEvent *event) override;
    // Opened with an empty journal: the company's last run or import, from
    // its journal file.
    void showEvent(QShowEvent *event) override;
    // The operator's column layout is kept for the next time.
    void hideEvent(QHideEvent *event) override;

private:
    void loadList();
    void openOrRefreshList();
    void requireRows(const QString &message) const;
    void showCurrentError();
    void showKeyWarning();
    void showJson(const QDate &date, const QString &suffix, const QString &content);
    struct Found
    {
        QString caption;          // what was looked for, as the label says it
        QString text;             // the text searched for
        QList<qint64> ids;        // the invoices found, newest first
        int withoutOrder = 0;     // listed, but without a row in the list yet
        int matched = 0;          // how many were found
        bool allMatched = true;   // false: more than matched hold the text
    };
    void showFound(Found found);
    void showFoundLabel();
    void showPage(QWidget *page);
    void appendJournal(const QString &line);
    void replaceImported(const QList<qint64> &ids, const QList<QSqlRecord> &rows);
    void workFinished(const WorkOutcome &outcome);
    void showLastUnattendedRun();
    QString columnLayoutKey() const;
    void setActionsEnabled(bool enabled);
    void beginBusy();
    void endBusy();

    std::unique_ptr<Ui::InvoiceWindow> ui;
    PgConnection &m_company;
    InvoiceLog m_log;
    const Session &m_session;
    WorkEngine &m_engine;
    bool m_busy = false;
    quint64 m_job = 0;   // the engine's job the window waits for
    bool m_stopRequested = false;
    bool m_listOpen = false;
    QString journalState() const;
    QString m_journalSeen;   // the journal file's size and time when the list was last read
    QHash<qint64, InvoiceLog::ErpKeyPair> m_sharedKeys;   // listed invoices sharing an ERP key, by id_doc
    QVariant m_searchDate;     // the date of the last "Cauta"; null before it
    std::optional<Found> m_found;   // what the grid shows instead of the date's list
    QStringList m_dateFilters;      // the date list's filter row, kept while a search shows
    QTabBar *m_tabs = nullptr;
    AttentionView *m_attention = nullptr;
    SummaryView *m_summary = nullptr;
    WorkProgress *m_progress = nullptr;
    std::function<bool(const QString &)> m_openFile;
    std::function<QString(const QString &)> m_chooseSaveFile;
};
