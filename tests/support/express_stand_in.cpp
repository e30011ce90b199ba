/*
 * Composes route paths, scripted answers and small file helpers for express tests. Every path
 * grows from statePath(), so a change of the common prefix is made there alone and reaches both
 * the scripted answers and the lookups of recorded requests.
 */
#include "support/express_stand_in.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

namespace ExpressStandIn {

Project shop()
{
    Project p;
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("Магазин");
    return p;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A file that cannot be opened is skipped silently; the test notices only when it reads the
    // content back.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A missing file and an empty one give the same result.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString statePath(const QString &project)
{
    return QStringLiteral("/api/projects/") + project + QStringLiteral("/express");
}

QString actionsPath(const QString &project)
{
    return statePath(project) + QStringLiteral("/actions");
}

QString attemptsPath(const QString &project)
{
    return statePath(project) + QStringLiteral("/action-attempts");
}

QString operationPath(const QString &project, int version, const QString &operation)
{
    // For example, p1, version 1 and "start" give "/api/projects/p1/express/versions/1/start".
    return statePath(project) + QStringLiteral("/versions/") + QString::number(version) + u'/' + operation;
}

QString statusPath(const QString &project, int version)
{
    return operationPath(project, version, QStringLiteral("status"));
}

StandInAnswer planVerdict(bool valid, const QString &message, const QJsonObject &repair)
{
    QJsonObject body{{QStringLiteral("valid"), valid}, {QStringLiteral("message"), message}};
    // The key is left out rather than sent as an empty object, so a verdict without a repair has
    // no "repair" at all.
    if (!repair.isEmpty())
        body.insert(QStringLiteral("repair"), repair);
    // A rejected plan is also answered with 200; only "valid" tells the two apart.
    return StandInAnswer::json(200, body);
}

QJsonObject contractsRepair(int line, const QString &before)
{
    // One line, identified by its number and its present text, is replaced by the two lines of the
    // array.
    return {{QStringLiteral("kind"), QStringLiteral("baseline_contracts")},
            {QStringLiteral("line"), line},
            {QStringLiteral("before"), before},
            {QStringLiteral("replacement"),
             QJsonArray{QStringLiteral("Контракты исходной версии: docs/contracts.md"),
                        QStringLiteral("> Исходная запись о контрактах — без изменений")}}};
}

QList<QJsonObject> bodies(const StandInService &service, const QString &path)
{
    QList<QJsonObject> out;
    // Only POST requests count. A body that is not a JSON object becomes an empty object, so
    // positions still match the requests.
    for (const RecordedRequest &request : service.requestsTo("POST", path))
        out.append(request.json().toObject());
    return out;
}

} // namespace ExpressStandIn
