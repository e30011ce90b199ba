#pragma once
// The icons the shared screen elements use, by their Material names in the
// icon font (MaterialIcons), in any colour; drawn in code only where the
// font is missing.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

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
    // The Material name of an icon ("error_outline", "content_copy", ...).
    static QString name(NolvaIcon icon);
    static QPixmap pixmap(NolvaIcon icon, int size, const QColor &color, qreal devicePixelRatio = 2.0);
    static QIcon icon(NolvaIcon icon, int size, const QColor &color);
};
