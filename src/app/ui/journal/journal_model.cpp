/*
 * Turns journal entries into rows prepared for drawing and paints them as cards, with a day pill
 * above the first card of each run of one day. The model makes a row's text, its bold and grey
 * ranges, its time and its day once, when the entry comes in; the delegate lays that text out and
 * keeps the measured height in the row itself. A new list is compared with the rows held, so that
 * what is unchanged stays in place, while a change of the current day rebuilds everything because
 * the day labels depend on it. Measuring and painting share one layout function and one width, and
 * must go on agreeing on wrapping and spacing.
 */
#include "ui/journal/journal_model.h"

#include "core/nolva_theme.h"
#include "core/typography.h"

#include <QAbstractItemView>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr int cardPadding = 10;
constexpr int timeWidth = 44;
constexpr int pillHeight = 22;
// Used twice in a row's height: below the card, and between a pill and its card.
constexpr int gap = 6;

QFont rowFont()
{
    QFont f = Typography::font(TextStyle::BodyMedium);
    f.setPixelSize(13);
    return f;
}

} // namespace

JournalModel::JournalModel(QObject *parent) : QAbstractListModel(parent) {}

int JournalModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

// DayRole gives the pill, so it is empty for a row that continues the day above it. The HTML is
// made on request with the theme's present muted colour, while the plain text comes ready from the
// row.
QVariant JournalModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const Row &r = _rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return r.text;
    case DayRole:
        return r.pill;
    case TimeRole:
        return r.time;
    case HtmlRole:
        return entryHtml(r.entry, NolvaTokens::css(NolvaTokens::current().muted()));
    case RowRole:
        return index.row();
    default:
        return {};
    }
}

// Takes a date already in local time. A day in the future gives a negative difference and so falls
// through to the numeric form, as older days do: 5 March 2024 becomes "05.03.24".
QString JournalModel::dayLabel(const QDateTime &local, const QDate &today)
{
    const qint64 days = local.date().daysTo(today);
    if (days == 0)
        return QStringLiteral("Сегодня");
    if (days == 1)
        return QStringLiteral("Вчера");
    const QDate d = local.date();
    return QStringLiteral("%1.%2.%3")
        .arg(QString::number(d.day()).rightJustified(2, QLatin1Char('0')),
             QString::number(d.month()).rightJustified(2, QLatin1Char('0')), QString::number(d.year() % 100));
}

QString JournalModel::roleLabel(const QString &role)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("ba"), QStringLiteral("бизнес-аналитик")},
        {QStringLiteral("developer"), QStringLiteral("разработчик")},
        {QStringLiteral("admin"), QStringLiteral("администратор")},
        {QStringLiteral("assistant"), QStringLiteral("ассистент")},
        {QStringLiteral("finance"), QStringLiteral("финдиректор")},
        {QStringLiteral("client"), QStringLiteral("заказчик")},
        {QStringLiteral("owner"), QStringLiteral("владелец")},
        {QStringLiteral("member"), QStringLiteral("участник")},
    };
    // A role not in the table is shown as it came.
    return labels.value(role, role);
}

// The order of the parts here is what makeRow counts on for its bold and grey ranges: actor first,
// then the role in brackets, the detail last. Changing a separator means changing those offsets
// too.
QString JournalModel::entryText(const JournalEntry &e)
{
    const QString actor = e.actor.isEmpty() ? QStringLiteral("система") : e.actor;
    const QString role = e.actorRole.isEmpty() ? QString() : roleLabel(e.actorRole);
    QString out;
    out.reserve(actor.size() + role.size() + e.what.size() + e.detail.size() + 8);
    out += actor;
    if (!role.isEmpty())
        out += QStringLiteral(" (") + role + QLatin1Char(')');
    out += QStringLiteral(" — ");
    out += e.what;
    if (!e.detail.isEmpty())
        out += QLatin1Char(' ') + e.detail;
    return out;
}

QString JournalModel::entryHtml(const JournalEntry &e, const QString &muted)
{
    QString actor = e.actor;
    if (actor.isEmpty())
        actor = QStringLiteral("система");
    QString out
        = QStringLiteral("<span style=\"font-weight:600\">") + actor.toHtmlEscaped() + QStringLiteral("</span>");
    const QString role = e.actorRole;
    // Both values go into one arg call, which substitutes in a single pass, so a "%1" inside a
    // role or detail stays as text.
    if (!role.isEmpty())
        out += QStringLiteral("<span style=\"color:%1\"> (%2)</span>").arg(muted, roleLabel(role).toHtmlEscaped());
    out += QStringLiteral(" — ");
    out += e.what.toHtmlEscaped();
    const QString detail = e.detail;
    if (!detail.isEmpty())
        out += QStringLiteral(" <span style=\"color:%1\">%2</span>").arg(muted, detail.toHtmlEscaped());
    return out;
}

// previousDay is the day label of the row above, empty for the first row. An entry without a valid
// time gets no day, time or pill, and a dated row after it shows its pill again, even for the same
// day as before.
JournalModel::Row JournalModel::makeRow(const JournalEntry &entry, const QString &previousDay, const QDate &today)
{
    Row r;
    r.entry = entry;
    const QDateTime at = entry.createdAt;
    if (at.isValid()) {
        const QDateTime local = at.toLocalTime();
        // Rows come in runs of one day: its label is made once a run.
        const QDate date = local.date();
        // Today is part of the key as well: the same date turns from "Сегодня" to "Вчера" when the
        // day changes.
        if (date != _labelDate || today != _labelToday) {
            _labelDate = date;
            _labelToday = today;
            _label = dayLabel(local, today);
        }
        r.day = _label;
        const QTime time = local.time();
        // Digits are set by hand, so 9:05 gives "09:05"; QString copies the five characters out of
        // the local array.
        const char16_t hhmm[] = {char16_t(u'0' + time.hour() / 10), char16_t(u'0' + time.hour() % 10), u':',
                                 char16_t(u'0' + time.minute() / 10), char16_t(u'0' + time.minute() % 10)};
        r.time = QString(reinterpret_cast<const QChar *>(hhmm), 5);
    }
    if (r.day != previousDay)
        r.pill = r.day;
    r.text = entryText(entry);
    QString actor = entry.actor;
    if (actor.isEmpty())
        actor = QStringLiteral("система");
    r.boldLength = int(actor.size());
    const QString role = entry.actorRole;
    // The 3 counts the space and the two brackets. For an actor of 4 letters and the role
    // "client", shown as "заказчик" (8 letters), the grey range starts at 4 and is 11 long.
    if (!role.isEmpty())
        r.muted.append({r.boldLength, int(roleLabel(role).size()) + 3});
    const QString detail = entry.detail;
    // The detail ends the text, so its start is counted back from the end; the space before it is
    // left out.
    if (!detail.isEmpty())
        r.muted.append({int(r.text.size() - detail.size()), int(detail.size())});
    return r;
}

namespace {

// Compares the content and not just the cursor, so an entry whose text changed under the same
// cursor is replaced.
bool sameEntry(const JournalEntry &a, const JournalEntry &b)
{
    return a.cursor == b.cursor && a.createdAt == b.createdAt && a.what == b.what && a.actor == b.actor
        && a.actorRole == b.actorRole && a.detail == b.detail;
}

} // namespace

// Replaces the list by keeping the equal rows at its start and end and changing just the middle.
// With rows A B C and entries A X B C, head is 1 and tail is 2, so no row is removed and X is
// inserted at 1. An identical list sends no signals at all.
void JournalModel::setEntries(const QList<JournalEntry> &entries, const QDate &today)
{
    // Kept rows hold labels made for _today, so another day needs a full reset. Past this point
    // both lists have at least one element, which the at(0) below relies on.
    if (today != _today || _rows.isEmpty() || entries.isEmpty()) {
        reset(entries, today);
        return;
    }
    const auto headFrom = [&](qsizetype head) {
        const qsizetype common = std::min(_rows.size(), entries.size());
        while (head < common && sameEntry(_rows.at(head).entry, entries.at(head)))
            ++head;
        return head;
    };
    const auto tailAfter = [&](qsizetype head) {
        const qsizetype common = std::min(_rows.size(), entries.size());
        qsizetype tail = 0;
        // Stopping at common - head keeps a row from being counted in both head and tail, which
        // would make the counts to replace negative.
        while (tail < common - head
               && sameEntry(_rows.at(_rows.size() - 1 - tail).entry, entries.at(entries.size() - 1 - tail)))
            ++tail;
        return tail;
    };
    qsizetype head = headFrom(0);
    qsizetype tail = tailAfter(head);
    if (head == 0 && tail == 0) {
        // A read again of the first page under a longer list: entries new on
        // top of the rows kept, the rows below the page gone.
        qsizetype top = 1;
        while (top < entries.size() && !sameEntry(entries.at(top), _rows.at(0).entry))
            ++top;
        if (top == entries.size()) {
            reset(entries, today);
            return;
        }
        replaceRows(entries, 0, 0, top, today);
        head = headFrom(top);
        tail = tailAfter(head);
    }
    replaceRows(entries, head, _rows.size() - head - tail, entries.size() - head - tail, today);
}

// Positions in entries and in the model must match from `at` on, and the rows above `at` must
// already be the right ones, since the last of them decides the first new pill. Removal comes
// before insertion, each announced to the views separately, so `at` means the same place in both.
void JournalModel::replaceRows(const QList<JournalEntry> &entries, qsizetype at, qsizetype oldCount, qsizetype newCount,
                               const QDate &today)
{
    if (oldCount > 0) {
        beginRemoveRows({}, int(at), int(at + oldCount - 1));
        _rows.remove(at, oldCount);
        endRemoveRows();
    }
    if (newCount > 0) {
        QVector<Row> added;
        added.reserve(newCount);
        QString previous = at > 0 ? _rows.at(at - 1).day : QString();
        for (qsizetype i = at; i < at + newCount; ++i) {
            added.append(makeRow(entries.at(i), previous, today));
            previous = added.last().day;
        }
        // The last row passed is inclusive, hence the -1; with a count of zero the range would be
        // invalid, which the check above prevents.
        beginInsertRows({}, int(at), int(at + newCount - 1));
        _rows.insert(at, newCount, Row());
        std::move(added.begin(), added.end(), _rows.begin() + at);
        endInsertRows();
    }
    // The first row kept below shows its day's pill only when the row above
    // it now is of another day.
    const qsizetype below = at + newCount;
    if (below < _rows.size() && (oldCount > 0 || newCount > 0)) {
        Row &r = _rows[below];
        const QString above = below > 0 ? _rows.at(below - 1).day : QString();
        const QString pill = r.day != above ? r.day : QString();
        if (pill != r.pill) {
            r.pill = pill;
            // A pill changes the row's height by 28 pixels. Both fields must go: clearing
            // hintWidth alone would let sizeHint keep the old height for a one-line text that
            // still fits.
            r.hintWidth = -1;
            r.hintNatural = -1;
            Q_EMIT dataChanged(index(int(below)), index(int(below)));
        }
    }
}

void JournalModel::reset(const QList<JournalEntry> &entries, const QDate &today)
{
    _today = today;
    beginResetModel();
    _rows.clear();
    _rows.reserve(entries.size());
    QString previous;
    for (const JournalEntry &e : entries) {
        _rows.append(makeRow(e, previous, today));
        previous = _rows.last().day;
    }
    endResetModel();
}

// The entries are taken to follow the last row and aren't compared with those held. A first entry
// of the same day as that row gets no pill.
void JournalModel::append(const QList<JournalEntry> &entries, const QDate &today)
{
    if (entries.isEmpty())
        return;
    QString previous = _rows.isEmpty() ? QString() : _rows.last().day;
    QVector<Row> added;
    added.reserve(entries.size());
    for (const JournalEntry &e : entries) {
        added.append(makeRow(e, previous, today));
        previous = added.last().day;
    }
    beginInsertRows({}, int(_rows.size()), int(_rows.size() + added.size() - 1));
    _rows += added;
    endInsertRows();
}

JournalDelegate::JournalDelegate(QAbstractItemView *view) : QStyledItemDelegate(view), _view(view) {}

// The time column keeps its own space at the right. When the item spans the viewport, the 16
// covers the card's side margins of 4 each and about 8 between text and time: a viewport of 600
// leaves 520. Narrow views stop at 120.
int JournalDelegate::textWidth() const
{
    const int viewport = _view ? _view->viewport()->width() : 600;
    return std::max(120, viewport - 2 * cardPadding - timeWidth - 16);
}

// Fills the caller's layout, ready for drawing, and returns the summed height of its lines. The
// ranges in the row are offsets into row.text, so the text must be set unaltered.
qreal JournalDelegate::layout(QTextLayout &layout, const JournalModel::Row &row, int width)
{
    layout.setText(row.text);
    layout.setFont(rowFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    QTextLayout::FormatRange bold;
    bold.start = 0;
    bold.length = row.boldLength;
    bold.format.setFontWeight(QFont::DemiBold);
    formats << bold;
    for (const auto &[start, length] : row.muted) {
        QTextLayout::FormatRange grey;
        grey.start = start;
        grey.length = length;
        grey.format.setForeground(NolvaTokens::current().muted());
        formats << grey;
    }
    layout.setFormats(formats);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

// The height is cached in the row by text width, so asking again at the same width lays nothing
// out.
QSize JournalDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const JournalModel *>(index.model());
    const int viewport = _view ? _view->viewport()->width() : 600;
    if (!model)
        return {viewport, 40};
    const JournalModel::Row &row = model->row(index.row());
    const int width = textWidth();
    if (row.hintWidth != width) {
        // A one-line text that still fits lays out the same (a scroll bar
        // appearing narrows every row a little).
        if (row.hintNatural < 0 || row.hintNatural > width) {
            QTextLayout measure;
            // A text height of 17.2 is rounded up to 18 and gives 18 + 20 + 6 = 44, or 72 with a
            // pill.
            int height = int(std::ceil(layout(measure, row, width))) + 2 * cardPadding + gap;
            if (!row.pill.isEmpty())
                height += pillHeight + gap;
            row.hintHeight = height;
            // Just a one-line text keeps its natural width: at 300 wide it needs no new layout
            // when the width goes from 520 to 508. Wrapped text stores -1 and is measured again at
            // each new width.
            row.hintNatural = measure.lineCount() == 1 ? measure.lineAt(0).naturalTextWidth() : -1;
        }
        row.hintWidth = width;
    }
    return {viewport, row.hintHeight};
}

void JournalDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const JournalModel *>(index.model());
    if (!model)
        return;
    const JournalModel::Row &row = model->row(index.row());
    const NolvaTokens tokens = NolvaTokens::current();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The gap that sizeHint added is left empty under the card.
    QRect rect = option.rect.adjusted(4, 0, -4, -gap);
    if (!row.pill.isEmpty()) {
        QFont f = Typography::font(TextStyle::LabelSmall);
        f.setPixelSize(11);
        const int w = QFontMetrics(f).horizontalAdvance(row.pill) + 20;
        const QRect pr(rect.center().x() - w / 2, rect.top(), w, pillHeight);
        painter->setPen(Qt::NoPen);
        painter->setBrush(tokens.dark() ? QColor(0xFF1B2C4A) : QColor(0xFFE3ECF9));
        painter->drawRoundedRect(pr, pillHeight / 2.0, pillHeight / 2.0);
        painter->setPen(tokens.dark() ? QColor(0xFF6E9BF2) : QColor(0xFF1B56CA));
        painter->setFont(f);
        painter->drawText(pr, Qt::AlignCenter, row.pill);
        // Moves the card down by the same amount that sizeHint added for the pill.
        rect.setTop(rect.top() + pillHeight + gap);
    }
    // The card's 1-pixel border as two fills with the outline of a pen
    // stroked along a radius of 8: the stroke costs several times as much
    // to rasterise.
    painter->setPen(Qt::NoPen);
    painter->setBrush(tokens.border());
    painter->drawRoundedRect(QRectF(rect), 8.5, 8.5);
    painter->setBrush(tokens.surface());
    // Inset by 1 with the radius smaller by 1, so the border left showing is equally thick round
    // the corners.
    painter->drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 7.5, 7.5);
    QTextLayout text;
    layout(text, row, textWidth());
    // Colours the parts of the text without a colour of their own; the grey ranges carry theirs.
    painter->setPen(tokens.text());
    text.draw(painter, QPointF(rect.left() + cardPadding, rect.top() + cardPadding));
    if (!row.time.isEmpty()) {
        QFont f = Typography::font(TextStyle::LabelSmall);
        f.setPixelSize(11);
        painter->setFont(f);
        painter->setPen(tokens.muted());
        painter->drawText(QRect(rect.right() - cardPadding - timeWidth, rect.top() + cardPadding, timeWidth, 18),
                          Qt::AlignRight | Qt::AlignTop, row.time);
    }
    painter->restore();
}
