#pragma once

#include <QObject>

#include <functional>

class QDateEdit;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QWidget;

// The invoice window's keys: Enter in the date field reads the list, F5
// reads it again, Ctrl+F goes to the search field, Ctrl+Shift+F to the
// filter row, Ctrl+R retrieves, Ctrl+I imports the current invoice and
// Ctrl+Shift+I all, Ctrl+J and Ctrl+Shift+J open the JSON viewers, Ctrl+E
// exports, Ctrl+1..3 show the views, Ctrl+Shift+S sorts the focused table by
// its current column (again: the other way), and Esc stops the run or import
// in progress once the operator says so (it writes to the log or the ERP: a
// stray Esc must not end it); with no such work, Esc leaves a search shown
// (from the search field) or stops a read. Each key does what its button
// does, and nothing while that button is off; each button's tooltip names
// its key.
class InvoiceKeys : public QObject
{
    Q_OBJECT
public:
    struct Targets
    {
        QWidget *window;
        QDateEdit *date;
        QPushButton *search;
        QLineEdit *find;
        QPushButton *exportList;
        QPushButton *stop;
        QPushButton *retrieve;
        QPushButton *importCurrent;
        QPushButton *importAll;
        QPushButton *invoiceJson;
        QPushButton *orderJson;
        QTabBar *views;
        QStackedWidget *pages;   // the views' pages, in the tabs' order
        std::function<void()> focusFilter;
        std::function<bool()> leaveSearch;   // false: no search to leave
        std::function<void()> stopReading;
    };
    InvoiceKeys(const Targets &targets, QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void escape();
    void sortFocusedTable();
    void stopAfterAsking();

    const Targets m_targets;
    // The window's keys but Esc: a text field does not take them for its own.
    QList<QKeyCombination> m_windowKeys;
};
