/*
 * Holds one remark on a prototype as plain values, with its state kept as text.
 */
#pragma once
// A reviewer's remark on one element of a prototype.
#include <QJsonObject>
#include <QMetaType>
#include <QString>

struct Pin
{
    QString id;
    QString kind = QStringLiteral("element");
    QString screen;
    QString target;
    QString text;
    QString status = QStringLiteral("new");
    QString author;
    bool guest = false;

    static Pin fromJson(const QJsonObject &json);

    bool isAccepted() const { return status == QLatin1String("accepted"); }
    // Open means exactly "new"; a status that is neither "new" nor "accepted" fails both checks.
    bool isOpen() const { return status == QLatin1String("new"); }

    bool operator==(const Pin &) const = default;
};
Q_DECLARE_METATYPE(Pin)
