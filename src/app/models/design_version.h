#pragma once
// One design made for a component of the prototype, as the express record
// keeps it (chosen or on offer). The service's map stays whole: using a
// design hands it back as it came.
#include <QJsonObject>
#include <QString>

#include <optional>

struct DesignVersion
{
    QString id;
    QString mockupId;                    // the prototype version it was made from
    std::optional<qint64> mockupVersion; // absent in records of older builds
    std::optional<qint64> briefVersion;
    QJsonObject record;

    static DesignVersion fromJson(const QJsonObject &json);
    // mockupVersion, 0 when absent.
    qint64 builtOn() const { return mockupVersion.value_or(0); }
};
