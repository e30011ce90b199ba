/*
 * Holds one prototype version as plain values and answers status questions by exact,
 * case-sensitive text comparison.
 */
#pragma once
// A prototype of the project.
#include <QJsonObject>
#include <QMetaType>
#include <QString>

struct Mockup
{
    QString id;
    int version = 0;
    QString title;
    QString status = QStringLiteral("draft");
    int screens = 0;
    int openPins = 0;
    QString format = QStringLiteral("html");
    QString componentId;

    static Mockup fromJson(const QJsonObject &json);

    // A status other than the three tested here makes all three checks false, so !isApproved()
    // does not mean draft.
    bool isApproved() const { return status == QLatin1String("approved"); }
    bool isShared() const { return status == QLatin1String("shared"); }
    bool isDraft() const { return status == QLatin1String("draft"); }

    bool operator==(const Mockup &) const = default;
};
Q_DECLARE_METATYPE(Mockup)
