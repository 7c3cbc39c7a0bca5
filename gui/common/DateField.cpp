#include "gui/common/DateField.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace {

// The forms a clerk types a date in, year first or day first.
QDate typedDate(const QString &typed)
{
    static const QStringList forms{QStringLiteral("yyyyMMdd"), QStringLiteral("ddMMyyyy"), QStringLiteral("yyyy-M-d"),
                                   QStringLiteral("d.M.yyyy"), QStringLiteral("d/M/yyyy"), QStringLiteral("d-M-yyyy"),
                                   QStringLiteral("yyyy.M.d"), QStringLiteral("yyyy/M/d")};
    for (const QString &form : forms) {
        const QDate date = QDate::fromString(typed, form);
        if (date.isValid() && date.year() >= 1900 && date.year() <= 2100)
            return date;
    }
    return {};
}

bool partOfADate(const QString &text)
{
    return text.size() == 1 && (text.at(0).isDigit() || QStringLiteral(".-/").contains(text.at(0)));
}

} // namespace

DateField::DateField(QWidget *parent) : QDateEdit(parent) {}

void DateField::focusInEvent(QFocusEvent *event)
{
    QDateEdit::focusInEvent(event);
    m_typed.clear();
    // A click puts the cursor where it was clicked; the keyboard, at the start.
    if (event->reason() != Qt::MouseFocusReason) {
        setCurrentSectionIndex(0);
        setSelectedSection(currentSection());
    }
}

void DateField::keyPressEvent(QKeyEvent *event)
{
    const bool typing = partOfADate(event->text()) && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (!typing) {
        m_typed.clear();
        QDateEdit::keyPressEvent(event);
        return;
    }
    m_typed += event->text();
    QDateEdit::keyPressEvent(event);
    takeTypedDate();
}

// Whenever what was typed reads as a whole date, that is the date: the parts
// as they were edited one by one do not count. Typing on ("2026-12-1", then
// "5") reads it again.
void DateField::takeTypedDate()
{
    if (m_typed.size() < 8)
        return;
    const QDate date = typedDate(m_typed);
    if (!date.isValid() || date < minimumDate() || date > maximumDate())
        return;
    setDate(date);
    setCurrentSectionIndex(0);
    setSelectedSection(currentSection());
}
