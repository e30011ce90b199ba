/*
 * Shows the notification centre's current toasts as cards in the overlay's bottom right corner.
 * When the centre changes, the overlay matches its cards to the toasts by id, sizes the column
 * again and sets a mask, so that clicks beside the cards reach the page below. A card holds the
 * texts and answers the clicks, while the overlay paints the glow and body under it from the
 * colours the card keeps. Opening and closing go to the centre, and a card leaves once its id is
 * gone from the centre's list. Backdrops and label texts are kept as pixmaps between paints.
 */
#include "ui/notices/notice_overlay.h"

#include "core/nolva_theme.h"
#include "core/typography.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"
#include "ui/notices/notice_views.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {
// The text cut to `lines` lines of `width`, the last ending in "…".
QString elidedLines(const QString &text, const QFont &font, int width, int lines)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QString out;
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const QString part = text.mid(line.textStart(), line.textLength());
        // On the last allowed line the whole rest of the text goes to elidedText(), with line
        // breaks and runs of spaces folded into single spaces. Text that ends within the limit
        // gets no "…".
        if (i == lines - 1 && line.textStart() + line.textLength() < text.size()) {
            out += QFontMetrics(font).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        // The pieces are joined without a separator, since a piece keeps its own trailing space;
        // the label's word wrap breaks the result again.
        out += part;
    }
    layout.endLayout();
    return out;
}

// Blurs an image's pixels in place: three box passes each way, close to a
// Gaussian of the given radius.
void blur(QImage &image, int radius)
{
    // Three passes of this half width reach at most `radius` pixels out, so the glow ends inside
    // the padding backdropFor() leaves. A radius of 18 gives a half width of 6 and a window of 13
    // pixels.
    const int box = std::max(1, radius / 3);
    const int w = image.width();
    const int h = image.height();
    std::vector<QRgb> line(size_t(std::max(w, h)));
    auto pass = [&](int count, int length, auto at) {
        for (int i = 0; i < count; ++i) {
            // The row or column is copied first, because the results overwrite the pixels that
            // later windows still have to read.
            for (int j = 0; j < length; ++j)
                line[size_t(j)] = *at(i, j);
            int sums[4] = {0, 0, 0, 0};
            auto add = [&sums](QRgb c, int sign) {
                sums[0] += sign * qAlpha(c);
                sums[1] += sign * qRed(c);
                sums[2] += sign * qGreen(c);
                sums[3] += sign * qBlue(c);
            };
            // Fills the window around pixel 0. Pixels outside the image add nothing while the
            // divisor stays the full span, so they count as transparent and the glow fades towards
            // the edge.
            for (int j = -box; j <= box; ++j)
                if (j >= 0 && j < length)
                    add(line[size_t(j)], 1);
            const int span = 2 * box + 1;
            for (int j = 0; j < length; ++j) {
                *at(i, j) = qRgba(sums[1] / span, sums[2] / span, sums[3] / span, sums[0] / span);
                // Slides the window from j to j + 1: the pixel entering on the right is added and
                // the one leaving on the left is taken off. The cost per pixel therefore doesn't
                // grow with the radius.
                if (j + box + 1 < length)
                    add(line[size_t(j + box + 1)], 1);
                if (j - box >= 0)
                    add(line[size_t(j - box)], -1);
            }
        }
    };
    auto pixel = [&image](int x, int y) { return reinterpret_cast<QRgb *>(image.scanLine(y)) + x; };
    for (int round = 0; round < 3; ++round) {
        // The first pass runs along the rows, the second along the columns; together they blur in
        // both directions.
        pass(h, w, [&pixel](int y, int x) { return pixel(x, y); });
        pass(w, h, [&pixel](int x, int y) { return pixel(x, y); });
    }
}

// A card's glow and body (fill and border) for its size and colours, drawn
// once and kept: blurring and filling them at every paint of the overlay
// was most of a post's cost.
QPixmap backdropFor(const NoticeCard *card, qreal ratio)
{
    // The key holds the size, the colours and the pixel ratio but not the card, so cards that look
    // alike share one picture. Whatever else the drawing comes to depend on has to join the key.
    static QHash<QString, QPixmap> cache;
    const QSize size = card->size();
    const QColor color = card->glowColor();
    const QString key = QStringLiteral("%1x%2:%3:%4:%5:%6")
                            .arg(QString::number(size.width()), QString::number(size.height()),
                                 QString::number(color.rgba()), QString::number(card->surfaceColor().rgba()),
                                 QString::number(card->borderColor().rgba()), QString::number(ratio));
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    const int pad = NoticeCard::glowRadius;
    // The padding leaves room for the glow on all four sides: a card of 340x80 gives 376x116, or
    // 752x232 pixels at a ratio of 2. Premultiplied colours let blur() average the channels
    // separately without dark fringes.
    QImage image(((size + QSize(2 * pad, 2 * pad)).toSizeF() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // Draws the card's solid shape as the source of the glow. The block ends this painter
        // before blur() works on the pixels directly.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(ratio, ratio);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(QPointF(pad, pad), size.toSizeF()), 12, 12);
    }
    blur(image, int(pad * ratio));
    {
        // The sharp body goes over the blurred shape, so the glow shows around it and faintly
        // through a translucent surface. The half pixel inset keeps the one pixel border inside
        // the card's size.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(ratio, ratio);
        painter.setPen(QPen(card->borderColor(), 1));
        painter.setBrush(card->surfaceColor());
        painter.drawRoundedRect(QRectF(QPointF(pad, pad), size.toSizeF()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
    QPixmap glow = QPixmap::fromImage(image);
    glow.setDevicePixelRatio(ratio);
    // Keeps the cache bounded by emptying it as a whole; what is still needed is drawn again at
    // the next paint.
    if (cache.size() > 64)
        cache.clear();
    cache.insert(key, glow);
    return glow;
}

// A label of plain text that paints its text once per text, size, font and
// colours and copies it afterwards: the toasts repaint as a whole whenever
// one comes or goes, and laying out their texts again was most of that.
class KeptTextLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    // Compares what can change without a changeEvent(), such as text and size; a new font or style
    // drops the picture there instead.
    void paintEvent(QPaintEvent *) override
    {
        const qreal ratio = devicePixelRatioF();
        const QColor color = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole());
        // The rounding lets fractional ratios match: at 1.25 a width of 101 becomes 126 pixels,
        // which is 100.8 back and rounds to 101. Without it such a label would be drawn anew at
        // each paint.
        if (_picture.isNull() || _text != text() || _color != color || _picture.devicePixelRatio() != ratio
            || _picture.deviceIndependentSize().toSize() != size()) {
            _text = text();
            _color = color;
            _picture = QPixmap((QSizeF(size()) * ratio).toSize());
            _picture.setDevicePixelRatio(ratio);
            _picture.fill(Qt::transparent);
            QPainter painter(&_picture);
            painter.setFont(font());
            int flags = int(QStyle::visualAlignment(layoutDirection(), alignment()));
            if (wordWrap())
                flags |= Qt::TextWordWrap;
            style()->drawItemText(&painter, contentsRect(), flags, palette(), isEnabled(), _text, foregroundRole());
        }
        QPainter(this).drawPixmap(0, 0, _picture);
    }
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        // A null picture makes the next paintEvent() draw the text again.
        _picture = QPixmap();
    }

private:
    QString _text;
    QColor _color;
    QPixmap _picture;
};

QLabel *plainLabel(const QString &objectName)
{
    auto *label = new KeptTextLabel();
    label->setObjectName(objectName);
    // Markup in a notice's text is shown as it is written, not interpreted.
    label->setTextFormat(Qt::PlainText);
    return label;
}
} // namespace

// Builds the card from its toast once: icon, text column and close button. The frame paints no
// body itself; the colours set here are read by backdropFor().
NoticeCard::NoticeCard(const Notice &toast, QWidget *parent) : QFrame(parent), _toast(toast)
{
    setObjectName(QStringLiteral("notice.open"));
    setFixedWidth(NoticeOverlay::cardWidth);
    setCursor(Qt::PointingHandCursor);
    build::pressable(this);
    const NolvaTokens tokens = NolvaTokens::current();
    const QColor tone = NoticeViews::alarming(toast.error, toast.kind) ? NolvaTokens::red() : tokens.primary();
    QColor surface = tokens.surface();
    surface.setAlpha(245);
    // The overlay draws the card's body with its glow.
    _surface = surface;
    _border = tone;
    _glow = tone;
    _glow.setAlpha(90);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 8, 10);
    row->setSpacing(10);
    auto *icon = new QLabel();
    icon->setObjectName(QStringLiteral("notice.icon"));
    icon->setPixmap(NoticeViews::pictogram(toast.kind, 22, tone));
    icon->setFixedSize(24, 24);
    row->addWidget(icon, 0, Qt::AlignTop);

    constexpr int textWidth = NoticeOverlay::cardWidth - 12 - 24 - 10 - 8 - 24 - 4;
    auto *column = new QVBoxLayout();
    column->setSpacing(2);
    // Without a name the line is just the kind's label, with no leading " · ".
    const QString source = toast.name.isEmpty() ? NoticeKinds::label(toast.kind)
                                                : toast.name + QStringLiteral(" · ") + NoticeKinds::label(toast.kind);
    QLabel *meta = plainLabel(QStringLiteral("notice.meta"));
    const QFont small = Typography::font(TextStyle::LabelSmall);
    meta->setFont(small);
    meta->setText(QFontMetrics(small).elidedText(source, Qt::ElideRight, textWidth));
    QPalette metaPalette = meta->palette();
    metaPalette.setColor(QPalette::WindowText, tokens.muted());
    meta->setPalette(metaPalette);
    column->addWidget(meta);
    QLabel *title = plainLabel(QStringLiteral("notice.title"));
    QFont strong = Typography::font(TextStyle::BodyMedium);
    strong.setWeight(QFont::DemiBold);
    title->setFont(strong);
    title->setText(elidedLines(toast.title, strong, textWidth, 2));
    title->setWordWrap(true);
    column->addWidget(title);
    // A toast without text gets no label at all, so its card is lower and has no empty gap.
    if (!toast.text.isEmpty()) {
        QLabel *text = plainLabel(QStringLiteral("notice.text"));
        const QFont body = Typography::font(TextStyle::BodySmall);
        text->setFont(body);
        text->setText(elidedLines(toast.text, body, textWidth, 2));
        text->setWordWrap(true);
        column->addWidget(text);
    }
    row->addLayout(column, 1);

    auto *close = new QToolButton();
    close->setObjectName(QStringLiteral("notice.close"));
    close->setToolTip(QStringLiteral("Закрыть"));
    close->setAutoRaise(true);
    close->setIcon(MaterialIcons::icon(QStringLiteral("close"), 16, tokens.muted()));
    close->setFixedSize(24, 24);
    // The button's handler takes just the id. The card itself is removed by sync(), once the
    // centre's toasts no longer include it.
    const int id = toast.id;
    connect(close, &QToolButton::clicked, this, [id] {
        Telemetry::tap(QStringLiteral("notice.close"));
        Notices::instance()->dismiss(id);
    });
    row->addWidget(close, 0, Qt::AlignTop);
}

// Opens the toast on a left button release inside the card, so dragging off before letting go
// cancels the click.
void NoticeCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        QFrame::mouseReleaseEvent(event);
        return;
    }
    Telemetry::tap(QStringLiteral("notice.open"));
    // The card goes with its toast; the click is handled after this event.
    const Notice toast = _toast;
    // The queued call has the centre as its context and carries its own copy of the toast, so it
    // still runs if the card is deleted meanwhile.
    QMetaObject::invokeMethod(
        Notices::instance(), [toast] { Notices::instance()->open(toast); }, Qt::QueuedConnection);
}

NoticeOverlay::NoticeOverlay(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("notice.overlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    _column = new QWidget(this);
    _column->setObjectName(QStringLiteral("notice.column"));
    _layout = new QVBoxLayout(_column);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(gap);
    connect(Notices::instance(), &Notices::changed, this, &NoticeOverlay::sync);
    sync();
    // sync() places the overlay only when a card came or went, so an overlay that starts without
    // toasts is hidden here.
    place();
}

// Read from the layout, which has the order on screen; the map is sorted by id.
QList<NoticeCard *> NoticeOverlay::cards() const
{
    QList<NoticeCard *> out;
    for (int i = 0; i < _layout->count(); ++i)
        if (auto *card = qobject_cast<NoticeCard *>(_layout->itemAt(i)->widget()))
            out << card;
    return out;
}

// Matches the cards to the toasts by id alone. With cards 3 and 4 and toasts 4 and 5, card 3 goes,
// card 4 stays as it was built and card 5 is added below it.
void NoticeOverlay::sync()
{
    const QList<Notice> &toasts = Notices::instance()->toasts();
    QSet<int> live;
    for (const Notice &t : toasts)
        live.insert(t.id);
    // Most changes of the centre leave the toasts as they are: then nothing
    // here moves or repaints.
    bool touched = false;
    for (auto it = _cards.begin(); it != _cards.end();) {
        if (!live.contains(it.key())) {
            touched = true;
            _layout->removeWidget(it.value());
            it.value()->hide();
            // Deleted later, as this may run inside a click on the card's own close button.
            // Leaving the layout and hiding take effect at once, so place() no longer counts the
            // card.
            it.value()->deleteLater();
            it = _cards.erase(it);
        } else {
            ++it;
        }
    }
    // New toasts come at the end, so the kept cards keep their order.
    for (const Notice &t : toasts) {
        if (_cards.contains(t.id))
            continue;
        auto *card = new NoticeCard(t, _column);
        _cards.insert(t.id, card);
        _layout->addWidget(card);
        // A layout leaves hidden widgets out of its size hint, so the card has to be shown before
        // place() measures the column.
        card->show();
        touched = true;
    }
    if (touched)
        place();
}

void NoticeOverlay::paintEvent(QPaintEvent *)
{
    // The cards' glows and bodies, under their texts.
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    for (NoticeCard *card : std::as_const(_cards)) {
        if (!card->isVisible())
            continue;
        // The backdrop is larger than the card by the glow radius on each side, so it starts that
        // far up and left of the card.
        const QPoint at = card->mapTo(this, QPoint(0, 0)) - QPoint(NoticeCard::glowRadius, NoticeCard::glowRadius);
        painter.drawPixmap(at, backdropFor(card, ratio));
    }
}

void NoticeOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The column hangs from the right and bottom edges, so a new size moves it and its mask.
    place();
}

// Sizes the column to its cards and cuts the overlay down to them. It has to follow each change of
// the cards or of the overlay's size.
void NoticeOverlay::place()
{
    if (_cards.isEmpty()) {
        clearMask();
        hide();
        return;
    }
    // Brings the layout up to date first, so that the size hint already reflects cards just added
    // or removed.
    _layout->activate();
    const QSize size = _column->sizeHint();
    // In an overlay of 1000x700 a column 150 high lands at x 1000 - 12 - 340 = 648 and y 700 - 12
    // - 150 = 538.
    const QRect area(width() - margin - cardWidth, height() - margin - size.height(), cardWidth, size.height());
    show();
    raise();
    _column->setGeometry(area);
    // Lays the cards out now, in the column's own coordinates, so that the repaint finds them at
    // their new places.
    _layout->setGeometry(QRect(QPoint(0, 0), area.size()));
    // The mask adds `margin` around the column for the glow. Outside it the overlay neither paints
    // nor takes clicks.
    setMask(QRegion(area.adjusted(-margin, -margin, margin, margin)));
    update();
}
