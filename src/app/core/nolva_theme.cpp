/*
 * Builds the light and dark themes, picks one from the environment, the portal or the system
 * palette, and installs its colours on the application. install() records the choice in one global
 * theme and connects to the portal, whose later changes run the same install again and are then
 * announced through ThemeNotifier. Screens' tokens are derived from the application palette's
 * window colour, so that colour has to agree with the theme's dark flag.
 */
#include "core/nolva_theme.h"

#include "core/appearance_portal.h"

#include <QGuiApplication>

#include <optional>

namespace {
// Starts as the light theme, so installed() and current() have an answer before any install.
NolvaTheme g_installed = nolvaLightTheme();

// Keeps the alpha byte, which QColor's plain QRgb constructor ignores.
QColor c(QRgb v)
{
    return QColor::fromRgba(v);
}
} // namespace

// Colours need their leading FF: without it they would be fully transparent. A field left unset
// stays 0, also transparent, so a new colour field has to be set in both theme functions.
NolvaTheme nolvaLightTheme()
{
    NolvaTheme t;
    t.dark = false;
    t.primary = 0xFF1B56CA;
    t.onPrimary = NolvaColors::white;
    t.secondary = 0xFF232933;
    t.surface = NolvaColors::white;
    t.onSurface = 0xFF131922;
    t.onSurfaceVariant = 0xFF626A75;
    t.error = NolvaColors::red;
    t.outline = 0xFFDBDEE3;
    t.outlineVariant = 0xFFDBDEE3;
    t.primaryContainer = 0xFFE3ECF9;
    t.onPrimaryContainer = 0xFF1B56CA;
    t.secondaryContainer = 0xFFEBEFF4;
    t.onSecondaryContainer = 0xFF232933;
    t.surfaceContainerHighest = 0xFFEBEFF4;
    t.pageBackground = 0xFFF9FAFC;
    t.divider = 0xFFDBDEE3;
    t.titleBarBackground = NolvaColors::white;
    t.titleBarForeground = 0xFF131922;
    t.titleBarLine = 0xFFDBDEE3;
    t.cardBackground = NolvaColors::white;
    t.cardBorder = 0xFFDBDEE3;
    return t;
}

NolvaTheme nolvaDarkTheme()
{
    NolvaTheme t;
    t.dark = true;
    t.primary = 0xFF6E9BF2;
    t.onPrimary = NolvaColors::white;
    t.secondary = 0xFFBFC7D4;
    t.surface = 0xFF151E2A;
    t.onSurface = 0xFFE6EAF1;
    t.onSurfaceVariant = 0xFF98A3B3;
    t.error = NolvaColors::red;
    t.outline = 0xFF2A3543;
    t.outlineVariant = 0xFF2A3543;
    t.primaryContainer = 0xFF1B2C4A;
    t.onPrimaryContainer = 0xFFD8E2FF;
    t.secondaryContainer = 0xFF1A2430;
    t.onSecondaryContainer = 0xFFE6EAF1;
    t.surfaceContainerHighest = 0xFF1E2937;
    // Becomes the palette's Window colour, from which paletteIsDark() recognises this theme, so it
    // must stay below half lightness.
    t.pageBackground = 0xFF0F1620;
    t.divider = 0xFF2A3543;
    t.titleBarBackground = 0xFF151E2A;
    t.titleBarForeground = 0xFFE6EAF1;
    t.titleBarLine = 0xFF2A3543;
    t.cardBackground = 0xFF151E2A;
    t.cardBorder = 0xFF2A3543;
    return t;
}

QPalette NolvaTheme::palette() const
{
    // Built from the theme's own flag, not from current(), because the application may still show
    // the other palette at this point.
    const NolvaTokens tokens(dark);
    QPalette p;
    p.setColor(QPalette::Window, c(pageBackground));
    p.setColor(QPalette::WindowText, c(onSurface));
    p.setColor(QPalette::Base, c(surface));
    p.setColor(QPalette::AlternateBase, tokens.subtle());
    p.setColor(QPalette::Text, c(onSurface));
    p.setColor(QPalette::PlaceholderText, tokens.muted());
    p.setColor(QPalette::Button, c(surfaceContainerHighest));
    p.setColor(QPalette::ButtonText, c(onSurface));
    p.setColor(QPalette::BrightText, c(onPrimary));
    p.setColor(QPalette::Highlight, c(primary));
    p.setColor(QPalette::HighlightedText, c(onPrimary));
    p.setColor(QPalette::Link, c(primary));
    p.setColor(QPalette::LinkVisited, c(primary));
    p.setColor(QPalette::ToolTipBase, c(surface));
    p.setColor(QPalette::ToolTipText, c(onSurface));
    p.setColor(QPalette::Light, c(surface));
    p.setColor(QPalette::Midlight, c(outlineVariant));
    p.setColor(QPalette::Mid, c(outline));
    p.setColor(QPalette::Dark, c(outline));
    p.setColor(QPalette::Shadow, c(dark ? 0xFF000000 : 0xFF9AA1AB));
    // Has to come last: setColor() without a group writes all groups, so an earlier disabled
    // colour would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, tokens.muted());
    return p;
}

// The arguments fill %1 to %8 by position, so their order must match the text. In the light theme
// the card rule gets the border #dbdee3 and the radius 10px.
QString NolvaTheme::styleSheet() const
{
    const auto hex = [](QRgb v) { return NolvaTokens::css(c(v)); };
    return QStringLiteral(
               "*[nolvaRole=\"page\"] { background: %1; }\n"
               "*[nolvaRole=\"card\"] { background: %2; border: 1px solid %3; border-radius: %4px; }\n"
               "*[nolvaRole=\"titleBar\"] { background: %5; color: %6; border: none; border-bottom: 1px solid %7; }\n"
               "*[nolvaRole=\"divider\"] { background: %8; max-height: 1px; min-height: 1px; border: none; }\n")
        .arg(hex(pageBackground), hex(cardBackground), hex(cardBorder), QString::number(cardRadius),
             hex(titleBarBackground), hex(titleBarForeground), hex(titleBarLine), hex(divider));
}

NolvaTokens NolvaTokens::of(const QPalette &palette)
{
    return NolvaTokens(NolvaAppearance::paletteIsDark(palette));
}

// Without an application there is no palette to read, so the recorded theme decides.
NolvaTokens NolvaTokens::current()
{
    if (!qGuiApp)
        return NolvaTokens(g_installed.dark);
    return of(QGuiApplication::palette());
}

QString NolvaTokens::css(const QColor &color)
{
    return color.alpha() == 255 ? color.name(QColor::HexRgb) : color.name(QColor::HexArgb);
}

// Lightness is the mean of the largest and smallest channel, from 0 to 255. The dark page 0F1620
// gives about 23 and the light page F9FAFC about 250, so each theme's palette is recognised as its
// own form.
bool NolvaAppearance::paletteIsDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

namespace {
// Trimmed and lowercased, so " Dark " counts as "dark". Callers treat any value but "dark" and
// "light" as no override.
QByteArray forcedAppearance()
{
    return qgetenv("NOLVA_APPEARANCE").trimmed().toLower();
}

// The system's palette, read before our own first replaces it; later
// installs (a new root, a change of the portal's scheme) keep that reading
// instead of reading ours back.
std::optional<QPalette> &systemPalette()
{
    static std::optional<QPalette> palette;
    return palette;
}

// A change of the portal's scheme installs the other theme at once.
void followPortal()
{
    const QByteArray forced = forcedAppearance();
    // A forced appearance leaves the portal no say.
    if (forced == "dark" || forced == "light" || !qGuiApp)
        return;
    const bool dark = NolvaAppearance::systemIsDark(systemPalette().value_or(QPalette()));
    // Must be compared before install() overwrites g_installed. It also keeps listeners from
    // hearing of a change that leaves the form as it was.
    if (dark == g_installed.dark)
        return;
    NolvaAppearance::install(qGuiApp);
    Q_EMIT ThemeNotifier::instance()->themeChanged(dark);
}
} // namespace

// The first source with an answer wins: environment, portal, then palette. A portal answer of
// false is still an answer and means light.
bool NolvaAppearance::systemIsDark(const QPalette &systemPalette)
{
    const QByteArray forced = forcedAppearance();
    if (forced == "dark")
        return true;
    if (forced == "light")
        return false;
    if (const std::optional<bool> portal = AppearancePortal::instance()->prefersDark())
        return *portal;
    return paletteIsDark(systemPalette);
}

// With a null app the theme is still chosen and recorded, but no palette is set and the portal
// isn't followed.
NolvaTheme NolvaAppearance::install(QGuiApplication *app)
{
    if (!systemPalette() && app)
        systemPalette() = QGuiApplication::palette();
    if (app) {
        // Static, so repeated installs share one connection; otherwise followPortal would run
        // several times for each change.
        static QMetaObject::Connection following;
        if (!following)
            following = QObject::connect(AppearancePortal::instance(), &AppearancePortal::changed,
                                         ThemeNotifier::instance(), followPortal);
    }
    const bool dark = systemIsDark(systemPalette().value_or(QPalette()));
    g_installed = dark ? nolvaDarkTheme() : nolvaLightTheme();
    if (app)
        QGuiApplication::setPalette(g_installed.palette());
    return g_installed;
}

ThemeNotifier *ThemeNotifier::instance()
{
    static ThemeNotifier notifier;
    return &notifier;
}

// Returns a copy, which does not follow later installs.
NolvaTheme NolvaAppearance::installed()
{
    return g_installed;
}
