#pragma once
// Line icons of the shell's strip, buttons and cards, drawn in code in the
// colour asked for.
#include <QColor>
#include <QIcon>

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

QIcon shellIcon(ShellIcon icon, int size, const QColor &color);
