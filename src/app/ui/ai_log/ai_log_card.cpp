/*
 * Computes where each part of a log card lies and paints it from that result. Building a card
 * shortens and cleans the strings, wraps them with per-character widths and stacks the parts
 * downwards; the outcome is cached by entry number. Size hints, hit tests and painting all read
 * this one geometry, so they agree on every position. Values needed only for visible cards, the
 * time stamp and the expand button's width, are filled in later through mutable fields. The width
 * has to be set before the geometry is of use, and a change of an entry's text needs its card
 * forgotten.
 */
#include "ui/ai_log/ai_log_card.h"

#include "core/nolva_theme.h"
#include "core/typography.h"
#include "ui/ai_log/ai_log_model.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace AiLogCards {

// An empty text counts as one line and a trailing newline opens another: "a\nb\n" gives 3.
qsizetype lineCount(QStringView text)
{
    return text.count(QLatin1Char('\n')) + 1;
}

bool isLong(QStringView text)
{
    // The cheap length test comes first, so lines are counted only in texts of at most 2,000
    // characters. Exactly 2,000 characters or 30 lines are not yet long.
    if (text.size() > longChars)
        return true;
    return lineCount(text) > longLines;
}

QString shownText(const QString &text, bool expanded)
{
    if (expanded || !isLong(text))
        return text;
    // The first 30 lines, and of those at most 2,000 characters: only the
    // first 2,001 characters ever matter.
    qsizetype end = 0;
    int lines = 0;
    const qsizetype limit = std::min<qsizetype>(text.size(), longChars);
    while (end < limit) {
        // Stops on the 30th newline and leaves it out, so a text of 31 short lines shows 30 and
        // the ellipsis. A single line of 5,000 characters never breaks here and ends at the limit
        // of 2,000.
        if (text.at(end) == QLatin1Char('\n') && ++lines == longLines)
            break;
        ++end;
    }
    return text.left(end) + QStringLiteral("…");
}

QString expandLabel(const QString &text, bool expanded)
{
    // An expanded entry's label has no numbers, so the scan for lines is spared and 0 passed.
    return expandLabel(text.size(), expanded ? 0 : lineCount(text), expanded);
}

QString expandLabel(qsizetype chars, qsizetype lines, bool expanded)
{
    if (expanded)
        return QStringLiteral("Свернуть");
    return QStringLiteral("Показать целиком: ") + QString::number(chars) + QStringLiteral(" символов, строк ")
        + QString::number(lines);
}

QString kindLabel(AiLogKind kind)
{
    switch (kind) {
    case AiLogKind::request:
        return QStringLiteral("→ запрос");
    case AiLogKind::response:
        return QStringLiteral("← ответ");
    case AiLogKind::tool:
        return QStringLiteral("⚙ инструмент");
    case AiLogKind::toolResult:
        return QStringLiteral("↩ результат");
    case AiLogKind::info:
        return QStringLiteral("· событие");
    case AiLogKind::error:
        return QStringLiteral("✕ ошибка");
    }
    // Reached only by a value outside the enum. With no default case above, a compiler can warn
    // when a new kind is left out.
    return {};
}

QColor kindColor(AiLogKind kind)
{
    switch (kind) {
    case AiLogKind::request:
        return QColor::fromRgba(0xFF1B56CA);
    case AiLogKind::response:
        return QColor::fromRgba(0xFF2A9D67);
    case AiLogKind::tool:
    case AiLogKind::toolResult:
        return QColor::fromRgba(0xFFD79628);
    case AiLogKind::info:
        return QColor::fromRgba(0xFF626A75);
    case AiLogKind::error:
        return QColor::fromRgba(0xFFBE222A);
    }
    return QColor::fromRgba(0xFF626A75);
}

// One slot for each UTF-16 unit, with -1 for "not measured yet", which of() tests by its sign.
// That is 65,536 floats, or 256 KiB, for each font, so instances are meant to be kept and not made
// per card.
Advances::Advances(const QFont &font) : _metrics(font), _table(0x10000, -1.0f) {}

float Advances::measure(char16_t c)
{
    const float a = float(_metrics.horizontalAdvance(QChar(c)));
    _table[c] = a;
    return a;
}

// Characters outside the 16-bit range are measured as a whole, since half a pair has no width of
// its own. They go into a hash because the table has no slot for them.
float Advances::pair(char16_t high, char16_t low)
{
    const char32_t code = QChar::surrogateToUcs4(high, low);
    auto it = _pairs.constFind(code);
    if (it != _pairs.constEnd())
        return *it;
    const QChar both[2] = {QChar(high), QChar(low)};
    const float a = float(_metrics.horizontalAdvance(QString(both, 2)));
    _pairs.insert(code, a);
    return a;
}

// Adds up single advances, so kerning is not counted. With characters and ellipsis 7 wide and a
// width of 30, four characters (28) come back whole; with five, the fourth no longer fits before
// an ellipsis, so three and the ellipsis remain.
QString elide(const QString &text, Advances &advances, qreal width)
{
    const float ellipsis = advances.of(u'…');
    float x = 0;
    qsizetype fits = -1; // characters that fit with the ellipsis after them
    for (qsizetype k = 0; k < text.size(); ++k) {
        const char16_t c = text[k].unicode();
        float a;
        // The whole pair is counted at its high half and the low half adds 0. wrap() counts the
        // same way.
        if (QChar::isHighSurrogate(c) && k + 1 < text.size() && QChar::isLowSurrogate(text[k + 1].unicode()))
            a = advances.pair(c, text[k + 1].unicode());
        else if (QChar::isLowSurrogate(c) && k > 0 && QChar::isHighSurrogate(text[k - 1].unicode()))
            a = 0;
        else
            a = advances.of(c);
        // Only remembers the possible cut. Whether one is needed is known once the text itself
        // passes the width.
        if (fits < 0 && x + a + ellipsis > width)
            fits = k;
        x += a;
        if (x > width) {
            // If not even one character fits beside the ellipsis, the ellipsis stands alone, even
            // when it is wider than the room.
            qsizetype cut = std::max<qsizetype>(fits, 0);
            if (cut > 0 && QChar::isHighSurrogate(text[cut - 1].unicode()))
                --cut;
            return text.left(cut) + QStringLiteral("…");
        }
    }
    return text;
}

// Spans index into the given text and leave out the newlines, so they are valid only with that
// same string. With characters 7 wide and a width of 35, "aaa bbb" gives {0, 4} and {4, 3}: the
// second b would reach 42, and the line is cut after the blank.
std::vector<Span> wrap(QStringView text, Advances &advances, qreal width)
{
    std::vector<Span> out;
    const qsizetype n = text.size();
    const float room = float(std::max<qreal>(width, 1));
    qsizetype lineStart = 0;
    for (;;) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), lineStart);
        if (end < 0)
            end = n;
        qsizetype start = lineStart;
        // An empty line still gets a span of length 0 and so keeps its height. An empty text
        // yields one such span.
        if (start == end)
            out.push_back({start, 0});
        while (start < end) {
            float x = 0;
            qsizetype lastBreak = -1;
            qsizetype k = start;
            for (; k < end; ++k) {
                const char16_t c = text[k].unicode();
                float a;
                if (QChar::isHighSurrogate(c) && k + 1 < end && QChar::isLowSurrogate(text[k + 1].unicode()))
                    a = advances.pair(c, text[k + 1].unicode());
                else if (QChar::isLowSurrogate(c) && k > start && QChar::isHighSurrogate(text[k - 1].unicode()))
                    a = 0;
                else
                    a = advances.of(c);
                // Blanks are added without the width test, which lets them hang past the edge; the
                // next other character then breaks the line.
                if (c == u' ') {
                    x += a;
                    lastBreak = k + 1;
                    continue;
                }
                // The first character of a line is accepted however wide it is. Without this
                // condition a narrow width would produce empty spans forever.
                if (x + a > room && k > start)
                    break;
                x += a;
            }
            if (k >= end) {
                out.push_back({start, end - start});
                break;
            }
            qsizetype cut = lastBreak > start ? lastBreak : k;
            // Never between the halves of a surrogate pair.
            if (cut < end && QChar::isLowSurrogate(text[cut].unicode())
                && QChar::isHighSurrogate(text[cut - 1].unicode()))
                cut = cut - 1 > start ? cut - 1 : cut + 1;
            out.push_back({start, cut - start});
            start = cut;
        }
        // Checked after the line is stored, so a text ending in a newline gets its last empty
        // line, in step with lineCount().
        if (end >= n)
            break;
        lineStart = end + 1;
    }
    return out;
}

} // namespace AiLogCards

using namespace AiLogCards;

namespace {

constexpr int barWidth = 3;
constexpr int padLeft = 10;
constexpr int padRight = 8;
constexpr int padTop = 6;
constexpr int padBottom = 8;
constexpr int radius = 6;
// Headers, contexts and meta lines beyond this are cut for drawing.
constexpr int partLimit = 2000;

QString cut(const QString &text, int limit = partLimit)
{
    return text.size() > limit ? text.left(limit) + QStringLiteral("…") : text;
}

// The text as drawn: tabs as four blanks, carriage returns left out.
QString drawable(QString text)
{
    // Has to run before wrap(), because the spans index into the changed text. Used with the raw
    // string they would be off after each tab.
    if (text.contains(QLatin1Char('\t')))
        text.replace(QLatin1Char('\t'), QStringLiteral("    "));
    if (text.contains(QLatin1Char('\r')))
        text.remove(QLatin1Char('\r'));
    return text;
}

// Lines stand at fractional steps, as a text view lays them out, so text
// laid over a card for selection covers the drawn lines.
qreal lineSpacing(const QFontMetricsF &fm)
{
    return fm.lineSpacing();
}

int heightOf(size_t lines, const QFontMetricsF &fm)
{
    // Rounds the sum and not each line: 3 lines of 15.4 take 47 pixels, not 48, and the error does
    // not grow with the text.
    return int(std::ceil(qreal(lines) * lineSpacing(fm)));
}

} // namespace

// The state is neither copied nor owned, so it must outlive the delegate; null is accepted and
// means nothing is expanded or copied. Colours are read here once, so the text keeps the theme it
// was created with.
AiLogCardDelegate::AiLogCardDelegate(const AiLogViewState *state, bool dark, QObject *parent)
    : QStyledItemDelegate(parent), _state(state)
{
    _stampFont = build::monoFont(11);
    _kindFont = Typography::font(TextStyle::LabelSmall, 11, QFont::DemiBold);
    _titleFont = Typography::font(TextStyle::LabelLarge, 13, QFont::Bold);
    _contextFont = Typography::font(TextStyle::BodySmall, 11, QFont::Normal);
    _metaFont = build::monoFont(11);
    _metaFont.setBold(true);
    _textFont = build::monoFont(12);
    _buttonFont = Typography::font(TextStyle::LabelMedium, 12, QFont::Medium);
    _contextAdvances = std::make_unique<Advances>(_contextFont);
    _metaAdvances = std::make_unique<Advances>(_metaFont);
    _textAdvances = std::make_unique<Advances>(_textFont);
    _titleAdvances = std::make_unique<Advances>(_titleFont);
    _buttonAdvances = std::make_unique<Advances>(_buttonFont);
    // Stamp and kind widths are measured once, which lets build() work out the title's room
    // without formatting a time.
    _stampWidth = int(std::ceil(QFontMetricsF(_stampFont).horizontalAdvance(QStringLiteral("00:00:00.000"))));
    // Relies on the kinds having the values 0 to 5, which also index this array in build() and
    // paint().
    for (int kind = 0; kind < 6; ++kind)
        _kindWidths[kind] = int(std::ceil(QFontMetricsF(_kindFont).horizontalAdvance(kindLabel(AiLogKind(kind)))));
    const NolvaTokens tokens(dark);
    _text = tokens.text();
    _muted = tokens.muted();
    _primary = tokens.primary();
}

AiLogCardDelegate::~AiLogCardDelegate() = default;

void AiLogCardDelegate::setWidth(int width)
{
    if (width == _width)
        return;
    _width = width;
    _cache.clear();
}

// A card is rebuilt when the width or the expanded flag differs, but not when the entry's text
// does. The reference points into the hash, so a later insertion, removal or clearing may leave it
// dangling; use it before asking for another card.
const CardGeometry &AiLogCardDelegate::geometry(const AiLogEntry &entry) const
{
    const bool expanded = _state && _state->expanded.contains(entry.seq);
    auto it = _cache.find(entry.seq);
    if (it == _cache.end() || it->width != _width || it->expanded != expanded)
        it = _cache.insert(entry.seq, build(entry, expanded));
    return *it;
}

// Counting lines scans the whole text, so it waits until a card is drawn or hit-tested; fullLines
// at -1 marks it as not done. The card's height does not depend on it.
void AiLogCardDelegate::sizeButton(const CardGeometry &g, const AiLogEntry &entry) const
{
    if (!g.isLong || g.fullLines >= 0)
        return;
    g.fullLines = lineCount(entry.text);
    float width = 0;
    for (const QChar c : expandLabel(entry.text.size(), g.fullLines, g.expanded))
        width += _buttonAdvances->of(c.unicode());
    // The 8 extra pixels are split by the centred drawing, and the button starts 4 left of the
    // text, so the label lines up with the text above it.
    g.expandButton.setWidth(int(std::ceil(width)) + 8);
}

void AiLogCardDelegate::forget(qint64 seq) const
{
    _cache.remove(seq);
}

void AiLogCardDelegate::keepOnly(const QSet<qint64> &seqs) const
{
    // erase() returns the next iterator, so the loop steps forward itself only for cards it keeps.
    for (auto it = _cache.begin(); it != _cache.end();)
        it = seqs.contains(it.key()) ? std::next(it) : _cache.erase(it);
}

// Positions are relative to the row's top left corner, and y runs down through the parts, with
// empty ones taking no room. An entry with a header only reaches y = 3 + 6 + 24 + 8 = 41, which
// gives a frame 38 high and a row of 44.
CardGeometry AiLogCardDelegate::build(const AiLogEntry &entry, bool expanded) const
{
    CardGeometry g;
    g.width = _width;
    g.expanded = expanded;
    // The floor keeps the sizes positive for a very narrow row or before setWidth(). At a width of
    // 400 the card is 384 wide, its content starts at 21 and is 363 wide.
    const int cardWidth = std::max(_width - 2 * rowMarginX, 120);
    const int left = rowMarginX + barWidth + padLeft;
    const int inner = std::max(cardWidth - barWidth - padLeft - padRight, 60);
    int y = rowMarginY + padTop;

    g.header = QRect(left, y, inner, headerHeight);
    g.copyButton = QRect(left + inner - buttonSize, y + (headerHeight - buttonSize) / 2, buttonSize, buttonSize);
    // Subtracts what paint() puts beside the title: stamp, kind, their gaps of 8 and the copy
    // button. A changed gap has to be changed in both places.
    const int titleRoom = std::max(inner - _stampWidth - 8 - _kindWidths[int(entry.kind)] - 8 - buttonSize - 6, 10);
    QString title = cut(entry.source, 300) + QStringLiteral(" · ") + cut(entry.title, 300);
    title.replace(QLatin1Char('\n'), QLatin1Char(' '));
    g.title = elide(title, *_titleAdvances, titleRoom);
    y += headerHeight;

    if (!entry.context.isEmpty()) {
        y += 2;
        g.context = drawable(cut(entry.context));
        g.contextLines = wrap(g.context, *_contextAdvances, inner);
        const int h = heightOf(g.contextLines.size(), _contextAdvances->metrics());
        g.contextRect = QRect(left, y, inner, h);
        y += h;
    }
    if (!entry.meta.isEmpty()) {
        y += 4;
        g.meta = drawable(cut(entry.meta));
        g.metaLines = wrap(g.meta, *_metaAdvances, inner);
        const int h = heightOf(g.metaLines.size(), _metaAdvances->metrics());
        g.metaRect = QRect(left, y, inner, h);
        y += h;
    }
    if (!entry.text.isEmpty()) {
        y += 6;
        // Judged on the stored text, before tabs are widened, so the limits and the button's
        // numbers refer to what was logged.
        g.isLong = isLong(entry.text);
        g.shown = drawable(shownText(entry.text, expanded));
        g.textLines = wrap(g.shown, *_textAdvances, inner);
        const int h = heightOf(g.textLines.size(), _textAdvances->metrics());
        g.textRect = QRect(left, y, inner, h);
        y += h;
        if (g.isLong) {
            y += 4;
            // The width stays 0 until sizeButton() sets it, but the height is reserved now, so the
            // row does not change its size later.
            g.expandButton = QRect(left - 4, y, 0, buttonSize);
            y += buttonSize;
        }
    }
    y += padBottom;
    g.frame = QRect(rowMarginX, rowMarginY, cardWidth, y - rowMarginY);
    g.height = y + rowMarginY;
    return g;
}

CardPart AiLogCardDelegate::partAt(const AiLogEntry &entry, const QPoint &inCard) const
{
    const CardGeometry &g = geometry(entry);
    // Needed before the test below: a button still 0 wide contains no point, and a click on it
    // would be missed.
    sizeButton(g, entry);
    if (g.copyButton.contains(inCard))
        return CardPart::Copy;
    if (g.isLong && g.expandButton.contains(inCard))
        return CardPart::Expand;
    if (!g.metaLines.empty() && g.metaRect.contains(inCard))
        return CardPart::Meta;
    if (!g.textLines.empty() && g.textRect.contains(inCard))
        return CardPart::Text;
    return CardPart::None;
}

QSize AiLogCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const AiLogModel *>(index.model());
    if (!model || index.row() < 0 || index.row() >= model->rowCount())
        return {};
    // Uses the width from setWidth(), not the one in the option, so the view's owner has to pass
    // on each resize.
    return QSize(_width, geometry(model->entry(index.row())).height);
}

const QPixmap &AiLogCardDelegate::icon(const QString &name, const QColor &color) const
{
    // Name and colour with alpha form the key; the size is fixed at 16 and therefore not part of
    // it.
    const QString key = name + color.name(QColor::HexArgb);
    auto it = _icons.find(key);
    if (it == _icons.end())
        it = _icons.insert(key, MaterialIcons::pixmap(name, 16, color));
    return *it;
}

void AiLogCardDelegate::drawLines(QPainter *p, const QString &text, const std::vector<Span> &lines, const QRect &rect,
                                  const QFontMetricsF &fm, const QRect &clip) const
{
    if (lines.empty())
        return;
    const qreal ls = lineSpacing(fm);
    const qsizetype first = std::max<qsizetype>(0, qsizetype(std::floor((clip.top() - rect.top()) / ls)) - 1);
    const qsizetype last
        = std::min<qsizetype>(qsizetype(lines.size()) - 1, qsizetype(std::ceil((clip.bottom() - rect.top()) / ls)));
    for (qsizetype i = first; i <= last; ++i) {
        const Span &s = lines[size_t(i)];
        if (s.length == 0)
            continue;
        p->drawText(QPointF(rect.left(), rect.top() + i * ls + fm.ascent()), text.mid(s.start, s.length));
    }
}

void AiLogCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const AiLogModel *>(index.model());
    if (!model || index.row() < 0 || index.row() >= model->rowCount())
        return;
    const AiLogEntry &entry = model->entry(index.row());
    const CardGeometry &g = geometry(entry);
    sizeButton(g, entry);
    // A row can be much taller than the viewport, so its rectangle is reduced to the part on
    // screen and moved into card coordinates for the tests below.
    QRect visible = option.rect;
    if (const auto *area = qobject_cast<const QAbstractScrollArea *>(option.widget))
        visible &= area->viewport()->rect();
    const QRect clip = visible.translated(-option.rect.topLeft());
    const QColor color = kindColor(entry.kind);

    p->save();
    p->translate(option.rect.topLeft());
    p->setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(g.frame), radius, radius);
    QColor tint = color;
    tint.setAlphaF(0.05f);
    p->fillPath(path, tint);
    p->save();
    // Clipping rounds the bar's left corners like the card's. The inner save and restore end the
    // clip before any text is drawn.
    p->setClipPath(path, Qt::IntersectClip);
    p->fillRect(QRect(g.frame.left(), g.frame.top(), barWidth, g.frame.height()), color);
    p->restore();
    p->setRenderHint(QPainter::Antialiasing, false);

    if (clip.intersects(g.header)) {
        const auto baseline = [&g](const QFont &font) {
            // Centres ascent plus descent in the header: at height 24 with ascent 12 and descent 4
            // the baseline lies 16 below the top, so fonts of different sizes share a middle.
            const QFontMetricsF fm(font);
            return g.header.top() + (g.header.height() + fm.ascent() - fm.descent()) / 2.0;
        };
        int x = g.header.left();
        p->setFont(_stampFont);
        p->setPen(_muted);
        // Formatted at the first draw and kept with the cached card, so cards never scrolled into
        // view cost nothing here.
        if (g.stamp.isEmpty())
            g.stamp = AiLog::stamp(entry.at);
        p->drawText(QPointF(x, baseline(_stampFont)), g.stamp);
        x += _stampWidth + 8;
        p->setFont(_kindFont);
        p->setPen(color);
        p->drawText(QPointF(x, baseline(_kindFont)), kindLabel(entry.kind));
        x += _kindWidths[int(entry.kind)] + 8;
        p->setFont(_titleFont);
        p->setPen(_text);
        p->drawText(QPointF(x, baseline(_titleFont)), g.title);
        const bool copied = _state && _state->copied == entry.seq;
        const QPixmap &pm = copied ? icon(QStringLiteral("check"), NolvaTokens::green())
                                   : icon(QStringLiteral("content_copy"), _muted);
        const QSizeF size = pm.deviceIndependentSize();
        p->drawPixmap(QPointF(g.copyButton.center().x() + 0.5 - size.width() / 2,
                              g.copyButton.center().y() + 0.5 - size.height() / 2),
                      pm);
    }
    if (!g.contextLines.empty() && clip.intersects(g.contextRect)) {
        p->setFont(_contextFont);
        p->setPen(_muted);
        drawLines(p, g.context, g.contextLines, g.contextRect, _contextAdvances->metrics(), clip);
    }
    if (!g.metaLines.empty() && clip.intersects(g.metaRect)) {
        p->setFont(_metaFont);
        p->setPen(color);
        drawLines(p, g.meta, g.metaLines, g.metaRect, _metaAdvances->metrics(), clip);
    }
    if (!g.textLines.empty() && clip.intersects(g.textRect)) {
        p->setFont(_textFont);
        p->setPen(_text);
        drawLines(p, g.shown, g.textLines, g.textRect, _textAdvances->metrics(), clip);
    }
    // Works only because sizeButton() ran above: with a width of 0 the rectangle would intersect
    // nothing and the button would not appear.
    if (g.isLong && clip.intersects(g.expandButton)) {
        p->setFont(_buttonFont);
        p->setPen(_primary);
        p->drawText(g.expandButton, Qt::AlignCenter, expandLabel(entry.text.size(), g.fullLines, g.expanded));
    }
    p->restore();
}
