/*
 * Supplies the palette roles and font stacks a design can use, and converts between a brief's
 * tokens map and an editable DesignTokens. The role list drives the constructor, apply() and
 * toJson() alike, so a role added to it gets a default, is read and is saved without further code.
 * A new object holds the defaults; apply() lays a map over it and sets aside the keys it does not
 * know, and toJson() puts those back beside the known values.
 */
#include "services/designs/design_tokens.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace DesignPalette {

const QList<PaletteRole> &roles()
{
    static const QList<PaletteRole> list{
        {QStringLiteral("primary"), QStringLiteral("Основной"), QStringLiteral("#3F51B5")},
        {QStringLiteral("onPrimary"), QStringLiteral("Текст на основном"), QStringLiteral("#FFFFFF")},
        {QStringLiteral("secondary"), QStringLiteral("Акцент"), QStringLiteral("#14B8A6")},
        {QStringLiteral("background"), QStringLiteral("Фон"), QStringLiteral("#FFFFFF")},
        {QStringLiteral("surface"), QStringLiteral("Карточки"), QStringLiteral("#F6F7FB")},
        {QStringLiteral("text"), QStringLiteral("Текст"), QStringLiteral("#111827")},
        {QStringLiteral("muted"), QStringLiteral("Второстепенный текст"), QStringLiteral("#6B7280")},
        {QStringLiteral("border"), QStringLiteral("Линии"), QStringLiteral("#E5E7EB")},
    };
    return list;
}

// The first entry is also the starting heading and body stack of a new DesignTokens, so reordering
// the list changes that default.
const QList<FontChoice> &fonts()
{
    static const QList<FontChoice> list{
        {QStringLiteral("Системный (как в ОС)"),
         QStringLiteral(R"(system-ui, -apple-system, "Segoe UI", Roboto, sans-serif)")},
        {QStringLiteral("Inter — нейтральный"), QStringLiteral("Inter, system-ui, sans-serif")},
        {QStringLiteral("Manrope — дружелюбный"), QStringLiteral("Manrope, system-ui, sans-serif")},
        {QStringLiteral("Montserrat — уверенный"), QStringLiteral("Montserrat, system-ui, sans-serif")},
        {QStringLiteral("PT Sans — строгий"), QStringLiteral(R"("PT Sans", system-ui, sans-serif)")},
        {QStringLiteral("Playfair Display — премиальный"), QStringLiteral(R"("Playfair Display", Georgia, serif)")},
        {QStringLiteral("Georgia — классический"), QStringLiteral(R"(Georgia, "Times New Roman", serif)")},
    };
    return list;
}

// Short forms such as "#FFF" and forms with an alpha part give no colour, since six digits must
// remain once the "#" is gone.
std::optional<QColor> parseHex(const QString &text)
{
    QString rest = text.trimmed();
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        rest.remove(hash, 1);
    static const QRegularExpression six(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    if (!six.match(rest).hasMatch())
        return std::nullopt;
    // The pattern has already admitted six hex digits, so the conversion cannot fail: 3F51B5 is
    // cut by the shifts into red 63, green 81 and blue 181.
    const uint rgb = rest.toUInt(nullptr, 16);
    return QColor::fromRgb(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
}

QString firstFamily(const QString &stack)
{
    QString first = stack.section(QLatin1Char(','), 0, 0);
    first.remove(QLatin1Char('"'));
    return first.trimmed();
}

// Compares the text exactly; a stack that differs from a choice by one space has no label.
QString fontLabel(const QString &stack)
{
    for (const FontChoice &f : fonts())
        if (f.stack == stack)
            return f.label;
    return {};
}

QStringList colorValues(const QJsonObject &colors, int count)
{
    QStringList out;
    // A value that is not a string adds an empty text and still counts towards the limit; a count
    // of zero gives an empty list.
    for (auto it = colors.begin(); it != colors.end() && out.size() < count; ++it)
        out << it.value().toString();
    return out;
}

} // namespace DesignPalette

DesignTokens::DesignTokens()
{
    for (const PaletteRole &role : DesignPalette::roles())
        _colors.insert(role.key, role.fallback);
    _heading = DesignPalette::fonts().constFirst().stack;
    _body = _heading;
}

// Works as an overlay: a known value that is missing or of the wrong type leaves the current one
// in place, so a second map can change the heading alone. The extras behave differently and are
// rebuilt from the latest non-empty map.
void DesignTokens::apply(const QJsonObject &tokens)
{
    if (tokens.isEmpty())
        return;
    const QJsonObject colors = tokens.value(QLatin1String("color")).toObject();
    QStringList roleKeys;
    for (const PaletteRole &role : DesignPalette::roles()) {
        roleKeys << role.key;
        const QJsonValue v = colors.value(role.key);
        if (v.isString())
            _colors.insert(role.key, v.toString());
    }
    const QJsonObject font = tokens.value(QLatin1String("font")).toObject();
    if (font.value(QLatin1String("heading")).isString())
        _heading = font.value(QLatin1String("heading")).toString();
    if (font.value(QLatin1String("body")).isString())
        _body = font.value(QLatin1String("body")).toString();
    const QJsonValue md = tokens.value(QLatin1String("radius")).toObject().value(QLatin1String("md"));
    // A radius of 40 from the map becomes 32. The limits apply here and not in setRadius(). The
    // map's "sm" and "lg" are not read, because toJson() derives them from this one number.
    if (md.isDouble())
        _radius = std::clamp(md.toDouble(), 0.0, 32.0);
    if (tokens.value(QLatin1String("theme")).isString())
        _theme = tokens.value(QLatin1String("theme")).toString();

    // Cleared first, so that unknown keys of an earlier map do not leak into this one.
    _extraTop = QJsonObject();
    for (auto it = tokens.begin(); it != tokens.end(); ++it) {
        const QString &k = it.key();
        if (k != QLatin1String("color") && k != QLatin1String("font") && k != QLatin1String("radius")
            && k != QLatin1String("theme"))
            _extraTop.insert(k, it.value());
    }
    _extraFont = QJsonObject();
    for (auto it = font.begin(); it != font.end(); ++it)
        if (it.key() != QLatin1String("heading") && it.key() != QLatin1String("body"))
            _extraFont.insert(it.key(), it.value());
    _extraColor = QJsonObject();
    for (auto it = colors.begin(); it != colors.end(); ++it)
        if (!roleKeys.contains(it.key()))
            _extraColor.insert(it.key(), it.value());
}

int DesignTokens::roundedRadius(double value)
{
    return int(std::lround(value));
}

// The extras go in first and the known keys after them, so the editor's values win. Colours are
// written trimmed and in upper case, " #3f51b5" as "#3F51B5", but are not checked to be colours.
QJsonObject DesignTokens::toJson() const
{
    QJsonObject out = _extraTop;
    QJsonObject color = _extraColor;
    for (const PaletteRole &role : DesignPalette::roles())
        color.insert(role.key, _colors.value(role.key).trimmed().toUpper());
    out.insert(QStringLiteral("color"), color);
    // 16 is the size used when the map read brought no "baseSize"; one that did sits among the
    // extras and replaces it in the loop below.
    QJsonObject font{{QStringLiteral("baseSize"), 16}};
    for (auto it = _extraFont.begin(); it != _extraFont.end(); ++it)
        font.insert(it.key(), it.value());
    font.insert(QStringLiteral("heading"), _heading);
    font.insert(QStringLiteral("body"), _body);
    out.insert(QStringLiteral("font"), font);
    // Scaled by whole tenths first, so 12.5 gives exact halves.
    out.insert(QStringLiteral("radius"),
               QJsonObject{{QStringLiteral("sm"), roundedRadius(_radius * 6 / 10)},
                           {QStringLiteral("md"), roundedRadius(_radius)},
                           {QStringLiteral("lg"), roundedRadius(_radius * 16 / 10)}});
    out.insert(QStringLiteral("theme"), _theme);
    return out;
}
