// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/prototype/wire_widgets.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <iterator>

// Paints the wireframe's boxes, buttons and custom leaves, lays out its card grid, and remembers
// text sizes that layouts ask for repeatedly. A label looks first in its own small memory, then in
// a static table shared by labels with equal text and settings, and only then lets `QLabel`
// measure. Change events and a comparison of settings empty the label's memory. The table has no
// lock, so it relies on widgets being used from the GUI thread. The grid computes its cells once
// for its height and again when placing cards, and the two must agree.
QColor Wire::withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

WireBox::WireBox(const Style &style, QWidget *parent) : QWidget(parent), _style(style) {}

void WireBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke is centred on the rectangle's edge, so insetting by half its width keeps all of
    // it inside the widget: a border of 2 moves the rectangle in by 1.
    const qreal half = _style.borderWidth / 2;
    const QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
    p.setPen(_style.borderWidth > 0 && _style.border.alpha() > 0 ? QPen(_style.border, _style.borderWidth) : Qt::NoPen);
    p.setBrush(_style.fill);
    if (_style.fill.alpha() > 0 || _style.borderWidth > 0)
        p.drawRoundedRect(r, _style.radius, _style.radius);
    // Rules are drawn last, over the fill, and without antialiasing, so each is exactly one sharp
    // pixel row or column.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(_style.rule);
    if (_style.ruleTop)
        p.drawRect(0, 0, width(), 1);
    if (_style.ruleBottom)
        p.drawRect(0, height() - 1, width(), 1);
    if (_style.ruleRight)
        p.drawRect(width() - 1, 0, 1, height());
}

namespace {

// What a plain-text QLabel's sizes depend on.
struct MeasureKey
{
    QString text;
    QString font;
    // A font sized in points measures by the screen's resolution.
    int dpi = 0;
    // Holds the word-wrap flag as well, merged in by `shared()`, so wrapped and unwrapped labels
    // never share an entry.
    int alignment = 0;
    int margin = 0;
    int indent = 0;
    int frame = 0;
    bool rightToLeft = false;
    QMargins contents;
    QSize minimum;
    int maximumWidth = 0;

    bool operator==(const MeasureKey &) const = default;
};

// Leaves out some fields, such as the resolution and the contents margins. That is allowed because
// equality still compares them all: keys that differ only there share a hash, not an entry. A
// field added to the key must take part in equality, not necessarily here.
size_t qHash(const MeasureKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.font, key.alignment, key.margin, key.indent, key.minimum.width(),
                      key.maximumWidth);
}

// Bounds the shared sizes: texts typed one keystroke after another each
// leave an entry.
constexpr qsizetype kSharedLimit = 4096;
// The limit of remembered widths per text.
constexpr qsizetype kSharedHeights = 64;

} // namespace

// Both hints are filled when the entry is made; `heights` maps a width to its height and grows as
// widths are asked for.
struct WireLabel::Shared
{
    QSize hint;
    QSize minimum;
    QHash<int, int> heights;
};

namespace {

QHash<MeasureKey, WireLabel::Shared> &sharedSizes()
{
    static QHash<MeasureKey, WireLabel::Shared> sizes;
    // A static initialiser runs once, so the signal is connected a single time however often the
    // table is fetched. The application is the context object, which ends the connection with it.
    static const bool watched = [] {
        // Fonts added or removed can change how a text lays out.
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            QObject::connect(app, &QGuiApplication::fontDatabaseChanged, app, [] { WireLabel::forgetShared(); });
        return true;
    }();
    Q_UNUSED(watched);
    return sizes;
}

} // namespace

// Empties the table only: sizes a label has already copied stay until its own `forget()`. Pointers
// from `shared()` are dangling afterwards.
void WireLabel::forgetShared()
{
    sharedSizes().clear();
}

// Const, with mutable members, because the size queries that call it are const.
void WireLabel::forget() const
{
    std::fill(std::begin(_known), std::end(_known), Known{});
    _oneLine = _oneLineFrom = -1;
    _hint = _minimum = QSize();
}

void WireLabel::checkSettings() const
{
    // The font, the style and the contents margins come as change events;
    // these do not.
    if (_knownText != text() || _knownWrap != wordWrap() || _knownMargin != margin() || _knownIndent != indent()
        || _knownMinimum != minimumSize() || _knownMaximumWidth != maximumWidth()) {
        forget();
        _knownText = text();
        _knownWrap = wordWrap();
        _knownMargin = margin();
        _knownIndent = indent();
        _knownMinimum = minimumSize();
        _knownMaximumWidth = maximumWidth();
    }
}

// Finds or makes the entry for the present settings. Labels whose format is not explicitly plain
// text, or that show a pixmap, get null. The pointer holds only until the table next changes, so
// callers copy what they need and do not store it.
WireLabel::Shared *WireLabel::shared() const
{
    if (textFormat() != Qt::PlainText || !pixmap().isNull())
        return nullptr;
    MeasureKey key{text(),
                   font().key(),
                   logicalDpiY(),
                   int(alignment()) | (wordWrap() ? int(Qt::TextWordWrap) : 0),
                   margin(),
                   indent(),
                   frameWidth(),
                   layoutDirection() == Qt::RightToLeft,
                   contentsMargins(),
                   minimumSize(),
                   maximumWidth()};
    QHash<MeasureKey, Shared> &sizes = sharedSizes();
    auto it = sizes.find(key);
    if (it == sizes.end()) {
        // A full table is emptied whole, not trimmed; labels still in use measure again on demand.
        if (sizes.size() >= kSharedLimit)
            sizes.clear();
        Shared measured;
        // The base class must be named here: the overrides go through `measured()` back into this
        // function, without end.
        measured.minimum = QLabel::minimumSizeHint();
        measured.hint = QLabel::sizeHint();
        it = sizes.insert(std::move(key), std::move(measured));
    }
    return &it.value();
}

bool WireLabel::measured() const
{
    // Polishing can change the font or the margins (a change event), so it
    // comes before anything is measured.
    ensurePolished();
    checkSettings();
    // An invalid hint is the mark left by `forget()`; a valid one spares building the key.
    if (!_hint.isValid()) {
        const Shared *entry = shared();
        if (!entry)
            return false;
        _hint = entry->hint;
        _minimum = entry->minimum;
    }
    return true;
}

QSize WireLabel::sizeHint() const
{
    return measured() ? _hint : QLabel::sizeHint();
}

QSize WireLabel::minimumSizeHint() const
{
    return measured() ? _minimum : QLabel::minimumSizeHint();
}

int WireLabel::heightForWidth(int width) const
{
    checkSettings();
    // From a width known to hold the text on one line, wider ones need no measuring: once 200 gave
    // the one-line height, 350 returns it at once.
    if (_oneLineFrom >= 0 && width >= _oneLineFrom)
        return _oneLine;
    for (const Known &k : _known)
        if (k.width == width)
            return k.height;
    // The entry is used up before the `minimumSizeHint()` call below, which can reach `shared()`
    // again and insert into or clear the table.
    Shared *entry = shared();
    int height = -1;
    if (entry)
        height = entry->heights.value(width, -1);
    // -1 stands for a width not yet in the entry, or for no entry at all.
    if (height < 0) {
        height = QLabel::heightForWidth(width);
        if (entry) {
            // A window resized by dragging asks for every width on the way.
            if (entry->heights.size() >= kSharedHeights)
                entry->heights.clear();
            entry->heights.insert(width, height);
        }
    }
    // QLabel's minimum height is its text's on one line (or less), and the
    // layout has asked for that hint already.
    if (_oneLine < 0)
        _oneLine = minimumSizeHint().height();
    // The threshold only moves down. With a one-line height of 17, width 300 giving 17 sets it to
    // 300 and 220 giving 17 lowers it to 220; 150 giving 34 leaves it.
    if (height == _oneLine && (_oneLineFrom < 0 || width < _oneLineFrom))
        _oneLineFrom = width;
    // The slots form a ring, so a ninth width overwrites the oldest.
    Known &slot = _known[_next];
    _next = (_next + 1) % kKnown;
    slot = {width, height};
    return height;
}

void WireLabel::changeEvent(QEvent *event)
{
    // Comes before the base class, so that sizes asked for while it handles the change are not
    // stale.
    forget();
    QLabel::changeEvent(event);
}

WirePainted::WirePainted(QSize hint, Paint paint, QWidget *parent)
    : QWidget(parent), _hint(hint), _paint(std::move(paint))
{
    // A hint of 24 by 0 fixes the width at 24 and leaves the height to the layout.
    setSizePolicy(hint.width() > 0 ? QSizePolicy::Fixed : QSizePolicy::Preferred,
                  hint.height() > 0 ? QSizePolicy::Fixed : QSizePolicy::Preferred);
}

void WirePainted::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The function must not be empty: calling an empty `std::function` throws.
    _paint(p, QRectF(rect()));
}

WireButton::WireButton(const QString &label, Kind kind, QColor accent, bool plusIcon, QWidget *parent)
    : QWidget(parent), _label(label), _kind(kind), _accent(accent), _plus(plusIcon)
{
    setObjectName(QStringLiteral("prototype.button"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Size and weight are set here, while the family follows the widget. Measuring and painting both
// use this font, so the label fits the width computed for it.
QFont WireButton::labelFont() const
{
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(QFont::Medium);
    return f;
}

int WireButton::labelWidth() const
{
    if (_labelWidth < 0)
        _labelWidth = QFontMetrics(labelFont()).horizontalAdvance(_label);
    return _labelWidth;
}

void WireButton::changeEvent(QEvent *event)
{
    // Makes `labelWidth()` measure again at the next request.
    if (event->type() == QEvent::FontChange)
        _labelWidth = -1;
    QWidget::changeEvent(event);
}

QSize WireButton::sizeHint() const
{
    // 24 at each side of the label and 22 for the plus: a label 60 wide with a plus asks for 60 +
    // 48 + 22 = 130.
    return {labelWidth() + 48 + (_plus ? 22 : 0), 40};
}

void WireButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts a 1 wide outline on pixel centres. The radius of half the height
    // rounds the ends fully.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = r.height() / 2;
    QColor fg = _accent;
    switch (_kind) {
    case Kind::Filled:
        p.setPen(Qt::NoPen);
        p.setBrush(_accent);
        p.drawRoundedRect(r, radius, radius);
        fg = Qt::white;
        break;
    case Kind::Outlined:
        p.setPen(QPen(Wire::withAlpha(_accent, 0.6), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, radius, radius);
        break;
    case Kind::Text:
        break;
    case Kind::Disabled:
        // The toolkit's disabled look: a faint fill and faded text.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1F, 0x1F, 0x1F, 0x1F));
        p.drawRoundedRect(r, radius, radius);
        fg = QColor(0x1F, 0x1F, 0x1F, 0x61);
        break;
    }
    p.setFont(labelFont());
    p.setPen(fg);
    const int text = labelWidth();
    // Plus and label are centred as one group. At width 130 with a label of 60 the total is 82, so
    // `x` is 24, the plus spans 27 to 37 and the text starts at 46.
    const int total = text + (_plus ? 22 : 0);
    qreal x = (width() - total) / 2.0;
    if (_plus) {
        const qreal cy = height() / 2.0;
        p.setPen(QPen(fg, 2));
        p.drawLine(QPointF(x + 3, cy), QPointF(x + 13, cy));
        p.drawLine(QPointF(x + 8, cy - 5), QPointF(x + 8, cy + 5));
        p.setPen(fg);
        x += 22;
    }
    p.drawText(QRectF(x, 0, text + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, _label);
}

// At least one column, since the count is a divisor. Cards must not be null; the grid becomes
// their parent and so deletes them with itself.
WireCardGrid::WireCardGrid(int columns, const QList<QWidget *> &cards, QWidget *parent)
    : QWidget(parent), _columns(std::max(1, columns)), _cards(cards)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (QWidget *card : _cards)
        card->setParent(this);
}

namespace {
constexpr int kGridSpacing = 10;
constexpr qreal kCellRatio = 1.1;
} // namespace

// Rows are rounded up. Five cards in three columns at width 600 make 2 rows of cells 193.3 wide
// and 175.8 high, so with one gap the height is 362. No cards give 0, and a width smaller than the
// gaps gives cells of size 0.
int WireCardGrid::heightForWidth(int width) const
{
    const int rows = (int(_cards.size()) + _columns - 1) / _columns;
    const qreal cell = std::max(0.0, (width - kGridSpacing * (_columns - 1)) / qreal(_columns));
    return qRound(rows * cell / kCellRatio + std::max(0, rows - 1) * kGridSpacing);
}

void WireCardGrid::resizeEvent(QResizeEvent *)
{
    const qreal cellW = std::max(0.0, (width() - kGridSpacing * (_columns - 1)) / qreal(_columns));
    const qreal cellH = cellW / kCellRatio;
    for (int i = 0; i < _cards.size(); ++i) {
        const int row = i / _columns;
        const int col = i % _columns;
        // Each place is computed from its index in fractions and rounded only here, so rounding
        // errors do not add up along a row.
        _cards[i]->setGeometry(
            QRectF(col * (cellW + kGridSpacing), row * (cellH + kGridSpacing), cellW, cellH).toRect());
    }
}

// `ratio` is width over height and must not be zero, as `heightForWidth()` divides by it. The
// policy flag matches the `hasHeightForWidth()` override.
WireRatio::WireRatio(qreal ratio, WirePainted::Paint paint, QWidget *parent)
    : QWidget(parent), _ratio(ratio), _paint(std::move(paint))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WireRatio::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    _paint(p, QRectF(rect()));
}
