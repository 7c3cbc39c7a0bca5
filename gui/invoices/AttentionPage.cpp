#include "gui/invoices/AttentionPage.h"

#include "core/common/AppError.h"
#include "core/invoices/LogReader.h"
#include "gui/common/FilterTableHeader.h"
#include "gui/common/HandlerGuard.h"
#include "gui/invoices/AttentionView.h"
#include "gui/invoices/InvoiceGrid.h"
#include "gui/invoices/InvoiceListing.h"
#include "gui/invoices/JsonOpener.h"

#include <QLabel>
#include <QTabBar>

AttentionPage::AttentionPage(LogReader &reader, Parts parts, QObject *parent) : QObject(parent), m_reader(reader), m_parts(parts)
{
    connect(&m_reader, &LogReader::attentionRead, this, &AttentionPage::showItems);
    connect(&m_reader, &LogReader::finished, this, &AttentionPage::readEnded);
    connect(m_parts.view, &AttentionView::showInListRequested, this, [this] { HandlerGuard::run([this] { showInList(); }); });
    connect(m_parts.view, &AttentionView::invoiceJsonRequested, this, [this] { HandlerGuard::run([this] { showJson(); }); });
    connect(m_parts.grid, &InvoiceGrid::currentRowChanged, this, &AttentionPage::showKeyWarning);
    connect(m_parts.listing, &InvoiceListing::rowsShown, this, &AttentionPage::listRowsShown);
    connect(m_parts.listing, &InvoiceListing::notListed, this, &AttentionPage::listRowsShown);
    // The filter changed: the invoice it hid may show now.
    connect(m_parts.grid->filterHeader(), &FilterTableHeader::filterChanged, this, [this] {
        if (m_note == Note::HiddenByFilter && m_parts.grid->findInvoice(m_noteId) != InvoiceGrid::Selection::HiddenByFilter)
            setNote(Note::None, 0, QString());
    });
}

void AttentionPage::setNote(Note note, qint64 id, const QString &text)
{
    m_note = note;
    m_noteId = id;
    m_failed = false;
    m_parts.view->setMessage(text);
}

// The invoices sharing an ERP key come with what needs attention: over the
// whole log, so that the warning under the grid holds for any invoice listed.
void AttentionPage::refresh()
{
    m_due = false;
    m_job = m_reader.readAttention();
}

void AttentionPage::refreshAfterListRows()
{
    m_due = true;
}

void AttentionPage::listRowsShown()
{
    if (m_due)
        refresh();
}

bool AttentionPage::isWaiting() const { return m_due; }

void AttentionPage::stopReading()
{
    m_due = false;
    m_reader.cancel(LogReader::Attention);
}

void AttentionPage::setCount(const QString &count)
{
    m_parts.tabs->setTabText(1, QStringLiteral("De rezolvat (%1)").arg(count));
}

void AttentionPage::showItems(quint64 job, const QList<AttentionItem> &items, const QList<ErpKeyPair> &shared)
{
    if (job != m_job)
        return;
    m_sharedKeys.clear();
    for (const ErpKeyPair &pair : shared)
        m_sharedKeys.insert(pair.idDoc, pair);
    if (std::exchange(m_failed, false))
        m_parts.view->setMessage(QString());
    // A note about an invoice goes with its cause: the order fetched, or the
    // invoice no longer needing attention.
    if (m_note != Note::None) {
        const bool holds = std::any_of(items.cbegin(), items.cend(), [this](const AttentionItem &item) {
            return item.idDoc == m_noteId
                   && (m_note != Note::NoOrder || item.reason == AttentionItem::Reason::OrderPending
                       || item.reason == AttentionItem::Reason::NoOrder);
        });
        if (!holds)
            setNote(Note::None, 0, QString());
    }
    m_parts.view->setItems(items, shared);
    setCount(QString::number(m_parts.view->count()));
    showKeyWarning();
}

void AttentionPage::readEnded(const ReadOutcome &outcome)
{
    if (outcome.job != m_job)
        return;
    m_job = 0;
    if (!outcome.error)
        return;
    // Said on its page, not in a box of its own: the list read beside it
    // (which meets the same cause, mostly) has the box.
    try {
        std::rethrow_exception(outcome.error);
    } catch (const AppError &e) {
        setNote(Note::None, 0, QStringLiteral("Lista nu a putut fi citita: %1").arg(e.message()));
        m_failed = true;
    } catch (...) {
        HandlerGuard::run([&] { std::rethrow_exception(outcome.error); });
        return;
    }
    setCount(QStringLiteral("?"));
}

void AttentionPage::showInList()
{
    const qint64 id = m_parts.view->currentIdDoc();
    if (id == 0)
        return;
    setNote(Note::None, 0, QString());
    const QString number = m_parts.view->currentNumber();
    if (!m_parts.view->currentHasOrder()) {
        setNote(Note::NoOrder, id, QStringLiteral("Factura %1 (id_doc %2) nu apare in lista: nu are inca comanda. "
                                                  "JSON-ul ei se poate vedea de aici.").arg(number, QString::number(id)));
        return;
    }
    const InvoiceGrid::Selection selection = m_parts.listing->isOpen() ? m_parts.grid->selectInvoice(id) : InvoiceGrid::Selection::NotListed;
    if (selection == InvoiceGrid::Selection::HiddenByFilter) {
        setNote(Note::HiddenByFilter, id, QStringLiteral("Factura %1 (id_doc %2) este in lista, dar filtrul o ascunde: "
                                                         "stergeti filtrele ca s-o vedeti.").arg(number, QString::number(id)));
        return;
    }
    // Not in the list shown (another date, another search): shown alone.
    if (selection == InvoiceGrid::Selection::NotListed)
        m_parts.listing->showAlone(id, number);
    emit invoiceShown();
}

void AttentionPage::showJson()
{
    const qint64 id = m_parts.view->currentIdDoc();
    if (id == 0)
        throw AppError(QStringLiteral("Nu aveti inregistrari."));
    m_parts.json->openInvoice(id, m_parts.view->currentDate());
}

// The ERP keeps one document for invoices of the same day and type whose
// numbers end in the same 15 characters: said under the grid when such an
// invoice is current.
void AttentionPage::showKeyWarning()
{
    const auto pair = m_sharedKeys.constFind(m_parts.grid->currentIdDoc());
    if (!m_parts.grid->hasCurrentRow() || pair == m_sharedKeys.cend()) {
        m_parts.keyWarning->hide();
        return;
    }
    m_parts.keyWarning->setText(QStringLiteral("Atentie: factura %1 (id_doc %2) are aceeasi cheie in TRESK (data, tip, "
                                                "ultimele 15 caractere ale numarului) ca factura %3 (id_doc %4); TRESK "
                                                "le vede ca un singur document.")
                                     .arg(pair->number, QString::number(pair->idDoc), pair->otherNumber, QString::number(pair->otherIdDoc)));
    m_parts.keyWarning->show();
}
