#pragma once
// Small line icons drawn in code in a given colour, so they follow the theme
// without image files.
#include <QColor>
#include <QIcon>
#include <QPixmap>

enum class NolvaIcon {
    ErrorOutline,
    WifiOff,
    CheckCircle,
    ExpandMore,
    ExpandLess,
    Copy,
    Play,
    LightBulb,
    TreeDiagram,
};

class NolvaIcons
{
public:
    static QPixmap pixmap(NolvaIcon icon, int size, const QColor &color, qreal devicePixelRatio = 2.0);
    static QIcon icon(NolvaIcon icon, int size, const QColor &color);
};
