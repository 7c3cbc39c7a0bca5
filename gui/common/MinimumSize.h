#pragma once

class QWidget;

// Gives a widget a minimum size of at least the given one and at least what
// its content needs in the current font, so that a layout never cuts its text.
void setMinimumAtLeast(QWidget *widget, int width, int height);
