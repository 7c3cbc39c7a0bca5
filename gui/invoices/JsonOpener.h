#pragma once

#include "core/invoices/ReadOutcome.h"

#include <QDate>
#include <QObject>
#include <QString>

class LogReader;
class QWidget;

// An invoice's or order's JSON as stored, written to a file in the data
// folder and handed to the desktop (or shown here when nothing opens .json
// files). The JSON is read through the reader; a newer request replaces one
// still being read.
class JsonOpener : public QObject
{
    Q_OBJECT
public:
    JsonOpener(LogReader &reader, QWidget *window);

    void openInvoice(qint64 idDoc, const QDate &date);
    void openOrder(qint64 idDoc, const QString &orderId, const QDate &date);

private:
    void jsonRead(quint64 job, const QString &content);
    void readEnded(const ReadOutcome &outcome);

    LogReader &m_reader;
    QWidget *m_window;
    quint64 m_job = 0;
    QString m_fileName;   // the file the JSON being read goes to
};
