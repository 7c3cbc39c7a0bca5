#pragma once

#include <QTabBar>

// The tabs over the invoice window's pages: the list, what needs attention,
// the summary; flat, as wide as their captions.
class ViewTabs : public QTabBar
{
    Q_OBJECT
public:
    explicit ViewTabs(QWidget *parent = nullptr);
};
