/*
 * Shows the notice history as a filterable list with a title, filter chips and a message for an
 * empty list. The model holds the entries that match the current filter, and on a change of the
 * centre it is refreshed row by row before the header and chips are redrawn. The delegate measures
 * and paints the rows; sizeHint() and drawRow() have to agree on fonts, widths and gaps, so they
 * share the same helpers. Since the list repaints often, controls, row texts, heights and finished
 * rows are cached under keys made of what they depend on. Choosing a chip changes the model's
 * filter and stores it in the settings.
 */
#include "ui/notices/notices_screen.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "core/typography.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/flow_layout.h"
#include "ui/notices/notice_views.h"
#include "ui/shell/settings_host.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The row measures below are used for both measuring and painting, so a change here moves the two
// together.
constexpr int kPad = 14;
constexpr int kIcon = 20;
constexpr int kDot = 8;
constexpr int kTimeGap = 8; // between the text column and the time
// Used by sizeHint() and rowText() alike; with different limits a row would be too low for its
// text or leave a gap.
constexpr int kTextLines = 3;

// A picture of a control painted by the style, kept while what the style
// draws from stays the same: the screen repaints as a whole at every
// notice, and the style's gradients were most of that.
class KeptPicture
{
public:
    // Paints with draw into a picture of widget's size when key changed.
    template<class Draw>
    void paint(QWidget *widget, const QString &key, Draw draw)
    {
        const qreal ratio = widget->devicePixelRatioF();
        // Size and pixel ratio are checked here. Anything else `draw` depends on has to be part of
        // the key, or an old picture stays on screen.
        if (_picture.isNull() || key != _key || _picture.devicePixelRatio() != ratio
            || _picture.deviceIndependentSize().toSize() != widget->size()) {
            _key = key;
            // The size is rounded to whole device pixels; the check above rounds back, so
            // fractional ratios don't cause a new picture at each paint.
            _picture = QPixmap((QSizeF(widget->size()) * ratio).toSize());
            _picture.setDevicePixelRatio(ratio);
            _picture.fill(Qt::transparent);
            // As a painter on the widget starts.
            QPainter painter(&_picture);
            painter.setFont(widget->font());
            painter.setPen(QPen(widget->palette().brush(widget->foregroundRole()), 1));
            painter.setBackground(widget->palette().brush(widget->backgroundRole()));
            draw(painter);
        }
        QPainter(widget).drawPixmap(0, 0, _picture);
    }

private:
    QString _key;
    QPixmap _picture;
};

// What a style option draws from, as text.
QString optionKey(const QStyleOption &option, const QWidget *widget)
{
    // The state covers hover, press, focus and checked. The palette's cache key stands for its
    // colours, and the rectangle's position is left out because the picture has the widget's size
    // and starts at its corner.
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(QString::number(qint64(option.state)), QString::number(option.rect.width()),
             QString::number(option.rect.height()), QString::number(option.palette.cacheKey()), widget->font().key(),
             QString::number(int(option.direction)));
}

// A filter chip that paints from its kept picture.
class KeptChip : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        // Adds what a button draws beyond the common part: its features, icon and text.
        const QString key = optionKey(option, this) + QLatin1Char('|') + QString::number(option.features)
            + QLatin1Char('|') + QString::number(option.icon.cacheKey()) + QLatin1Char('|') + option.text;
        _kept.paint(this, key,
                    [&](QPainter &painter) { style()->drawControl(QStyle::CE_PushButton, &option, &painter, this); });
    }

private:
    KeptPicture _kept;
};

// The list's scroll bar, painted from its kept picture while the pointer
// is away from it (under the pointer the style shows the part it is on).
class KeptScrollBar : public QScrollBar
{
public:
    using QScrollBar::QScrollBar;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // While a mouse button is down or the pointer is over the bar, the style draws it live, as
        // the look then depends on the part being used, which the key doesn't hold.
        if (underMouse() || isSliderDown() || QApplication::mouseButtons() != Qt::NoButton) {
            QScrollBar::paintEvent(event);
            return;
        }
        QStyleOptionSlider option;
        initStyleOption(&option);
        // Asks for the whole bar with no part highlighted, which is its look at rest.
        option.subControls = QStyle::SC_All;
        option.activeSubControls = QStyle::SC_None;
        // Keyed by where the handle is drawn, not by the values behind it:
        // the range changes with nearly every notice, the handle rarely moves.
        const QRect handle = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
        // The number after the handle's place says whether the bar stands at an end: 1 at the
        // minimum, 2 at the maximum, 3 when both hold because there is nothing to scroll. Styles
        // may draw the arrows differently there, even if the handle has hardly moved.
        const QString key = optionKey(option, this)
            + QStringLiteral("|%1,%2,%3,%4|%5|%6|%7")
                  .arg(QString::number(handle.x()), QString::number(handle.y()), QString::number(handle.width()),
                       QString::number(handle.height()),
                       QString::number(int(option.sliderPosition <= option.minimum)
                                       | int(option.sliderPosition >= option.maximum) << 1),
                       QString::number(int(option.upsideDown)), QString::number(int(option.orientation)));
        _kept.paint(this, key, [&](QPainter &painter) {
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        });
    }

private:
    KeptPicture _kept;
};

QString chipName(const QString &id)
{
    // The filter with an empty id is named "notices.filter.all", so its object name doesn't end in
    // a dot.
    return QStringLiteral("notices.filter.") + (id.isEmpty() ? QStringLiteral("all") : id);
}

QFont titleFont(bool unread)
{
    QFont f = Typography::font(TextStyle::BodyMedium);
    // The weight changes where a title breaks, so caches of heights and texts have to tell read
    // from unread entries.
    f.setWeight(unread ? QFont::DemiBold : QFont::Normal);
    return f;
}

// Lays `text` out in `width`, at most `lines` lines; the height used.
int layoutHeight(const QString &text, const QFont &font, int width, int lines)
{
    // Empty text takes no height, just as splitLines() gives no lines for it.
    if (text.isEmpty())
        return 0;
    QTextLayout layout(text, font);
    layout.beginLayout();
    int n = 0;
    for (; n < lines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
    }
    layout.endLayout();
    return n * QFontMetrics(font).lineSpacing();
}

// `text` cut into at most `lines` lines of `width`, the last one ending in "…".
QStringList splitLines(const QString &text, const QFont &font, int width, int lines)
{
    QStringList out;
    if (text.isEmpty())
        return out;
    const QFontMetrics fm(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // True only on the last allowed line with text left over; that line then takes the whole
        // rest and is cut to the width with "…".
        const bool last = i == lines - 1 && line.textStart() + line.textLength() < text.size();
        out << (last ? fm.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width)
                     : text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return out;
}

// Draws lines from `box`'s top; the height used.
int drawLines(QPainter *p, const QStringList &lines, const QFont &font, const QRect &box)
{
    if (lines.isEmpty())
        return 0;
    const int step = QFontMetrics(font).lineSpacing();
    p->setFont(font);
    int y = box.top();
    for (const QString &part : lines) {
        // Lines were already broken to the width, so each is drawn on its own without wrapping.
        // The box gives the left edge, top and width; its height isn't used.
        p->drawText(QRect(box.left(), y, box.width(), step), Qt::AlignLeft | Qt::AlignVCenter, part);
        y += step;
    }
    return y - box.top();
}

QString metaOf(const NoticeEntry &e)
{
    return e.name.isEmpty() ? NoticeKinds::label(e.kind) : e.name + QStringLiteral(" · ") + NoticeKinds::label(e.kind);
}
} // namespace

NoticesModel::NoticesModel(QObject *parent) : QAbstractListModel(parent) {}

int NoticesModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant NoticesModel::data(const QModelIndex &index, int role) const
{
    // The delegate reads entries directly from the model; these roles serve the view's tooltip and
    // other readers of the model.
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const NoticeEntry &e = _rows.at(index.row());
    if (role == Qt::DisplayRole)
        return e.title;
    if (role == Qt::ToolTipRole)
        return e.read ? QStringLiteral("Прочитано") : QStringLiteral("Не прочитано");
    if (role == Qt::UserRole)
        return e.key;
    return {};
}

void NoticesModel::setFilter(const QString &filterId)
{
    // `_filled` lets the first call through even when the filter equals the one the model starts
    // with; otherwise the list would stay empty until the next change.
    if (filterId == _filter && _filled)
        return;
    _filter = filterId;
    // Another filter can change the rows altogether, so the model is reset. refresh() is the
    // gentler way for the same filter.
    beginResetModel();
    _rows = matching();
    _filled = true;
    endResetModel();
}

QList<NoticeEntry> NoticesModel::matching() const
{
    // The rows keep the history's order, which refresh() relies on.
    QList<NoticeEntry> rows;
    for (const NoticeEntry &e : Notices::instance()->history())
        if (NoticeViews::matches(e, _filter))
            rows << e;
    return rows;
}

// Moves the rows to the centre's history by removals and insertions, so
// the view keeps its scroll position and the row under the pointer. Kept
// entries never change their order (the history is sorted by time), so the
// rows left after the removals are in the order of the new ones.
void NoticesModel::refresh()
{
    // For example, rows a b c d become n a d: b and c are removed as one run, which leaves a d,
    // then n is inserted before a. The rows a and d stay the same rows for the view.
    const QList<NoticeEntry> rows = matching();
    QSet<QString> keys;
    keys.reserve(rows.size());
    for (const NoticeEntry &e : rows)
        keys.insert(e.key);
    // Goes from the end so that a removal doesn't shift the rows still to be checked.
    for (int end = int(_rows.size()) - 1; end >= 0;) {
        if (keys.contains(_rows.at(end).key)) {
            --end;
            continue;
        }
        // Extends the removal back over neighbouring rows that are also gone, so the view gets one
        // notice for the run.
        int first = end;
        while (first > 0 && !keys.contains(_rows.at(first - 1).key))
            --first;
        beginRemoveRows({}, first, end);
        _rows.remove(first, end - first + 1);
        endRemoveRows();
        end = first - 1;
    }
    for (int i = 0; i < rows.size();) {
        if (i < _rows.size() && _rows.at(i).key == rows.at(i).key) {
            // The key says that it is the same entry, the comparison whether its content changed,
            // such as its read mark. Just the changed row is reported for repainting.
            if (!(_rows.at(i) == rows.at(i))) {
                _rows[i] = rows.at(i);
                Q_EMIT dataChanged(index(i), index(i));
            }
            ++i;
            continue;
        }
        // New entries are gathered up to the next row that was kept, or to the end if no old row
        // is left, and inserted as one run.
        const bool atEnd = i >= _rows.size();
        const QString next = atEnd ? QString() : _rows.at(i).key;
        int last = i;
        while (last + 1 < rows.size() && (atEnd || rows.at(last + 1).key != next))
            ++last;
        beginInsertRows({}, i, last);
        // Opens the gap with empty entries in one step and fills it before endInsertRows(), after
        // which the view may read the rows.
        _rows.insert(i, last - i + 1, NoticeEntry());
        for (int k = i; k <= last; ++k)
            _rows[k] = rows.at(k);
        endInsertRows();
        i = last + 1;
    }
}

NoticeRowDelegate::Places NoticeRowDelegate::places(const QRect &row, const QString &time)
{
    const QFontMetrics fm(Typography::font(TextStyle::LabelSmall));
    // Measures the time text, then uses the same geometry as drawRow().
    return placesFor(row, fm.horizontalAdvance(time), fm.lineSpacing());
}

int NoticeRowDelegate::textWidthFor(int rowWidth, int timeAdvance)
{
    // The time column is as wide as its text, whichever form it takes.
    const int timeWidth = qMax(kDot, timeAdvance + 1);
    // A row 400 wide with a time advance of 31 leaves 400 - 14 - 32 - 8 - 44 = 302 for the text.
    // Very narrow rows still get 120, so lines can be broken sensibly.
    return qMax(120, rowWidth - kPad - timeWidth - kTimeGap - (kPad + kIcon + 10));
}

NoticeRowDelegate::Places NoticeRowDelegate::placesFor(const QRect &row, int timeAdvance, int lineSpacing)
{
    const int timeWidth = qMax(kDot, timeAdvance + 1);
    Places out;
    // The time and the dot share the right padding, with the dot under the time. The text
    // rectangle has height 0, because its height comes from the drawn lines; callers take its left
    // edge and width.
    out.time = QRect(row.right() - kPad - timeWidth, row.top() + 10, timeWidth, lineSpacing);
    out.dot = QRectF(row.right() - kPad - kDot, out.time.bottom() + 6, kDot, kDot);
    out.text = QRect(row.left() + kPad + kIcon + 10, row.top() + 10, textWidthFor(row.width(), timeAdvance), 0);
    return out;
}

// Gives an entry's time text and its width from the cache. The reference points into `_times`, and
// a later call may clear that cache, so a caller that goes on working should copy what it needs.
const NoticeRowDelegate::Time &NoticeRowDelegate::timeOf(const NoticeEntry &e) const
{
    // The day is checked once per tick of the clock, not per row: a list
    // laid out anew asks for every row's time, and converting the local
    // time reads the time zone each time.
    const std::chrono::milliseconds steady = Clock::instance()->steady();
    // A day end of 0 means that no day has been worked out yet, so the first call goes in whatever
    // the clock says.
    if (steady != _checkedAt || _dayEnd == 0) {
        _checkedAt = steady;
        _now = Clock::instance()->now();
        const qint64 ms = _now.toMSecsSinceEpoch();
        // The texts depend on the current date but not on the hour, so they stay valid until local
        // midnight, when "09:05" has to become "вчера 09:05". Both bounds come from dates, so days
        // of 23 or 25 hours are right too.
        if (ms < _dayStart || ms >= _dayEnd) {
            const QDate today = _now.toLocalTime().date();
            _dayStart = QDateTime(today, QTime(0, 0)).toMSecsSinceEpoch();
            _dayEnd = QDateTime(today.addDays(1), QTime(0, 0)).toMSecsSinceEpoch();
            _times.clear();
        }
    }
    const QDateTime &now = _now;
    // The stored time is compared as well, so an entry whose time has changed under the same key
    // gets a new text.
    if (const auto it = _times.constFind(e.key); it != _times.constEnd() && it->at == e.at)
        return *it;
    // Entries that left the history stay in the cache until it grows past this bound and is
    // emptied.
    if (_times.size() > 4 * Notices::historyLimit)
        _times.clear();
    Time time;
    time.at = e.at;
    time.text = NoticeViews::noticeTime(e.at, now);
    time.advance = QFontMetrics(Typography::font(TextStyle::LabelSmall)).horizontalAdvance(time.text);
    return *_times.insert(e.key, std::move(time));
}

// Gives the height drawRow() fills at the same width. It is kept per key for one read state and
// one width, so a resize replaces the stored height instead of adding another.
QSize NoticeRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const NoticesModel *>(index.model());
    if (!model)
        return {};
    const NoticeEntry &e = model->entry(index.row());
    // Rows are as wide as the list shows them, never wider.
    const auto *view = qobject_cast<const QAbstractItemView *>(parent());
    // The parent is the list the delegate was created with; its viewport gives the width without
    // the scroll bar. Without a view the option's rectangle is used.
    const int rowWidth = view ? view->viewport()->width() : option.rect.width();
    const int width = textWidthFor(rowWidth, timeOf(e).advance);
    if (const auto it = _heights.constFind(e.key);
        it != _heights.constEnd() && it->read == e.read && it->width == width)
        return {rowWidth, it->height};
    if (_heights.size() > 4 * Notices::historyLimit)
        _heights.clear();
    // Follows drawRow() step by step: title, a gap of 2 and the text if there is one, a gap of 2
    // and the meta line. Heights of 20, 32 and 14 give 70; padding of 10 above and below and the
    // divider make 91.
    int h = layoutHeight(e.title, titleFont(!e.read), width, 2);
    if (!e.text.isEmpty())
        h += 2 + layoutHeight(e.text, Typography::font(TextStyle::BodySmall), width, kTextLines);
    h += 2 + QFontMetrics(Typography::font(TextStyle::LabelSmall)).lineSpacing();
    _heights.insert(e.key, Height{e.read, width, h + 2 * 10 + 1});
    return {rowWidth, h + 2 * 10 + 1};
}

// Breaks the entry's texts once per width. The reference points into `_texts` and holds until a
// later call inserts or clears.
const NoticeRowDelegate::RowText &NoticeRowDelegate::rowText(const NoticeEntry &e, int width) const
{
    // The read state is in the key because the bolder unread title may break elsewhere. The entry
    // itself is compared too, so changed content under the same key is broken anew.
    const QString cacheKey = e.key + (e.read ? QStringLiteral("|r|") : QStringLiteral("|u|")) + QString::number(width);
    if (const auto it = _texts.constFind(cacheKey); it != _texts.constEnd() && it->entry == e)
        return *it;
    if (_texts.size() > 4 * Notices::historyLimit)
        _texts.clear();
    RowText text;
    text.entry = e;
    text.title = splitLines(e.title, titleFont(!e.read), width, 2);
    text.text = splitLines(e.text, Typography::font(TextStyle::BodySmall), width, kTextLines);
    text.meta = QFontMetrics(Typography::font(TextStyle::LabelSmall)).elidedText(metaOf(e), Qt::ElideRight, width);
    return *_texts.insert(cacheKey, std::move(text));
}

QPixmap NoticeRowDelegate::pictogram(NoticeKind kind, const QColor &tone) const
{
    // The kind fills the upper 32 bits and the colour the lower 32, so different pairs can't share
    // a key.
    const quint64 cacheKey = (quint64(int(kind)) << 32) | tone.rgba();
    if (const auto it = _pictograms.constFind(cacheKey); it != _pictograms.constEnd())
        return *it;
    if (_pictograms.size() > 64)
        _pictograms.clear();
    return *_pictograms.insert(cacheKey, NoticeViews::pictogram(kind, kIcon, tone));
}

// Copies a finished picture of the row, drawing it first if there is none. Scrolling then costs
// one copy per row, since the row's position isn't part of the key.
void NoticeRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const NoticesModel *>(index.model());
    if (!model)
        return;
    const NoticeEntry &e = model->entry(index.row());
    const QRect r = option.rect;
    if (r.isEmpty())
        return;
    const bool hover = option.state & QStyle::State_MouseOver;
    const bool dark = NolvaTokens::current().dark();
    const qreal ratio = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    // A copy, because drawRow() asks timeOf() again, and that may clear the cache this text comes
    // from.
    const QString time = timeOf(e).text;
    // Holds what changes the look without changing the entry: hover, theme, size, pixel ratio and
    // the time text, which turns to "вчера" at midnight. The entry is compared separately below.
    const QString cacheKey
        = QStringLiteral("%1|%2%3%4|%5x%6@%7|")
              .arg(e.key, e.read ? QStringLiteral("r") : QStringLiteral("u"),
                   hover ? QStringLiteral("h") : QStringLiteral("-"), dark ? QStringLiteral("d") : QStringLiteral("l"),
                   QString::number(r.width()), QString::number(r.height()), QString::number(ratio))
        + time;
    Painted *painted = _painted.object(cacheKey);
    if (!painted || !(painted->entry == e)) {
        QPixmap pixmap((QSizeF(r.size()) * ratio).toSize());
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            // Drawn at the origin, so the picture fits wherever the row is scrolled to.
            drawRow(&painter, QRect(QPoint(0, 0), r.size()), e, hover, time);
        }
        painted = new Painted{e, pixmap};
        // The cost is the picture's size in KiB at 4 bytes a pixel, and at least 1. A row of
        // 400x91 at a ratio of 2 is 800x182 pixels and costs 568.
        const int kib = int(qMax<qint64>(1, qint64(pixmap.width()) * pixmap.height() * 4 / 1024));
        // The cache owns the object from here on. If it refuses it, the object is already deleted
        // and `painted` must not be used, hence the return.
        if (!_painted.insert(cacheKey, painted, kib)) {
            // Larger than the whole cache: drawn directly.
            drawRow(p, r, e, hover, time);
            return;
        }
    }
    p->drawPixmap(r.topLeft(), painted->pixmap);
}

void NoticeRowDelegate::drawRow(QPainter *p, const QRect &r, const NoticeEntry &e, bool hover,
                                const QString &time) const
{
    const NolvaTokens tokens = NolvaTokens::current();
    const bool alarm = NoticeViews::alarming(e.error, e.kind);
    // The painter may be the view's own, when a row is too large to keep, so its state is put back
    // at the end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (hover)
        p->fillRect(r, tokens.subtle());
    // The divider takes the row's last pixel line, the extra 1 in sizeHint(), and is drawn after
    // the hover fill so that it stays visible.
    p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), tokens.border());

    const QColor tone = alarm ? NolvaTokens::red() : tokens.muted();
    p->drawPixmap(QRect(r.left() + kPad, r.top() + 10, kIcon, kIcon), pictogram(e.kind, tone));

    const QFont small = Typography::font(TextStyle::LabelSmall);
    const QFontMetrics fm(small);
    // Uses the advance that sizeHint() used, so the lines break at the width the row's height was
    // measured for.
    const Places at = placesFor(r, timeOf(e).advance, fm.lineSpacing());
    const int left = at.text.left();
    const int width = at.text.width();
    const RowText &text = rowText(e, width);
    int y = r.top() + 10;
    p->setPen(alarm ? NolvaTokens::red() : tokens.text());
    y += drawLines(p, text.title, titleFont(!e.read), QRect(left, y, width, r.height()));
    if (!text.text.isEmpty()) {
        p->setPen(tokens.text());
        // The gap of 2 is used both in the box and in the step, so the meta line starts below the
        // text as sizeHint() counted.
        y += 2 + drawLines(p, text.text, Typography::font(TextStyle::BodySmall), QRect(left, y + 2, width, r.height()));
    }
    p->setPen(tokens.muted());
    p->setFont(small);
    p->drawText(QRect(left, y + 2, width, fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, text.meta);

    // Drawn with the pen and font just set for the meta line.
    p->drawText(at.time, Qt::AlignRight | Qt::AlignVCenter, time);
    const QRectF dot = at.dot;
    if (e.read) {
        p->setPen(QPen(NolvaTokens::grey(), 1.2));
        p->setBrush(Qt::NoBrush);
    } else {
        p->setPen(Qt::NoPen);
        p->setBrush(tokens.primary());
    }
    // The inset is half the ring's pen width, so the outline of a read entry stays within the 8
    // pixels of the dot.
    p->drawEllipse(dot.adjusted(0.6, 0.6, -0.6, -0.6));
    p->restore();
}

NoticesScreen::NoticesScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("notices.screen"));
    const NolvaTokens tokens = NolvaTokens::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QHBoxLayout();
    bar->setContentsMargins(kPad, 12, 8, 8);
    _title = build::label(QStringLiteral("Уведомления"), TextStyle::TitleMedium);
    _title->setObjectName(QStringLiteral("notices.title"));
    bar->addWidget(_title, 1);
    _readAll = build::button(build::Button::Text, QStringLiteral("Прочитать всё"), QStringLiteral("notices.read-all"),
                             QStringLiteral("done_all"));
    connect(_readAll, &QPushButton::clicked, this, [] {
        Telemetry::tap(QStringLiteral("notices.read-all"));
        Notices::instance()->readAll();
    });
    bar->addWidget(_readAll);
    QToolButton *close = build::iconButton(QStringLiteral("close"), 20, tokens.muted(), QStringLiteral("Закрыть"),
                                           QStringLiteral("notices.close"));
    connect(close, &QToolButton::clicked, this, [] {
        Telemetry::tap(QStringLiteral("notices.close"));
        NoticesPanel::close();
    });
    bar->addWidget(close);
    column->addLayout(bar);

    auto *chips = new QWidget();
    auto *flow = new FlowLayout(chips, 6, 6);
    flow->setContentsMargins(kPad, 0, kPad, 10);
    // Chips are added in the order of filters(); redraw() pairs the two by position.
    for (const NoticeViews::Filter &f : NoticeViews::filters()) {
        auto *chip = new KeptChip(f.chip);
        chip->setObjectName(chipName(f.id));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(
            QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 12px; padding: 3px 10px; }"
                           "QPushButton:checked { background: %2; border-color: %3; color: %3; }")
                .arg(NolvaTokens::css(tokens.border()), NolvaTokens::css(tokens.primarySoft()),
                     NolvaTokens::css(tokens.primary())));
        // The handler gets its own copy of the id, as the filter list is gone after the loop.
        const QString id = f.id;
        connect(chip, &QPushButton::clicked, this, [this, id] { chooseFilter(id); });
        flow->addWidget(chip);
        _chips << chip;
    }
    column->addWidget(chips);
    auto *divider = new QFrame();
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(NolvaTokens::css(tokens.border())));
    column->addWidget(divider);

    _body = new QStackedWidget();
    _model = new NoticesModel(this);
    _list = new QListView();
    _list->setVerticalScrollBar(new KeptScrollBar(Qt::Vertical));
    _list->setObjectName(QStringLiteral("notices.list"));
    _list->setModel(_model);
    // The list has to be the delegate's parent, because sizeHint() takes the viewport's width from
    // it.
    _list->setItemDelegate(new NoticeRowDelegate(_list));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setMouseTracking(true);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows differ in height with their text, so the view has to ask for each size.
    _list->setUniformItemSizes(false);
    // Heights depend on the width, so a resize has to lay the rows out again.
    _list->setResizeMode(QListView::Adjust);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(_list, &QListView::clicked, this, &NoticesScreen::openRow);
    _body->addWidget(_list);
    _empty = build::label(QString(), TextStyle::BodyMedium, tokens.muted());
    _empty->setObjectName(QStringLiteral("notices.empty-text"));
    _empty->setAlignment(Qt::AlignCenter);
    _body->addWidget(_empty);
    column->addWidget(_body, 1);

    const QString stored = AppSettings::instance() ? AppSettings::instance()->noticeFilter() : QString();
    // An id that is no longer among the filters falls back to showing everything. This call also
    // fills the model for the first time.
    _model->setFilter(NoticeViews::isFilter(stored) ? stored : QString());
    connect(Notices::instance(), &Notices::changed, this, [this] {
        // The model goes first: redraw() picks the list or the empty message by the model's row
        // count.
        _model->refresh();
        redraw();
    });
    redraw();
}

QString NoticesScreen::filter() const
{
    return _model->filter();
}

QString NoticesScreen::titleText() const
{
    return _title->text();
}

void NoticesScreen::chooseFilter(const QString &filterId)
{
    if (!NoticeViews::isFilter(filterId))
        return;
    Telemetry::tap(QStringLiteral("notices.filter"));
    // Choosing the current filter again doesn't reset the rows, so the scroll position stays.
    if (filterId != _model->filter())
        _model->setFilter(filterId);
    // The list has already changed by now; storing the choice is not waited for, and without
    // settings the choice lasts as long as the screen.
    if (AppSettings *settings = AppSettings::instance())
        detach(settings->setNoticeFilter(filterId), this, QStringLiteral("notice filter"));
    // Needed even when the filter is the same: a click on the checked chip unchecks it, and this
    // checks it again.
    redraw();
}

void NoticesScreen::redraw()
{
    const Notices *notices = Notices::instance();
    // The count comes from the centre and not from the model's rows, so the filter doesn't change
    // the title or the button.
    const int unread = notices->unreadHistory();
    _title->setText(unread == 0 ? QStringLiteral("Уведомления") : QStringLiteral("Уведомления · %1").arg(unread));
    _readAll->setEnabled(unread > 0);
    for (int i = 0; i < _chips.size(); ++i)
        _chips.at(i)->setChecked(NoticeViews::filters().at(i).id == _model->filter());
    if (_model->rowCount() > 0) {
        _body->setCurrentWidget(_list);
    } else {
        // Tells an empty history from a filter that matches nothing in it.
        _empty->setText(notices->history().isEmpty() ? QStringLiteral("Уведомлений пока нет")
                                                     : QStringLiteral("Под этот фильтр ничего нет"));
        _body->setCurrentWidget(_empty);
    }
}

void NoticesScreen::openRow(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    Telemetry::tap(QStringLiteral("notices.open"));
    // A copy, since opening may change the history and refresh the model's rows before the entry
    // is used below.
    const NoticeEntry entry = _model->entry(index.row());
    Notices::instance()->openEntry(entry);
    // The panel makes way when the entry has a project or a link. An entry with neither leaves the
    // list open.
    if (!entry.project.isEmpty() || !entry.link.isEmpty())
        NoticesPanel::close();
}
