#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

// The shop behind the stand-in: invoices and the orders they belong to.
struct StandInData
{
    QList<QJsonObject> invoices;              // ascending invoice_id
    QMap<qint64, QList<QJsonObject>> orders;  // order_id -> the elements a getOrders by id returns
    // The shop's order statuses and the orders' custom extra fields, id -> name.
    QMap<qint64, QString> statuses{{7712, QStringLiteral("Noua")}, {7713, QStringLiteral("Inregistrata in TRESK")},
                                   {7714, QStringLiteral("Refuzata de TRESK")}};
    QMap<qint64, QString> extraFields{{24491, QStringLiteral("Nr. document magazin")}, {24492, QStringLiteral("Nr. TRESK")}};

    // Deterministic data: count invoices spread over the last days days
    // (ending now), with busyDay (days back, -1 for none) holding busyCount of them.
    static StandInData generate(quint32 seed, int count, int days, int busyDay = -1, int busyCount = 0);
    // Brings each invoice to about invoiceBytes and each order element to
    // about orderBytes of compact JSON with the free-text notes shops write
    // (invoice remarks, buyer's comments), as a busy shop's data has them.
    void addNotes(int invoiceBytes, int orderBytes);
    static StandInData fromJson(const QJsonObject &file);
    QJsonObject toJson() const;
};
