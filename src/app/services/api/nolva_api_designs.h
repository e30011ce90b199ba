#pragma once
// Designs, design briefs, design references, the design system, the UI kit and promo.
// Each call is one request to the service (see request_path.h); records
// come as QJsonObject, "items" lists as QList<QJsonObject>, answers passed
// on unchanged as QJsonValue. Failures are ApiError.
#include "services/api/api_error.h"
#include "services/api/request_path.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct DesignTaskOptions
{
    QString basedOn;
    QString component;
    QString variants = QStringLiteral("A,B,C");
};

namespace NolvaApi {

// ---- Designs, briefs, design system, UI kit, promo ----
QCoro::Task<QList<QJsonObject>> designs(QString project, QString component = {});
QCoro::Task<QJsonObject> design(QString project, QString design);
QCoro::Task<void> deleteDesign(QString project, QString design);
QCoro::Task<QByteArray> designBundle(QString project, QString design);
QCoro::Task<QByteArray> designOffline(QString project, QString design);
QCoro::Task<QJsonObject> designTask(QString project, QString mockup, DesignTaskOptions options = {});
QCoro::Task<QJsonObject> uploadDesign(QString project, std::optional<int> reviewedBriefVersion, QString batch,
                                      QString componentId, QString mockupId, QString note, QString variant,
                                      QByteArray bundle, QString basedOn = {});
QCoro::Task<void> chooseDesign(QString project, QString design, std::optional<int> reviewedBriefVersion = std::nullopt,
                               bool includeMockup = false);
QCoro::Task<QJsonObject> addDesignPin(QString project, QString design, QString screen, QString target, QString text);
QCoro::Task<QList<QJsonObject>> designLinks(QString project, QString design);
QCoro::Task<QJsonObject> createDesignLink(QString project, QString design, bool allowNotes);
QCoro::Task<void> revokeDesignLink(QString project, QString link);
QCoro::Task<QJsonObject> designBrief(QString project, QString component = {});
QCoro::Task<QList<QJsonObject>> designBriefs(QString project);
QCoro::Task<QJsonObject> saveDesignBrief(QString project, QJsonObject brief, QString component = {});
QCoro::Task<void> approveDesignBrief(QString project, QString component = {});
QCoro::Task<QJsonObject> designBriefLink(QString project, QString component = {});
QCoro::Task<QJsonObject> addDesignRef(QString project, QString componentId, QString file, QString kind, QString note);
QCoro::Task<void> downloadDesignRef(QString project, QString ref, QString targetFile);
QCoro::Task<void> deleteDesignRef(QString project, QString ref);
// Long: no time limit, the service answers when its work is done.
QCoro::Task<QJsonValue> rebuildDesignSystem(QString project, QString component);
QCoro::Task<QJsonObject> designKit(QString project);
QCoro::Task<QJsonObject> uiKit();
QCoro::Task<QString> uiKitSkill();
// Never fails: the empty text when the prompt can't be read.
QCoro::Task<QString> promoPrompt(QString kind);
QCoro::Task<QJsonObject> promoTask(QString project, QString versionId, QString kind, QString orientation,
                                   QString purpose);

} // namespace NolvaApi
