#include "gui/invoices/InvoiceKeys.h"

#include "gui/common/Question.h"

#include <QDateEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

InvoiceKeys::InvoiceKeys(const Targets &targets, QObject *parent) : QObject(parent), m_targets(targets)
{
    const auto key = [this](const QKeySequence &sequence, auto action) {
        connect(new QShortcut(sequence, m_targets.window), &QShortcut::activated, this, action);
    };
    key(QKeySequence(Qt::Key_F5), [this] { m_targets.search->click(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        if (m_targets.find->isEnabled()) {
            m_targets.find->setFocus(Qt::ShortcutFocusReason);
            m_targets.find->selectAll();
        }
    });
    key(QKeySequence(Qt::CTRL | Qt::Key_E), [this] { m_targets.exportList->click(); });
    key(QKeySequence(Qt::Key_Escape), [this] { escape(); });
    m_targets.date->installEventFilter(this);
    m_targets.find->installEventFilter(this);
}

bool InvoiceKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_targets.find && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && m_targets.leaveSearch())
        return true;
    if (watched == m_targets.date && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_targets.search->click();
            return true;
        }
    }
    return false;
}

void InvoiceKeys::escape()
{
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
