#include "gui/invoices/InvoiceWindow.h"
#include "ui_InvoiceWindow.h"

#include "core/common/AppError.h"
#include "core/invoices/LogReader.h"
#include "core/invoices/WorkEngine.h"
#include "core/login/Session.h"
#include "gui/common/EnterPressesButton.h"
#include "gui/common/FilterTableHeader.h"
#include "gui/common/FocusRing.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/Question.h"
#include "gui/invoices/AttentionPage.h"
#include "gui/invoices/AttentionView.h"
#include "gui/invoices/ColumnLayoutStore.h"
#include "gui/invoices/InvoiceFilterProxy.h"
#include "gui/invoices/InvoiceGrid.h"
#include "gui/invoices/InvoiceKeys.h"
#include "gui/invoices/InvoiceListModel.h"
#include "gui/invoices/ImportAllQuestion.h"
#include "gui/invoices/InvoiceListing.h"
#include "gui/invoices/InvoiceWindowLayout.h"
#include "gui/invoices/JournalPane.h"
#include "gui/invoices/JsonOpener.h"
#include "gui/invoices/ListExporter.h"
#include "gui/invoices/SummaryView.h"
#include "gui/invoices/ViewTabs.h"
#include "gui/invoices/WorkProgress.h"

#include <QApplication>
#include <QTime>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTabBar>


InvoiceWindow::InvoiceWindow(const Session &session, WorkEngine &engine, QWidget *parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::InvoiceWindow>()),
      m_session(session),
      m_engine(engine),
      m_reader(new LogReader(session, this))
{
    ui->setupUi(this);
    m_listing = new InvoiceListing(*m_reader, {ui->invoiceGrid, ui->startDateEdit, ui->searchEdit, ui->foundLabel}, this);
    m_journal = new JournalPane(ui->journalText, ui->unattendedLabel, m_session, this);
    m_json = new JsonOpener(*m_reader, this);
    m_exporter = new ListExporter(ui->invoiceGrid, this);
    m_layout = std::make_unique<ColumnLayoutStore>(ui->invoiceGrid, m_session);
    // Beside the list: what needs attention, and the summary of what it shows.
    m_attention = new AttentionView(ui->viewStack);
    m_attention->setObjectName(QStringLiteral("attentionView"));
    m_summary = new SummaryView(ui->invoiceGrid, ui->viewStack);
    m_summary->setObjectName(QStringLiteral("summaryView"));
    m_tabs = new ViewTabs(this);
    m_progress = new WorkProgress(ui->progressBar, m_engine.options().limiter, this);
    InvoiceWindowLayout::arrange(this, *ui, m_tabs, {m_attention, m_summary});
    EnterPressesButton::installOn(this);
    FocusRing::install();
    const auto leaveSearch = [this] {
        if (!showsFound() && ui->searchEdit->text().isEmpty())
            return false;
        HandlerGuard::run([this] { leaveFound(); });
        return true;
    };
    new InvoiceKeys({.window = this,
                     .date = ui->startDateEdit,
                     .search = ui->searchButton,
                     .find = ui->searchEdit,
                     .exportList = ui->exportButton,
                     .stop = ui->stopButton,
                     .retrieve = ui->retrieveButton,
                     .importCurrent = ui->importCurrentButton,
                     .importAll = ui->importAllButton,
                     .invoiceJson = ui->invoiceJsonButton,
                     .orderJson = ui->orderJsonButton,
                     .views = m_tabs,
                     .pages = ui->viewStack,
                     .focusFilter =
                         [this] {
                             showPage(ui->invoicesTab);
                             ui->invoiceGrid->focusFilter();
                         },
                     .leaveSearch = leaveSearch,
                     .stopReading = [this] { stopReading(); }},
                    this);
    // Tab leaves the read-only memos rather than staying in them.
    ui->errorText->setTabChangesFocus(true);
    ui->journalText->setTabChangesFocus(true);
    connect(ui->invoiceGrid, &InvoiceGrid::currentRowChanged, this, &InvoiceWindow::showCurrentError);
    connectHandler(ui->searchButton, this, &InvoiceWindow::search);
    connectHandler(ui->invoiceJsonButton, this, &InvoiceWindow::showInvoiceJson);
    connectHandler(ui->orderJsonButton, this, &InvoiceWindow::showOrderJson);
    connectHandler(ui->exportButton, this, &InvoiceWindow::exportList);
    connectHandler(ui->retrieveButton, this, &InvoiceWindow::retrieveFromBaseLinker);
    connectHandler(ui->importCurrentButton, this, &InvoiceWindow::importCurrent);
    connectHandler(ui->importAllButton, this, &InvoiceWindow::importAllListed);
    connect(ui->stopButton, &QPushButton::clicked, this, &InvoiceWindow::stop);
    connect(ui->searchEdit, &QLineEdit::returnPressed, this, [this] { HandlerGuard::run([this] { findAnywhere(); }); });
    connect(m_listing, &InvoiceListing::listed, this, &InvoiceWindow::listed);
    // Import all asks about a list it has read: none, no question.
    connect(m_listing, &InvoiceListing::notListed, this, [this] { m_importAfterList = false; });
    // The field's clear button (or the text deleted) brings the date's list back.
    connect(ui->searchEdit, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text.isEmpty())
            HandlerGuard::run([this] { leaveFound(); });
    });
    m_attentionPage = new AttentionPage(*m_reader, {m_attention, m_tabs, ui->invoiceGrid, ui->keyWarningLabel, m_listing, m_json}, this);
    connect(m_attention, &AttentionView::writeBackRetryRequested, this, [this] { HandlerGuard::run([this] { retryWriteBack(); }); });
    connect(m_attention, &AttentionView::writeBackGiveUpRequested, this, [this](qint64 id, bool takeUpAgain) {
        HandlerGuard::run([&] { startWork(WorkJob::giveUpWriteBack(m_session, {id}, takeUpAgain)); });
    });
    connect(m_attentionPage, &AttentionPage::invoiceShown, this, [this] {
        showPage(ui->invoicesTab);
        ui->invoiceGrid->setFocus();
    });
    // Looked at, it is read again.
    connect(m_tabs, &QTabBar::currentChanged, this, [this] {
        if (ui->viewStack->currentWidget() == m_attention && !m_busy)
            HandlerGuard::run([this] { refreshAttention(); });
    });
    // The engine's work reaches the window through queued signals.
    connect(&m_engine, &WorkEngine::journalLine, m_journal, &JournalPane::append);
    connect(&m_engine, &WorkEngine::progressed, m_progress, &WorkProgress::setProgress);
    connect(&m_engine, &WorkEngine::callWaiting, m_progress, &WorkProgress::setWait);
    connect(&m_engine, &WorkEngine::invoicesImported, this, &InvoiceWindow::replaceImported);
    connect(&m_engine, &WorkEngine::finished, this, &InvoiceWindow::workFinished);
    ui->startDateEdit->setDate(QDate::currentDate().addDays(-ListedRows::defaultDays));
    // It opens on its first control: the date the list starts at.
    ui->startDateEdit->setFocus(Qt::OtherFocusReason);
}

InvoiceWindow::~InvoiceWindow() = default;

bool InvoiceWindow::listOpen() const { return m_listing->isOpen(); }
bool InvoiceWindow::showsFound() const { return m_listing->showsFound(); }
bool InvoiceWindow::isReading() const
{
    return m_listing->isReading() || m_reader->isReading() || m_attentionPage->isWaiting();
}

void InvoiceWindow::showPage(QWidget *page)
{
    m_tabs->setCurrentIndex(ui->viewStack->indexOf(page));
}

// ---- the list and what needs attention --------------------------------------

void InvoiceWindow::search()
{
    m_journalSeen = m_journal->fileState();
    m_listing->readFromDate();
    m_attentionPage->refreshAfterListRows();
}

void InvoiceWindow::findAnywhere() { m_listing->findAnywhere(); }
void InvoiceWindow::leaveFound() { m_listing->leaveFound(); }

// After each change to the log, the list and what needs attention are read
// again.
void InvoiceWindow::openOrRefreshList()
{
    m_journalSeen = m_journal->fileState();
    m_listing->reload();
    m_attentionPage->refreshAfterListRows();
}

void InvoiceWindow::refreshAttention() { m_attentionPage->refresh(); }

void InvoiceWindow::showCurrentError()
{
    const QString text = ui->invoiceGrid->currentText(InvoiceListModel::err_ins_tresk);
    if (ui->errorText->toPlainText() != text)
        ui->errorText->setPlainText(text);
}

void InvoiceWindow::requireRows(const QString &message) const
{
    if (!listOpen() || !ui->invoiceGrid->hasCurrentRow())
        throw AppError(message);
}

void InvoiceWindow::showInvoiceJson()
{
    requireRows(QStringLiteral("Nu aveti inregistrari."));
    m_json->openInvoice(ui->invoiceGrid->currentIdDoc(), ui->invoiceGrid->jsonDocDate());
}

void InvoiceWindow::showOrderJson()
{
    requireRows(QStringLiteral("Nu aveti inregistrari."));
    m_json->openOrder(ui->invoiceGrid->currentIdDoc(), ui->invoiceGrid->currentText(InvoiceListModel::order_id),
                      ui->invoiceGrid->jsonDocDate());
}

void InvoiceWindow::exportList()
{
    requireRows(QStringLiteral("Nu aveti inregistrari."));
    m_exporter->exportShown();
}

// ---- the window's own events ----------------------------------------------------

void InvoiceWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_layout->save();
}

void InvoiceWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        m_layout->restore();
        m_reader->openAhead();
    }
    if (!m_busy)
        m_journal->showLastBlockIfEmpty();
    m_journal->showLastUnattendedRun();
}

// Activated again after another program (a scheduled run, say) wrote the
// company's journal, the window reads its list and what needs attention
// afresh; once for each change.
void InvoiceWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isActiveWindow() || m_busy || !listOpen()
        || m_journal->fileState() == m_journalSeen)
        return;
    openOrRefreshList();
    m_journal->showLastUnattendedRun();
}

// ---- runs and imports ---------------------------------------------------------

// The job's stop reaches whatever it waits for and ends it within seconds;
// the window says so until the work has ended. With no work going on, a
// list or search being read stops.
bool InvoiceWindow::mayClose(QWidget *closing, const QString &question)
{
    if (!m_busy)
        return true;
    if (!askYesNo(closing, question))
        return false;
    if (!m_busy)
        return true;
    connect(this, &InvoiceWindow::idle, closing, &QWidget::close, Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    stop();
    return false;
}

void InvoiceWindow::closeEvent(QCloseEvent *event)
{
    event->setAccepted(mayClose(this, QStringLiteral("O preluare din BaseLinker sau un import ruleaza. "
                                                      "Il opriti si inchideti fereastra facturilor?")));
}

void InvoiceWindow::stop()
{
    if (!m_busy) {
        stopReading();
        return;
    }
    if (m_stopRequested)
        return;
    m_stopRequested = true;
    m_jobStop.stop();
    ui->stopButton->setEnabled(false);
    m_progress->showStopping();
}

void InvoiceWindow::stopReading()
{
    m_listing->stopReading();
    m_attentionPage->stopReading();
}

// While a run or an import goes on, the window takes input (scrolling,
// filtering, reading and copying the journal); its actions wait, but for the
// stop button.
void InvoiceWindow::beginBusy()
{
    m_busy = true;
    m_stopRequested = false;
    setActionsEnabled(false);
    ui->stopButton->setEnabled(true);
    m_progress->begin();
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

void InvoiceWindow::endBusy(const QString &result)
{
    QApplication::restoreOverrideCursor();
    ui->stopButton->setEnabled(false);
    setActionsEnabled(true);
    m_progress->end(result);
    m_busy = false;
    emit idle();
}

void InvoiceWindow::setActionsEnabled(bool enabled)
{
    for (QPushButton *b : {ui->searchButton, ui->retrieveButton, ui->importCurrentButton, ui->importAllButton,
                           ui->invoiceJsonButton, ui->orderJsonButton, ui->exportButton})
        b->setEnabled(enabled);
    // A search or a look at the log would take the list from under the work's updates.
    ui->searchEdit->setEnabled(enabled);
    m_attention->setEnabled(enabled);
}

// One job at a time, on the engine's thread, with a stop of its own; the
// company and operator as the session is now.
void InvoiceWindow::startWork(WorkJob job)
{
    const StopToken stop = job.stop;
    if (m_busy || !(m_job = m_engine.post(std::move(job))))
        throw AppError(QStringLiteral("O preluare sau un import ruleaza deja in acest program; asteptati sa se termine."));
    m_jobStop = stop;
    beginBusy();
}

void InvoiceWindow::retrieveFromBaseLinker()
{
    startWork(WorkJob::retrieval(m_session));
}

// The list is read again after the work, and what ended it, if anything, is
// said in the error box.
void InvoiceWindow::workFinished(const WorkOutcome &outcome)
{
    if (!m_busy || outcome.job != m_job)
        return;
    endBusy(outcome.inFewWords(QTime::currentTime()));
    m_journal->showLastUnattendedRun();
    if (outcome.error)
        HandlerGuard::run([&] { std::rethrow_exception(outcome.error); });
    else   // rows of invoices that left the log, or changed beyond the filter, go with one reading of the whole list
        openOrRefreshList();
}

// What the import changed of the invoices it has gone past, as the engine read it.
void InvoiceWindow::replaceImported(const QList<qint64> &, const ListedRows &rows)
{
    if (listOpen())
        ui->invoiceGrid->replaceInvoices(rows);
}

void InvoiceWindow::importCurrent()
{
    requireRows(QStringLiteral("Nu aveti inregistrari."));
    if (!ui->invoiceGrid->currentText(InvoiceListModel::nr_doc_tresk).isEmpty())
        throw AppError(QStringLiteral("Factura exista in TRESK."));
    startWork(WorkJob::import(m_session, {ui->invoiceGrid->currentIdDoc()}));
}

// What could not be written back to the shop, sent again.
void InvoiceWindow::retryWriteBack()
{
    startWork(WorkJob::writeBack(m_session));
}

// Import all asks about the list as it is now: read again first.
void InvoiceWindow::importAllListed()
{
    requireRows(QStringLiteral("Nu aveti inregistrari"));
    m_importAfterList = true;
    openOrRefreshList();
}

void InvoiceWindow::listed()
{
    if (std::exchange(m_importAfterList, false))
        HandlerGuard::run([this] { askAndImportAll(); });
}

void InvoiceWindow::askAndImportAll()
{
    if (const QList<qint64> ids = ImportAllQuestion::ask(this, *ui->invoiceGrid); !ids.isEmpty())
        startWork(WorkJob::import(m_session, ids));
}
