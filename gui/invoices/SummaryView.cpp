/*
 * Sums up the rows that the grid's filter lets through, as bars: a heading with the count and the
 * totals per currency, then counts by state and by order source. Every change signal from the
 * proxy only marks the view stale. At most one rebuild is then queued per turn of the event loop,
 * and only while the view is visible. A show rebuilds the view if it is stale. refresh clears the
 * bars and builds them again, keeping a plain-text copy of each line in m_lines.
 */
#include "gui/invoices/SummaryView.h"

#include "gui/invoices/InvoiceFilterProxy.h"
#include "gui/invoices/InvoiceGrid.h"
#include "core/invoices/ListTextMaker.h"
#include "gui/invoices/InvoiceListModel.h"

#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QLocale>
#include <QMap>
#include <QProgressBar>
#include <QScrollArea>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
// An invoice count with the sum of readable totals per currency. The empty currency key gathers
// rows that have no currency.
struct Bucket
{
    int invoices = 0;
    QMap<QString, double> totals;   // by currency
};

// StateCount sizes the per-state array and ends the loops over the states; the order of the states
// here is the order of their bars.
enum State { SentToEfactura, Imported, Refused, Waiting, StateCount };

QString stateName(int state)
{
    switch (state) {
    case SentToEfactura: return QStringLiteral("Trimise la e-Factura");
    case Imported: return QStringLiteral("Importate in TRESK, netrimise la e-Factura");
    case Refused: return QStringLiteral("Refuzate de TRESK");
    // Waiting, and any value outside the enum, falls here.
    default: return QStringLiteral("Asteapta importul in TRESK");
    }
}

// "1.234,50 RON, 45.000,00 HUF", as Romanian writes amounts whatever the
// machine's own notation; an invoice without a readable total counts in the
// invoices only.
QString totalsText(const QMap<QString, double> &totals)
{
    const QLocale romanian(QLocale::Romanian, QLocale::Romania);
    QStringList parts;
    // QMap keeps the currencies sorted by key, so their order is stable. An empty map gives an
    // empty string.
    for (auto it = totals.cbegin(); it != totals.cend(); ++it)
        parts << QStringLiteral("%1 %2").arg(romanian.toString(it.value(), 'f', 2),
                                             it.key().isEmpty() ? QStringLiteral("(fara moneda)") : it.key());
    return parts.join(QStringLiteral(", "));
}

QString invoicesText(int n) { return n == 1 ? QStringLiteral("1 factura") : QStringLiteral("%1 facturi").arg(n); }
} // namespace

SummaryView::SummaryView(InvoiceGrid *grid, QWidget *parent)
    : QWidget(parent), m_grid(grid), m_bars(new QWidget), m_barsLayout(new QGridLayout(m_bars)), m_heading(new QLabel(this))
{
    m_heading->setObjectName(QStringLiteral("summaryHeading"));
    m_heading->setWordWrap(true);
    // Column 1 holds the bars and takes the spare width. Columns 0, 2 and 3 hold the name, the
    // count and the totals.
    m_barsLayout->setColumnStretch(1, 1);
    m_barsLayout->setHorizontalSpacing(10);
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(m_bars);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Opened by its key, the view takes the focus: the arrows scroll it.
    scroll->setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(scroll);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_heading);
    layout->addWidget(scroll, 1);

    // All five signals mean the filtered rows may have changed.
    QAbstractItemModel *rows = grid->proxy();
    connect(rows, &QAbstractItemModel::modelReset, this, &SummaryView::gridChanged);
    connect(rows, &QAbstractItemModel::layoutChanged, this, &SummaryView::gridChanged);
    connect(rows, &QAbstractItemModel::rowsInserted, this, &SummaryView::gridChanged);
    connect(rows, &QAbstractItemModel::rowsRemoved, this, &SummaryView::gridChanged);
    connect(rows, &QAbstractItemModel::dataChanged, this, &SummaryView::gridChanged);
}

// Many changes come at once (a keystroke in the filter, an import): read
// once after them, and only while in sight.
void SummaryView::gridChanged()
{
    m_stale = true;
    // m_stale stays set while the view is hidden, so that showEvent can refresh. m_refreshQueued
    // keeps the queue to a single pending refresh, however many signals arrive.
    if (!isVisible() || m_refreshQueued)
        return;
    m_refreshQueued = true;
    // The zero timer runs after the current burst of signals. Both checks are made again, because
    // the view may have been hidden or refreshed in the meantime.
    QTimer::singleShot(0, this, [this] {
        m_refreshQueued = false;
        if (m_stale && isVisible())
            refresh();
    });
}

void SummaryView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_stale)
        refresh();
}

void SummaryView::addSection(const QString &title)
{
    auto *label = new QLabel(title, m_bars);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    // A section title spans all four columns on a row of its own.
    m_barsLayout->addWidget(label, m_row++, 0, 1, 4);
}

void SummaryView::addBar(const QString &name, int invoices, int most, const QString &totals)
{
    auto *nameLabel = new QLabel(name, m_bars);
    auto *bar = new QProgressBar(m_bars);
    // A range of 0 to 0 would make the bar a busy indicator, so the maximum is kept at 1 or more.
    bar->setRange(0, qMax(1, most));
    bar->setValue(invoices);
    bar->setTextVisible(false);
    // Drawn the same by every style: a plain filled bar, no animation.
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid #9aa7b8; background: white; }"
                                      "QProgressBar::chunk { background: #3d7cc9; }"));
    // The bar is capped at the label's height so it stands level with its name.
    bar->setMaximumHeight(nameLabel->sizeHint().height());
    bar->setAccessibleName(name);
    auto *count = new QLabel(invoicesText(invoices), m_bars);
    count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_barsLayout->addWidget(nameLabel, m_row, 0);
    m_barsLayout->addWidget(bar, m_row, 1);
    m_barsLayout->addWidget(count, m_row, 2);
    m_barsLayout->addWidget(new QLabel(totals, m_bars), m_row, 3);
    ++m_row;
    // The same line is kept as text: the name, the count and, if there are any, the totals.
    m_lines << QStringLiteral("%1: %2%3").arg(name, invoicesText(invoices), totals.isEmpty() ? QString() : QStringLiteral(", ") + totals);
}

void SummaryView::refresh()
{
    m_stale = false;
    const InvoiceListModel *model = m_grid->model();
    const InvoiceFilterProxy *proxy = m_grid->proxy();
    // all and states count each document once; sources count a document once per source.
    Bucket all, states[StateCount];
    QHash<QString, Bucket> sources;
    QSet<qint64> counted;
    QSet<std::pair<qint64, QString>> inSource;   // an invoice counts once per source
    for (int r = 0; r < proxy->rowCount(); ++r) {
        // Proxy rows are mapped back to model rows, so data is read from the model, but only for
        // rows the filter shows.
        const int row = proxy->mapToSource(proxy->index(r, 0)).row();
        const qint64 id = model->idDoc(row);
        const QString source = model->text(row, InvoiceListModel::sursa_cmd);
        const QString currency = model->text(row, InvoiceListModel::moneda);
        const double total = model->total(row);
        const auto add = [&](Bucket &b) {
            ++b.invoices;
            // A NaN total still counts as an invoice but adds to no currency.
            if (!std::isnan(total))
                b.totals[currency] += total;
        };
        if (!inSource.contains({id, source})) {
            inSource.insert({id, source});
            add(sources[source]);
        }
        // A document shown on several rows counts once in the heading and in the states, and its
        // first shown row decides its state.
        if (counted.contains(id))
            continue;
        counted.insert(id);
        add(all);
        const bool imported = !model->text(row, InvoiceListModel::nr_doc_tresk).isEmpty();
        const bool sent = !model->text(row, InvoiceListModel::msg_index_incarcare).isEmpty()
                          || !model->text(row, InvoiceListModel::msg_tip).isEmpty();
        const bool refused = !model->text(row, InvoiceListModel::err_ins_tresk).isEmpty();
        // An ERP number plus an e-Factura message gives SentToEfactura; the ERP number alone gives
        // Imported. With no ERP number, an insert error gives Refused, and otherwise the state is
        // Waiting. For example, a row with nr_doc_tresk and msg_tip both set counts as sent.
        add(states[imported ? (sent ? SentToEfactura : Imported) : (refused ? Refused : Waiting)]);
    }

    // The bars are made again: a handful of labels.
    while (QLayoutItem *item = m_barsLayout->takeAt(0)) {
        // takeAt(0) is repeated until it returns null. Each widget and its layout item are deleted
        // along the way.
        delete item->widget();
        delete item;
    }
    m_row = 0;
    m_lines.clear();
    m_lines << QStringLiteral("In lista: %1%2").arg(invoicesText(all.invoices),
                                                    all.totals.isEmpty() ? QString() : QStringLiteral(", ") + totalsText(all.totals));
    // The note is added when the filter hides rows, that is, when the proxy has fewer rows than
    // the model.
    m_heading->setText(m_lines.first() + (proxy->rowCount() < model->rowCount() ? QStringLiteral(" (dupa filtru)") : QString()));

    addSection(QStringLiteral("Dupa stare"));
    int most = 0;
    // The largest state fills its track, and the other bars are scaled to it.
    for (const Bucket &b : states)
        most = qMax(most, b.invoices);
    for (int s = 0; s < StateCount; ++s)
        addBar(stateName(s), states[s].invoices, most, totalsText(states[s].totals));

    addSection(QStringLiteral("Dupa sursa comenzii"));
    QList<QString> names = sources.keys();
    // The busiest source first; ties by name.
    std::sort(names.begin(), names.end(), [&](const QString &a, const QString &b) {
        // Sources A and B with 3 invoices each give A, then B; a source C with 5 comes before
        // both.
        return sources[a].invoices != sources[b].invoices ? sources[a].invoices > sources[b].invoices : a < b;
    });
    // After the sort, the first source is the largest. No sources at all gives 0.
    most = names.isEmpty() ? 0 : sources[names.first()].invoices;
    for (const QString &name : names)
        addBar(name.isEmpty() ? QStringLiteral("(fara sursa)") : name, sources[name].invoices, most, totalsText(sources[name].totals));
    // A stretching spacer under the last row keeps the bars at the top of the scroll area.
    m_barsLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), m_row, 0);
}
