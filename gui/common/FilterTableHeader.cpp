#include "gui/common/FilterTableHeader.h"

#include <QEvent>
#include <QAbstractItemView>
#include <QKeyEvent>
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
        edit->setFocusPolicy(Qt::ClickFocus);
        m_editors.append(edit);
        edit->show();
    }
    m_tabStop = -1;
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

void FilterTableHeader::makeTabStop(int column)
{
    if (column == m_tabStop)
        return;
    if (QLineEdit *old = m_editors.value(m_tabStop))
        old->setFocusPolicy(Qt::ClickFocus);
    m_tabStop = column;
    if (QLineEdit *stop = m_editors.value(column))
        stop->setFocusPolicy(Qt::StrongFocus);
}

int FilterTableHeader::neighbour(int column, int step) const
{
    for (int v = visualIndex(column) + step; v >= 0 && v < count(); v += step) {
        const int c = logicalIndex(v);
        if (!isSectionHidden(c) && c < m_editors.size())
            return c;
    }
    return -1;
}

bool FilterTableHeader::eventFilter(QObject *watched, QEvent *event)
{
    const int c = int(m_editors.indexOf(static_cast<QLineEdit *>(watched)));
    if (c < 0)
        return QHeaderView::eventFilter(watched, event);
    // Tab into an editor that is scrolled away brings it into view; the
    // editor focused is the row's Tab stop from then on.
    if (event->type() == QEvent::FocusIn) {
        makeTabStop(c);
        keepInView(c);
    }
    // Esc in a filter that holds text clears it, before the window's Esc
    // (which stops a read) can take the key; in an empty one it is the window's.
    const bool escapeClears = (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)
                              && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && !m_editors[c]->text().isEmpty();
    if (escapeClears && event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (escapeClears) {
        m_editors[c]->clear();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const QLineEdit *edit = m_editors[c];
        const bool atStart = edit->cursorPosition() == 0 && !edit->hasSelectedText();
        const bool atEnd = edit->cursorPosition() == edit->text().size() && !edit->hasSelectedText();
        // Down goes to the rows, to the cell under the editor.
        if (key == Qt::Key_Down) {
            if (auto *table = qobject_cast<QAbstractItemView *>(parentWidget())) {
                const QModelIndex current = table->currentIndex();
                if (current.isValid())
                    table->setCurrentIndex(current.siblingAtColumn(c));
                table->setFocus(Qt::OtherFocusReason);
            }
            return true;
        }
        const int step = key == Qt::Key_Left && atStart ? -1 : key == Qt::Key_Right && atEnd ? 1 : 0;
        if (step != 0) {
            if (const int next = neighbour(c, step); next >= 0) {
                QLineEdit *target = m_editors[next];
                target->setFocus(Qt::OtherFocusReason);
                target->setCursorPosition(step > 0 ? 0 : int(target->text().size()));
            }
            return true;
        }
    }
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
    // A hidden column's editor cannot be tabbed to: the stop moves to the
    // first column shown. (A column being hidden is first resized to nothing.)
    const auto shown = [this](int c) { return c >= 0 && c < m_editors.size() && !isSectionHidden(c) && sectionSize(c) > 0; };
    if (!shown(m_tabStop)) {
        for (int v = 0; v < count(); ++v) {
            if (const int first = logicalIndex(v); shown(first)) {
                makeTabStop(first);
                break;
            }
        }
    }
}
