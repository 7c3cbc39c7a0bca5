/*
 * Drives what the grid lists through the reader. startRead begins a job and rowsRead queues its
 * batches. takeRows feeds the queue to the grid a slice at a time on a zero-interval timer, and
 * readEnded hands the outcome to finishRead once the queue is empty. The first rows shown make
 * takeForm set the label and swap the filter row between the date list and a search, and a failed
 * or stopped read runs undoForm to put both back. Signals whose job number is not the current list
 * or search job are ignored, so a replaced read cannot touch the grid.
 */
#include "gui/invoices/InvoiceListing.h"

#include "core/common/AppError.h"
#include "core/invoices/LogReader.h"
#include "gui/common/FilterTableHeader.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/RecordNavigator.h"
#include "gui/invoices/InvoiceGrid.h"

#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>

InvoiceListing::InvoiceListing(LogReader &reader, Widgets widgets, QObject *parent)
    : QObject(parent), m_reader(reader), m_ui(widgets)
{
    connect(&m_reader, &LogReader::rowsRead, this, &InvoiceListing::rowsRead);
    connect(&m_reader, &LogReader::foundRead, this, &InvoiceListing::foundRead);
    connect(&m_reader, &LogReader::finished, this, &InvoiceListing::readEnded);
    // Counts for a replaced read are dropped; they reach the notes only through finishRead.
    connect(&m_reader, &LogReader::withoutOrderCounted, this, [this](quint64 job, int waiting, int none) {
        if (job == m_read.job) {
            m_read.withoutOrder = waiting;
            m_read.noOrder = none;
        }
    });
    // A zero-interval single shot: takeRows runs after the events already waiting, one turn at a
    // time.
    m_pace.setSingleShot(true);
    m_pace.setInterval(0);
    connect(&m_pace, &QTimer::timeout, this, &InvoiceListing::takeRows);
}

bool InvoiceListing::isReading() const
{
    // Job 0 means none in progress.
    return m_read.job != 0 || m_findJob != 0;
}

// Before the first "Cauta" the list starts at the date box's date.
QDate InvoiceListing::listDate() const
{
    return m_searchDate.value_or(m_ui.startDate->date());
}

void InvoiceListing::readFromDate()
{
    // The date is fixed at the click, so a later reload reads the same days even if the box has
    // changed since.
    m_searchDate = m_ui.startDate->date();
    // "Cauta" lists by the date: a search showing gives way.
    dropSearch();
    startRead(std::nullopt);
}

void InvoiceListing::reload()
{
    // While a read runs, it is restarted with the same target; otherwise what is shown is read
    // again. select and newest carry over only from a running read, since a finished one leaves
    // m_read reset.
    startRead(m_read.job ? m_read.found : m_found, m_read.select, m_read.newest);
}

// A read in progress gives way: its rows go, what was shown before comes
// back, and the new read's rows take its place as they come.
void InvoiceListing::startRead(std::optional<Found> found, qint64 select, bool newest)
{
    // Only a read in progress has changed the grid and form, so only then are they undone.
    if (m_read.job) {
        m_ui.grid->endLoad(false);
        undoForm();
    }
    // Queued rows and a deferred end belong to the old job and go with it.
    m_rowsWaiting.clear();
    m_waitingFrom = 0;
    m_endWaiting.reset();
    m_pace.stop();
    m_read = Read{};
    m_read.found = std::move(found);
    m_read.select = select;
    m_read.newest = newest;
    // A search reads its invoices by id. The date list reads from the last searched date, or from
    // the box's date before the first search.
    m_read.job = m_read.found ? m_reader.readInvoices(m_read.found->ids) : m_reader.readList(listDate());
}

// At the read's first rows (or its end, when it has none) the grid takes
// its form: the search's label, the filter row of the list it shows. True
// when it took it now.
bool InvoiceListing::takeForm()
{
    // Runs once per read, at its first slice or at its end when no row came. The state before is
    // kept in the read for undoForm.
    if (m_read.shaped)
        return false;
    m_read.shaped = true;
    m_read.foundBefore = m_found;
    m_read.filtersBefore = m_ui.grid->filterTexts();
    const bool entering = !m_found && m_read.found;
    const bool leaving = m_found && !m_read.found;
    m_found = m_read.found;
    // Entering a search keeps the date list's filters aside and starts with none. Leaving one
    // brings them back. Going from one search to another leaves the row as it is.
    if (entering) {
        m_dateFilters = m_read.filtersBefore;
        m_ui.grid->filterHeader()->clearFilters();
    } else if (leaving) {
        m_ui.grid->setFilterTexts(m_dateFilters);
        m_dateFilters.clear();
    }
    // The notes use the counts of the date list last finished, until finishRead stores the new
    // read's.
    if (!m_found)
        showDateListNotes();
    showFoundLabel();
    return true;
}

// The date list's empty grid says why, and under the grid how many invoices
// of its days it cannot show yet (their order not fetched: a retrieval
// stopped, say) and where they are.
void InvoiceListing::showDateListNotes()
{
    const QLocale locale;
    // Spans from the list date to today in the locale's short format; the without-order text is
    // added only when either count is nonzero.
    QString empty = QStringLiteral("Nicio factura intre %1 si %2.")
                        .arg(locale.toString(listDate(), QLocale::ShortFormat), locale.toString(QDate::currentDate(), QLocale::ShortFormat));
    if (m_withoutOrder > 0 || m_noOrder > 0)
        empty += QLatin1Char(' ') + withoutOrderText();
    m_ui.grid->setEmptyMessage(empty);
}

void InvoiceListing::undoForm()
{
    if (!m_read.shaped)
        return;
    // Undoes takeForm. Having entered a search, the date filters go back and the kept copy is
    // dropped. Having left one, the date filters now shown are kept again and the search's filters
    // return.
    const bool entered = !m_read.foundBefore && m_found;
    const bool left = m_read.foundBefore && !m_found;
    m_found = m_read.foundBefore;
    if (entered || left) {
        if (left)
            m_dateFilters = m_ui.grid->filterTexts();
        m_ui.grid->setFilterTexts(m_read.filtersBefore);
        if (entered)
            m_dateFilters.clear();
    }
    m_read.shaped = false;
    showFoundLabel();
}

void InvoiceListing::rowsRead(quint64 job, const ListedRows &rows)
{
    // Empty batches and those of replaced jobs are not queued.
    if (job != m_read.job || rows.isEmpty())
        return;
    m_rowsWaiting.append(rows);
    // A running timer will reach the new rows itself.
    if (!m_pace.isActive())
        m_pace.start();
}

void InvoiceListing::takeRows()
{
    QElapsedTimer took;
    took.start();
    // At least one slice is taken each turn, and the loop stops after 8 ms. Example: a batch of
    // 1000 rows is taken as four slices of 250; if 8 ms pass after two, the other two wait for the
    // next turn.
    while (!m_rowsWaiting.isEmpty() && took.elapsed() < sliceMs) {
        const ListedRows &rows = m_rowsWaiting.first();
        const int n = qMin(sliceRows, rows.rowCount() - m_waitingFrom);
        // Called every slice, but true only the first time.
        const bool first = takeForm();
        m_ui.grid->appendRows(rows, m_waitingFrom, n);
        if (first)
            emit rowsShown();
        m_waitingFrom += n;
        if (m_waitingFrom == rows.rowCount()) {
            m_rowsWaiting.removeFirst();
            m_waitingFrom = 0;
        }
    }
    // A deferred end is acted on only once the last queued row is in, so listed follows all rows.
    if (!m_rowsWaiting.isEmpty())
        m_pace.start();
    else if (m_endWaiting)
        finishRead(*std::exchange(m_endWaiting, std::nullopt));
}

void InvoiceListing::readEnded(const ReadOutcome &outcome)
{
    // A search job ends here. Its invoices came through foundRead, which started the list read.
    if (outcome.job == m_findJob) {
        m_findJob = 0;
        if (outcome.error)
            HandlerGuard::run([&] { std::rethrow_exception(outcome.error); });
        return;
    }
    if (outcome.job != m_read.job)
        return;
    // A read that completes with rows still queued waits for them; a failed or stopped one ends at
    // once, its queued rows dropped.
    const bool complete = !outcome.error && !outcome.stopped;
    if (complete && !m_rowsWaiting.isEmpty())
        m_endWaiting = outcome;
    else
        finishRead(outcome);
}

void InvoiceListing::finishRead(const ReadOutcome &outcome)
{
    m_rowsWaiting.clear();
    m_waitingFrom = 0;
    m_pace.stop();
    if (!outcome.error && !outcome.stopped) {
        // A read with no rows takes its form here.
        const bool first = takeForm();
        // m_read is reset before the signals, so listeners already see no read in progress.
        const Read read = std::exchange(m_read, Read{});
        // Only the date list carries without-order counts; a search states its own in the label.
        if (!m_found) {
            m_withoutOrder = read.withoutOrder;
            m_noOrder = read.noOrder;
            showDateListNotes();
            showFoundLabel();
        }
        m_ui.grid->endLoad(true);
        if (first)
            emit rowsShown();
        // A chosen invoice wins over the newest row.
        if (read.select)
            m_ui.grid->selectInvoice(read.select);
        else if (read.newest)
            m_ui.grid->navigator()->first();
        m_open = true;
        emit listed();
        return;
    }
    // Failed or stopped: the grid gets back the rows it showed before, and the form returns to
    // theirs.
    m_ui.grid->endLoad(false);
    undoForm();
    m_read = Read{};
    emit notListed();
    if (outcome.error)
        HandlerGuard::run([&] { std::rethrow_exception(outcome.error); });
    else if (m_open || m_found) {
        m_ui.foundLabel->setText(QStringLiteral("Citirea listei a fost oprita; se arata lista de dinainte. ")
                                 + m_ui.foundLabel->text());
        m_ui.foundLabel->show();
    }
}

void InvoiceListing::findAnywhere()
{
    // Whitespace is collapsed first, so "  a  b " counts as the three characters "a b"; an empty
    // field goes back to the date list.
    const QString text = m_ui.searchEdit->text().simplified();
    if (text.isEmpty()) {
        leaveFound();
        return;
    }
    if (text.size() < 3)
        throw AppError(QStringLiteral("Scrieti cel putin 3 caractere pentru cautare."));
    m_findText = text;
    // A new job number makes results of the previous search no longer match, so they are ignored.
    m_findJob = m_reader.find(text, foundLimit);
}

void InvoiceListing::foundRead(quint64 job, const FoundInvoices &found)
{
    if (job != m_findJob)
        return;
    // The ids arrive newest first, and each invoice without an order counts toward the label's
    // note.
    Found shown{QStringLiteral("Cautare \u00ab%1\u00bb").arg(m_findText), m_findText, {}, 0, found.matched, found.allMatched};
    for (const FoundInvoice &f : found.newest) {
        shown.ids << f.idDoc;
        shown.withoutOrder += !f.hasOrder;
    }
    // A new search starts at its newest invoice.
    startRead(std::move(shown), 0, true);
}

void InvoiceListing::showAlone(qint64 idDoc, const QString &number)
{
    // Listed as a one-invoice search that matched once, with that invoice made current when read.
    startRead(Found{QStringLiteral("Factura %1 din \u00abDe rezolvat\u00bb").arg(number), number, {idDoc}, 0, 1, true}, idDoc);
}

// The search field emptied, and a search still being read stopped.
void InvoiceListing::dropSearch()
{
    if (!m_ui.searchEdit->text().isEmpty()) {
        // The blocker keeps textChanged from reaching the window's handler, which would call
        // leaveFound again.
        const QSignalBlocker quiet(m_ui.searchEdit);
        m_ui.searchEdit->clear();
    }
    if (m_findJob) {
        m_reader.cancel(LogReader::Search);
        m_findJob = 0;
    }
}

void InvoiceListing::leaveFound()
{
    dropSearch();
    // A date list is started only when a search is shown or being read; on the date list, nothing
    // is read again.
    if (m_read.job ? m_read.found.has_value() : m_found.has_value())
        startRead(std::nullopt);
}

void InvoiceListing::stopReading()
{
    // Cancelled jobs end through readEnded as stopped, and the grid keeps what it showed.
    if (m_findJob)
        m_reader.cancel(LogReader::Search);
    if (m_read.job)
        m_reader.cancel(LogReader::List);
}

QString InvoiceListing::withoutOrderText() const
{
    // Empty when both counts are zero; otherwise one sentence per nonzero count, singular for one.
    QStringList said;
    if (m_withoutOrder > 0)
        said << (m_withoutOrder == 1 ? QStringLiteral("1 factura din aceste zile nu are inca rand in lista: comanda ei nu a fost preluata")
                                     : QString::number(m_withoutOrder)
                                           + QStringLiteral(" facturi din aceste zile nu au inca rand in lista: comenzile lor nu au fost preluate"))
                    + QStringLiteral(" (le preia urmatoarea preluare; le arata \u00abDe rezolvat\u00bb).");
    if (m_noOrder > 0)
        said << (m_noOrder == 1 ? QStringLiteral("1 factura din aceste zile nu are comanda (order_id lipseste sau nu este un numar)")
                                : QString::number(m_noOrder)
                                      + QStringLiteral(" facturi din aceste zile nu au comanda (order_id lipseste sau nu este un numar)"))
                    + QStringLiteral(": nu vor avea rand in lista; le arata \u00abDe rezolvat\u00bb, la \u00abFara comanda\u00bb.");
    return said.join(QLatin1Char(' '));
}

void InvoiceListing::showFoundLabel()
{
    // On the date list, the label holds only its without-order notes and is hidden when there are
    // none.
    if (!m_found) {
        m_ui.foundLabel->setText(withoutOrderText());
        m_ui.foundLabel->setVisible(m_withoutOrder > 0 || m_noOrder > 0);
        return;
    }
    m_ui.grid->setEmptyMessage(m_found->ids.isEmpty()
                                   ? QStringLiteral("Nicio potrivire pentru \u00ab%1\u00bb in tot jurnalul.").arg(m_found->text)
                                   : QStringLiteral("Nicio factura gasita care sa aiba comanda."));
    // Example: 350 matches, all counted, with 200 ids: the label gives 350 found and says the
    // newest 200 are shown. When allMatched is false, matched is only a lower bound and the label
    // asks for a narrower search.
    const qsizetype n = m_found->ids.size();
    const auto invoices = [](qsizetype k) { return k == 1 ? QStringLiteral("1 factura gasita") : QStringLiteral("%1 facturi gasite").arg(k); };
    QString text;
    if (n == 0)
        text = QStringLiteral("%1: nicio factura gasita in tot jurnalul.").arg(m_found->caption);
    else if (!m_found->allMatched)
        text = QStringLiteral("%1: peste %2 de facturi gasite in tot jurnalul; se arata %3 dintre ele, restrangeti cautarea")
                   .arg(m_found->caption, QString::number(m_found->matched), QString::number(n));
    else if (m_found->matched > n)
        text = QStringLiteral("%1: %2 in tot jurnalul; se arata cele mai noi %3")
                   .arg(m_found->caption, invoices(m_found->matched), QString::number(n));
    else
        text = QStringLiteral("%1: %2 in tot jurnalul").arg(m_found->caption, invoices(n));
    if (m_found->withoutOrder > 0)
        text += QStringLiteral(", din care %1 fara comanda (nu au inca rand in lista; vezi \u00abDe rezolvat\u00bb)").arg(m_found->withoutOrder);
    // The text for no ids already ends its sentence.
    if (n > 0)
        text += QLatin1Char('.');
    text += QStringLiteral(" Esc in campul de cautare revine la lista de la data aleasa.");
    m_ui.foundLabel->setText(text);
    m_ui.foundLabel->show();
}
