#pragma once
// A project as the service lists it.
#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

struct Project
{
    QString id;
    QString slug;
    QString name;
    QString description;
    QString workgroup;
    QString wgRole;
    QString func;
    QString funcLabel;
    int stage = 1;
    QString status;
    int openQuestions = 0;
    QString customer;
    QString phaseLabel;
    int stagesTotal = 8;
    QString infraDev;
    QString infraProd;
    QString flow = QStringLiteral("classic");
    QDateTime createdAt; // invalid when unknown

    static Project fromJson(const QJsonObject &json);

    // The user is the customer or a guest and sees a reduced project.
    bool isClient() const { return func == QLatin1String("client") || wgRole == QLatin1String("guest"); }
    bool isExpress() const { return flow == QLatin1String("express"); }

    bool operator==(const Project &) const = default;
};
Q_DECLARE_METATYPE(Project)
