/*
 * Binds the invoice window's keyboard. Each shortcut is a QShortcut on the window, and its first
 * key combination is recorded in m_windowKeys unless it is Escape. The button shortcuts are also
 * added to the buttons' tooltips. An application-wide event filter stops text fields inside the
 * window from keeping those keys, so the window's shortcuts still fire. Escape and Enter get their
 * own handling in the search field and the date editor. Escape stops running work after asking, or
 * else leaves the search or stops reading.
 */
#include "gui/invoices/InvoiceKeys.h"

#include "gui/common/Question.h"

#include <QDateEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QApplication>
#include <QHeaderView>

InvoiceKeys::InvoiceKeys(const Targets &targets, QObject *parent) : QObject(parent), m_targets(targets)
{
    const auto key = [this](const QKeySequence &sequence, auto action) {
        connect(new QShortcut(sequence, m_targets.window), &QShortcut::activated, this, action);
        // Only the first key combination of each sequence is recorded, which covers every binding
        // made here, since each is a single combination.
        if (sequence[0].key() != Qt::Key_Escape)
            m_windowKeys << sequence[0];
    };
    // The buttons' keys, named in their tooltips.
    const auto buttonKey = [&key](QPushButton *button, const QKeySequence &sequence) {
        key(sequence, [button] { button->click(); });
        const QString name = sequence.toString(QKeySequence::NativeText);
        // An existing tooltip gets the key in parentheses after it; an empty tooltip becomes just
        // the key.
        button->setToolTip(button->toolTip().isEmpty() ? name : QStringLiteral("%1 (%2)").arg(button->toolTip(), name));
    };
    buttonKey(m_targets.search, QKeySequence(Qt::Key_F5));
    buttonKey(m_targets.retrieve, QKeySequence(Qt::CTRL | Qt::Key_R));
    buttonKey(m_targets.importCurrent, QKeySequence(Qt::CTRL | Qt::Key_I));
    buttonKey(m_targets.importAll, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
    buttonKey(m_targets.invoiceJson, QKeySequence(Qt::CTRL | Qt::Key_J));
    buttonKey(m_targets.orderJson, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_J));
    buttonKey(m_targets.exportList, QKeySequence(Qt::CTRL | Qt::Key_E));
    // Esc is only named here; its action is bound further down, through escape().
    m_targets.stop->setToolTip(QStringLiteral("Esc"));
    for (int view = 0; view < m_targets.views->count(); ++view) {
        // View 0 gets Ctrl+1, view 2 gets Ctrl+3, and so on by the view's index.
        const QKeySequence sequence(Qt::CTRL | (Qt::Key_1 + view));
        key(sequence, [this, view] {
            m_targets.views->setCurrentIndex(view);
            // The keys go on to the view opened, not to the field left behind.
            if (QWidget *page = m_targets.pages->widget(view))
                page->setFocus(Qt::ShortcutFocusReason);
        });
        m_targets.views->setTabToolTip(view, sequence.toString(QKeySequence::NativeText));
    }
    key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), [this] { m_targets.focusFilter(); });
    key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] { sortFocusedTable(); });
    // Does nothing while the search field is disabled.
    key(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        if (m_targets.find->isEnabled()) {
            m_targets.find->setFocus(Qt::ShortcutFocusReason);
            m_targets.find->selectAll();
        }
    });
    key(QKeySequence(Qt::Key_Escape), [this] { escape(); });
    m_targets.date->installEventFilter(this);
    m_targets.find->installEventFilter(this);
    // A text field asks first whether a key is its own, and X11's bindings
    // make Ctrl+E "end of line": the window's keys work from every field.
    qApp->installEventFilter(this);
}

bool InvoiceKeys::eventFilter(QObject *watched, QEvent *event)
{
    // Ignoring the ShortcutOverride and returning true stops the field from keeping the key, so
    // the window's shortcut fires. Widgets outside the window are left alone.
    if (event->type() == QEvent::ShortcutOverride && m_windowKeys.contains(static_cast<QKeyEvent *>(event)->keyCombination())) {
        auto *field = qobject_cast<QWidget *>(watched);
        if (field && m_targets.window->isAncestorOf(field)) {
            event->ignore();
            return true;
        }
    }
    // Escape in the search field is consumed only when leaveSearch accepts it; otherwise the event
    // goes on as usual.
    if (watched == m_targets.find && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && m_targets.leaveSearch())
        return true;
    if (watched == m_targets.date && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Enter in the date editor runs the search, as its button would.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_targets.search->click();
            return true;
        }
    }
    return false;
}

void InvoiceKeys::escape()
{
    // Running work comes first. With none, Escape in the search field first tries leaveSearch;
    // reading is stopped only when that declines, or when focus is elsewhere.
    if (m_targets.stop->isEnabled())
        stopAfterAsking();
    else if (!(m_targets.find->hasFocus() && m_targets.leaveSearch()))
        m_targets.stopReading();
}

void InvoiceKeys::stopAfterAsking()
{
    if (askYesNo(m_targets.window, QStringLiteral("Se opreste lucrul in curs dupa apelul sau factura la care a ajuns; "
                                                  "ce s-a facut pana atunci ramane. Opriti?"))
        && m_targets.stop->isEnabled())
        m_targets.stop->click();
}

void InvoiceKeys::sortFocusedTable()
{
    auto *table = qobject_cast<QTableView *>(QApplication::focusWidget());
    if (!table || !table->isSortingEnabled() || !table->currentIndex().isValid())
        return;
    const int column = table->currentIndex().column();
    const QHeaderView *header = table->horizontalHeader();
    // When the same column is already sorted ascending, the order flips to descending; in every
    // other case the table is sorted ascending.
    const bool again = header->isSortIndicatorShown() && header->sortIndicatorSection() == column
                       && header->sortIndicatorOrder() == Qt::AscendingOrder;
    table->sortByColumn(column, again ? Qt::DescendingOrder : Qt::AscendingOrder);
}
