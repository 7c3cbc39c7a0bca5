#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;

// A JSON file shown inside Nolvex, read-only and indented, with its path:
// for a desktop where no program opens .json files.
class JsonViewer : public QDialog
{
    Q_OBJECT
public:
    JsonViewer(const QString &path, const QByteArray &content, QWidget *parent = nullptr);

    QPlainTextEdit *text() const { return m_text; }
    QLabel *pathLabel() const { return m_path; }

private:
    QLabel *m_path;
    QPlainTextEdit *m_text;
};
