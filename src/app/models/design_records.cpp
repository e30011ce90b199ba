#include "models/design_records.h"

#include "models/json_read.h"

#include <QJsonArray>

#include <algorithm>
#include <limits>

namespace {
QString textOf(const QJsonObject &json, const char *key)
{
    return json_read::text(json.value(QLatin1String(key)));
}

QString textOnly(const QJsonObject &json, const char *key)
{
    return json.value(QLatin1String(key)).toString();
}

bool flagOf(const QJsonObject &json, const char *key)
{
    return json_read::boolean(json.value(QLatin1String(key)));
}

QJsonObject mapOf(const QJsonObject &json, const char *key)
{
    return json_read::object(json.value(QLatin1String(key)));
}

template<typename Record>
QList<Record> listOf(const QList<QJsonObject> &items)
{
    QList<Record> out;
    out.reserve(items.size());
    for (const QJsonObject &item : items)
        out << Record::fromJson(item);
    return out;
}

QStringList swatchesOf(const QJsonObject &colors)
{
    QStringList out;
    for (auto it = colors.begin(); it != colors.end(); ++it)
        out << it.value().toString();
    return out;
}
} // namespace

DesignLook DesignLook::fromJson(const QJsonObject &tokens)
{
    DesignLook look;
    const QJsonObject color = mapOf(tokens, "color");
    for (auto it = color.begin(); it != color.end(); ++it)
        look.colors.insert(it.key(), json_read::text(it.value()));
    look.swatches = swatchesOf(color);
    const QJsonObject font = mapOf(tokens, "font");
    look.headingFont = textOf(font, "heading");
    look.bodyFont = textOf(font, "body");
    if (const auto md = json_read::number(mapOf(tokens, "radius").value(QLatin1String("md"))))
        look.radius = int(std::clamp<qint64>(json_read::clamped(*md), std::numeric_limits<int>::min(),
                                             std::numeric_limits<int>::max()));
    return look;
}

DesignComponent DesignComponent::fromJson(const QJsonObject &json)
{
    return {textOf(json, "id"), textOf(json, "name")};
}

QList<DesignComponent> DesignComponent::listFromJson(const QList<QJsonObject> &entries)
{
    QList<DesignComponent> out;
    out.reserve(entries.size());
    for (const QJsonObject &entry : entries)
        out << fromJson(mapOf(entry, "component"));
    return out;
}

DesignRef DesignRef::fromJson(const QJsonObject &json)
{
    return {textOf(json, "id"), textOf(json, "kind"), textOf(json, "note"), textOf(json, "file_name")};
}

DesignBrief DesignBrief::fromJson(const QJsonObject &json)
{
    DesignBrief b;
    if (const QString status = textOf(json, "status"); !status.isEmpty())
        b.status = status;
    b.clientReview = flagOf(json, "client_review");
    b.ready = flagOf(json, "ready");
    b.sameAs = textOf(json, "same_as");
    b.description = textOf(json, "description");
    b.briefMd = textOf(json, "brief_md");
    b.material = textOf(json, "material");
    b.tokens = mapOf(json, "tokens");
    b.hasTokens = !b.tokens.isEmpty();
    b.look = DesignLook::fromJson(b.tokens);
    b.refs = listOf<DesignRef>(json_read::objects(json.value(QLatin1String("refs"))));
    b.asSent = json;
    return b;
}

DesignBriefEntry DesignBriefEntry::fromJson(const QJsonObject &json)
{
    DesignBriefEntry e;
    e.componentId = textOf(json, "component_id");
    e.hasDesign = flagOf(json, "has_design");
    e.status = textOf(json, "status");
    e.description = textOf(json, "description");
    e.briefMd = textOf(json, "brief_md");
    e.refs = json_read::integer(json.value(QLatin1String("refs")));
    const QJsonObject tokens = mapOf(json, "tokens");
    e.hasTokens = !tokens.isEmpty();
    e.look = DesignLook::fromJson(tokens);
    return e;
}

BriefPalette BriefPalette::fromJson(const QJsonObject &json)
{
    BriefPalette p;
    p.name = textOf(json, "name");
    p.tokens = mapOf(json, "tokens");
    p.swatches = swatchesOf(mapOf(p.tokens, "color"));
    return p;
}

DesignRecord DesignRecord::fromJson(const QJsonObject &json)
{
    DesignRecord d;
    d.id = textOf(json, "id");
    d.componentId = textOf(json, "component_id");
    d.batch = textOf(json, "batch");
    d.variant = textOf(json, "variant");
    d.version = int(std::clamp<qint64>(json_read::integer(json.value(QLatin1String("version"))),
                                       std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    d.versionText = textOf(json, "version");
    d.status = textOf(json, "status");
    d.mockupId = textOf(json, "mockup_id");
    d.mockupVersion = textOf(json, "mockup_version");
    d.note = textOf(json, "note");
    d.createdAt = textOf(json, "created_at");
    d.openPins = json_read::integer(json.value(QLatin1String("open_pins")));
    for (const QJsonValue &v : mapOf(json, "summary").value(QLatin1String("problems")).toArray())
        d.problems << json_read::text(v);
    d.marksBriefVersion = json.contains(QLatin1String("based_on_brief_version"));
    d.briefVersion = json_read::number(json.value(QLatin1String("based_on_brief_version")));
    d.asSent = json;
    return d;
}

QList<DesignRecord> DesignRecord::listFromJson(const QList<QJsonObject> &items)
{
    return listOf<DesignRecord>(items);
}

DesignLink DesignLink::fromJson(const QJsonObject &json)
{
    DesignLink l;
    l.id = textOf(json, "id");
    l.url = textOf(json, "url");
    l.active = flagOf(json, "active");
    l.allowNotes = flagOf(json, "allow_notes");
    l.notes = json_read::count(json.value(QLatin1String("notes")));
    return l;
}

QList<DesignLink> DesignLink::listFromJson(const QList<QJsonObject> &items)
{
    return listOf<DesignLink>(items);
}

PromoArtifact PromoArtifact::fromJson(const QJsonObject &json)
{
    PromoArtifact a;
    a.id = textOf(json, "id");
    a.kind = textOnly(json, "kind");
    a.variant = json_read::number(json.value(QLatin1String("variant")));
    a.variantText = textOf(json, "variant");
    a.title = textOnly(json, "title");
    a.size = json_read::number(json.value(QLatin1String("size"))).value_or(0);
    a.accepted = flagOf(json, "accepted");
    a.note = textOnly(json, "note");
    a.fileName = textOnly(json, "file_name");
    const QJsonObject meta = json.value(QLatin1String("meta")).toObject();
    a.brief = textOnly(meta, "brief");
    a.purpose = textOnly(meta, "purpose");
    a.orientation = textOnly(meta, "orientation");
    return a;
}

int PromoArtifact::variantOr(int fallback) const
{
    if (!variant || *variant < double(std::numeric_limits<int>::min())
        || *variant >= double(std::numeric_limits<int>::max()) + 1.0)
        return fallback;
    return int(*variant);
}

PromoVersion PromoVersion::fromJson(const QJsonObject &json)
{
    PromoVersion v;
    v.id = textOf(json, "id");
    v.label = textOf(json, "label");
    v.artifacts = listOf<PromoArtifact>(json_read::objects(json.value(QLatin1String("artifacts"))));
    return v;
}
