#pragma once
// Records of a project's designs as the service gives them: the components
// with an interface, their design briefs with references and proposed
// palettes, the built designs and their public links; and the product
// versions with their promo files.
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The look a brief's design tokens give: what a specimen and the swatches paint.
struct DesignLook
{
    // The "color" map's values as text, by role; a role absent reads as empty.
    QHash<QString, QString> colors;
    // The "color" map's values in its key order; a value that is no text reads as empty.
    QStringList swatches;
    QString headingFont; // the stack of "font"."heading"
    QString bodyFont;
    std::optional<int> radius; // "radius"."md" when a finite number: truncated, held within int

    static DesignLook fromJson(const QJsonObject &tokens);
    QString color(const QString &role) const { return colors.value(role); }
    // Up to `count` swatches.
    QStringList firstColors(int count) const { return swatches.mid(0, count); }
    bool operator==(const DesignLook &) const = default;
};

// A component with an interface: an entry's "component" map.
struct DesignComponent
{
    QString id;
    QString name;

    static DesignComponent fromJson(const QJsonObject &json);
    // The "component" maps of the entries, in order.
    static QList<DesignComponent> listFromJson(const QList<QJsonObject> &entries);
    bool operator==(const DesignComponent &) const = default;
};

// A reference picture of a brief.
struct DesignRef
{
    QString id;
    QString kind; // "logo", "generated"; anything else is an example
    QString note;
    QString fileName;

    static DesignRef fromJson(const QJsonObject &json);
    bool operator==(const DesignRef &) const = default;
};

// A component's design brief.
struct DesignBrief
{
    QString status = QStringLiteral("draft"); // "draft" when absent or empty
    bool clientReview = false;
    bool ready = false;
    QString sameAs; // the component whose brief this one takes; empty: its own
    QString description;
    QString briefMd;
    QString material;       // the project's materials the AI may read
    bool hasTokens = false; // "tokens" is a map with anything in it
    DesignLook look;
    QList<DesignRef> refs;
    // Read into the editor whole, keeping what it does not know.
    QJsonObject tokens;
    // The AI proposal is asked with the brief as the service sent it.
    QJsonObject asSent;

    static DesignBrief fromJson(const QJsonObject &json);
    bool operator==(const DesignBrief &) const = default;
};

// An entry of the project's list of briefs: what another component may take over.
struct DesignBriefEntry
{
    QString componentId;
    bool hasDesign = false;
    QString status; // empty when absent
    QString description;
    QString briefMd;
    qint64 refs = 0; // the number of references
    bool hasTokens = false;
    DesignLook look;

    static DesignBriefEntry fromJson(const QJsonObject &json);
    bool operator==(const DesignBriefEntry &) const = default;
};

// A palette the AI proposed.
struct BriefPalette
{
    QString name;         // empty when absent
    QStringList swatches; // the values of "tokens"."color", in its key order
    // Applied to the editor whole.
    QJsonObject tokens;

    static BriefPalette fromJson(const QJsonObject &json);
    bool operator==(const BriefPalette &) const = default;
};

// One built design: a revision of a variant in a build batch.
struct DesignRecord
{
    QString id;
    QString componentId;
    QString batch;
    QString variant;       // the letter
    int version = 0;       // 0 unless a number
    QString versionText;   // "version" as written; empty when absent
    QString status;        // "chosen", ...
    QString mockupId;      // the prototype it was built from
    QString mockupVersion; // as written
    QString note;
    QString createdAt; // ISO-8601 as written
    qint64 openPins = 0;
    QStringList problems; // of "summary": the layout's problems as text
    // The express brief version it was built from: whether the key is
    // there at all, and its value when a finite number.
    bool marksBriefVersion = false;
    std::optional<double> briefVersion;
    // The viewer and a revision are handed the design as the service sent it.
    QJsonObject asSent;

    static DesignRecord fromJson(const QJsonObject &json);
    static QList<DesignRecord> listFromJson(const QList<QJsonObject> &items);
    bool isChosen() const { return status == QLatin1String("chosen"); }
    bool operator==(const DesignRecord &) const = default;
};

// A public link to a design batch.
struct DesignLink
{
    QString id;
    QString url;
    bool active = false;
    bool allowNotes = false;
    qint64 notes = 0; // held at 0 and above

    static DesignLink fromJson(const QJsonObject &json);
    static QList<DesignLink> listFromJson(const QList<QJsonObject> &items);
    bool operator==(const DesignLink &) const = default;
};

// A promo file of a product version.
struct PromoArtifact
{
    QString id;
    QString kind;                  // "promo_pdf", "promo_video", ...; empty unless a text
    std::optional<double> variant; // when a finite number
    QString variantText;           // "variant" as written
    QString title;                 // empty unless a text
    double size = 0;               // bytes; 0 unless a finite number
    bool accepted = false;
    QString note;     // empty unless a text
    QString fileName; // empty unless a text
    // Of "meta": what it was built with; empty unless a text.
    QString brief;
    QString purpose;
    QString orientation;

    static PromoArtifact fromJson(const QJsonObject &json);
    // The variant held within int, else fallback.
    int variantOr(int fallback) const;
    bool operator==(const PromoArtifact &) const = default;
};

// A product version with its files.
struct PromoVersion
{
    QString id;
    QString label;
    QList<PromoArtifact> artifacts; // in the service's order

    static PromoVersion fromJson(const QJsonObject &json);
    bool operator==(const PromoVersion &) const = default;
};
