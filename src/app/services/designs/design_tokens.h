#pragma once
// The design tokens of a brief: eight named colours, a heading and a body
// font stack, a corner radius and a theme. DesignTokens is the editable
// state; apply() reads a tokens map into it, keeping what the editor does
// not know, and toJson() assembles the map saved with the brief. Plain
// values, usable anywhere.
#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

struct PaletteRole
{
    QString key;
    QString label;
    QString fallback;
};

struct FontChoice
{
    QString label;
    QString stack;
};

namespace DesignPalette {

// The eight roles in their order.
const QList<PaletteRole> &roles();
// The seven font choices in their order.
const QList<FontChoice> &fonts();
// "#RRGGBB" (with or without "#", either case, spaces around): the opaque colour.
std::optional<QColor> parseHex(const QString &text);
// The family before the first comma, quotes removed, trimmed.
QString firstFamily(const QString &stack);
// The label of a stack among the choices; empty when it is none of them.
QString fontLabel(const QString &stack);
// Up to `count` colour values of a "color" map, in the map's order (its
// keys in byte order, as the map reads them).
QStringList colorValues(const QJsonObject &colors, int count);

} // namespace DesignPalette

class DesignTokens
{
public:
    DesignTokens();

    QString color(const QString &role) const { return _colors.value(role); }
    void setColor(const QString &role, const QString &text) { _colors.insert(role, text); }
    QString heading() const { return _heading; }
    QString body() const { return _body; }
    void setHeading(const QString &stack) { _heading = stack; }
    void setBody(const QString &stack) { _body = stack; }
    double radius() const { return _radius; }
    void setRadius(double radius) { _radius = radius; }
    QString theme() const { return _theme; }
    void setTheme(const QString &theme) { _theme = theme; }
    bool hasExtras() const { return !_extraTop.isEmpty() || !_extraColor.isEmpty() || !_extraFont.isEmpty(); }

    // Reads a tokens map; an empty one changes nothing.
    void apply(const QJsonObject &tokens);
    QJsonObject toJson() const;

    // Half away from zero.
    static int roundedRadius(double value);

private:
    QMap<QString, QString> _colors;
    QString _heading;
    QString _body;
    double _radius = 10;
    QString _theme = QStringLiteral("light");
    QJsonObject _extraTop;
    QJsonObject _extraColor;
    QJsonObject _extraFont;
};
