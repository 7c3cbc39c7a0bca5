/*
 * Draws one focus ring for the whole program. install makes a single FocusRing owned by the
 * application and connects the application's focusChanged signal to follow. follow moves the event
 * filter from the old control to the new one and reparents the shared frame to the new control's
 * parent. place then sets the frame ringWidth pixels beyond the control, clipped to that parent,
 * and the filter calls place again each time the control moves, resizes, shows or hides.
 */
#include "gui/common/FocusRing.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QPalette>

namespace {
constexpr int ringWidth = 2;
}

FocusRing *FocusRing::install()
{
    // A QPointer: if the ring is ever destroyed, the next call makes a new one instead of
    // returning a dangling pointer.
    static QPointer<FocusRing> ring;
    if (!ring) {
        ring = new FocusRing(qApp);
        connect(qApp, &QApplication::focusChanged, ring, [](QWidget *, QWidget *now) { ring->follow(now); });
        // Covers a control that already had the focus before the ring existed, since focusChanged
        // reports only later changes.
        ring->follow(QApplication::focusWidget());
    }
    return ring;
}

void FocusRing::follow(QWidget *focused)
{
    if (m_target)
        m_target->removeEventFilter(this);
    // No widget, or a window itself, gets no ring, and the frame is hidden.
    m_target = focused && !focused->isWindow() ? focused : nullptr;
    if (!m_target) {
        if (m_frame)
            m_frame->hide();
        return;
    }
    m_target->installEventFilter(this);
    QWidget *parent = m_target->parentWidget();
    if (!m_frame) {
        // A sibling of the control rather than its child, so the frame can reach outside the
        // control, and its geometry uses the same coordinates as the control's geometry().
        m_frame = new QFrame(parent);
        m_frame->setObjectName(QStringLiteral("qt_focusRing"));
        m_frame->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_frame->setFocusPolicy(Qt::NoFocus);
        const QColor colour = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
        m_frame->setStyleSheet(QStringLiteral("QFrame#qt_focusRing { border: %1px solid %2; background: transparent; }")
                                   .arg(QString::number(ringWidth), colour.name()));
    } else if (m_frame->parentWidget() != parent) {
        m_frame->setParent(parent);
    }
    place();
}

// Around the control, inside its parent: where the control fills the
// parent, the ring stands over the control's own edge.
void FocusRing::place()
{
    if (!m_frame)
        return;
    if (!m_target || !m_target->isVisible()) {
        m_frame->hide();
        return;
    }
    // Example: a control at (10,10), 100x20, gives a frame at (8,8), 104x24, cut to the parent's
    // rectangle; raise keeps it over the control and its siblings.
    m_frame->setGeometry(m_target->geometry().adjusted(-ringWidth, -ringWidth, ringWidth, ringWidth).intersected(m_frame->parentWidget()->rect()));
    m_frame->raise();
    m_frame->show();
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            place();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
