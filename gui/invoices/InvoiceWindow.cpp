#include "gui/invoices/InvoiceWindow.h"
#include "ui_InvoiceWindow.h"

#include "core/baselinker/RequestLimiter.h"
#include "core/common/AppError.h"
#include "core/common/AtomicFile.h"
#include "core/common/CsvDocument.h"
#include "core/common/DataFolder.h"
#include "core/invoices/ErpImport.h"
#include "core/invoices/JournalFile.h"
#include "core/invoices/RetrievalRun.h"
#include "core/login/Session.h"
#include "gui/common/EnterPressesButton.h"
#include "gui/common/FlowLayout.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/JsonViewer.h"
#include "gui/common/MemoHeight.h"
#include "gui/common/Question.h"
#include "gui/common/ScreenFit.h"
#include "gui/common/SizeFloor.h"
#include "gui/invoices/InvoiceGrid.h"
#include "gui/invoices/InvoiceListModel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QLocale>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSettings>
#include <QShowEvent>
#include <QUrl>

// Hands the run's journal lines and progress to the window.
class InvoiceWindow::Journal : public RetrievalObserver
{
public:
    explicit Journal(InvoiceWindow &window) : m_window(window) {}
    void journal(const QString &line) override { m_window.appendJournal(line); }
    void progress(const QString &phase, int done, int total, int callsLeft) override
    {
        m_window.showProgress(phase, done, total, callsLeft);
    }
    bool stopRequested() const override { return m_window.m_stopRequested; }

private:
    InvoiceWindow &m_window;
};

InvoiceWindow::InvoiceWindow(PgConnection &company, const Session &session, BaseLinkerOptions options, QWidget *parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::InvoiceWindow>()),
      m_log(company),
      m_session(session),
      m_options(std::move(options)),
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
    ui->startDateEdit->setDate(QDate::currentDate().addDays(-30));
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

// ---- the list -------------------------------------------------------------

void InvoiceWindow::openOrRefreshList()
{
    // Before the first "Cauta" the list starts at the date box's date.
    const QDate from = m_searchDate.isNull() ? ui->startDateEdit->date() : m_searchDate.toDate();
    // The whole result in one pass; a failing query leaves the list as it was.
    QSqlQuery query = m_log.list(from);
    m_keyTwins.clear();
    ui->invoiceGrid->load(query);
    m_listOpen = true;
    for (const InvoiceLog::ErpKeyTwin &twin : m_log.invoicesSharingErpKey(from))
        m_keyTwins.insert(twin.idDoc, twin);
    showKeyWarning();
}

// The ERP keeps one document for invoices of the same day and type whose
// numbers end in the same 15 characters: said under the grid when such an
// invoice is current.
void InvoiceWindow::showKeyWarning()
{
    const auto twin = m_keyTwins.constFind(ui->invoiceGrid->currentIdDoc());
    if (!ui->invoiceGrid->hasCurrentRow() || twin == m_keyTwins.cend()) {
        ui->keyWarningLabel->hide();
        return;
    }
    ui->keyWarningLabel->setText(QStringLiteral("Atentie: factura %1 (id_doc %2) are aceeasi cheie in TRESK (data, tip, "
                                                "ultimele 15 caractere ale numarului) ca factura %3 (id_doc %4); TRESK "
                                                "le vede ca un singur document.")
                                     .arg(twin->number).arg(twin->idDoc).arg(twin->otherNumber).arg(twin->otherIdDoc));
    ui->keyWarningLabel->show();
}

void InvoiceWindow::search()
{
    m_searchDate = ui->startDateEdit->date();
    openOrRefreshList();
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

void InvoiceWindow::showJson(const QString &suffix, const QString &content)
{
    const QDate date = QDate::fromString(ui->invoiceGrid->currentText(InvoiceListModel::json_doc_date), Qt::ISODate);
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
    showJson(QStringLiteral("_id_doc_") + QString::number(id), m_log.invoiceJson(id));
}

void InvoiceWindow::showOrderJson()
{
    requireRows(QStringLiteral("Nu aveti inregistrari."));
    showJson(QStringLiteral("_order_id_") + ui->invoiceGrid->currentText(InvoiceListModel::order_id),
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
    writeFileAtomically(path, csvDocument(ui->invoiceGrid->shownCaptions(), ui->invoiceGrid->shownRows(), csvDelimiterFor(QLocale())));
}

// ---- retrieval run --------------------------------------------------------

void InvoiceWindow::beginJournalFile(const QString &title)
{
    if (m_session.companyName.isEmpty())
        return;
    m_journalFile = std::make_unique<JournalFile>(JournalFile::pathFor(m_session.companyName));
    if (!m_journalFile->beginBlock(title)) {
        const QString why = m_journalFile->lastError();
        const QString path = QDir::toNativeSeparators(m_journalFile->path());
        m_journalFile.reset();
        appendJournal(QStringLiteral("Jurnalul nu se poate pastra in fisierul %1: %2").arg(path, why));
    }
}

void InvoiceWindow::appendJournal(const QString &line)
{
    // The file keeps what the window shows; one that fails is said once and left.
    if (m_journalFile && !m_journalFile->append(line)) {
        const QString why = m_journalFile->lastError();
        const QString path = QDir::toNativeSeparators(m_journalFile->path());
        m_journalFile.reset();
        appendJournal(QStringLiteral("Jurnalul nu se poate pastra in fisierul %1: %2").arg(path, why));
    }
    ui->journalText->appendPlainText(line);
    ui->journalText->verticalScrollBar()->setValue(ui->journalText->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
}

// The progress bar: the phase, how many of how many, and the time left at
// the pace of the phase so far.
void InvoiceWindow::showProgress(const QString &phase, int done, int total, int callsLeft)
{
    if (phase != m_phase) {
        m_phase = phase;
        m_phaseTimer.start();
    }
    if (m_stopRequested && m_busy && !phase.isEmpty()) {
        showStopping();
        return;
    }
    if (phase.isEmpty()) {
        ui->progressBar->setRange(0, 1);
        ui->progressBar->setValue(0);
        ui->progressBar->setFormat(QString());
        return;
    }
    if (total <= 0) {
        ui->progressBar->setRange(0, 1);
        ui->progressBar->setValue(0);
        ui->progressBar->setFormat(done > 0 ? QStringLiteral("%1: %2").arg(phase).arg(done) : phase);
        return;
    }
    ui->progressBar->setRange(0, total);
    ui->progressBar->setValue(qMin(done, total));
    QString text = QStringLiteral("%1: %2 / %3").arg(phase).arg(done).arg(total);
    // At the pace so far, and never less than the request limit allows for
    // the calls still to make (a run held back by the limit would otherwise
    // promise the pace of its first, unhindered calls); before the first is
    // done, what the limit alone says.
    const RequestLimiter &limiter = m_options.limiter ? *m_options.limiter : RequestLimiter::shared();
    const qint64 limitMs = done < total ? limiter.timeFor(callsLeft) : 0;
    if ((done > 0 && done < total) || limitMs > 0) {
        const qint64 paceMs = done > 0 ? m_phaseTimer.elapsed() * (total - done) / done : 0;
        const qint64 leftSeconds = qMax(paceMs, limitMs) / 1000;
        text += leftSeconds >= 60 ? QStringLiteral(", mai sunt ~%1 min").arg((leftSeconds + 59) / 60)
                                  : QStringLiteral(", mai sunt ~%1 s").arg(leftSeconds + 1);
    }
    ui->progressBar->setFormat(text);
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
}

bool InvoiceWindow::isBusy() const { return m_busy; }

// The stop is seen at once by every wait of the run (the call in flight
// excepted), and the window says so until the run has ended.
void InvoiceWindow::stop()
{
    if (!m_busy || m_stopRequested)
        return;
    m_stopRequested = true;
    ui->stopButton->setEnabled(false);
    showStopping();
}

void InvoiceWindow::showStopping()
{
    ui->progressBar->setRange(0, 1);
    ui->progressBar->setValue(0);
    ui->progressBar->setFormat(QStringLiteral("Se opreste dupa apelul in curs..."));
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
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

void InvoiceWindow::endBusy()
{
    QApplication::restoreOverrideCursor();
    ui->stopButton->setEnabled(false);
    setActionsEnabled(true);
    showProgress(QString(), 0, 0);
    m_journalFile.reset();
    m_busy = false;
    emit idle();
}

void InvoiceWindow::retrieveFromBaseLinker()
{
    beginBusy();
    const auto done = qScopeGuard([this] { endBusy(); });
    beginJournalFile(QStringLiteral("Preluare facturi din BaseLinker"));
    Journal journal(*this);
    RetrievalRun(m_log, m_options, m_policy, journal).run();
    openOrRefreshList();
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
    if (!askYesNo(this, QStringLiteral("Se importa in TRESK %1 facturi: cele afisate in lista (%2) care nu au inca "
                                       "document in TRESK. Continuati?")
                            .arg(toImport).arg(ids.size())))
        return;

    beginBusy();
    const auto done = qScopeGuard([this] { endBusy(); });
    beginJournalFile(QStringLiteral("Import in TRESK"));
    int imported = 0;
    QElapsedTimer sinceEvents, took;
    sinceEvents.start();
    took.start();
    const ErpImport::Summary summary = ErpImport(m_log, m_session.user).importAll(ids, [&](qint64 id, QSqlQuery &rows) {
        ++imported;
        ui->invoiceGrid->replaceInvoice(id, rows);
        if (m_importStepHook)
            m_importStepHook(id);
        // The operator may scroll, select and read meanwhile, the actions
        // waiting; the window answers every few dozen milliseconds rather
        // than after each invoice, which would cost more than the import.
        if (sinceEvents.elapsed() >= eventsEveryMs || imported == ids.size()) {
            showProgress(QStringLiteral("Import"), imported, int(ids.size()));
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
        return !m_stopRequested;
    });
    if (summary.stopped)
        appendJournal(QStringLiteral("Import oprit de operator ( ") + RetrievalRun::timeStamp() + QStringLiteral(" )"));
    appendJournal(QStringLiteral("Import in TRESK: %1 importate, %2 refuzate, %3 aveau deja document, in %4 s ( %5 )")
                      .arg(summary.imported).arg(summary.refused).arg(summary.skipped)
                      .arg(QLocale().toString(took.elapsed() / 1000.0, 'f', 1), RetrievalRun::timeStamp()));
    // Rows of invoices that left the log, or changed beyond the filter, go
    // with one reading of the whole list.
    openOrRefreshList();
}
