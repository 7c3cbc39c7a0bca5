#include "gui/common/SizeFloor.h"

#include <QEvent>
#include <QWidget>

SizeFloor::SizeFloor(QWidget *widget, QSize floor) : QObject(widget), m_widget(widget), m_floor(floor)
{
    widget->installEventFilter(this);
    update();
}

void SizeFloor::apply(QWidget *widget)
{
    new SizeFloor(widget, widget->minimumSize());
}

void SizeFloor::update()
{
    const QSize hint = m_widget->sizeHint();
    m_widget->setMinimumSize(m_floor.expandedTo(hint));
}

bool SizeFloor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widget) {
        switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LanguageChange:
            // The widget drops its cached size hint only after this filter has
            // seen the event: measure once it has.
            QMetaObject::invokeMethod(this, &SizeFloor::update, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
