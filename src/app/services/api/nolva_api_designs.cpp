// Designs, design briefs and references, the design system and kit, the UI
// kit catalogue and the promo material.
#include "services/api/nolva_api_designs.h"
#include "services/api/nolva_api_internal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace api_detail;

namespace {
// The common stem of the calls about one design. Callers append fixed endings such as "/pins"
// after it, so it must not end with a slash.
QString DS(const QString &project, const QString &design)
{
    return P(project) + QStringLiteral("/designs/") + S(design);
}
// The address of a single brief. Which component's brief is meant is not in the path but in the
// query from comp(); the list in designBriefs has its own, plural address.
QString BRIEF(const QString &project)
{
    return P(project) + QStringLiteral("/design-brief");
}
// The component query: sent only for a component.
Query comp(const QString &component)
{
    Query query;
    query.addIfNotEmpty(QStringLiteral("component"), component);
    return query;
}
} // namespace

QCoro::Task<QList<QJsonObject>> NolvaApi::designs(QString project, QString component)
{
    return RequestPath::items(ApiRequest::getWithRetry(P(project) + QStringLiteral("/designs"), comp(component)));
}

QCoro::Task<QJsonObject> NolvaApi::design(QString project, QString design)
{
    return RequestPath::map(ApiRequest::getWithRetry(DS(project, design)));
}

QCoro::Task<void> NolvaApi::deleteDesign(QString project, QString design)
{
    return RequestPath::send(ApiRequest::del(DS(project, design)));
}

QCoro::Task<QByteArray> NolvaApi::designBundle(QString project, QString design)
{
    return RequestPath::bytes(ApiRequest::get(DS(project, design) + QStringLiteral("/bundle.zip")));
}

QCoro::Task<QByteArray> NolvaApi::designOffline(QString project, QString design)
{
    return RequestPath::bytes(ApiRequest::get(DS(project, design) + QStringLiteral("/offline.html")));
}

// "variants" and "based_on" exclude each other, and basedOn wins. With the default options and
// mockup "m1" the query is mockup=m1 and variants=A,B,C; with basedOn set to "d7" it is mockup=m1
// and based_on=d7, and options.variants is ignored even if the caller set it.
QCoro::Task<QJsonObject> NolvaApi::designTask(QString project, QString mockup, DesignTaskOptions options)
{
    Query query;
    query.addIfNotEmpty(QStringLiteral("component"), options.component);
    query.addIfNotEmpty(QStringLiteral("mockup"), mockup);
    if (options.basedOn.isEmpty())
        query.add(QStringLiteral("variants"), options.variants);
    else
        query.add(QStringLiteral("based_on"), options.basedOn);
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/designs/task"), query));
}

// Writes the bundle to a temporary file, since the multipart file field is given a file path, then
// posts it with the text fields and returns the answer as a record. A failed preparation throws
// inside the coroutine, so the caller meets the ApiError when awaiting the task, as with a failed
// request.
QCoro::Task<QJsonObject> NolvaApi::uploadDesign(QString project, std::optional<int> reviewedBriefVersion, QString batch,
                                                QString componentId, QString mockupId, QString note, QString variant,
                                                QByteArray bundle, QString basedOn)
{
    // The built bundle goes out as the file "layout.zip".
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("layout.zip"));
    {
        QFile out(file);
        // The order matters: the file is opened only in a valid folder and written only once open.
        // A short write counts as a failure too, so a bundle of 1000 bytes of which 600 were taken
        // is not sent.
        if (!folder.isValid() || !out.open(QIODevice::WriteOnly) || out.write(bundle) != bundle.size())
            throw ApiError(0, QStringLiteral("Не удалось подготовить архив дизайна к отправке."));
    }
    // These texts are sent even when empty, so an upload not based on another design carries an
    // empty "based_on".
    QList<MultipartField> fields{
        MultipartField::text("component_id", componentId), MultipartField::text("mockup_id", mockupId),
        MultipartField::text("variant", variant),          MultipartField::text("batch", batch),
        MultipartField::text("based_on", basedOn),         MultipartField::text("note", note),
    };
    // Tests whether a version was given, not its value: version 0 is sent as "0", while nullopt
    // leaves the field out.
    if (reviewedBriefVersion)
        fields.append(MultipartField::text("based_on_brief_version", QString::number(*reviewedBriefVersion)));
    fields.append(MultipartField::file(file));
    auto task = RequestPath::multipart(ApiRequest::post(P(project) + QStringLiteral("/designs")), fields);
    const QJsonValue answer = co_await std::move(task);
    co_return asMap(answer);
}

// The choice travels entirely in the query and the POST has no body. Version 0 with the mockup
// gives reviewed_brief_version=0 and include_mockup=true; the defaults give an empty query.
QCoro::Task<void> NolvaApi::chooseDesign(QString project, QString design, std::optional<int> reviewedBriefVersion,
                                         bool includeMockup)
{
    auto request = ApiRequest::post(DS(project, design) + QStringLiteral("/choose"));
    Query query;
    if (reviewedBriefVersion)
        query.add(QStringLiteral("reviewed_brief_version"), QString::number(*reviewedBriefVersion));
    // False is expressed by leaving the key out; "false" is never sent.
    query.addIf(includeMockup, QStringLiteral("include_mockup"), QStringLiteral("true"));
    request.query = query;
    return RequestPath::send(request);
}

// Screen, target and text are all QStrings, so the compiler won't notice a wrong order; the body
// pairs each with its key.
QCoro::Task<QJsonObject> NolvaApi::addDesignPin(QString project, QString design, QString screen, QString target,
                                                QString text)
{
    return RequestPath::map(ApiRequest::post(
        DS(project, design) + QStringLiteral("/pins"),
        {{QStringLiteral("text"), text}, {QStringLiteral("screen"), screen}, {QStringLiteral("target"), target}}));
}

QCoro::Task<QList<QJsonObject>> NolvaApi::designLinks(QString project, QString design)
{
    return RequestPath::items(ApiRequest::getWithRetry(DS(project, design) + QStringLiteral("/links")));
}

// Unlike include_mockup in chooseDesign, "allow_notes" is a JSON boolean and is sent for false as
// well.
QCoro::Task<QJsonObject> NolvaApi::createDesignLink(QString project, QString design, bool allowNotes)
{
    return RequestPath::map(ApiRequest::post(DS(project, design) + QStringLiteral("/links"),
                                             {{QStringLiteral("allow_notes"), allowNotes}}));
}

// A link is revoked through the project and its own id; the design it belongs to isn't needed,
// although links are listed and created under a design.
QCoro::Task<void> NolvaApi::revokeDesignLink(QString project, QString link)
{
    return RequestPath::send(ApiRequest::del(P(project) + QStringLiteral("/design-links/") + S(link)));
}

// ---- Design briefs and references ----

QCoro::Task<QJsonObject> NolvaApi::designBrief(QString project, QString component)
{
    return RequestPath::map(ApiRequest::getWithRetry(BRIEF(project), comp(component)));
}

QCoro::Task<QList<QJsonObject>> NolvaApi::designBriefs(QString project)
{
    return RequestPath::items(ApiRequest::getWithRetry(P(project) + QStringLiteral("/design-briefs")));
}

// The brief is the request body itself, so the component can't be mixed into it and goes into the
// query instead.
QCoro::Task<QJsonObject> NolvaApi::saveDesignBrief(QString project, QJsonObject brief, QString component)
{
    auto request = ApiRequest::put(BRIEF(project), brief);
    request.query = comp(component);
    return RequestPath::map(request);
}

QCoro::Task<void> NolvaApi::approveDesignBrief(QString project, QString component)
{
    auto request = ApiRequest::post(BRIEF(project) + QStringLiteral("/approve"));
    request.query = comp(component);
    return RequestPath::send(request);
}

QCoro::Task<QJsonObject> NolvaApi::designBriefLink(QString project, QString component)
{
    auto request = ApiRequest::post(BRIEF(project) + QStringLiteral("/links"));
    request.query = comp(component);
    return RequestPath::map(request);
}

// `file` is the path of a local file. The method waits for the answer itself, because it turns the
// JSON value into a record before returning it.
QCoro::Task<QJsonObject> NolvaApi::addDesignRef(QString project, QString componentId, QString file, QString kind,
                                                QString note)
{
    auto task
        = RequestPath::multipart(ApiRequest::post(P(project) + QStringLiteral("/design-refs")),
                                 {MultipartField::text("component_id", componentId), MultipartField::text("kind", kind),
                                  MultipartField::text("note", note), MultipartField::file(file)});
    const QJsonValue answer = co_await std::move(task);
    co_return asMap(answer);
}

QCoro::Task<void> NolvaApi::downloadDesignRef(QString project, QString ref, QString targetFile)
{
    return RequestPath::download(
        ApiRequest::get(P(project) + QStringLiteral("/design-refs/") + S(ref) + QStringLiteral("/file")), targetFile);
}

QCoro::Task<void> NolvaApi::deleteDesignRef(QString project, QString ref)
{
    return RequestPath::send(ApiRequest::del(P(project) + QStringLiteral("/design-refs/") + S(ref)));
}

// ---- Design system, kits and promo ----

QCoro::Task<QJsonValue> NolvaApi::rebuildDesignSystem(QString project, QString component)
{
    auto request = longWork(ApiRequest::post(P(project) + QStringLiteral("/design-system")));
    request.query = Query{{QStringLiteral("component"), component}};
    return RequestPath::json(request);
}

QCoro::Task<QJsonObject> NolvaApi::designKit(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/design-kit")));
}

QCoro::Task<QJsonObject> NolvaApi::uiKit()
{
    return RequestPath::map(ApiRequest::get(QStringLiteral("/ui-kit")), true);
}

QCoro::Task<QString> NolvaApi::uiKitSkill()
{
    return RequestPath::text(ApiRequest::get(QStringLiteral("/ui-kit/skill")));
}

// The wait and the reading of the answer are both inside the try, so a failed request and a
// failure while taking out the text end the same way. Callers can't tell a failure from a prompt
// that is really empty.
QCoro::Task<QString> NolvaApi::promoPrompt(QString kind)
{
    QString prompt;
    try {
        auto task = RequestPath::json(ApiRequest::getWithRetry(QStringLiteral("/promo/prompts/") + S(kind)));
        const QJsonValue answer = co_await std::move(task);
        prompt = textOf(answer, QStringLiteral("prompt"));
    } catch (...) {
        // Catches everything, not only ApiError, since an exception let through here would reach
        // whoever awaits the task.
        prompt.clear();
    }
    co_return prompt;
}

// The four values are all QStrings and all listed in the query, so check the argument order at the
// call: orientation comes before purpose.
QCoro::Task<QJsonObject> NolvaApi::promoTask(QString project, QString versionId, QString kind, QString orientation,
                                             QString purpose)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/promo/task"),
                                                     Query{{QStringLiteral("version_id"), versionId},
                                                           {QStringLiteral("kind"), kind},
                                                           {QStringLiteral("purpose"), purpose},
                                                           {QStringLiteral("orientation"), orientation}}));
}
