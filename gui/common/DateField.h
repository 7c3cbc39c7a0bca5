#pragma once

#include <QDateEdit>

// A date box a clerk can type a whole date into. Focus puts the cursor on
// the first part of the date, however it came (Shift+Tab included); and
// eight digits typed in a row ("20261201" or "01122026"), or a date written
// out ("2026-12-01", "1.12.2026"), give that date whatever part the cursor
// was on.
class DateField : public QDateEdit
{
    Q_OBJECT
public:
    explicit DateField(QWidget *parent = nullptr);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void takeTypedDate();
    QString m_typed;   // the date keys typed in a row since the field took focus
};
