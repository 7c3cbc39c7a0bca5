#include "gui/invoices/InvoiceWindow.h"
#include "ui_InvoiceWindow.h"

#include "core/baselinker/RequestLimiter.h"
#include "core/UnattendedRun.h"
#include "core/common/AppError.h"
#include "core/common/AtomicFile.h"
#include "core/common/CsvDocument.h"
#include "core/common/DataFolder.h"
#include "core/invoices/ErpImport.h"
#include "core/invoices/JournalFile.h"
#include "core/invoices/WorkEngine.h"
#include "core/login/Session.h"
#include "gui/common/EnterPressesButton.h"
#include "gui/common/FilterTableHeader.h"
#include "gui/common/FlowLayout.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/JsonViewer.h"
#include "gui/common/MemoHeight.h"
#include "gui/common/Question.h"
#include "gui/common/RecordNavigator.h"
#include "gui/common/ScreenFit.h"
#include "gui/common/SizeFloor.h"
#include "gui/invoices/AttentionView.h"
#include "gui/invoices/InvoiceGrid.h"
#include "gui/invoices/InvoiceListModel.h"
#include "gui/invoices/SummaryView.h"
#include "gui/invoices/InvoiceKeys.h"
#include "gui/invoices/WorkProgress.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabBar>
#include <QStandardPaths>
#include <QLocale>
#include <QScrollBar>
#include <QSettings>
#include <QShowEvent>
#include <QUrl>

InvoiceWindow::InvoiceWindow(PgConnection &company, const Session &session, WorkEngine &engine, QWidget *parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::InvoiceWindow>()),
      m_company(company),
      m_log(company),
      m_session(session),
      m_engine(engine),
      m_openFile([](const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }),
      m_chooseSaveFile([this](const QString &suggested) {
          return QFileDialog::getSaveFileName(this, QStringLiteral("Exporta lista"), suggested, QStringLiteral("CSV (*.csv)"));
      })
{
    ui->setupUi(this);
    // The date group, then the actions left to right, wrapping when narrow.
    auto *actions = new FlowLayout(ui->actionBar, 20, 6);
    for (QWidget *w : {static_cast<QWidget *>(ui->viewGroup), static_cast<QWidget *>(ui->retrieveButton),
                       static_cast<QWidget *>(ui->importCurrentButton), static_cast<QWidget *>(ui->importAllButton),
                       static_cast<QWidget *>(ui->jsonButtons)})
        actions->addWidget(w);
    // Beside the list: what needs attention, and the summary of what it shows.
    m_attention = new AttentionView(ui->viewStack);
    m_progress = new WorkProgress(ui->progressBar, m_engine.options().limiter, this);
    m_attention->setObjectName(QStringLiteral("attentionView"));
    ui->viewStack->addWidget(m_attention);
    m_summary = new SummaryView(ui->invoiceGrid, ui->viewStack);
    m_summary->setObjectName(QStringLiteral("summaryView"));
    ui->viewStack->addWidget(m_summary);
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("viewTabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(false);
    for (const QString &caption : {QStringLiteral("Facturi"), QStringLiteral("De rezolvat"), QStringLiteral("Sumar")})
        m_tabs->addTab(caption);
    ui->viewTabsRow->insertWidget(0, m_tabs);
    connect(m_tabs, &QTabBar::currentChanged, ui->viewStack, &QStackedWidget::setCurrentIndex);
    // Tab reads the row left to right: the tabs, the search, then the page.
    setTabOrder(ui->orderJsonButton, m_tabs);
    setTabOrder(m_tabs, ui->searchEdit);
    setTabOrder(ui->searchEdit, ui->invoiceGrid);
    // The export takes what the grid shows: it stands under it, at the right.
    ui->windowLayout->removeWidget(ui->exportButton);
    ui->invoiceGrid->addToBottomBar(ui->exportButton);
    setTabOrder(ui->invoiceGrid, ui->exportButton);
    setTabOrder(ui->exportButton, ui->errorText);
    MemoHeight::apply(ui->errorText, 1);
    MemoHeight::apply(ui->journalText, 4);
    ScreenFit::apply(this);
    for (QWidget *w : {static_cast<QWidget *>(ui->searchButton), static_cast<QWidget *>(ui->retrieveButton),
                       static_cast<QWidget *>(ui->importCurrentButton), static_cast<QWidget *>(ui->importAllButton),
                       static_cast<QWidget *>(ui->invoiceJsonButton), static_cast<QWidget *>(ui->orderJsonButton),
                       static_cast<QWidget *>(ui->exportButton), static_cast<QWidget *>(ui->startDateEdit), static_cast<QWidget *>(ui->viewGroup),
                       static_cast<QWidget *>(ui->stopButton)})
        SizeFloor::apply(w);
    EnterPressesButton::installOn(this);
    new InvoiceKeys({this, ui->startDateEdit, ui->searchButton, ui->searchEdit, ui->exportButton, ui->stopButton}, this);
    // Tab leaves the read-only memos rather than staying in them.
    ui->errorText->setTabChangesFocus(true);
    ui->journalText->setTabChangesFocus(true);
    connect(ui->invoiceGrid, &InvoiceGrid::currentRowChanged, this, &InvoiceWindow::showCurrentError);
    connect(ui->invoiceGrid, &InvoiceGrid::currentRowChanged, this, &InvoiceWindow::showKeyWarning);
    connectHandler(ui->searchButton, this, &InvoiceWindow::search);
    connectHandler(ui->invoiceJsonButton, this, &InvoiceWindow::showInvoiceJson);
    connectHandler(ui->orderJsonButton, this, &InvoiceWindow::showOrderJson);
    connectHandler(ui->exportButton, this, &InvoiceWindow::exportList);
    connectHandler(ui->retrieveButton, this, &InvoiceWindow::retrieveFromBaseLinker);
    connectHandler(ui->importCurrentButton, this, &InvoiceWindow::importCurrent);
    connectHandler(ui->importAllButton, this, &InvoiceWindow::importAllListed);
    connect(ui->stopButton, &QPushButton::clicked, this, &InvoiceWindow::stop);
    connect(ui->searchEdit, &QLineEdit::returnPressed, this, [this] { HandlerGuard::run([this] { findAnywhere(); }); });
    // The field's clear button (or the text deleted) brings the date's list back.
    connect(ui->searchEdit, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text.isEmpty())
            HandlerGuard::run([this] { leaveFound(); });
    });
    ui->searchEdit->installEventFilter(this);
    connect(m_attention, &AttentionView::showInListRequested, this, [this] { HandlerGuard::run([this] { showAttentionInList(); }); });
    connect(m_attention, &AttentionView::invoiceJsonRequested, this, [this] { HandlerGuard::run([this] { showAttentionJson(); }); });
    // Looked at, it is read again.
    connect(m_tabs, &QTabBar::currentChanged, this, [this] {
        if (ui->viewStack->currentWidget() == m_attention && !m_busy)
            HandlerGuard::run([this] { refreshAttention(); });
    });
    // The engine's work reaches the window through queued signals.
    connect(&m_engine, &WorkEngine::journalLine, this, &InvoiceWindow::appendJournal);
    connect(&m_engine, &WorkEngine::progressed, m_progress, &WorkProgress::setProgress);
    connect(&m_engine, &WorkEngine::callWaiting, m_progress, &WorkProgress::setWait);
    connect(&m_engine, &WorkEngine::invoicesImported, this, &InvoiceWindow::replaceImported);
    connect(&m_engine, &WorkEngine::finished, this, &InvoiceWindow::workFinished);
    ui->startDateEdit->setDate(QDate::currentDate().addDays(-InvoiceLog::defaultListDays));
}

InvoiceWindow::~InvoiceWindow() = default;

InvoiceGrid *InvoiceWindow::grid() const { return ui->invoiceGrid; }
QDateEdit *InvoiceWindow::startDateEdit() const { return ui->startDateEdit; }
QPushButton *InvoiceWindow::searchButton() const { return ui->searchButton; }
QPushButton *InvoiceWindow::retrieveButton() const { return ui->retrieveButton; }
QPushButton *InvoiceWindow::importCurrentButton() const { return ui->importCurrentButton; }
QPushButton *InvoiceWindow::importAllButton() const { return ui->importAllButton; }
QPushButton *InvoiceWindow::invoiceJsonButton() const { return ui->invoiceJsonButton; }
QPushButton *InvoiceWindow::orderJsonButton() const { return ui->orderJsonButton; }
QPushButton *InvoiceWindow::exportButton() const { return ui->exportButton; }
QPlainTextEdit *InvoiceWindow::journalText() const { return ui->journalText; }
QPlainTextEdit *InvoiceWindow::errorText() const { return ui->errorText; }
QProgressBar *InvoiceWindow::progressBar() const { return ui->progressBar; }
QPushButton *InvoiceWindow::stopButton() const { return ui->stopButton; }
QLabel *InvoiceWindow::keyWarningLabel() const { return ui->keyWarningLabel; }
QLabel *InvoiceWindow::unattendedLabel() const { return ui->unattendedLabel; }
QLineEdit *InvoiceWindow::searchEdit() const { return ui->searchEdit; }
QLabel *InvoiceWindow::foundLabel() const { return ui->foundLabel; }
QTabBar *InvoiceWindow::viewTabs() const { return m_tabs; }

void InvoiceWindow::showPage(QWidget *page)
{
    m_tabs->setCurrentIndex(ui->viewStack->indexOf(page));
}
AttentionView *InvoiceWindow::attentionView() const { return m_attention; }
SummaryView *InvoiceWindow::summaryView() const { return m_summary; }

// ---- the list -------------------------------------------------------------

void InvoiceWindow::loadList()
{
    // Before the first "Cauta" the list starts at the date box's date.
    const QDate from = m_searchDate.isNull() ? ui->startDateEdit->date() : m_searchDate.toDate();
    // The whole result in one pass; a failing query leaves the list as it was.
    // While a search shows, its invoices are read again instead.
    const QString journalBefore = journalState();
    Rows rows = m_found ? m_log.rowsOf(m_found->ids) : m_log.list(from);
    if (!m_found) {
        const QLocale locale;
        ui->invoiceGrid->setEmptyMessage(QStringLiteral("Nicio factura intre %1 si %2.")
                                             .arg(locale.toString(from, QLocale::ShortFormat),
                                                  locale.toString(QDate::currentDate(), QLocale::ShortFormat)));
    }
    ui->invoiceGrid->load(rows);
    m_listOpen = true;
    m_journalSeen = journalBefore;
}

// After "Cauta" and after each change to the log, what needs attention is
// read again with the list.
void InvoiceWindow::openOrRefreshList()
{
    loadList();
    refreshAttention();
}

// The invoices sharing an ERP key come with what needs attention: over the
// whole log, so that the warning under the grid holds for any invoice listed.
void InvoiceWindow::refreshAttention()
{
    const QList<InvoiceLog::AttentionItem> items = m_log.needingAttention();
    const QList<InvoiceLog::ErpKeyPair> shared = m_log.invoicesSharingErpKeyAnywhere();
    m_sharedKeys.clear();
    for (const InvoiceLog::ErpKeyPair &pair : shared)
        m_sharedKeys.insert(pair.idDoc, pair);
    m_attention->setItems(items, shared);
    m_tabs->setTabText(ui->viewStack->indexOf(m_attention), QStringLiteral("De rezolvat (%1)").arg(m_attention->count()));
    showKeyWarning();
}

// ---- search over the whole log --------------------------------------------

void InvoiceWindow::findAnywhere()
{
    const QString text = ui->searchEdit->text().simplified();
    if (text.isEmpty()) {
        leaveFound();
        return;
    }
    if (text.size() < 3)
        throw AppError(QStringLiteral("Scrieti cel putin 3 caractere pentru cautare."));
    const InvoiceLog::Found found = m_log.findInvoices(text, foundLimit);
    Found shown{QStringLiteral("Cautare \u00ab%1\u00bb").arg(text), text, {}, 0, found.matched, found.allMatched};
    for (const InvoiceLog::FoundInvoice &f : found.newest) {
        shown.ids << f.idDoc;
        shown.withoutOrder += !f.hasOrder;
    }
    showFound(std::move(shown));
    // A new search starts at its newest invoice.
    ui->invoiceGrid->navigator()->first();
}

// The grid shows the invoices found; the date list's filter row is kept
// aside (emptied, lest it hide what was found) until the search is left.
void InvoiceWindow::showFound(Found found)
{
    const bool entering = !m_found;
    const std::optional<Found> before = m_found;
    m_found = std::move(found);
    const QStringList filters = ui->invoiceGrid->filterTexts();
    if (entering)
        ui->invoiceGrid->filterHeader()->clearFilters();
    try {
        loadList();
    } catch (...) {
        m_found = before;
        if (entering)
            ui->invoiceGrid->setFilterTexts(filters);
        throw;
    }
    if (entering)
        m_dateFilters = filters;
    showPage(ui->invoicesTab);
    showFoundLabel();
}

void InvoiceWindow::showFoundLabel()
{
    if (!m_found) {
        ui->foundLabel->hide();
        return;
    }
    ui->invoiceGrid->setEmptyMessage(m_found->ids.isEmpty()
                                         ? QStringLiteral("Nicio potrivire pentru \u00ab%1\u00bb in tot jurnalul.").arg(m_found->text)
                                         : QStringLiteral("Nicio factura gasita care sa aiba comanda."));
    const qsizetype n = m_found->ids.size();
    const auto invoices = [](qsizetype k) { return k == 1 ? QStringLiteral("1 factura gasita") : QStringLiteral("%1 facturi gasite").arg(k); };
    QString text;
    if (n == 0)
        text = QStringLiteral("%1: nicio factura gasita in tot jurnalul.").arg(m_found->caption);
    else if (!m_found->allMatched)
        text = QStringLiteral("%1: peste %2 de facturi gasite in tot jurnalul; se arata %3 dintre ele, restrangeti cautarea")
                   .arg(m_found->caption).arg(m_found->matched).arg(n);
    else if (m_found->matched > n)
        text = QStringLiteral("%1: %2 in tot jurnalul; se arata cele mai noi %3")
                   .arg(m_found->caption, invoices(m_found->matched)).arg(n);
    else
        text = QStringLiteral("%1: %2 in tot jurnalul").arg(m_found->caption, invoices(n));
    if (m_found->withoutOrder > 0)
        text += QStringLiteral(", din care %1 fara comanda (nu au inca rand in lista; vezi \u00abDe rezolvat\u00bb)").arg(m_found->withoutOrder);
    if (n > 0)
        text += QLatin1Char('.');
    text += QStringLiteral(" Esc in campul de cautare revine la lista de la data aleasa.");
    ui->foundLabel->setText(text);
    ui->foundLabel->show();
}

void InvoiceWindow::leaveFound()
{
    if (!ui->searchEdit->text().isEmpty()) {
        const QSignalBlocker quiet(ui->searchEdit);
        ui->searchEdit->clear();
    }
    if (!m_found)
        return;
    const Found was = *m_found;
    m_found.reset();
    try {
        loadList();
    } catch (...) {
        m_found = was;   // still what the grid shows
        throw;
    }
    ui->invoiceGrid->setFilterTexts(m_dateFilters);
    m_dateFilters.clear();
    showFoundLabel();
}

// ---- what needs attention ---------------------------------------------------

void InvoiceWindow::showAttentionInList()
{
    const qint64 id = m_attention->currentIdDoc();
    if (id == 0)
        return;
    m_attention->setMessage(QString());
    const QString number = m_attention->currentNumber();
    if (!m_attention->currentHasOrder()) {
        m_attention->setMessage(QStringLiteral("Factura %1 (id_doc %2) nu apare in lista: nu are inca comanda. "
                                               "JSON-ul ei se poate vedea de aici.").arg(number).arg(id));
        return;
    }
    const InvoiceGrid::Selection selection = m_listOpen ? ui->invoiceGrid->selectInvoice(id) : InvoiceGrid::Selection::NotListed;
    if (selection == InvoiceGrid::Selection::HiddenByFilter) {
        m_attention->setMessage(QStringLiteral("Factura %1 (id_doc %2) este in lista, dar filtrul o ascunde: "
                                               "stergeti filtrele ca s-o vedeti.").arg(number).arg(id));
        return;
    }
    // Not in the list shown (another date, another search): shown alone.
    if (selection == InvoiceGrid::Selection::NotListed) {
        showFound({QStringLiteral("Factura %1 din \u00abDe rezolvat\u00bb").arg(number), number, {id}, 0, 1, true});
        ui->invoiceGrid->selectInvoice(id);
    }
    showPage(ui->invoicesTab);
    ui->invoiceGrid->setFocus();
}

void InvoiceWindow::showAttentionJson()
{
    const qint64 id = m_attention->currentIdDoc();
    if (id == 0)
        throw AppError(QStringLiteral("Nu aveti inregistrari."));
    showJson(m_attention->currentDate(), QStringLiteral("_id_doc_") + QString::number(id), m_log.invoiceJson(id));
}

// The ERP keeps one document for invoices of the same day and type whose
// numbers end in the same 15 characters: said under the grid when such an
// invoice is current.
void InvoiceWindow::showKeyWarning()
{
    const auto pair = m_sharedKeys.constFind(ui->invoiceGrid->currentIdDoc());
    if (!ui->invoiceGrid->hasCurrentRow() || pair == m_sharedKeys.cend()) {
        ui->keyWarningLabel->hide();
        return;
    }
    ui->keyWarningLabel->setText(QStringLiteral("Atentie: factura %1 (id_doc %2) are aceeasi cheie in TRESK (data, tip, "
                                                "ultimele 15 caractere ale numarului) ca factura %3 (id_doc %4); TRESK "
                                                "le vede ca un singur document.")
                                     .arg(pair->number).arg(pair->idDoc).arg(pair->otherNumber).arg(pair->otherIdDoc));
    ui->keyWarningLabel->show();
}

void InvoiceWindow::search()
{
    m_searchDate = ui->startDateEdit->date();
    // "Cauta" lists by the date: a search showing gives way.
    if (m_found)
        leaveFound();
    else
        loadList();
    refreshAttention();
}

void InvoiceWindow::showCurrentError()
{
    const QString text = ui->invoiceGrid->currentText(InvoiceListModel::err_ins_tresk);
    if (ui->errorText->toPlainText() != text)
        ui->errorText->setPlainText(text);
}

void InvoiceWindow::requireRows(const QString &message) const
{
    if (!m_listOpen || !ui->invoiceGrid->hasCurrentRow())
        throw AppError(message);
}

// ---- JSON viewers ---------------------------------------------------------

void InvoiceWindow::showJson(const QDate &date, const QString &suffix, const QString &content)
{
    const QString path = QDir(homeDataFolder()).filePath(date.toString(QStringLiteral("yyyy-MM-dd")) + suffix
                                                         + QStringLiteral(".json"));
#ifdef Q_OS_WIN
    const QByteArray lineBreak = "\r\n";
#else
    const QByteArray lineBreak = "\n";
#endif
    const QByteArray bytes = QByteArrayLiteral("\xEF\xBB\xBF") + content.toUtf8() + lineBreak;
    writeFileAtomically(path, bytes);
    // No program for .json files (the shell refuses): shown here instead.
    if (!m_openFile(path)) {
        auto *viewer = new JsonViewer(path, bytes, this);
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->show();
    }
}

void InvoiceWindow::showInvoiceJson()
{
    requireRows(QStringLiteral("Nu aveti inregistrari."));
    const qint64 id = ui->invoiceGrid->currentIdDoc();
    showJson(ui->invoiceGrid->jsonDocDate(), QStringLiteral("_id_doc_") + QString::number(id), m_log.invoiceJson(id));
}

void InvoiceWindow::showOrderJson()
{
    requireRows(QStringLiteral("Nu aveti inregistrari."));
    showJson(ui->invoiceGrid->jsonDocDate(), QStringLiteral("_order_id_") + ui->invoiceGrid->currentText(InvoiceListModel::order_id),
             m_log.orderJson(ui->invoiceGrid->currentIdDoc()));
}

// What the grid shows, for a spreadsheet: written whole or not at all.
void InvoiceWindow::exportList()
{
    requireRows(QStringLiteral("Nu aveti inregistrari."));
    const QString suggested = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                  .filePath(QStringLiteral("facturi_%1.csv").arg(QDate::currentDate().toString(Qt::ISODate)));
    const QString path = m_chooseSaveFile(suggested);
    if (path.isEmpty())
        return;
    const auto rows = ui->invoiceGrid->shownRows();
    writeFileAtomically(path, csvDocument(ui->invoiceGrid->shownCaptions(), rows, csvDelimiterFor(QLocale())));
    tellOperator(this, QStringLiteral("Lista exportata: %1 %2 in %3.")
                           .arg(rows.size())
                           .arg(rows.size() == 1 ? QStringLiteral("rand") : QStringLiteral("randuri"), QDir::toNativeSeparators(path)));
}

// ---- retrieval run --------------------------------------------------------

void InvoiceWindow::appendJournal(const QString &line)
{
    ui->journalText->appendPlainText(line);
    ui->journalText->verticalScrollBar()->setValue(ui->journalText->verticalScrollBar()->maximum());
}

// Per operator, in the data folder beside the remembered login.
QString InvoiceWindow::columnLayoutKey() const
{
    return m_session.user.isEmpty()
        ? QString()
        : QStringLiteral("grid/") + QString::fromLatin1(QUrl::toPercentEncoding(m_session.user));
}

static QString layoutFile()
{
    return QDir(homeDataFolder()).filePath(QStringLiteral("layout.ini"));
}

void InvoiceWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (columnLayoutKey().isEmpty())
        return;
    QSettings layouts(layoutFile(), QSettings::IniFormat);
    const QByteArray layout = ui->invoiceGrid->columnLayout();
    if (!layout.isEmpty())
        layouts.setValue(columnLayoutKey(), layout);
    else if (layouts.contains(columnLayoutKey()))
        layouts.remove(columnLayoutKey());
}

void InvoiceWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous() && !columnLayoutKey().isEmpty())
        ui->invoiceGrid->restoreColumnLayout(QSettings(layoutFile(), QSettings::IniFormat).value(columnLayoutKey()).toByteArray());
    if (!m_busy && ui->journalText->document()->isEmpty() && !m_session.companyName.isEmpty())
        for (const QString &line : JournalFile(JournalFile::pathFor(m_session.companyName)).lastBlock())
            ui->journalText->appendPlainText(line);
    showLastUnattendedRun();
}

// Above the journal: how the company's last run without a window ended,
// as its journal file says.
void InvoiceWindow::showLastUnattendedRun()
{
    const QString line = m_session.companyName.isEmpty()
        ? QString()
        : JournalFile(JournalFile::pathFor(m_session.companyName)).lastLineStartingWith(UnattendedRun::endLinePrefix);
    ui->unattendedLabel->setVisible(!line.isEmpty());
    if (line.isEmpty())
        return;
    // "Rulare automata terminata ( time ): how; cod de iesire N"; one that
    // did not end well stands out.
    ui->unattendedLabel->setText(QStringLiteral("Ultima rulare automata, terminata ")
                                 + line.mid(UnattendedRun::endLinePrefix.size()).trimmed());
    const bool wentWell = line.endsWith(QLatin1String("cod de iesire 0"));
    ui->unattendedLabel->setStyleSheet(wentWell ? QString() : QStringLiteral("color: #b00000;"));
}

bool InvoiceWindow::isBusy() const { return m_busy; }

QString InvoiceWindow::journalState() const
{
    if (m_session.companyName.isEmpty())
        return {};
    const QFileInfo file(JournalFile::pathFor(m_session.companyName));
    return file.exists() ? QStringLiteral("%1 %2").arg(file.size()).arg(file.lastModified().toMSecsSinceEpoch()) : QString();
}

void InvoiceWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isActiveWindow() || m_busy || !m_listOpen
        || journalState() == m_journalSeen)
        return;
    // Tried once for each change: a read that fails says so in the box,
    // whose closing activates the window again.
    m_journalSeen = journalState();
    HandlerGuard::run([this] {
        openOrRefreshList();
        showLastUnattendedRun();
    });
}

bool InvoiceWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->searchEdit && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && (m_found || !ui->searchEdit->text().isEmpty())) {
        HandlerGuard::run([this] { leaveFound(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The engine sees the stop within a second, whatever it waits for; the
// window says so until the work has ended.
void InvoiceWindow::stop()
{
    if (!m_busy || m_stopRequested)
        return;
    m_stopRequested = true;
    m_engine.stop();
    ui->stopButton->setEnabled(false);
    m_progress->showStopping();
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

void InvoiceWindow::endBusy()
{
    QApplication::restoreOverrideCursor();
    ui->stopButton->setEnabled(false);
    setActionsEnabled(true);
    m_progress->end();
    m_busy = false;
    emit idle();
}

void InvoiceWindow::retrieveFromBaseLinker()
{
    if (m_busy || !(m_job = m_engine.startRetrieval(m_company, m_session)))
        throw AppError(QStringLiteral("O preluare sau un import ruleaza deja in acest program; asteptati sa se termine."));
    beginBusy();
}

// The list is read again after the work, and what ended it, if anything, is
// said in the error box.
void InvoiceWindow::workFinished(const WorkOutcome &outcome)
{
    if (!m_busy || outcome.job != m_job)
        return;
    endBusy();
    showLastUnattendedRun();
    HandlerGuard::run([&] {
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        // Rows of invoices that left the log, or changed beyond the filter,
        // go with one reading of the whole list.
        openOrRefreshList();
    });
}

// The rows of the invoices the import has gone past, as the engine read them.
void InvoiceWindow::replaceImported(const QList<qint64> &, const QList<QSqlRecord> &rows)
{
    if (m_listOpen)
        ui->invoiceGrid->replaceInvoices(rows);
}

void InvoiceWindow::setImportStepHook(std::function<void(qint64)> hook)
{
    m_engine.setImportStepHook(std::move(hook));
}

// ---- import into the ERP --------------------------------------------------

void InvoiceWindow::importCurrent()
{
    requireRows(QStringLiteral("Nu aveti inregistrari."));
    if (!ui->invoiceGrid->currentText(InvoiceListModel::nr_doc_tresk).isEmpty())
        throw AppError(QStringLiteral("Factura exista in TRESK."));
    ErpImport(m_log, m_session.user).importInvoice(ui->invoiceGrid->currentIdDoc());
    openOrRefreshList();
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

void InvoiceWindow::importAllListed()
{
    requireRows(QStringLiteral("Nu aveti inregistrari"));
    openOrRefreshList();
    // The invoices the grid shows now, after its filter row.
    const QList<qint64> ids = ui->invoiceGrid->shownInvoiceIds();
    if (ids.isEmpty())
        throw AppError(QStringLiteral("Nu aveti inregistrari"));
    const qsizetype toImport = ui->invoiceGrid->shownInvoiceIds(InvoiceListModel::nr_doc_tresk).size();
    if (toImport == 0) {
        tellOperator(this, QStringLiteral("Nu este nicio factura de importat: cele %1 facturi afisate in lista au deja "
                                          "document in TRESK.").arg(ids.size()));
        return;
    }
    if (!askYesNo(this, QStringLiteral("Se importa in TRESK %1 facturi: cele afisate in lista (%2) care nu au inca "
                                       "document in TRESK. Continuati?")
                            .arg(toImport).arg(ids.size())))
        return;

    if (m_busy || !(m_job = m_engine.startImport(m_company, m_session, ids)))
        throw AppError(QStringLiteral("O preluare sau un import ruleaza deja in acest program; asteptati sa se termine."));
    beginBusy();
}
