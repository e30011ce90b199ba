#include "ui/common/material_icons.h"

#include "core/typography.h"

#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The icon names back to back, and their code points sorted by name: a
// fraction of the memory of a hash of strings, filled without an
// allocation per name.
class CodeTable
{
public:
    void add(const char *name, qsizetype length, char32_t code)
    {
        _entries.push_back({quint32(_names.size()), quint16(length), code});
        _names.append(name, length);
    }
    // Sorts the names; of a name listed twice the last one counts.
    void finish()
    {
        std::stable_sort(_entries.begin(), _entries.end(),
                         [this](const Entry &a, const Entry &b) { return nameOf(a) < nameOf(b); });
        std::vector<Entry> kept;
        kept.reserve(_entries.size());
        for (const Entry &e : _entries) {
            if (!kept.empty() && nameOf(kept.back()) == nameOf(e))
                kept.back() = e;
            else
                kept.push_back(e);
        }
        _entries = std::move(kept);
        _entries.shrink_to_fit();
        _names.squeeze();
    }
    bool isEmpty() const { return _entries.empty(); }
    // 0 for a name not listed.
    char32_t value(const QString &name) const
    {
        const auto it = std::lower_bound(_entries.begin(), _entries.end(), name,
                                         [this](const Entry &e, const QString &n) { return nameOf(e) < n; });
        return it != _entries.end() && nameOf(*it) == name ? it->code : 0;
    }
    bool contains(const QString &name) const { return value(name) != 0; }

private:
    struct Entry
    {
        quint32 offset;
        quint16 length;
        char32_t code;
    };
    QLatin1StringView nameOf(const Entry &e) const
    {
        return QLatin1StringView(_names.constData() + e.offset, e.length);
    }

    QByteArray _names;
    std::vector<Entry> _entries;
};

struct Loaded
{
    QString family;
    CodeTable codes;
};

bool nameByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The code points of the table's lines of the form  "record_voice_over": e91f,
// read in one pass over the bytes (the first screen waits for it).
CodeTable codeTable(const QByteArray &text)
{
    CodeTable codes;
    const char *at = text.constData();
    const char *const end = at + text.size();
    while (at < end) {
        const char *lineEnd = static_cast<const char *>(memchr(at, '\n', size_t(end - at)));
        if (!lineEnd)
            lineEnd = end;
        const char *p = at;
        at = lineEnd + 1;
        while (p < lineEnd && (*p == ' ' || *p == '\t' || *p == '\r'))
            ++p;
        if (p == lineEnd || *p != '"')
            continue;
        const char *name = ++p;
        while (p < lineEnd && nameByte(*p))
            ++p;
        if (p == name || p == lineEnd || *p != '"')
            continue;
        const char *nameEnd = p++;
        while (p < lineEnd && (*p == ' ' || *p == '\t'))
            ++p;
        if (p == lineEnd || *p != ':')
            continue;
        ++p;
        while (p < lineEnd && (*p == ' ' || *p == '\t'))
            ++p;
        quint32 code = 0;
        int digits = 0;
        for (; p < lineEnd && hexValue(*p) >= 0 && digits < 8; ++p, ++digits)
            code = code * 16 + quint32(hexValue(*p));
        if (digits == 0)
            continue;
        // A name as long as a line (no icon's is) would not fit the table.
        if (nameEnd - name <= 0xffff && code != 0)
            codes.add(name, nameEnd - name, char32_t(code));
    }
    codes.finish();
    return codes;
}

const Loaded &loaded()
{
    static const Loaded data = [] {
        Loaded out;
        // The system also lists the family from its compressed web forms
        // (WOFF2: a costly face to open); a font added to a filled
        // database is the one chosen for the family, so it is filled first.
        QFontDatabase::families();
        const int id = QFontDatabase::addApplicationFont(MaterialIcons::fontFile());
        if (id >= 0) {
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty())
                out.family = families.first();
        }
        QFile table(MaterialIcons::tableFile());
        if (table.open(QIODevice::ReadOnly))
            out.codes = codeTable(table.readAll());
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
    return loaded().codes.value(plainName(name));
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
