#pragma once

#include <QObject>
#include <QPointer>

class QFrame;
class QWidget;

// A frame in the highlight colour around whatever control has the keyboard
// focus, in every window: the styles draw their own focus marks faintly or
// not at all (a table, a memo, a button under the Windows style until a key
// is pressed). One ring serves the program; it follows the control as it
// moves, resizes or hides, stands over the control's edge where the control
// fills its parent, and lets the mouse through.
class FocusRing : public QObject
{
    Q_OBJECT
public:
    // Makes the program's ring, once; each window calls it.
    static FocusRing *install();
    // The control it surrounds, and the frame drawn (null: none shown).
    QWidget *target() const { return m_target; }
    QFrame *frame() const { return m_frame; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
    void follow(QWidget *focused);
    void place();

    QPointer<QWidget> m_target;
    QPointer<QFrame> m_frame;   // a child of the control's parent; made again when that goes
};
