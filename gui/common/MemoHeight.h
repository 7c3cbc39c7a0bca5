#pragma once

#include <QObject>

class QPlainTextEdit;

// Keeps a read-only text box exactly high enough for a number of lines in
// its current font (never lower than the form made it), following later
// font and style changes, so that a larger font shows as many lines.
class MemoHeight : public QObject
{
    Q_OBJECT
public:
    static void apply(QPlainTextEdit *memo, int lines);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MemoHeight(QPlainTextEdit *memo, int lines);
    void update();

    QPlainTextEdit *m_memo;
    int m_lines;
    int m_floor;
};
