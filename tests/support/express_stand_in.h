#pragma once
// The express routes of the loopback stand-in service as the build and its
// action store call them: the plan check of a version, action cards and
// operation attempts, and the other express operations. Answers are
// scripted on the StandInService as usual; these name the paths and the
// usual answers.
#include "models/project.h"
#include "support/stand_in_service.h"

#include <QByteArray>

#include <QJsonObject>
#include <QList>
#include <QString>

namespace ExpressStandIn {

QString statePath(const QString &project);
QString actionsPath(const QString &project);
QString attemptsPath(const QString &project);
QString operationPath(const QString &project, int version, const QString &operation);
QString statusPath(const QString &project, int version);

// A verdict of "plan-check".
StandInAnswer planVerdict(bool valid, const QString &message = {}, const QJsonObject &repair = {});
// A well-formed one-line repair of the contracts note.
QJsonObject contractsRepair(int line, const QString &before);

// The JSON bodies the program sent to a path, in order.
QList<QJsonObject> bodies(const StandInService &service, const QString &path);

// The project the express tests build ("p1", "Магазин").
Project shop();
// Writes a file, making its folder; reads one ("" when missing).
void writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

} // namespace ExpressStandIn
