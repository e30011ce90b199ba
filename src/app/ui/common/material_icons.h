#pragma once
// The Material Icons font (Debian's fonts-material-design-icons-iconfont):
// icons by their Material names ("bolt", "record_voice_over",
// "support_agent_outlined"), drawn as glyphs in any colour and size. An
// "outlined" or "rounded" name uses the plain glyph. Names are read from the
// font package's code-point table on first use.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

class MaterialIcons
{
public:
    // Whether the font and its name table could be loaded.
    static bool available();
    // The icon font at a pixel size.
    static QFont font(int pixelSize);
    // The code point of a name (style suffixes dropped); 0 when unknown.
    static char32_t codePoint(const QString &name);
    // The glyph as text for a label in font(); empty when unknown.
    static QString glyph(const QString &name);
    static QPixmap pixmap(const QString &name, int size, const QColor &color, qreal devicePixelRatio = 2.0);
    static QIcon icon(const QString &name, int size, const QColor &color);

    // Where the font and the table are looked for (tests).
    static QString fontFile();
    static QString tableFile();
};
