#include "gui/common/FilterTableHeader.h"

#include <QEvent>
#include <QLineEdit>

#include <algorithm>
#include <QScrollBar>
#include <QTableView>

FilterTableHeader::FilterTableHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    setSortIndicatorShown(true);
    setHighlightSections(true);
    connect(this, &QHeaderView::sectionResized, this, &FilterTableHeader::placeEditors);
    connect(this, &QHeaderView::sectionMoved, this, &FilterTableHeader::placeEditors);
    if (auto *view = qobject_cast<QTableView *>(parent))
        connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, &FilterTableHeader::placeEditors);
}

void FilterTableHeader::setColumnCount(int count)
{
    qDeleteAll(m_editors);
    m_editors.clear();
    for (int c = 0; c < count; ++c) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("filter_%1").arg(c));
        edit->setPlaceholderText(QStringLiteral("Filtru"));
        edit->setClearButtonEnabled(false);
        connect(edit, &QLineEdit::textChanged, this, [this, c](const QString &text) {
            emit filterChanged(c, text);
            // The rows the filter leaves may have moved the table: the column
            // being typed in stays in view.
            keepInView(c);
            if (const bool active = anyFilter(); active != m_active) {
                m_active = active;
                emit filtersActiveChanged(active);
            }
        });
        edit->installEventFilter(this);
        m_editors.append(edit);
        edit->show();
    }
    placeEditors();
}

bool FilterTableHeader::anyFilter() const
{
    return std::any_of(m_editors.cbegin(), m_editors.cend(), [](const QLineEdit *e) { return !e->text().isEmpty(); });
}

void FilterTableHeader::clearFilters()
{
    for (QLineEdit *edit : std::as_const(m_editors))
        edit->clear();
}

void FilterTableHeader::keepInView(int column)
{
    auto *view = qobject_cast<QAbstractItemView *>(parentWidget());
    if (!view || column < 0 || column >= count() || isSectionHidden(column))
        return;
    // The table scrolls by pixels: the scroll bar's value is the header's offset.
    QScrollBar *bar = view->horizontalScrollBar();
    const int left = sectionPosition(column);
    const int right = left + sectionSize(column);
    const int width = viewport()->width();
    if (left < offset())
        bar->setValue(left);
    else if (right > offset() + width)
        bar->setValue(qMin(left, right - width));
}

bool FilterTableHeader::eventFilter(QObject *watched, QEvent *event)
{
    // Tab into an editor that is scrolled away brings it into view.
    if (event->type() == QEvent::FocusIn)
        if (const int c = int(m_editors.indexOf(static_cast<QLineEdit *>(watched))); c >= 0)
            keepInView(c);
    return QHeaderView::eventFilter(watched, event);
}

QSize FilterTableHeader::sizeHint() const
{
    QSize s = QHeaderView::sizeHint();
    if (!m_editors.isEmpty())
        s.setHeight(s.height() + m_editors.first()->sizeHint().height() + 2);
    return s;
}

void FilterTableHeader::updateGeometries()
{
    // Leave room under the labels for the editors.
    if (!m_editors.isEmpty())
        setViewportMargins(0, 0, 0, m_editors.first()->sizeHint().height() + 2);
    else
        setViewportMargins(0, 0, 0, 0);
    QHeaderView::updateGeometries();
    placeEditors();
}

void FilterTableHeader::placeEditors()
{
    if (m_editors.isEmpty())
        return;
    const int h = m_editors.first()->sizeHint().height();
    const int top = QHeaderView::sizeHint().height() + 1;
    for (int c = 0; c < m_editors.size(); ++c) {
        QLineEdit *edit = m_editors[c];
        if (isSectionHidden(c)) {
            edit->hide();
            continue;
        }
        edit->setGeometry(sectionViewportPosition(c), top, sectionSize(c), h);
        edit->show();
    }
}
