/*
 * Lists the invoices logged from BaseLinker in log_baselinker_fact, each joined to its ERP
 * document in doc and to that document's latest e-Factura upload message, and runs three jobs on
 * them: fetching new invoices and their missing orders, writing an invoice's or order's JSON to a
 * file and opening it, and importing invoices into the ERP through o_baselinker_fact_tresk_ins.
 * The rows come from one SQL query into InvoiceListModel and are filtered and sorted by
 * InvoiceFilterProxy under the FilterTableHeader. Actions on one invoice find the current row
 * through the proxy, mapped back to the model. After a fetch or a single import the whole list is
 * read again and the current invoice is kept; the import of all visible invoices instead rereads
 * each invoice's rows as it reaches them.
 */
#include "u_fNolvex_ImportFactCI.h"
#include "ui_u_fNolvex_ImportFactCI.h"

#include "FilterTableHeader.h"
#include "IndicatorHeader.h"
#include "InvoiceFilterProxy.h"
#include "InvoiceListModel.h"
#include "RecordNavigator.h"
#include "app/NolvexApplication.h"
#include "baselinker/UnixTime.h"
#include "baselinker/u_fProc_Baselinker.h"
#include "data/AtomicFile.h"
#include "data/EAppError.h"
#include "data/EDatabaseUnavailable.h"
#include "data/RememberedLogin.h"
#include "data/u_dmCon.h"

#include <QDesktopServices>
#include <QDir>
#include <QKeyEvent>
#include <QLocale>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSet>
#include <QSqlQuery>
#include <QUrl>

// Starts null; the constructor does not set it.
TfNolvex_ImportFactCI *fNolvex_ImportFactCI = nullptr;

// %1 joins the latest e-Factura message, %2 chooses the invoices: a date range
// for the list, one invoice when its rows are read again in place.
static const QString listSqlTemplate = QStringLiteral(
    "select log_baselinker_fact.id_doc,\n"
    "       log_baselinker_fact.json_doc_date,\n"
    "       log_baselinker_fact.json_doc_tip,\n"
    "       log_baselinker_fact.json_doc_nr,\n"
    "       log_baselinker_fact.err_ins_tresk,\n"
    "       log_baselinker_fact.data_log,\n"
    "       log_baselinker_fact.json_doc::json->>'order_id' as order_id,\n"
    "       nullif(json_array_elements(json_cmd_c::json->'orders')::json->>'external_order_id', '') as id_doc_extern_cmd,\n"
    "       nullif(json_array_elements(json_cmd_c::json->'orders')::json->>'order_source', '') as sursa_cmd,\n"
    "       nullif(json_array_elements(json_cmd_c::json->'orders')::json->'custom_extra_fields'->>'24491', '') as id_doc_extra_fields_cmd,\n"
    "       nullif(json_array_elements(json_cmd_c::json->'orders')::json->>'admin_comments', '') as admin_comments_cmd,\n"
    "       doc.data_doc as data_doc_tresk,\n"
    "       doc.tip_doc as tip_doc_tresk,\n"
    "       doc.nr_doc as nr_doc_tresk,\n"
    "       doc.partener,\n"
    "       doc.data_stoc,\n"
    "       doc.da_nu_scazut_total_stoc,\n"
    "       doc.magazie_sursa,\n"
    "       ultim_msg_anaf.msg_tip,\n"
    "       ultim_msg_anaf.msg_index_incarcare\n"
    "from log_baselinker_fact\n"
    "left outer join doc on log_baselinker_fact.json_doc_date = doc.data_doc\n"
    "                   and log_baselinker_fact.json_doc_tip = doc.tip_doc\n"
    "                   and right(log_baselinker_fact.json_doc_nr, 15) = doc.nr_doc\n"
    "%1\n"
    "where %2\n"
    "order by log_baselinker_fact.id_doc desc ;");

// The latest e-Factura upload message of each document, found once for the
// whole list.
static const QString latestMessageOfAll = QStringLiteral(
    "left outer join (select distinct on (data_doc_xml, nr_doc_xml) data_doc_xml, nr_doc_xml, msg_id,\n"
    "                        msg_index_incarcare, msg_tip, msg_data_creare\n"
    "                 from anaf_e_fact_msg_toate\n"
    "                 where anaf_e_fact_msg_toate.msg_tip = 'FACTURA TRIMISA'\n"
    "                 order by data_doc_xml, nr_doc_xml, msg_data_creare desc) ultim_msg_anaf\n"
    "             on doc.data_doc = ultim_msg_anaf.data_doc_xml\n"
    "            and doc.tip_doc = 'FactCI'\n"
    "            and doc.nr_doc = ultim_msg_anaf.nr_doc_xml");

// The same message for one document, looked up through the message table's
// index: reading one invoice's rows must not sort every message of the company.
static const QString latestMessageOfOne = QStringLiteral(
    "left outer join lateral (select msg_index_incarcare, msg_tip\n"
    "                         from anaf_e_fact_msg_toate\n"
    "                         where anaf_e_fact_msg_toate.msg_tip = 'FACTURA TRIMISA'\n"
    "                           and anaf_e_fact_msg_toate.data_doc_xml = doc.data_doc\n"
    "                           and anaf_e_fact_msg_toate.nr_doc_xml = doc.nr_doc\n"
    "                           and doc.tip_doc = 'FactCI'\n"
    "                         order by msg_data_creare desc\n"
    "                         limit 1) ultim_msg_anaf on true");

// The list's query: invoices whose json_doc_date runs from :pDataIncep through today.
// json_array_elements in the select list gives one row per element of the orders array, so one
// id_doc can fill several rows. Log and ERP numbers are matched on the last 15 characters of
// json_doc_nr.
const QString TfNolvex_ImportFactCI::listSql = listSqlTemplate.arg(
    latestMessageOfAll, QStringLiteral("log_baselinker_fact.json_doc_date between :pDataIncep and current_date"));
// The same columns for a single id_doc, with the per-document lateral lookup, used to refresh one
// invoice's rows in place.
static const QString invoiceRowsSql =
    listSqlTemplate.arg(latestMessageOfOne, QStringLiteral("log_baselinker_fact.id_doc = :pIdDoc"));

// The three datasets read the BaseLinker settings, the log rows that have an order_id but no order
// JSON yet, and one log row by id. setupGrid must run before FormCreate and before any button can
// fire, because every handler reads the view through m_proxy.
TfNolvex_ImportFactCI::TfNolvex_ImportFactCI(TdmCon *dm, TfProc_Baselinker *baselinker, QWidget *parent)
    : QWidget(parent),
      dsConfigBaselinker(dm->conTresk, QStringLiteral("select * from config_baselinker ;")),
      dsLogDazevezezaVoze_CmdC(dm->conTresk,
                               QStringLiteral("select id_doc, json_doc_date, json_doc_tip, json_doc_nr,\n"
                                              "       log_baselinker_fact.json_doc::json->>'order_id' as order_id,\n"
                                              "       json_cmd_c\n"
                                              "from log_baselinker_fact\n"
                                              "where json_cmd_c is null\n"
                                              "  and log_baselinker_fact.json_doc::json->>'order_id' is not null\n"
                                              "order by id_doc ;")),
      dsLogDazevezezaVozeUnu(dm->conTresk, QStringLiteral("select id_doc, json_doc, json_cmd_c, err_ins_tresk\n"
                                                          "from log_baselinker_fact\n"
                                                          "where id_doc = :id_doc ;")),
      ui(std::make_unique<Ui::TfNolvex_ImportFactCI>()),
      m_dm(dm),
      m_baselinker(baselinker),
      m_model(new InvoiceListModel(this)),
      m_proxy(new InvoiceFilterProxy(m_model, this)),
      m_openFile([](const QString &path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); })
{
    // Builds the widgets and the layout that setupGrid and resizeEvent then take over.
    ui->setupUi(this);
    setupGrid();
    connectHandler(ui->ButtonCauta, this, &TfNolvex_ImportFactCI::ButtonCautaClick);
    connectHandler(ui->ButtonJsonFact, this, &TfNolvex_ImportFactCI::ButtonJsonFactClick);
    connectHandler(ui->ButtonJsonCmd, this, &TfNolvex_ImportFactCI::ButtonJsonCmdClick);
    connectHandler(ui->ButtonPreluareFactBaseLinker, this, &TfNolvex_ImportFactCI::ButtonPreluareFactBaseLinkerClick);
    connectHandler(ui->ButtonImportaFactCurentaTresk, this, &TfNolvex_ImportFactCI::ButtonImportaFactCurentaTreskClick);
    connectHandler(ui->ButtonImportaFactToateTresk, this, &TfNolvex_ImportFactCI::ButtonImportaFactToateTreskClick);
    FormCreate();
}

TfNolvex_ImportFactCI::~TfNolvex_ImportFactCI() = default;

// Accessors for the form's widgets. button() looks a push button up by its object name and returns
// nullptr when no child has that name.
QTableView *TfNolvex_ImportFactCI::grid() const { return ui->cxGrid1DBTableView1; }
QDateEdit *TfNolvex_ImportFactCI::dateBox() const { return ui->cxDateEditDataIncep; }
QPlainTextEdit *TfNolvex_ImportFactCI::journal() const { return ui->Memo1; }
QPlainTextEdit *TfNolvex_ImportFactCI::errorMemo() const { return ui->cxDBMemo1; }
QPushButton *TfNolvex_ImportFactCI::button(const QString &name) const { return findChild<QPushButton *>(name); }

void TfNolvex_ImportFactCI::setupGrid()
{
    QTableView *view = ui->cxGrid1DBTableView1;
    // The headers are installed before the model is set, so the filter row and the indicator
    // column follow the proxy from its first reset.
    m_filterHeader = new FilterTableHeader(view);
    view->setHorizontalHeader(m_filterHeader);
    m_indicator = new IndicatorHeader(view);
    view->setVerticalHeader(m_indicator);
    view->setModel(m_proxy);
    // The filter row needs the column count, because it builds one filter box per column.
    m_filterHeader->setColumnCount(InvoiceListModel::ColumnCount);
    for (int c = 0; c < InvoiceListModel::ColumnCount; ++c)
        view->setColumnWidth(c, InvoiceListModel::columnWidth(c));
    view->setSortingEnabled(true);
    // Column -1 leaves the query's order in place, newest id_doc first, until a header is clicked.
    view->sortByColumn(-1, Qt::AscendingOrder);
    connect(m_filterHeader, &FilterTableHeader::filterChanged, m_proxy, &InvoiceFilterProxy::setColumnFilter);
    // When the current cell moves, the indicator arrow and the error memo follow the new row.
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
        m_indicator->setCurrentRow(current.row());
        showCurrentErrInsTresk();
    });
    // Whatever the filter or a reload does to the rows, some row stays current.
    auto keepCurrent = [this, view] {
        // After a reset, a re-sort or a filter change there may be no current index. The first
        // visible row then becomes current, and with no rows the memo is cleared.
        if (!view->currentIndex().isValid() && m_proxy->rowCount() > 0)
            view->setCurrentIndex(m_proxy->index(0, 0));
        m_indicator->setCurrentRow(view->currentIndex().row());
        showCurrentErrInsTresk();
    };
    connect(m_proxy, &QAbstractItemModel::modelReset, this, keepCurrent);
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this, keepCurrent);
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, this, keepCurrent);
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, keepCurrent);
    // An edit to the current row's data can change err_ins_tresk, so the memo is checked again.
    connect(m_proxy, &QAbstractItemModel::dataChanged, this, [this] { showCurrentErrInsTresk(); });
    // The navigator is parented to the grid's frame and added below the view in gridLayout.
    m_navigator = new RecordNavigator(view, ui->cxGrid1);
    m_navigator->setObjectName(QStringLiteral("cxGrid1Navigator"));
    ui->gridLayout->addWidget(m_navigator);
    // Lets eventFilter see the view's key presses before the view handles them.
    view->installEventFilter(this);
    applyStyleSheet();
}

void TfNolvex_ImportFactCI::applyStyleSheet()
{
    // Colours and font come from the connection's shared grid style, so this grid looks like the
    // others.
    const GridStyleSheet &s = m_dm->GridTableViewStyleSheetDevExpress;
    const auto c = [](quint32 rgb) { return QColor::fromRgb(rgb); };
    QTableView *view = ui->cxGrid1DBTableView1;
    QPalette p = view->palette();
    p.setColor(QPalette::Window, c(s.background));
    p.setColor(QPalette::Base, c(s.evenRows));
    p.setColor(QPalette::AlternateBase, c(s.oddRows));
    p.setColor(QPalette::Text, c(s.contentText));
    p.setColor(QPalette::Active, QPalette::Highlight, c(s.selection));
    p.setColor(QPalette::Active, QPalette::HighlightedText, c(s.selectionText));
    p.setColor(QPalette::Inactive, QPalette::Highlight, c(s.inactiveSelection));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, c(s.contentText));
    view->setPalette(p);
    QFont content(s.fontFamily, s.fontPointSize);
    view->setFont(content);
    // QString::arg with several arguments takes strings only. The first call fills %1 to %5, the
    // second fills the point size as %6, and the third fills %7 and %8. %2 appears three times, so
    // every border uses the gridline colour.
    view->setStyleSheet(
        QStringLiteral("QTableView { background-color: %1; gridline-color: %2; }"
                       "QHeaderView::section:horizontal { background-color: %3; color: %4; font-weight: bold;"
                       " font-family: \"%5\"; font-size: %6pt; border: 1px solid %2; padding: 1px 3px; }"
                       "QHeaderView::section:vertical { background-color: %7; }"
                       "QHeaderView QLineEdit { background-color: %8; color: black; border: 1px solid %2; }")
            .arg(c(s.background).name(), c(s.inactiveSelection).name(), c(s.header).name(), c(s.headerText).name(), s.fontFamily)
            .arg(s.fontPointSize)
            .arg(c(s.indicator).name(), c(s.filterBox).name()));
    // The indicator column paints with the Button role, so only that colour is changed on its own
    // palette.
    m_indicator->setPalette([&] { QPalette ip = m_indicator->palette(); ip.setColor(QPalette::Button, c(s.indicator)); return ip; }());
}

bool TfNolvex_ImportFactCI::eventFilter(QObject *watched, QEvent *event)
{
    // Enter moves to the next cell, and past the last column to the next row.
    if (watched == ui->cxGrid1DBTableView1 && event->type() == QEvent::KeyPress) {
        // Enter is swallowed even when no cell is current, so the view never acts on it itself.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            QTableView *view = ui->cxGrid1DBTableView1;
            const QModelIndex cur = view->currentIndex();
            if (cur.isValid()) {
                int row = cur.row(), col = cur.column() + 1;
                if (col >= m_proxy->columnCount()) {
                    col = 0;
                    // The row is clamped to the last row. On the last column of the last row of 10
                    // (row 9), Enter goes to column 0 of row 9.
                    row = qMin(row + 1, m_proxy->rowCount() - 1);
                }
                view->setCurrentIndex(m_proxy->index(row, col));
            }
            return true;
        }
    }
    // Every other event, and every other watched object, gets the default handling.
    return QWidget::eventFilter(watched, event);
}

void TfNolvex_ImportFactCI::resizeEvent(QResizeEvent *event)
{
    // Positions are hand-placed from a 1284 by 711 design size.
    QWidget::resizeEvent(event);
    // Anchors: the grid follows every side, the memos left, right and bottom,
    // their labels left and bottom.
    const int dx = width() - 1284, dy = height() - 711;
    // A window 1400 wide and 800 high gives dx 116 and dy 89, so the grid is 1384 by 596. The qMax
    // floors keep the grid, and below it the memos, from collapsing on a small window.
    ui->cxGrid1->setGeometry(8, 78, qMax(100, 1268 + dx), qMax(60, 507 + dy));
    ui->Label3->move(8, 591 + dy);
    ui->cxDBMemo1->setGeometry(91, 591 + dy, qMax(50, 1185 + dx), 31);
    ui->Label4->move(8, 628 + dy);
    ui->LabelProgres->move(8, 648 + dy);
    ui->Memo1->setGeometry(91, 628 + dy, qMax(50, 1185 + dx), 75);
}

void TfNolvex_ImportFactCI::FormCreate()
{
    // Preselects a start date 30 days back. The list stays closed until a search or an action
    // loads it.
    ui->cxDateEditDataIncep->setDate(QDate::currentDate().addDays(-30));
}

// ---- the list -------------------------------------------------------------

void TfNolvex_ImportFactCI::openOrRefreshList()
{
    // m_pDataIncep stays null until the first search. Until then a refresh uses whatever the date
    // box shows.
    QDate from = m_pDataIncep.toDate();
    if (m_pDataIncep.isNull())
        from = ui->cxDateEditDataIncep->date();
    // With no current row this is 0, which matches no invoice, and keepCurrent then falls back to
    // the first row.
    const qint64 keepId = currentText(InvoiceListModel::id_doc).toLongLong();
    const int keepColumn = qMax(0, ui->cxGrid1DBTableView1->currentIndex().column());
    // The whole result in one pass; a failing query leaves the list as it was.
    QSqlQuery query = m_dm->conTresk.read(listSql, {from}, true);
    // The reset that load raises runs keepCurrent first. The loop below then moves the selection
    // back to the invoice and column that were current, if the invoice is still listed.
    m_model->load(query);
    m_listOpen = true;
    for (int r = 0; r < m_proxy->rowCount(); ++r) {
        if (m_model->idDoc(m_proxy->mapToSource(m_proxy->index(r, 0)).row()) == keepId) {
            ui->cxGrid1DBTableView1->setCurrentIndex(m_proxy->index(r, keepColumn));
            break;
        }
    }
}

// Fixes the search date, so later refreshes keep using it even if the box is changed without
// pressing search.
void TfNolvex_ImportFactCI::ButtonCautaClick()
{
    m_pDataIncep = ui->cxDateEditDataIncep->date();
    openOrRefreshList();
}

int TfNolvex_ImportFactCI::currentSourceRow() const
{
    const QModelIndex cur = ui->cxGrid1DBTableView1->currentIndex();
    // -1 when no cell is current. Otherwise the row in the model, whatever the proxy's sort and
    // filter.
    return cur.isValid() ? m_proxy->mapToSource(cur).row() : -1;
}

QString TfNolvex_ImportFactCI::currentText(int column) const
{
    const int row = currentSourceRow();
    // Empty when there is no current row.
    return row < 0 ? QString() : m_model->text(row, column);
}

void TfNolvex_ImportFactCI::showCurrentErrInsTresk()
{
    const QString text = currentText(InvoiceListModel::err_ins_tresk);
    // Setting the same text again would reset the memo's caret and scroll position.
    if (ui->cxDBMemo1->toPlainText() != text)
        ui->cxDBMemo1->setPlainText(text);
}

void TfNolvex_ImportFactCI::requireRows(const QString &message) const
{
    // Checked before any action on the current invoice: the list must have been loaded, must show
    // rows, and must have a current row.
    if (!m_listOpen || m_proxy->rowCount() == 0 || currentSourceRow() < 0)
        throw EAppError(message);
}

// ---- JSON viewers ---------------------------------------------------------

void TfNolvex_ImportFactCI::showJson(const QString &suffix, const QString &contentColumn)
{
    // The suffix was built before this check, but it is only used once the check has passed.
    requireRows(QStringLiteral("Nu aveti inregistrari."));
    // The file is named "<json_doc_date as yyyy-MM-dd><suffix>.json" inside the home data folder,
    // so reopening the same invoice overwrites its file.
    const QString fileName = m_model->jsonDocDate(currentSourceRow()).toString(QStringLiteral("yyyy-MM-dd")) + suffix
        + QStringLiteral(".json");
    const QString path = QDir(homeDataFolder()).filePath(fileName);

    // The list does not carry the JSON columns, so the one log row is read on its own by id.
    dsLogDazevezezaVozeUnu.close();
    dsLogDazevezezaVozeUnu.setParam(QStringLiteral("id_doc"), currentText(InvoiceListModel::id_doc).toLongLong());
    dsLogDazevezezaVozeUnu.open();
    // The guard closes the detail dataset on every exit, including a failed write or a failed
    // open.
    const auto closeDetail = qScopeGuard([this] { dsLogDazevezezaVozeUnu.close(); });
    const QString content = dsLogDazevezezaVozeUnu.field(contentColumn).toString();
#ifdef Q_OS_WIN
    const QByteArray lineBreak = "\r\n";
#else
    const QByteArray lineBreak = "\n";
#endif
    // The file starts with a UTF-8 byte order mark and ends with the platform's line break, and it
    // is written whole to the path.
    writeFileAtomically(path, QByteArrayLiteral("\xEF\xBB\xBF") + content.toUtf8() + lineBreak);
    m_openFile(path);
}

void TfNolvex_ImportFactCI::ButtonJsonFactClick()
{
    // The invoice file takes the log id, and its content is the log's json_doc column.
    showJson(QStringLiteral("_id_doc_") + currentText(InvoiceListModel::id_doc), QStringLiteral("json_doc"));
}

void TfNolvex_ImportFactCI::ButtonJsonCmdClick()
{
    // The order file takes BaseLinker's order_id, and its content is the stored order JSON.
    showJson(QStringLiteral("_order_id_") + currentText(InvoiceListModel::order_id), QStringLiteral("json_cmd_c"));
}

// ---- retrieval run ------------------------------------------------------

QString TfNolvex_ImportFactCI::timeStamp()
{
    const QLocale locale;
    const QDateTime now = QDateTime::currentDateTime();
    // The locale's long time format has its time-zone letter 't' removed and the doubled space
    // collapsed. A format "HH:mm:ss t" becomes "HH:mm:ss" once trimmed.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QLatin1Char('t')).replace(QStringLiteral("  "), QStringLiteral(" "));
    return locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(now.time(), timeFormat.trimmed());
}

void TfNolvex_ImportFactCI::appendJournal(const QString &line)
{
    ui->Memo1->appendPlainText(line);
    // Keeps the latest line in sight. Repainting now, with user input held back, lets the journal
    // show progress during a long run without taking clicks.
    ui->Memo1->verticalScrollBar()->setValue(ui->Memo1->verticalScrollBar()->maximum());
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QString TfNolvex_ImportFactCI::startTime()
{
    // The run resumes from the latest invoice date already logged. With nothing logged yet, it
    // starts one year back.
    m_baselinker->dsJsonDocDateMax.refresh();
    const QVariant latest = m_baselinker->dsJsonDocDateMax.field(QStringLiteral("json_doc_date_max"));
    if (latest.isNull())
        return unixTimeText(QDateTime::currentDateTime().addDays(-365));
    return unixTimeText(latest.toDate());
}

void TfNolvex_ImportFactCI::fetchMissingOrders(const QString &baseUrl, const QString &token)
{
    // Reopened here so that the rows read are the log as it stands at this point in the run.
    dsLogDazevezezaVoze_CmdC.close();
    dsLogDazevezezaVoze_CmdC.open();
    const auto &rows = dsLogDazevezezaVoze_CmdC.rows();
    // The label is cleared on every exit, including a rethrow.
    const auto clearProgress = qScopeGuard([this] { ui->LabelProgres->clear(); });
    for (int i = 0; i < rows.size(); ++i) {
        // Shows how many are done, so it reads "Comenzi 0 / 10" while the first of ten is fetched.
        ui->LabelProgres->setText(QStringLiteral("Comenzi %1 / %2").arg(i).arg(rows.size()));
        const QString orderId = rows[i].value(QStringLiteral("order_id")).toString();
        try {
            QString jsonCmdC;
            m_baselinker->getOrder(orderId, baseUrl, token, jsonCmdC);
            m_dm->conTresk.write(QStringLiteral("update log_baselinker_fact set json_cmd_c = :json_cmd_c "
                                                "where id_doc = :id_doc"),
                                 {jsonCmdC, rows[i].value(QStringLiteral("id_doc"))});
        } catch (const EAppError &e) {
            // A failing order is journaled and the loop moves on to the next one. Its json_cmd_c
            // stays null, so a later run picks it up again.
            appendJournal(QStringLiteral("Eroare preluare order_id ") + orderId + QStringLiteral(". ") + e.message());
            // Without the database no fetched order could be kept: the run
            // ends here instead of asking BaseLinker for each remaining one.
            if (dynamic_cast<const EDatabaseUnavailable *>(&e))
                throw;
            const auto *apiError = dynamic_cast<const EBaseLinkerError *>(&e);
            // With 10 rows and a block at i = 3, the journal says 6 orders remain.
            if (apiError && apiError->tokenBlocked()) {
                // Every further call would only prolong the block.
                appendJournal(QStringLiteral("Token BaseLinker blocat: cele %1 comenzi ramase se preiau la urmatoarea preluare.")
                                  .arg(rows.size() - i - 1));
                break;
            }
        }
    }
    dsLogDazevezezaVoze_CmdC.close();
}

void TfNolvex_ImportFactCI::ButtonPreluareFactBaseLinkerClick()
{
    // The guard restores the cursor however the run ends, including a thrown error.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restoreCursor = qScopeGuard([] { QApplication::restoreOverrideCursor(); });

    dsConfigBaselinker.refresh();
    // Without a configuration row there is no URL or token, so the run stops before any call.
    if (dsConfigBaselinker.isEmpty())
        throw EAppError(QStringLiteral("Nu aveti configurata tabela config_baselinker."));
    const QString baseUrl = dsConfigBaselinker.field(QStringLiteral("base_url")).toString();
    const QString token = dsConfigBaselinker.field(QStringLiteral("token")).toString();
    const QString from = startTime();

    appendJournal(QStringLiteral("Incepe preluarea facturilor ( ") + timeStamp() + QStringLiteral(" )"));
    // Invoices first, then orders: fetchMissingOrders reads the log only after getInvoices has
    // returned.
    m_baselinker->getInvoices(from, baseUrl, token);
    appendJournal(QStringLiteral("Sfarsit preluare facturi ( ") + timeStamp() + QStringLiteral(" )"));

    appendJournal(QStringLiteral("Incepe preluarea comenzilor ( ") + timeStamp() + QStringLiteral(" )"));
    fetchMissingOrders(baseUrl, token);
    appendJournal(QStringLiteral("Sfarsit preluare comenzi ( ") + timeStamp() + QStringLiteral(" )"));

    // Shows what the run added. The date range is the one from the last search, or the date box.
    openOrRefreshList();
}

// ---- import into the ERP ------------------------------------------------

void TfNolvex_ImportFactCI::saveErrInsTresk(qint64 idDoc, const QVariant &text)
{
    // A null value clears the column, which marks the invoice as imported without error.
    m_dm->conTresk.write(QStringLiteral("update log_baselinker_fact set err_ins_tresk = :err_ins_tresk "
                                        "where id_doc = :id_doc"),
                         {text, idDoc});
}

void TfNolvex_ImportFactCI::callTreskIns(qint64 idDoc)
{
    // The ERP does the import itself in the stored function, given the log id and the logged-in
    // user.
    m_dm->conTresk.write(QStringLiteral("SELECT * FROM o_baselinker_fact_tresk_ins(:piddoc, :pemitent)"),
                         {idDoc, m_dm->glUser});
}

void TfNolvex_ImportFactCI::importInvoice(qint64 idDoc)
{
    // The invoice's log row stays open while the stored function runs, and the guard closes it on
    // every exit.
    dsLogDazevezezaVozeUnu.close();
    dsLogDazevezezaVozeUnu.setParam(QStringLiteral("id_doc"), idDoc);
    dsLogDazevezezaVozeUnu.open();
    const auto closeDetail = qScopeGuard([this] { dsLogDazevezezaVozeUnu.close(); });
    QString failure;
    try {
        callTreskIns(idDoc);
        // A failure while clearing the error is an EAppError too. It is caught below and its
        // message is stored instead.
        saveErrInsTresk(idDoc, QVariant(QMetaType(QMetaType::QString)));
        return;
    } catch (const EAppError &e) {
        // Only EAppError is turned into a stored message. Any other exception leaves err_ins_tresk
        // untouched.
        failure = e.message();
    }
    // Not caught: a failure to record the failure reaches the error box.
    saveErrInsTresk(idDoc, failure);
}

void TfNolvex_ImportFactCI::ButtonImportaFactCurentaTreskClick()
{
    requireRows(QStringLiteral("Nu aveti inregistrari."));
    // A filled ERP number means the joined doc row exists, so the import is refused before any
    // call.
    if (!currentText(InvoiceListModel::nr_doc_tresk).isEmpty())
        throw EAppError(QStringLiteral("Factura exista in TRESK."));
    importInvoice(currentText(InvoiceListModel::id_doc).toLongLong());
    // Rereads the list so the new ERP columns and any stored error show. The current invoice stays
    // current.
    openOrRefreshList();
}

QList<qint64> TfNolvex_ImportFactCI::visibleInvoiceIds() const
{
    // Ids follow the proxy's visible order and filter. An invoice that fills several rows, one per
    // order, is taken once, where it first appears.
    QList<qint64> ids;
    QSet<qint64> seen;
    for (int r = 0; r < m_proxy->rowCount(); ++r) {
        const qint64 id = m_model->idDoc(m_proxy->mapToSource(m_proxy->index(r, 0)).row());
        if (!seen.contains(id)) {
            seen.insert(id);
            ids.append(id);
        }
    }
    return ids;
}

void TfNolvex_ImportFactCI::reloadInvoiceRows(qint64 idDoc)
{
    // Uses the per-invoice query, so only this invoice's rows in the model change. The rest of the
    // list and its selection stay.
    QSqlQuery query = m_dm->conTresk.read(invoiceRowsSql, {idDoc}, true);
    m_model->replaceInvoice(idDoc, query);
}

bool TfNolvex_ImportFactCI::awaitsImport(qint64 idDoc)
{
    // The ERP state is read afresh: another operator may have imported the
    // invoice meanwhile, or it may have left the log. Only then are its rows
    // read again, to show it so.
    QSqlQuery query = m_dm->conTresk.read(
        QStringLiteral("select exists (select 1 from doc\n"
                       "               where doc.data_doc = log_baselinker_fact.json_doc_date\n"
                       "                 and doc.tip_doc = log_baselinker_fact.json_doc_tip\n"
                       "                 and doc.nr_doc = right(log_baselinker_fact.json_doc_nr, 15))\n"
                       "from log_baselinker_fact\n"
                       "where id_doc = :id_doc"),
        {idDoc}, true);
    // True only when the log row exists and no ERP document matches it. A vanished row or an
    // existing document both lead to a reload and false.
    if (query.next() && !query.value(0).toBool())
        return true;
    reloadInvoiceRows(idDoc);
    return false;
}

void TfNolvex_ImportFactCI::setActionsEnabled(bool enabled)
{
    // Every action button is held off for the whole bulk import, and the import's guard turns them
    // back on.
    for (QPushButton *b : {ui->ButtonCauta, ui->ButtonPreluareFactBaseLinker, ui->ButtonImportaFactCurentaTresk,
                           ui->ButtonImportaFactToateTresk, ui->ButtonJsonFact, ui->ButtonJsonCmd})
        b->setEnabled(enabled);
}

void TfNolvex_ImportFactCI::ButtonImportaFactToateTreskClick()
{
    requireRows(QStringLiteral("Nu aveti inregistrari"));
    // Reread first, so the ids come from the current database under the filter the operator sees.
    openOrRefreshList();
    const QList<qint64> ids = visibleInvoiceIds();

    setActionsEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Runs on every exit, a thrown error included: the cursor, the buttons and the label come back
    // as they were.
    const auto restore = qScopeGuard([this] {
        QApplication::restoreOverrideCursor();
        setActionsEnabled(true);
        ui->LabelProgres->clear();
    });
    for (int i = 0; i < ids.size(); ++i) {
        // Counts from 1, so the first of 25 reads "Import 1 / 25".
        ui->LabelProgres->setText(QStringLiteral("Import %1 / %2").arg(i + 1).arg(ids.size()));
        if (awaitsImport(ids[i])) {
            importInvoice(ids[i]);
            // The rows are read again after the import, so the list shows the new ERP number or
            // the stored error.
            reloadInvoiceRows(ids[i]);
        }
        // When set, the hook is called after each invoice, whether or not that invoice was
        // imported.
        if (m_importStepHook)
            m_importStepHook(ids[i]);
        // Lets the grid and the label repaint between invoices while clicks and keys wait until
        // the loop ends.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // Every listed invoice was read afresh as the loop reached it, so the
    // list needs no second reading.
}
