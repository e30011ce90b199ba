// Prototypes ("mockups" on the wire), their pins, share links and reference files.
#include "services/api/nolva_api_mockups.h"
#include "services/api/nolva_api_internal.h"

using namespace api_detail;

namespace {
// Root of the calls on one prototype: MK("p1", "m4") gives "/projects/p1/mockups/m4", both ids
// encoded as single segments.
QString MK(const QString &project, const QString &mockup)
{
    return P(project) + QStringLiteral("/mockups/") + S(mockup);
}
// A pin is addressed through its prototype, so the pin id alone is not enough: PIN("p1", "m4",
// "n2") gives "/projects/p1/mockups/m4/pins/n2".
QString PIN(const QString &project, const QString &mockup, const QString &pin)
{
    return MK(project, mockup) + QStringLiteral("/pins/") + S(pin);
}
} // namespace

// Awaits the list, then converts it entry by entry, keeping the order in which the items came.
QCoro::Task<QList<Mockup>> NolvaApi::mockups(QString project)
{
    auto task = RequestPath::items(ApiRequest::get(P(project) + QStringLiteral("/mockups")), true);
    const QList<QJsonObject> items = co_await std::move(task);
    QList<Mockup> out;
    out.reserve(items.size());
    for (const auto &item : items)
        out.append(Mockup::fromJson(item));
    co_return out;
}

QCoro::Task<QJsonObject> NolvaApi::mockup(QString project, QString mockup)
{
    return RequestPath::map(ApiRequest::get(MK(project, mockup)), true);
}

// The answer is taken as text, not parsed as JSON. exportMockupHtml() below differs in its path
// alone.
QCoro::Task<QString> NolvaApi::mockupHtml(QString project, QString mockup)
{
    return RequestPath::text(ApiRequest::get(MK(project, mockup) + QStringLiteral("/html")));
}

QCoro::Task<QString> NolvaApi::exportMockupHtml(QString project, QString mockup)
{
    return RequestPath::text(ApiRequest::get(MK(project, mockup) + QStringLiteral("/export.html")));
}

QCoro::Task<QJsonObject> NolvaApi::mockupTask(QString project, QString component, QString basedOn, int changes)
{
    Query query;
    // A basis brings its accepted pins with it: "based_on" and "pins" are sent together or not at
    // all.
    if (!basedOn.isEmpty()) {
        query.add(QStringLiteral("based_on"), basedOn);
        query.add(QStringLiteral("pins"), QStringLiteral("accepted"));
    }
    query.addIfNotEmpty(QStringLiteral("component"), component);
    // The number of changes counts only along with a basis. With basedOn "m4", no component and
    // changes 3 the query is based_on=m4, pins=accepted, changes=3; with component "c1", no basis
    // and changes 3 it is just component=c1.
    query.addIf(!basedOn.isEmpty() && changes > 0, QStringLiteral("changes"), QString::number(changes));
    return RequestPath::map(ApiRequest::get(P(project) + QStringLiteral("/mockups/task"), query), true);
}

QCoro::Task<QJsonObject> NolvaApi::createBlocksMockup(QString project, QString componentId, QJsonObject document,
                                                      QString title, QString basedOn, QString note)
{
    // An omitted basis or note is sent as an empty string, not left out of the body, unlike the
    // query of mockupTask().
    return RequestPath::map(ApiRequest::post(P(project) + QStringLiteral("/mockups/blocks"),
                                             {{QStringLiteral("document"), document},
                                              {QStringLiteral("title"), title},
                                              {QStringLiteral("based_on"), basedOn},
                                              {QStringLiteral("note"), note},
                                              {QStringLiteral("component_id"), componentId}}));
}

// Sends a list of operations and waits without a time limit, whereas editMockup() sends a whole
// document under the ordinary limit.
QCoro::Task<QJsonObject> NolvaApi::reviseMockup(QString project, QString mockup, QJsonArray ops, QString note)
{
    return RequestPath::map(longWork(ApiRequest::post(MK(project, mockup) + QStringLiteral("/revise"),
                                                      {{QStringLiteral("ops"), ops}, {QStringLiteral("note"), note}})));
}

QCoro::Task<QJsonObject> NolvaApi::editMockup(QString project, QString mockup, QJsonObject document)
{
    return RequestPath::map(
        ApiRequest::patch(MK(project, mockup) + QStringLiteral("/document"), {{QStringLiteral("document"), document}}));
}

// Patches the prototype's own path with the manifest as the sole key. Nothing comes back, so a
// caller that needs the stored state has to fetch it again.
QCoro::Task<void> NolvaApi::updateManifest(QString project, QString mockup, QJsonObject manifest)
{
    return RequestPath::send(ApiRequest::patch(MK(project, mockup), {{QStringLiteral("manifest"), manifest}}));
}

QCoro::Task<QJsonObject> NolvaApi::approveMockup(QString project, QString mockup)
{
    return RequestPath::map(ApiRequest::post(MK(project, mockup) + QStringLiteral("/approve")));
}

QCoro::Task<QJsonObject> NolvaApi::reopenMockup(QString project, QString mockup)
{
    return RequestPath::map(ApiRequest::post(MK(project, mockup) + QStringLiteral("/reopen")));
}

// Uses "/share", a separate endpoint from the "/links" ones that list, create and revoke links.
QCoro::Task<QJsonValue> NolvaApi::shareMockup(QString project, QString mockup)
{
    return RequestPath::json(ApiRequest::post(MK(project, mockup) + QStringLiteral("/share")));
}

QCoro::Task<void> NolvaApi::deleteMockup(QString project, QString mockup)
{
    return RequestPath::send(ApiRequest::del(MK(project, mockup)));
}

// Mode and screen are both strings, so swapping them still compiles; mode comes first in the
// arguments although the body lists screen first.
QCoro::Task<QJsonValue> NolvaApi::present(QString project, QString mockup, QString mode, QString screen)
{
    return RequestPath::json(ApiRequest::post(MK(project, mockup) + QStringLiteral("/present"),
                                              {{QStringLiteral("screen"), screen}, {QStringLiteral("mode"), mode}}));
}

QCoro::Task<QList<QJsonObject>> NolvaApi::mockupHistory(QString project, QString mockup)
{
    return RequestPath::items(ApiRequest::getWithRetry(MK(project, mockup) + QStringLiteral("/history")));
}

QCoro::Task<QList<QJsonObject>> NolvaApi::mockupLinks(QString project, QString mockup)
{
    return RequestPath::items(ApiRequest::getWithRetry(MK(project, mockup) + QStringLiteral("/links")));
}

QCoro::Task<QJsonObject> NolvaApi::createMockupLink(QString project, QString mockup, bool allowNotes)
{
    return RequestPath::map(ApiRequest::post(MK(project, mockup) + QStringLiteral("/links"),
                                             {{QStringLiteral("allow_notes"), allowNotes}}));
}

// The link is addressed below its prototype, so the mockup id must be the one the link belongs to.
QCoro::Task<void> NolvaApi::revokeMockupLink(QString project, QString mockup, QString link)
{
    return RequestPath::send(ApiRequest::del(MK(project, mockup) + QStringLiteral("/links/") + S(link)));
}

// ---- Pins and references ----

QCoro::Task<QJsonObject> NolvaApi::addPin(QString project, QString mockup, QString kind, QString screen, QString target,
                                          QString text, double x, double y)
{
    // Both coordinates are sent even when the caller left them at their default of 0, so the
    // service cannot tell an omitted position from a real 0, 0. No range is checked here.
    return RequestPath::map(ApiRequest::post(MK(project, mockup) + QStringLiteral("/pins"),
                                             {{QStringLiteral("kind"), kind},
                                              {QStringLiteral("screen"), screen},
                                              {QStringLiteral("target"), target},
                                              {QStringLiteral("x"), x},
                                              {QStringLiteral("y"), y},
                                              {QStringLiteral("text"), text}}));
}

QCoro::Task<void> NolvaApi::editPin(QString project, QString mockup, QString pin, QString text)
{
    return RequestPath::send(ApiRequest::patch(PIN(project, mockup, pin), {{QStringLiteral("text"), text}}));
}

QCoro::Task<void> NolvaApi::deletePin(QString project, QString mockup, QString pin)
{
    return RequestPath::send(ApiRequest::del(PIN(project, mockup, pin)));
}

// The status goes out exactly as given; this code keeps no list of permitted values.
QCoro::Task<QJsonValue> NolvaApi::moderatePin(QString project, QString mockup, QString pin, QString status)
{
    return RequestPath::json(ApiRequest::post(PIN(project, mockup, pin) + QStringLiteral("/moderate"),
                                              {{QStringLiteral("status"), status}}));
}

// One request covers the new pins together, and the count is read from the answer. An answer that
// is null or lacks "accepted" gives 0, so 0 does not prove that the service counted anything. A
// count sent as text, such as "3", throws ApiError.
QCoro::Task<int> NolvaApi::acceptNewPins(QString project, QString mockup)
{
    auto task = RequestPath::json(ApiRequest::post(MK(project, mockup) + QStringLiteral("/pins/accept-new")));
    const QJsonValue answer = co_await std::move(task);
    co_return wholeNumberOf(answer, QStringLiteral("accepted"));
}

// References belong to the project, not to one prototype, hence P() and not MK(). A null answer
// gives an empty object, so callers should not rely on an id being present.
QCoro::Task<QJsonObject> NolvaApi::addRef(QString project, QString file, QString note, QString title)
{
    auto task = RequestPath::multipart(
        ApiRequest::post(P(project) + QStringLiteral("/mockup-refs")),
        {MultipartField::text("title", title), MultipartField::text("note", note), MultipartField::file(file)});
    const QJsonValue answer = co_await std::move(task);
    co_return asMap(answer);
}

QCoro::Task<void> NolvaApi::downloadRef(QString project, QString ref, QString targetFile)
{
    return RequestPath::download(
        ApiRequest::get(P(project) + QStringLiteral("/mockup-refs/") + S(ref) + QStringLiteral("/file")), targetFile);
}
