#pragma once
// The program's two visual forms (light and dark) and the brightness-dependent
// palette that screens pick colours from. Colours are 32-bit ARGB values.
#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

class QGuiApplication;

// Signal colours, the same in both forms.
namespace NolvaColors {
inline constexpr QRgb red = 0xFFBE222A;   // errors, failures, live calls
inline constexpr QRgb amber = 0xFFD79628; // warnings, waiting, open questions, express mode
inline constexpr QRgb green = 0xFF2A9D67; // success, done, active
inline constexpr QRgb blue = 0xFF1B56CA;  // brand colour and fixed accents
inline constexpr QRgb grey = 0xFF626A75;  // neutral small text
inline constexpr QRgb white = 0xFFFFFFFF;
} // namespace NolvaColors

// One built theme: the widget palette plus the colours Qt's palette has no
// role for (page, title bars, cards).
struct NolvaTheme
{
    bool dark = false;
    QRgb seed = NolvaColors::blue;

    QRgb primary = 0;
    QRgb onPrimary = 0;
    QRgb secondary = 0;
    QRgb surface = 0;
    QRgb onSurface = 0;
    QRgb onSurfaceVariant = 0;
    QRgb error = 0;
    QRgb outline = 0;
    QRgb outlineVariant = 0;
    QRgb primaryContainer = 0;
    QRgb onPrimaryContainer = 0;
    QRgb secondaryContainer = 0;
    QRgb onSecondaryContainer = 0;
    QRgb surfaceContainerHighest = 0;

    QRgb pageBackground = 0;
    QRgb divider = 0;
    QRgb titleBarBackground = 0;
    QRgb titleBarForeground = 0;
    QRgb titleBarLine = 0;
    QRgb cardBackground = 0;
    QRgb cardBorder = 0;
    int cardRadius = 10;

    // The palette for QApplication::setPalette.
    QPalette palette() const;
    // Style sheet for widgets marked with the dynamic property "nolvaRole"
    // ("card", "titleBar", "divider", "page").
    QString styleSheet() const;
};

NolvaTheme nolvaLightTheme();
NolvaTheme nolvaDarkTheme();

// Brightness-dependent colour tokens of a screen.
class NolvaTokens
{
public:
    explicit NolvaTokens(bool dark = false) : _dark(dark) {}

    // Tokens for the theme a palette shows: dark when its window colour is dark.
    static NolvaTokens of(const QPalette &palette);
    // Tokens for the application palette in force now.
    static NolvaTokens current();

    bool dark() const { return _dark; }

    QColor primary() const { return pick(0xFF6E9BF2, 0xFF1B56CA); }
    QColor muted() const { return pick(0xFF98A3B3, 0xFF626A75); }
    QColor border() const { return pick(0xFF2A3543, 0xFFDBDEE3); }
    QColor subtle() const { return pick(0xFF1A2430, 0xFFEBEFF4); }
    QColor primarySoft() const { return pick(0xFF1B2C4A, 0xFFE3ECF9); }
    QColor surface() const { return pick(0xFF151E2A, 0xFFFFFFFF); }
    QColor text() const { return pick(0xFFE6EAF1, 0xFF131922); }
    QColor page() const { return pick(0xFF0F1620, 0xFFF9FAFC); }
    QColor raised() const { return pick(0xFF1E2937, 0xFFFFFFFF); }

    static QColor red() { return QColor::fromRgba(NolvaColors::red); }
    static QColor amber() { return QColor::fromRgba(NolvaColors::amber); }
    static QColor green() { return QColor::fromRgba(NolvaColors::green); }
    static QColor blue() { return QColor::fromRgba(NolvaColors::blue); }
    static QColor grey() { return QColor::fromRgba(NolvaColors::grey); }

    // "#rrggbb" (or "#aarrggbb" with alpha) for style sheets.
    static QString css(const QColor &color);

private:
    QColor pick(QRgb dark, QRgb light) const { return QColor::fromRgba(_dark ? dark : light); }
    bool _dark;
};

// Follows the system appearance: the desktop portal's colour scheme where
// the portal gives one (and its changes while running), else the platform
// palette's window lightness read at start (Qt 6.4 has no colour-scheme
// query); the environment variable NOLVA_APPEARANCE ("dark" or "light")
// overrides both.
class NolvaAppearance
{
public:
    // True when a palette looks dark (window colour lightness below half).
    static bool paletteIsDark(const QPalette &palette);
    // The system's form, read before our own palette is installed.
    static bool systemIsDark(const QPalette &systemPalette);
    // Builds the theme for the system's form and installs its palette on the
    // application. Returns the installed theme.
    static NolvaTheme install(QGuiApplication *app);
    // The theme installed last (the light one before any install).
    static NolvaTheme installed();
};

// Tells of a theme installed anew while running, after the system's
// appearance changed; the palette is in place when it is emitted.
class ThemeNotifier : public QObject
{
    Q_OBJECT
public:
    static ThemeNotifier *instance();

Q_SIGNALS:
    void themeChanged(bool dark);
};
