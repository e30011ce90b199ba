#include "ui/common/material_icons.h"

#include "core/typography.h"

#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>

namespace {

struct Loaded
{
    QString family;
    QHash<QString, char32_t> codes;
};

const Loaded &loaded()
{
    static const Loaded data = [] {
        Loaded out;
        const int id = QFontDatabase::addApplicationFont(MaterialIcons::fontFile());
        if (id >= 0) {
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty())
                out.family = families.first();
        }
        QFile table(MaterialIcons::tableFile());
        if (table.open(QIODevice::ReadOnly | QIODevice::Text)) {
            // Lines of the form:  "record_voice_over": e91f,
            static const QRegularExpression row(QStringLiteral("^\\s*\"([a-z0-9_]+)\"\\s*:\\s*([0-9a-f]+)"));
            while (!table.atEnd()) {
                const QString line = QString::fromUtf8(table.readLine());
                const QRegularExpressionMatch m = row.match(line);
                if (m.hasMatch())
                    out.codes.insert(m.captured(1), char32_t(m.captured(2).toUInt(nullptr, 16)));
            }
        }
        return out;
    }();
    return data;
}

QString plainName(QString name)
{
    name = name.trimmed()
               .toLower()
               .replace(QLatin1Char('-'), QLatin1Char('_'))
               .replace(QLatin1Char(' '), QLatin1Char('_'));
    for (const char *suffix : {"_outlined", "_outline", "_rounded", "_sharp"}) {
        const QLatin1String s(suffix);
        if (name.endsWith(s) && !loaded().codes.contains(name))
            return name.chopped(s.size());
    }
    return name;
}

} // namespace

QString MaterialIcons::fontFile()
{
    return QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
}

QString MaterialIcons::tableFile()
{
    return QStringLiteral("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss");
}

bool MaterialIcons::available()
{
    return !loaded().family.isEmpty() && !loaded().codes.isEmpty();
}

QFont MaterialIcons::font(int pixelSize)
{
    QFont f = Typography::font(TextStyle::BodyMedium, std::max(1, pixelSize), QFont::Normal);
    f.setFamilies({loaded().family});
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

char32_t MaterialIcons::codePoint(const QString &name)
{
    return loaded().codes.value(plainName(name), 0);
}

QString MaterialIcons::glyph(const QString &name)
{
    const char32_t code = codePoint(name);
    if (code == 0)
        return {};
    return QString::fromUcs4(&code, 1);
}

QPixmap MaterialIcons::pixmap(const QString &name, int size, const QColor &color, qreal devicePixelRatio)
{
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    const QString text = glyph(name);
    if (text.isEmpty() || !available())
        return pm;
    QPainter p(&pm);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(color);
    p.setFont(font(size));
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, text);
    return pm;
}

QIcon MaterialIcons::icon(const QString &name, int size, const QColor &color)
{
    return QIcon(pixmap(name, size, color));
}
