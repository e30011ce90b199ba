// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/prototype/ui_catalog.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/test_resets.h"
#include "services/api/nolva_api_designs.h"
#include "services/prototype/ordered_json.h"

#include <QCborValue>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace {

// Holds the one instance behind a reference, so instance() can fill it and resetForTests() can
// empty it through the same variable. The function-local static is created on first use, which
// avoids any dependence on the order of static initialisation between source files.
std::unique_ptr<UiCatalog> &slot()
{
    static std::unique_ptr<UiCatalog> catalog;
    return catalog;
}

// Goes through CBOR so that catalog texts follow the same rules as OrderedJson: a text stays as it
// is, while a number or boolean becomes its written form, so a type given as 5 is kept as "5".
QString textForm(const QJsonValue &v)
{
    return OrderedJson::textForm(QCborValue::fromJsonValue(v));
}

// Used for hints, which may be missing: a missing or null hint becomes an empty string instead of
// passing through textForm.
QString textOrEmpty(const QJsonValue &v)
{
    return v.isUndefined() || v.isNull() ? QString() : textForm(v);
}

// An array, or an empty one for a missing or null value; nullopt for any other kind.
std::optional<QJsonArray> listOf(const QJsonObject &map, const char *key)
{
    const QJsonValue v = map.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return QJsonArray();
    if (!v.isArray())
        return std::nullopt;
    return v.toArray();
}

// Elements that are not texts are converted, not refused; nullopt comes back only when the value
// itself is neither a list, null nor missing.
std::optional<QStringList> textsOf(const QJsonObject &map, const char *key)
{
    const auto list = listOf(map, key);
    if (!list)
        return std::nullopt;
    QStringList out;
    for (const QJsonValue &v : *list)
        out.append(textForm(v));
    return out;
}

} // namespace

UiCatalog *UiCatalog::instance()
{
    auto &catalog = slot();
    // Creation is lazy, so the first call after a reset builds an empty catalog; pointers obtained
    // before that reset must not be kept.
    if (!catalog) {
        catalog.reset(new UiCatalog());
        TestResets::add(QStringLiteral("UiCatalog"), &UiCatalog::resetForTests);
    }
    return catalog.get();
}

void UiCatalog::resetForTests()
{
    slot().reset();
}

bool ComponentSpec::matches(const QString &query) const
{
    // Both sides are lowered, so the query " Tab " becomes "tab" and finds the type "bottomTabs".
    const QString q = query.trimmed().toLower();
    return q.isEmpty() || title.toLower().contains(q) || type.toLower().contains(q) || hint.toLower().contains(q);
}

// Works at two levels of strictness. A field that should be a list but is of another kind rejects
// the whole catalog, while a list element that is not an object is dropped and recorded in
// `skipped`. load() reads that flag to decide whether the answer may be stored.
std::optional<UiCatalog::Parsed> UiCatalog::parse(const QJsonObject &catalog)
{
    Parsed out;
    const QJsonValue componentsValue = catalog.value(QLatin1String("components"));
    // Unlike "groups" and "templates", which may be missing or null, this list is required; an
    // empty one is accepted.
    if (!componentsValue.isArray())
        return std::nullopt;
    const auto groups = listOf(catalog, "groups");
    const auto templates = listOf(catalog, "templates");
    if (!groups || !templates)
        return std::nullopt;

    QHash<QString, qsizetype> placeOf;
    for (const QJsonValue &c : componentsValue.toArray()) {
        if (!c.isObject()) {
            out.skipped = true;
            continue;
        }
        const QJsonObject o = c.toObject();
        ComponentSpec spec;
        spec.type = textForm(o.value(QLatin1String("type")));
        spec.group = textForm(o.value(QLatin1String("group")));
        spec.title = textForm(o.value(QLatin1String("title")));
        spec.hint = textOrEmpty(o.value(QLatin1String("hint")));
        // Compares with JSON true itself, so 1, the text "true" or a missing value all leave the
        // element a non-container.
        spec.container = o.value(QLatin1String("container")) == QJsonValue(true);
        const auto skins = textsOf(o, "skins");
        const auto props = listOf(o, "props");
        // One malformed list inside a single component rejects everything read so far, so a caller
        // does not receive half a catalog.
        if (!skins || !props)
            return std::nullopt;
        spec.skins = *skins;
        for (const QJsonValue &p : *props) {
            if (!p.isObject()) {
                out.skipped = true;
                continue;
            }
            const QJsonObject po = p.toObject();
            const auto values = textsOf(po, "values");
            if (!values)
                return std::nullopt;
            // A missing default becomes null, so defaultsFor() still lists the key; explicit
            // values such as false or 0 are kept as given.
            const QJsonValue fallback = po.value(QLatin1String("default"));
            spec.props.append(PropSpec{textForm(po.value(QLatin1String("key"))),
                                       textForm(po.value(QLatin1String("type"))),
                                       textForm(po.value(QLatin1String("title"))), *values,
                                       fallback.isUndefined() ? QJsonValue(QJsonValue::Null) : fallback});
        }
        // A repeated type replaces the earlier one at its place.
        if (const auto it = placeOf.constFind(spec.type); it != placeOf.constEnd()) {
            // For the types a, b, a the result is the second a followed by b: the index in placeOf
            // stays valid because entries are overwritten and not removed.
            out.specs[*it] = std::move(spec);
        } else {
            // The size before the append is the index the new element will get, and the type must
            // be read before the spec is moved away.
            placeOf.insert(spec.type, out.specs.size());
            out.specs.append(std::move(spec));
        }
    }
    for (const QJsonValue &g : *groups) {
        if (!g.isObject()) {
            out.skipped = true;
            continue;
        }
        const QJsonObject o = g.toObject();
        out.groups.append(UiGroup{textForm(o.value(QLatin1String("key"))), textForm(o.value(QLatin1String("title")))});
    }
    for (const QJsonValue &t : *templates) {
        if (!t.isObject()) {
            out.skipped = true;
            continue;
        }
        const QJsonObject o = t.toObject();
        // A "screen" that is missing or not an object gives an empty object here and does not set
        // `skipped`.
        out.templates.append(TemplateSpec{textForm(o.value(QLatin1String("title"))),
                                          textOrEmpty(o.value(QLatin1String("hint"))),
                                          o.value(QLatin1String("screen")).toObject()});
    }
    return out;
}

// Parsing into a separate value first is what makes this all or nothing: the members are touched
// only after success. Skipped elements do not prevent applying.
bool UiCatalog::apply(const QJsonObject &catalog)
{
    auto parsed = parse(catalog);
    if (!parsed)
        return false;
    _specs = std::move(parsed->specs);
    _groups = std::move(parsed->groups);
    _templates = std::move(parsed->templates);
    return true;
}

QCoro::Task<void> UiCatalog::load()
{
    CoGuard guard(this);
    AppSettings *settings = AppSettings::instance();
    // A filled catalog is left alone, so a later load cannot put the older stored copy over a
    // newer answer. Stored text that is not valid JSON gives an empty object, which parse()
    // refuses for lack of "components".
    if (!ready() && settings) {
        const QByteArray stored = settings->text(SettingKey::UiKitCatalog).toUtf8();
        if (!stored.isEmpty())
            apply(QJsonDocument::fromJson(stored).object());
    }
    try {
        auto asking = NolvaApi::uiKit();
        const QJsonObject answer = co_await guard(asking);
        // Calls parse() and not apply() because the `skipped` flag is needed below. The members
        // are replaced before storing, so a failed store still leaves the new catalog in use.
        const auto parsed = parse(answer);
        if (parsed) {
            _specs = parsed->specs;
            _groups = parsed->groups;
            _templates = parsed->templates;
            // Only an answer read whole replaces the stored copy.
            if (!parsed->skipped && (settings = AppSettings::instance())) {
                // The settings instance is fetched again after the await, since the pointer taken
                // at the start may no longer be valid once the coroutine resumes.
                auto storing = settings->setText(
                    SettingKey::UiKitCatalog, QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
                co_await guard(storing);
            }
        }
    } catch (const ContextGone &) {
        // Leaves without emitting, because the guarded object is gone and neither its members nor
        // its signal may be used.
        co_return;
    } catch (...) {
        // The catalog keeps what it had.
    }
    emit changed();
}

// The pointer leads into _specs, so it must not be held across apply() or a load() that replaces
// the list.
const ComponentSpec *UiCatalog::spec(const QString &type) const
{
    for (const ComponentSpec &s : _specs)
        if (s.type == type)
            return &s;
    return nullptr;
}

// An unknown type is shown by its own name, so elements missing from the catalog still have a
// label.
QString UiCatalog::titleOf(const QString &type) const
{
    const ComponentSpec *s = spec(type);
    return s ? s->title : type;
}

QList<ComponentSpec> UiCatalog::forGroup(const QString &group, const QString &platform) const
{
    QList<ComponentSpec> out;
    // A component with skins ["web"] is listed for "web" alone, while one with no skins is listed
    // for every platform. Catalog order is preserved.
    for (const ComponentSpec &s : _specs)
        if (s.group == group && (s.skins.isEmpty() || s.skins.contains(platform)))
            out.append(s);
    return out;
}

QCborMap UiCatalog::defaultsFor(const QString &type) const
{
    QCborMap out;
    if (const ComponentSpec *s = spec(type))
        for (const PropSpec &p : s->props)
            out.insert(p.key, QCborValue::fromJsonValue(p.defaultValue));
    return out;
}

QString iconFor(const QString &type)
{
    // Built once on the first call and shared afterwards. The keys are matched exactly, including
    // case.
    static const QHash<QString, QString> icons{
        {"page", "crop_din"},
        {"header", "web_asset"},
        {"appBar", "call_to_action"},
        {"sidebar", "view_sidebar"},
        {"section", "segment"},
        {"row", "view_column"},
        {"column", "table_rows"},
        {"card", "crop_16_9"},
        {"divider", "horizontal_rule"},
        {"spacer", "height"},
        {"navMenu", "menu"},
        {"tabs", "tab"},
        {"bottomTabs", "video_label"},
        {"breadcrumbs", "keyboard_control"},
        {"pagination", "last_page"},
        {"stepper", "linear_scale"},
        {"textField", "short_text"},
        {"passwordField", "password"},
        {"textArea", "notes"},
        {"select", "arrow_drop_down_circle"},
        {"checkbox", "check_box"},
        {"radioGroup", "radio_button_checked"},
        {"segmented", "view_week"},
        {"chips", "label"},
        {"switchToggle", "toggle_on"},
        {"slider", "tune"},
        {"datePicker", "calendar_today"},
        {"timePicker", "schedule"},
        {"searchField", "search"},
        {"fileUpload", "upload_file"},
        {"button", "smart_button"},
        {"iconButton", "radio_button_unchecked"},
        {"buttonGroup", "view_agenda"},
        {"fab", "add_circle"},
        {"table", "table_chart"},
        {"list", "list"},
        {"listItem", "drag_handle"},
        {"cardGrid", "grid_view"},
        {"statTile", "insert_chart"},
        {"chart", "bar_chart"},
        {"alert", "info"},
        {"modal", "picture_in_picture"},
        {"progress", "donut_large"},
        {"skeleton", "blur_linear"},
        {"emptyState", "inbox"},
        {"snackbar", "chat_bubble"},
        {"heading", "title"},
        {"text", "text_fields"},
        {"image", "image"},
        {"avatar", "account_circle"},
        {"badge", "new_releases"},
        {"accordion", "unfold_more"},
    };
    // Types without an entry, such as ones newly added by the service, get the generic icon.
    return icons.value(type, QStringLiteral("widgets"));
}
