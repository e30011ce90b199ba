#pragma once
// The icons of the shell's strip, buttons and cards: glyphs of the icon font
// by their Material names, drawn in code only where the font is missing.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

enum class ShellIcon {
    Grid,
    Gear,
    Bell,
    BellFilled,
    Plus,
    Refresh,
    Close,
    Camera,
    Bolt,
    Globe,
    Mic,
    Stop,
    Group,
    Update,
    Voice
};

// The Material name of an icon ("grid_view", "notifications_none", ...).
QString shellIconName(ShellIcon icon);
QIcon shellIcon(ShellIcon icon, int size, const QColor &color);
QPixmap shellPixmap(ShellIcon icon, int size, const QColor &color);
