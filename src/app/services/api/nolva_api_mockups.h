/*
 * Gives the app its calls for listing, building, changing, approving and sharing prototypes, and
 * for the pins and reference files that go with them. The functions share no state: the project id
 * and the ids below it are passed in again with every call. Pins and links are reached through
 * their prototype, reference files through the project alone. Results and failures arrive when the
 * returned task is awaited. The prototype list comes as Mockup values, while the other calls
 * return JSON, text, a count or nothing.
 */
#pragma once
// Prototypes, their pins and references.
// Each call is one request to the service (see request_path.h); records
// come as QJsonObject, "items" lists as QList<QJsonObject>, answers passed
// on unchanged as QJsonValue. Failures are ApiError.
#include "models/mockup.h"
#include "services/api/api_error.h"
#include "services/api/request_path.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

namespace NolvaApi {

// ---- Prototypes, pins, references ----
QCoro::Task<QList<Mockup>> mockups(QString project);
QCoro::Task<QJsonObject> mockup(QString project, QString mockup);
QCoro::Task<QString> mockupHtml(QString project, QString mockup);
QCoro::Task<QString> exportMockupHtml(QString project, QString mockup);
// changes has an effect only when basedOn is given and the number is above 0; otherwise it is
// silently left out.
QCoro::Task<QJsonObject> mockupTask(QString project, QString component, QString basedOn = {}, int changes = 0);
QCoro::Task<QJsonObject> createBlocksMockup(QString project, QString componentId, QJsonObject document, QString title,
                                            QString basedOn = {}, QString note = {});
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonObject> reviseMockup(QString project, QString mockup, QJsonArray ops, QString note);
QCoro::Task<QJsonObject> editMockup(QString project, QString mockup, QJsonObject document);
QCoro::Task<void> updateManifest(QString project, QString mockup, QJsonObject manifest);
QCoro::Task<QJsonObject> approveMockup(QString project, QString mockup);
QCoro::Task<QJsonObject> reopenMockup(QString project, QString mockup);
QCoro::Task<QJsonValue> shareMockup(QString project, QString mockup);
QCoro::Task<void> deleteMockup(QString project, QString mockup);
// Takes mode before screen; both are plain strings, so the compiler does not notice a swap.
QCoro::Task<QJsonValue> present(QString project, QString mockup, QString mode, QString screen);
QCoro::Task<QList<QJsonObject>> mockupHistory(QString project, QString mockup);
QCoro::Task<QList<QJsonObject>> mockupLinks(QString project, QString mockup);
QCoro::Task<QJsonObject> createMockupLink(QString project, QString mockup, bool allowNotes);
QCoro::Task<void> revokeMockupLink(QString project, QString mockup, QString link);
QCoro::Task<QJsonObject> addPin(QString project, QString mockup, QString kind, QString screen, QString target,
                                QString text, double x = 0, double y = 0);
QCoro::Task<void> editPin(QString project, QString mockup, QString pin, QString text);
QCoro::Task<void> deletePin(QString project, QString mockup, QString pin);
QCoro::Task<QJsonValue> moderatePin(QString project, QString mockup, QString pin, QString status);
// Returns how many pins the service reports as accepted, limited to the range of int.
QCoro::Task<int> acceptNewPins(QString project, QString mockup);
QCoro::Task<QJsonObject> addRef(QString project, QString file, QString note, QString title);
QCoro::Task<void> downloadRef(QString project, QString ref, QString targetFile);

} // namespace NolvaApi
