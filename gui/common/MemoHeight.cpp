/*
 * A helper object parented to the memo, so it lives and dies with it. It fixes the memo's height
 * at creation and again after each font or style change.
 */
#include "gui/common/MemoHeight.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QTextDocument>

MemoHeight::MemoHeight(QPlainTextEdit *memo, int lines)
    : QObject(memo), m_memo(memo), m_lines(lines), m_floor(memo->minimumHeight())
{
    memo->installEventFilter(this);
    update();
}

void MemoHeight::apply(QPlainTextEdit *memo, int lines)
{
    new MemoHeight(memo, lines);
}

void MemoHeight::update()
{
    const QMargins viewport = m_memo->contentsMargins();
    const int margin = qCeil(m_memo->document()->documentMargin());
    // The line spacing times the number of lines, plus the document margin above and below and the
    // frame's top and bottom margins; never less than the minimum height recorded at creation.
    const int height = m_lines * m_memo->fontMetrics().lineSpacing() + 2 * margin + viewport.top() + viewport.bottom();
    m_memo->setFixedHeight(qMax(m_floor, height));
}

bool MemoHeight::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_memo && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        QMetaObject::invokeMethod(this, &MemoHeight::update, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}
