/*
 * Draws one tab button of the rail: icon, activity bar, badge and label. fitLabel() chooses the
 * font and line break for the current width, and sizeHint() and paintEvent() both use its result.
 * setBadge() stores the badge and work text and, together with show and hide, decides whether the
 * timer moving the bar runs. sizeHint() and the painting add up the same spacing constants, so a
 * change to the vertical layout must reach both.
 */
#include "ui/project/project_rail.h"

#include "core/nolva_theme.h"
#include "core/typography.h"
#include "ui/common/material_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>

namespace {
constexpr int kTop = 6;
constexpr int kBarGap = 3;
constexpr int kBarWidth = 26;
constexpr int kBarHeight = 3;
constexpr int kLabelGap = 4;
constexpr int kBottom = 6;
// At 40 ms a frame, a pass of 1200 ms takes 30 steps.
constexpr std::chrono::milliseconds kFrame{40};
// One pass of the moving part across the bar.
constexpr double kPassMs = 1200.0;
} // namespace

RailButton::RailButton(ProjectTabId tab, QWidget *parent) : QAbstractButton(parent), _tab(tab)
{
    const QString title = ProjectTabs::title(tab);
    setObjectName(QStringLiteral("project.tab.") + ProjectTabs::key(tab));
    setProperty("tabTitle", title);
    setCheckable(true);
    setToolTip(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    _tick.setInterval(kFrame);
    connect(&_tick, &ClockTimer::timeout, this, [this] {
        _phase += kFrame.count() / kPassMs;
        // Subtracting 1 rather than setting 0 keeps the remainder, so the movement stays even from
        // one pass to the next.
        if (_phase >= 1.0)
            _phase -= 1.0;
        update();
    });
    // Gives sizeHint() a font and a text before the first resize arrives.
    fitLabel(labelWidth);
}

// Tries the spaces from the right, so the first line takes as many words as fit: "AB CD EF"
// becomes "AB CD" over "EF", or "AB" over "CD EF" when less fits. The second line is not measured
// here; fitLabel() checks it.
QString RailButton::railLabel(const QString &title, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(title) <= width)
        return title;
    // Stopping at 0 matters: a leading space would make the next start -1, which lastIndexOf()
    // takes as the last character, and the search would begin again.
    for (qsizetype at = title.lastIndexOf(u' '); at > 0; at = title.lastIndexOf(u' ', at - 1)) {
        if (metrics.horizontalAdvance(title.left(at)) <= width)
            return title.left(at) + u'\n' + title.mid(at + 1);
    }
    return title;
}

void RailButton::fitLabel(int room)
{
    // One long word: a slightly smaller font rather than a cut label.
    const QString title = ProjectTabs::title(_tab);
    const Typography::Spec spec = Typography::spec(TextStyle::LabelMedium);
    // Goes down a pixel at a time until every line fits. If none does, the 9 px font stays and the
    // label is kept whole.
    for (int px = spec.pixelSize; px >= 9; --px) {
        _labelFont = Typography::font(TextStyle::LabelMedium, px, spec.weight);
        const QFontMetrics metrics(_labelFont);
        const QString label = railLabel(title, metrics, room);
        bool fits = true;
        for (const QString &line : label.split(u'\n'))
            fits = fits && metrics.horizontalAdvance(line) <= room;
        if (fits)
            break;
    }
    const QString text = railLabel(title, QFontMetrics(_labelFont), room);
    // Nothing happens when text and room are unchanged, so a resize that follows from
    // updateGeometry() does not keep asking for another.
    if (text != this->text() || _labelRoom != room) {
        _labelRoom = room;
        setText(text);
        updateGeometry();
        update();
    }
}

int RailButton::labelRoom() const
{
    return _labelRoom;
}

void RailButton::resizeEvent(QResizeEvent *event)
{
    // The 4 matches the margin sizeHint() adds to labelWidth. The lower bound of 1 keeps the room
    // positive in a very narrow rail.
    QAbstractButton::resizeEvent(event);
    // A rail narrowed by its scroll bar gives the title less room.
    fitLabel(std::clamp(width() - 4, 1, int(labelWidth)));
}

void RailButton::setBadge(const TabBadge &badge)
{
    if (badge == _badge)
        return;
    _badge = badge;
    setToolTip(badge.tooltip.isEmpty() ? ProjectTabs::title(_tab) : badge.tooltip);
    setProperty("badge", badge.badge);
    setProperty("workText", badge.workText);
    updateTicking();
    update();
}

// The timer runs only with work to show on a visible button, so a hidden rail causes no wakeups.
// An active timer is not started again, which would restart its interval.
void RailButton::updateTicking()
{
    const bool run = !_badge.workText.isEmpty() && isVisible();
    if (run && !_tick.isActive())
        _tick.start();
    else if (!run)
        _tick.stop();
}

void RailButton::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    updateTicking();
}

void RailButton::hideEvent(QHideEvent *event)
{
    QAbstractButton::hideEvent(event);
    updateTicking();
}

void RailButton::enterEvent(QEnterEvent *event)
{
    _hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RailButton::leaveEvent(QEvent *event)
{
    _hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

QRect RailButton::iconRect() const
{
    return {(width() - iconSize) / 2, kTop, iconSize, iconSize};
}

// The bar's place is kept even without work, so the label does not jump when work starts or ends.
QRect RailButton::barRect() const
{
    return {(width() - kBarWidth) / 2, kTop + iconSize + kBarGap, kBarWidth, kBarHeight};
}

QSize RailButton::sizeHint() const
{
    const QFontMetrics metrics(_labelFont);
    // Each line break adds one font height, which is why fitLabel() calls updateGeometry() after
    // changing the text.
    const int lines = int(text().count(u'\n')) + 1;
    return {labelWidth + 4, kTop + iconSize + kBarGap + kBarHeight + kLabelGap + lines * metrics.height() + kBottom};
}

void RailButton::paintEvent(QPaintEvent *)
{
    const NolvaTokens tokens = NolvaTokens::of(palette());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(2, 1, -2, -1);
    if (isChecked() || _hover || isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? tokens.primarySoft() : tokens.subtle());
        p.drawRoundedRect(area, 8, 8);
    }
    const QColor ink = isChecked() ? tokens.primary() : tokens.muted();

    // The icon; without the icon font, an outlined circle.
    const QRectF icon(iconRect());
    const QPixmap glyph = MaterialIcons::pixmap(ProjectTabs::icon(_tab), iconSize, ink, devicePixelRatioF());
    if (!glyph.isNull()) {
        p.drawPixmap(icon.topLeft(), glyph);
    } else {
        p.setPen(QPen(ink, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(icon.adjusted(3, 3, -3, -3));
    }

    if (!_badge.workText.isEmpty()) {
        const QRectF bar(barRect());
        QColor track = tokens.primary();
        track.setAlpha(60);
        p.setPen(Qt::NoPen);
        p.setBrush(track);
        p.drawRoundedRect(bar, 1.5, 1.5);
        // The moving part enters on the left and leaves on the right.
        const qreal part = 10;
        // With a bar of 26 and a part of 10, x runs from 10 left of the bar to its right edge: 36
        // pixels a pass, or 1.2 a frame.
        const qreal x = bar.left() - part + _phase * (bar.width() + part);
        // The clip hides the part outside the bar. Without the restore it would also cut off the
        // badge and label drawn next.
        p.save();
        p.setClipRect(bar);
        p.setBrush(tokens.primary());
        p.drawRoundedRect(QRectF(x, bar.top(), part, bar.height()), 1.5, 1.5);
        p.restore();
    }

    if (!_badge.badge.isEmpty()) {
        const QFont font = Typography::font(TextStyle::LabelSmall, 9, QFont::Bold);
        p.setFont(font);
        // The minimum equals the height of 14, so a short badge is a circle. A text 12 wide gives
        // 18, with 3 on each side.
        const qreal w = qMax(14, QFontMetrics(font).horizontalAdvance(_badge.badge) + 6);
        const QRectF r(icon.right() - 4, icon.top() - 4, w, 14);
        p.setPen(Qt::NoPen);
        p.setBrush(_badge.background);
        p.drawRoundedRect(r, 7, 7);
        p.setPen(_badge.foreground);
        p.drawText(r, Qt::AlignCenter, _badge.badge);
    }

    p.setFont(_labelFont);
    p.setPen(isChecked() ? tokens.text() : tokens.muted());
    // Adds up to the same offset as in sizeHint(), so the lines counted there fit below it.
    const qreal labelTop = icon.bottom() + kBarGap + kBarHeight + kLabelGap;
    p.drawText(QRectF(0, labelTop, width(), height() - labelTop), Qt::AlignHCenter | Qt::AlignTop, text());
}
