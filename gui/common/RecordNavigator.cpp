/*
 * A record bar for an item view: four tool buttons move the view's current index, and a label
 * shows where it stands. Every move goes through goTo, which clamps the row and keeps the current
 * column. updateInfo refreshes the label and the buttons' states when the model resets, changes
 * layout, gains or loses rows, or the current index changes. Those signals are connected only to
 * the model and selection model that the view has when the bar is built.
 */
#include "gui/common/RecordNavigator.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QToolButton>

static QToolButton *navButton(QWidget *parent, const QString &name, const QString &text, const QString &tip)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    // NoFocus keeps the buttons out of the Tab chain, so clicking one leaves the keyboard focus in
    // the grid.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

RecordNavigator::RecordNavigator(QAbstractItemView *view, QWidget *parent) : QWidget(parent), m_view(view)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(1);
    m_first = navButton(this, QStringLiteral("navFirst"), QStringLiteral("|◀"), QStringLiteral("Prima inregistrare"));
    m_prior = navButton(this, QStringLiteral("navPrior"), QStringLiteral("◀"), QStringLiteral("Inregistrarea anterioara"));
    m_next = navButton(this, QStringLiteral("navNext"), QStringLiteral("▶"), QStringLiteral("Inregistrarea urmatoare"));
    m_last = navButton(this, QStringLiteral("navLast"), QStringLiteral("▶|"), QStringLiteral("Ultima inregistrare"));
    m_info = new QLabel(this);
    m_info->setObjectName(QStringLiteral("navInfo"));
    // Each pointer is cast to QWidget so that the braced list has a single element type.
    for (QWidget *w : {static_cast<QWidget *>(m_first), static_cast<QWidget *>(m_prior), static_cast<QWidget *>(m_next),
                       static_cast<QWidget *>(m_last), static_cast<QWidget *>(m_info)}) {
        layout->addWidget(w);
        // A narrow window squeezes the bar, never these.
        w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }
    layout->addStretch();
    connect(m_first, &QToolButton::clicked, this, &RecordNavigator::first);
    connect(m_prior, &QToolButton::clicked, this, &RecordNavigator::prior);
    connect(m_next, &QToolButton::clicked, this, &RecordNavigator::next);
    connect(m_last, &QToolButton::clicked, this, &RecordNavigator::last);

    QAbstractItemModel *model = view->model();
    connect(model, &QAbstractItemModel::modelReset, this, &RecordNavigator::updateInfo);
    connect(model, &QAbstractItemModel::layoutChanged, this, &RecordNavigator::updateInfo);
    connect(model, &QAbstractItemModel::rowsInserted, this, &RecordNavigator::updateInfo);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &RecordNavigator::updateInfo);
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, &RecordNavigator::updateInfo);
    updateInfo();
}

QString RecordNavigator::infoText() const { return m_info->text(); }

void RecordNavigator::goTo(int row)
{
    const int rows = m_view->model()->rowCount();
    if (rows == 0)
        return;
    // Clamping keeps prior on the first row and next on the last. With no current index the row is
    // -1, so next asks for row 0 and prior asks for -2, which is clamped to 0.
    row = qBound(0, row, rows - 1);
    // With no current index column() is -1, and column 0 is used instead.
    const int column = qMax(0, m_view->currentIndex().column());
    m_view->setCurrentIndex(m_view->model()->index(row, column));
}

void RecordNavigator::first() { goTo(0); }
void RecordNavigator::prior() { goTo(m_view->currentIndex().row() - 1); }
void RecordNavigator::next() { goTo(m_view->currentIndex().row() + 1); }
void RecordNavigator::last() { goTo(m_view->model()->rowCount() - 1); }

void RecordNavigator::updateInfo()
{
    const int rows = m_view->model()->rowCount();
    // Counted from 1 for the operator; 0 means there is no current row.
    const int current = m_view->currentIndex().isValid() ? m_view->currentIndex().row() + 1 : 0;
    m_info->setText(QStringLiteral("Inregistrarea %1 din %2").arg(QString::number(current), QString::number(rows)));
    // Example: with 5 rows, record 1 disables first and prior, and record 5 disables next and
    // last. With no rows all four are disabled; with rows but no current record, only next and
    // last are enabled.
    m_first->setEnabled(current > 1);
    m_prior->setEnabled(current > 1);
    m_next->setEnabled(current < rows);
    m_last->setEnabled(current < rows);
}
