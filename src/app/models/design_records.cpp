/*
 * Reads the service's design and promo JSON into value records. DesignBrief and DesignBriefEntry
 * both pass their "tokens" map to DesignLook::fromJson, which draws the colours, fonts and radius
 * out of it; BriefPalette needs just the swatches and shares swatchesOf with it. DesignBrief and
 * DesignRecord also keep the source map beside the parsed fields, so it can be handed back
 * unchanged. Numbers that end as int are brought into range or checked before the cast.
 */
#include "models/design_records.h"

#include "models/json_read.h"
#include "models/record_fields.h"

#include <QJsonArray>

#include <algorithm>
#include <limits>

namespace {
// QJsonObject iterates in key order, so the same map gives the same row of swatches. Each key
// yields one entry, even when its value is no string: {"accent": "#f00", "bg": 5} gives "#f00" and
// an empty string.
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
    const QJsonObject color = record_fields::object(tokens, "color");
    // These values go through json_read::text, while the swatches below use toString(), so the two
    // need not agree on a value that is no string.
    for (auto it = color.begin(); it != color.end(); ++it)
        look.colors.insert(it.key(), json_read::text(it.value()));
    look.swatches = swatchesOf(color);
    const QJsonObject font = record_fields::object(tokens, "font");
    look.headingFont = record_fields::text(font, "heading");
    look.bodyFont = record_fields::text(font, "body");
    // The radius stays unset when "md" gives no number, which keeps it apart from a real 0. The
    // value is held within int before the cast, so 3000000000 ends as 2147483647 instead of
    // wrapping.
    if (const auto md = json_read::number(record_fields::object(tokens, "radius").value(QLatin1String("md"))))
        look.radius = int(std::clamp<qint64>(json_read::clamped(*md), std::numeric_limits<int>::min(),
                                             std::numeric_limits<int>::max()));
    return look;
}

DesignComponent DesignComponent::fromJson(const QJsonObject &json)
{
    return {record_fields::text(json, "id"), record_fields::text(json, "name")};
}

QList<DesignComponent> DesignComponent::listFromJson(const QList<QJsonObject> &entries)
{
    QList<DesignComponent> out;
    out.reserve(entries.size());
    // Each entry adds one component, so index i of the result belongs to entry i.
    for (const QJsonObject &entry : entries)
        out << fromJson(record_fields::object(entry, "component"));
    return out;
}

DesignRef DesignRef::fromJson(const QJsonObject &json)
{
    return {record_fields::text(json, "id"), record_fields::text(json, "kind"), record_fields::text(json, "note"),
            record_fields::text(json, "file_name")};
}

DesignBrief DesignBrief::fromJson(const QJsonObject &json)
{
    DesignBrief b;
    // Assigned only when there is text, so that the member's default of "draft" survives an absent
    // or empty status.
    if (const QString status = record_fields::text(json, "status"); !status.isEmpty())
        b.status = status;
    b.clientReview = record_fields::boolean(json, "client_review");
    b.ready = record_fields::boolean(json, "ready");
    b.sameAs = record_fields::text(json, "same_as");
    b.description = record_fields::text(json, "description");
    b.briefMd = record_fields::text(json, "brief_md");
    b.material = record_fields::text(json, "material");
    // Must come before the next two steps: hasTokens and look are both derived from b.tokens, not
    // from json.
    b.tokens = record_fields::object(json, "tokens");
    b.hasTokens = !b.tokens.isEmpty();
    b.look = DesignLook::fromJson(b.tokens);
    b.refs = record_fields::list<DesignRef>(record_fields::objects(json, "refs"));
    b.asSent = json;
    return b;
}

DesignBriefEntry DesignBriefEntry::fromJson(const QJsonObject &json)
{
    DesignBriefEntry e;
    e.componentId = record_fields::text(json, "component_id");
    e.hasDesign = record_fields::boolean(json, "has_design");
    e.status = record_fields::text(json, "status");
    e.description = record_fields::text(json, "description");
    e.briefMd = record_fields::text(json, "brief_md");
    e.refs = record_fields::number(json, "refs");
    // Unlike in DesignBrief, the map is not kept here; just the flag and the derived look outlive
    // this call.
    const QJsonObject tokens = record_fields::object(json, "tokens");
    e.hasTokens = !tokens.isEmpty();
    e.look = DesignLook::fromJson(tokens);
    return e;
}

BriefPalette BriefPalette::fromJson(const QJsonObject &json)
{
    BriefPalette p;
    p.name = record_fields::text(json, "name");
    p.tokens = record_fields::object(json, "tokens");
    // Reads from p.tokens, so the assignment above has to come first.
    p.swatches = swatchesOf(record_fields::object(p.tokens, "color"));
    return p;
}

DesignRecord DesignRecord::fromJson(const QJsonObject &json)
{
    DesignRecord d;
    d.id = record_fields::text(json, "id");
    d.componentId = record_fields::text(json, "component_id");
    d.batch = record_fields::text(json, "batch");
    d.variant = record_fields::text(json, "variant");
    // Held within int before the narrowing cast, so an oversized version stops at the nearest int
    // limit instead of wrapping to an unrelated number.
    d.version = int(std::clamp<qint64>(record_fields::number(json, "version"), std::numeric_limits<int>::min(),
                                       std::numeric_limits<int>::max()));
    // The same key is read a second time as text, so a version that is no number, and therefore 0
    // above, can still be shown as it was written.
    d.versionText = record_fields::text(json, "version");
    d.status = record_fields::text(json, "status");
    d.mockupId = record_fields::text(json, "mockup_id");
    d.mockupVersion = record_fields::text(json, "mockup_version");
    d.note = record_fields::text(json, "note");
    d.createdAt = record_fields::text(json, "created_at");
    d.openPins = record_fields::number(json, "open_pins");
    d.problems << record_fields::texts(record_fields::object(json, "summary").value(QLatin1String("problems")));
    // Together the two fields tell three cases apart. Without the key the flag is false; with the
    // key set to null the flag is true and briefVersion is unset; with a number both are filled.
    d.marksBriefVersion = json.contains(QLatin1String("based_on_brief_version"));
    d.briefVersion = json_read::number(json.value(QLatin1String("based_on_brief_version")));
    d.asSent = json;
    return d;
}

QList<DesignRecord> DesignRecord::listFromJson(const QList<QJsonObject> &items)
{
    return record_fields::list<DesignRecord>(items);
}

DesignLink DesignLink::fromJson(const QJsonObject &json)
{
    DesignLink l;
    l.id = record_fields::text(json, "id");
    l.url = record_fields::text(json, "url");
    l.active = record_fields::boolean(json, "active");
    l.allowNotes = record_fields::boolean(json, "allow_notes");
    l.notes = record_fields::count(json, "notes");
    return l;
}

QList<DesignLink> DesignLink::listFromJson(const QList<QJsonObject> &items)
{
    return record_fields::list<DesignLink>(items);
}

PromoArtifact PromoArtifact::fromJson(const QJsonObject &json)
{
    PromoArtifact a;
    a.id = record_fields::text(json, "id");
    a.kind = record_fields::textOnly(json, "kind");
    // Kept as a number for variantOr() and, on the next line, as text for display as written.
    a.variant = json_read::number(json.value(QLatin1String("variant")));
    a.variantText = record_fields::text(json, "variant");
    a.title = record_fields::textOnly(json, "title");
    a.size = json_read::number(json.value(QLatin1String("size"))).value_or(0);
    a.accepted = record_fields::boolean(json, "accepted");
    a.note = record_fields::textOnly(json, "note");
    a.fileName = record_fields::textOnly(json, "file_name");
    // toObject() gives an empty map when "meta" is missing or no map, so the reads below need no
    // check of their own.
    const QJsonObject meta = json.value(QLatin1String("meta")).toObject();
    a.brief = record_fields::textOnly(meta, "brief");
    a.purpose = record_fields::textOnly(meta, "purpose");
    a.orientation = record_fields::textOnly(meta, "orientation");
    return a;
}

// Converting a double outside int's range is undefined behaviour in C++, hence the check before
// the cast. The fraction is cut off: 2.9 gives 2.
int PromoArtifact::variantOr(int fallback) const
{
    // The upper bound is 2147483648, one above int's maximum, and is itself excluded. So
    // 2147483647.5 passes and truncates to 2147483647, while 2147483648 gives the fallback.
    if (!variant || *variant < double(std::numeric_limits<int>::min())
        || *variant >= double(std::numeric_limits<int>::max()) + 1.0)
        return fallback;
    return int(*variant);
}

PromoVersion PromoVersion::fromJson(const QJsonObject &json)
{
    PromoVersion v;
    v.id = record_fields::text(json, "id");
    v.label = record_fields::text(json, "label");
    v.artifacts = record_fields::list<PromoArtifact>(record_fields::objects(json, "artifacts"));
    return v;
}
