#pragma once
// One entry of the AI log drawn as a card: the long-entry rules, the card's
// geometry at a width (its lines wrapped here, so the height is known
// without a text layout and painting draws exactly those lines) and the
// delegate that paints cards with cached sizes. GUI thread only.
#include "services/ai_log/ai_log.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPixmap>
#include <QRect>
#include <QSet>
#include <QStyledItemDelegate>

#include <memory>
#include <vector>

namespace AiLogCards {

inline constexpr int longChars = 2000;
inline constexpr int longLines = 30;

// Lines of a text: the number of "\n" in it plus 1.
qsizetype lineCount(QStringView text);
// More than 2,000 characters or more than 30 lines.
bool isLong(QStringView text);
// What a card shows of a text: the whole text, or for a collapsed long
// entry its first 30 lines, at most 2,000 characters of them, and "…".
QString shownText(const QString &text, bool expanded);
// The label of the button under a long entry.
QString expandLabel(const QString &text, bool expanded);
QString expandLabel(qsizetype chars, qsizetype lines, bool expanded);
// The kind's label and colour.
QString kindLabel(AiLogKind kind);
QColor kindColor(AiLogKind kind);

// A piece of a text drawn as one line.
struct Span
{
    qsizetype start = 0;
    qsizetype length = 0;
};

// Advances of single characters in a font, looked up once each.
class Advances
{
public:
    explicit Advances(const QFont &font);
    float of(char16_t c)
    {
        const float a = _table[c];
        return a >= 0 ? a : measure(c);
    }
    float pair(char16_t high, char16_t low);
    const QFontMetricsF &metrics() const { return _metrics; }

private:
    float measure(char16_t c);

    QFontMetricsF _metrics;
    std::vector<float> _table;
    QHash<char32_t, float> _pairs;
};

// The text cut with an ellipsis to fit `width` (single line).
QString elide(const QString &text, Advances &advances, qreal width);

// Lines of `text` within `width`: at each "\n", and where a line runs out of
// width after its last blank (or, without one, at the character that does
// not fit). Blanks at a line's end may hang past the width.
std::vector<Span> wrap(QStringView text, Advances &advances, qreal width);

} // namespace AiLogCards

// Where the parts of one card are, in the card's own coordinates.
struct CardGeometry
{
    int width = 0;
    bool expanded = false;
    int height = 0;
    QRect frame;           // the tinted card inside the row's margins
    QRect header;          // stamp, kind, source and title, copy button
    QRect copyButton;      // inside the header, at its right
    QString title;         // "source · title", cut with an ellipsis
    mutable QString stamp; // the time of day (made when first drawn)
    QRect contextRect;
    QString context; // as drawn
    std::vector<AiLogCards::Span> contextLines;
    QRect metaRect;
    QString meta; // as drawn
    std::vector<AiLogCards::Span> metaLines;
    QRect textRect;
    QString shown; // the text as drawn (tabs as blanks)
    std::vector<AiLogCards::Span> textLines;
    bool isLong = false;
    mutable QRect expandButton;
    // Lines of the whole text, for the button, and the button's width:
    // counted when first drawn or clicked.
    mutable qsizetype fullLines = -1;
};

// What a point of a card is over.
enum class CardPart { None, Copy, Expand, Meta, Text };

// The state a card shows beyond its entry: expanded entries and the copied
// marker (0 none, -1 everything shown, else the seq of the copied entry).
struct AiLogViewState
{
    QSet<qint64> expanded;
    qint64 copied = 0;
};

class AiLogCardDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int rowMarginX = 8;
    static constexpr int rowMarginY = 3;
    static constexpr int headerHeight = 24;
    static constexpr int buttonSize = 22;

    AiLogCardDelegate(const AiLogViewState *state, bool dark, QObject *parent = nullptr);
    ~AiLogCardDelegate() override;

    // The width of a row; a new width forgets every cached card.
    void setWidth(int width);
    int width() const { return _width; }
    const AiLogViewState *state() const { return _state; }

    // The card of an entry at the current width (cached by seq).
    const CardGeometry &geometry(const AiLogEntry &entry) const;
    // Forgets one entry's card (expanded or collapsed since).
    void forget(qint64 seq) const;
    // Keeps only the cards of these entries.
    void keepOnly(const QSet<qint64> &seqs) const;
    qsizetype cached() const { return _cache.size(); }

    CardPart partAt(const AiLogEntry &entry, const QPoint &inCard) const;

    // Fonts of the parts, also used by the selectable text laid over a card.
    const QFont &textFont() const { return _textFont; }
    const QFont &metaFont() const { return _metaFont; }
    QColor textColor() const { return _text; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    CardGeometry build(const AiLogEntry &entry, bool expanded) const;
    void sizeButton(const CardGeometry &g, const AiLogEntry &entry) const;
    void drawLines(QPainter *p, const QString &text, const std::vector<AiLogCards::Span> &lines, const QRect &rect,
                   const QFontMetricsF &fm, const QRect &clip) const;
    const QPixmap &icon(const QString &name, const QColor &color) const;

    const AiLogViewState *_state;
    int _width = 0;
    QFont _stampFont, _kindFont, _titleFont, _contextFont, _metaFont, _textFont, _buttonFont;
    std::unique_ptr<AiLogCards::Advances> _contextAdvances, _metaAdvances, _textAdvances, _titleAdvances,
        _buttonAdvances;
    int _stampWidth = 0;
    int _kindWidths[6] = {};
    QColor _text, _muted, _primary;
    mutable QHash<qint64, CardGeometry> _cache;
    mutable QHash<QString, QPixmap> _icons;
};
