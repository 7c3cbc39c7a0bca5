/*
 * Clears the old minimum, reads the size hint, and keeps the larger of hint and request in each
 * dimension.
 */
#include "gui/common/MinimumSize.h"

#include <QWidget>

void setMinimumAtLeast(QWidget *widget, int width, int height)
{
    widget->setMinimumSize(0, 0);
    const QSize hint = widget->sizeHint();
    widget->setMinimumSize(qMax(width, hint.width()), qMax(height, hint.height()));
}
