#pragma once

#include <QObject>
#include <QSize>

#include <initializer_list>

class QWidget;

// Keeps a widget at least at a given size and at least as large as its
// content needs in its current font, so that a layout never cuts its text,
// whatever the font or its size; follows later font and style changes.
class SizeFloor : public QObject
{
    Q_OBJECT
public:
    // The widget's minimum size from the form is the floor.
    static void apply(QWidget *widget);
    static void apply(std::initializer_list<QWidget *> widgets)
    {
        for (QWidget *widget : widgets)
            apply(widget);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SizeFloor(QWidget *widget, QSize floor);
    void update();

    QWidget *m_widget;
    QSize m_floor;
};
