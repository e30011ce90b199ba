/*
 * Turns a plan's text into tile rows, a header and a notice on how the working plan departs from
 * the accepted one. Item lists come from the local plan file or the service's text, each through
 * its own small process-wide cache, so one redraw can ask for them repeatedly. rows() reduces
 * items, lane records and status to plain values; the model holds them, the delegate measures and
 * paints them, and the view sizes itself to their sum. PlanTileBox::refresh() drives that path and
 * decides which parts are visible. Row heights, the mark column and the fold key are each used in
 * two places that have to agree.
 */
#include "ui/express/express_plan_tiles.h"
#include "ui/express/express_screen_ops.h"
#include "ui/wizard/wizard_keyed.h"

#include "core/app_settings.h"
#include "core/clock.h"
#include "core/nolva_theme.h"
#include "services/express_common/express_paths.h"
#include "services/express_screens/express_build_view_state.h"
#include "ui/common/card_builder.h"
#include "ui/common/material_icons.h"
#include "ui/express/express_team.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// One parsed file with everything that identifies it. The defaults cannot match a real request,
// because cachedPlan() turns away an empty path before it compares.
struct PlanCache
{
    QString path;
    int version = -1;
    QDateTime modified;
    qint64 size = -1;
    QList<PlanItem> items;
};

// One entry serves every caller, so asking for another path or version replaces it.
PlanCache &cache()
{
    static PlanCache c;
    return c;
}

int &reads()
{
    static int n = 0;
    return n;
}

// Plain text format stops Qt from detecting markup, so item numbers taken from a plan show exactly
// as typed.
QLabel *text(const QString &t, const QColor &color = {}, int size = 13, QFont::Weight weight = QFont::Normal)
{
    auto *l = build::label(t, build::font(TextStyle::BodyMedium, size, weight), color, true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The items of a plan text for a version; the last few texts' items are
// kept, as one redraw asks for the same texts several times.
QList<PlanItem> parsedText(const QString &text, int version)
{
    struct Parsed
    {
        QString text;
        int version = 0;
        QList<PlanItem> items;
    };
    static QList<Parsed> recent;
    // The version is compared first because it is cheap; the full text is compared only when the
    // versions agree.
    for (const Parsed &p : std::as_const(recent))
        if (p.version == version && p.text == text)
            return p.items;
    Parsed next{text, version, ExpressPlan::parsePlan(text, version)};
    recent.prepend(next);
    // The list is ordered by parse time and a hit does not move its entry, so the fifth distinct
    // text drops the one parsed longest ago, even if it was just used.
    if (recent.size() > 4)
        recent.removeLast();
    return next.items;
}

// The plan file of the build's express folder.
QString planPath(const ExpressScreenState &state)
{
    // Both a missing build and an empty folder give an empty path, which cachedPlan() answers with
    // no items.
    ExpressBuildViewState *b = state.build();
    if (!b)
        return {};
    const QString dir = b->dir();
    return dir.isEmpty() ? QString() : ExpressPaths::existing(dir, QStringLiteral("PLAN.md"));
}

} // namespace

namespace ExpressPlanTiles {

// The position has to be 1-based, so callers pass index + 1. Plan comparison and row text both go
// through here, so an unnumbered second item is "2" in the notice and in the tile.
QString itemNumber(const PlanItem &item, int position)
{
    return item.number.isEmpty() ? QString::number(position) : item.number;
}

// Compares the plans as multisets of numbers, so order does not matter but repeats do. Accepted 1,
// 2, 2, 3 against working 1, 2, 4: items 1 and the first 2 are matched, the second 2 and the 3 are
// missing, and 4 is left over. The result is accepted = 4 and missing = 2, 3.
std::optional<ScopeDifference> scopeDifference(const QList<PlanItem> &accepted, const QList<PlanItem> &working)
{
    // A plan without items counts as not there yet rather than as one with everything removed, so
    // no notice appears for it.
    if (accepted.isEmpty() || working.isEmpty())
        return std::nullopt;
    QHash<QString, int> left;
    left.reserve(working.size());
    for (int i = 0; i < working.size(); ++i)
        ++left[itemNumber(working.at(i), i + 1)];
    int leftOver = int(working.size());
    ScopeDifference out;
    out.accepted = int(accepted.size());
    for (int i = 0; i < accepted.size(); ++i) {
        const QString n = itemNumber(accepted.at(i), i + 1);
        auto it = left.find(n);
        // Each match uses up one working item; a number whose count has reached zero is treated
        // like one that was never there.
        if (it != left.end() && *it > 0) {
            --*it;
            --leftOver;
        } else {
            out.missing << n;
        }
    }
    // Additions alone are a difference too: accepted 1, 2 against working 1, 2, 3 leaves missing
    // empty and leftOver at 1, and the result then carries just the accepted count.
    if (out.missing.isEmpty() && leftOver == 0)
        return std::nullopt;
    return out;
}

// Returns no items for an empty path, for something that is not a regular file and for a file that
// cannot be opened. None of these touch the cached entry.
QList<PlanItem> cachedPlan(const QString &path, int version)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return {};
    PlanCache &c = cache();
    const QDateTime modified = info.lastModified();
    // The version is part of the key because it is also an input of the parser: the same file
    // asked for under another number is parsed again.
    if (c.path == path && c.version == version && c.modified == modified && c.size == info.size())
        return c.items;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Counted after the open succeeds, so cache hits and failed opens leave the counter alone.
    ++reads();
    const QString plan = QString::fromUtf8(file.readAll());
    // The time stamp was taken before the read, so a later write that changes it makes the next
    // call parse again. A file that yields no items is cached like any other.
    c = PlanCache{path, version, modified, info.size(), ExpressPlan::parsePlan(plan, version)};
    return c.items;
}

int planReads()
{
    return reads();
}

// Picks the source of the working plan: the file on this computer if the version may be built
// here, otherwise the text held in the version facts.
QList<PlanItem> planItems(const ExpressScreenState &state)
{
    const ExpressVersionFacts facts = state.versionFacts();
    const QString device = facts.deviceId;
    AppSettings *settings = AppSettings::instance();
    // A version with no device counts as local once a folder is set. With a device named, it has
    // to be this one, and without settings that cannot be confirmed, so the service text is used.
    const bool local = !state.folder().isEmpty() && (device.isEmpty() || (settings && device == settings->deviceId()));
    const int n = state.number();
    if (local) {
        QList<PlanItem> items = cachedPlan(planPath(state), n);
        // An empty result covers a missing, unreadable or itemless file alike, and falls through
        // to the service text.
        if (!items.isEmpty())
            return items;
    }
    return parsedText(facts.planMd, n);
}

QList<PlanItem> acceptedItems(const ExpressScreenState &state)
{
    ExpressBuildViewState *b = state.build();
    // If there is a build, its answer is final even when empty; the version facts are consulted
    // only without one.
    const QString accepted = b ? b->acceptedPlan(state.version()) : state.versionFacts().acceptedPlanMd;
    // Parsed under the same version number as the working plan, so both lists go through the
    // parser with equal settings before they are compared.
    return parsedText(accepted, state.number());
}

std::optional<ScopeDifference> scopeDifference(const ExpressScreenState &state)
{
    return scopeDifference(acceptedItems(state), planItems(state));
}

int itemCount(const ExpressScreenState &state)
{
    if (!state.hasRecord())
        return 0;
    return int(planItems(state).size());
}

// Review needs a version in the building state, on this device, owned by the current user. The
// device test is stricter than in planItems(), which also accepts a version that names no device.
bool canReviewScope(const ExpressScreenState &state)
{
    const ExpressVersionFacts v = state.versionFacts();
    AppSettings *settings = AppSettings::instance();
    // The user id must not be empty, otherwise a missing user would match a version with an empty
    // owner.
    return settings && v.state == QLatin1String("building") && v.deviceId == settings->deviceId()
        && !settings->userId().isEmpty() && v.ownerId == settings->userId();
}

// With 4 accepted items, 3 working ones and 2 and 3 missing, this reads "Принятый план: 4 пунктов.
// Рабочий план: 3. Отсутствуют принятые пункты: 2, 3." The last sentence is left out if items were
// merely added.
QString scopeText(const ScopeDifference &difference, int working)
{
    QString out = QStringLiteral("Принятый план: %1 пунктов. Рабочий план: %2.")
                      .arg(QString::number(difference.accepted), QString::number(working));
    if (!difference.missing.isEmpty())
        out += QStringLiteral(" Отсутствуют принятые пункты: %1.").arg(difference.missing.join(QStringLiteral(", ")));
    return out;
}

QByteArray scopeNoticeStamp(const ExpressScreenState &state)
{
    const std::optional<ScopeDifference> d = scopeDifference(state);
    if (!d)
        return Stamp().add(false);
    // These are the inputs scopeNotice() draws from: the text, whether the button exists and
    // whether it is enabled. Anything new the notice shows has to be added here too, or a change
    // in it would leave the stamp equal.
    return Stamp()
        .add(true)
        .add(scopeText(*d, int(planItems(state).size())))
        .add(canReviewScope(state))
        .add(state.busy().isEmpty());
}

QWidget *scopeNotice(ExpressScreenState &state, QWidget *parent)
{
    const std::optional<ScopeDifference> d = scopeDifference(state);
    if (!d)
        return nullptr;
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("express.scope"));
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    QLabel *line = text(scopeText(*d, int(planItems(state).size())), NolvaTokens::amber());
    line->setObjectName(QStringLiteral("express.scope.text"));
    col->addWidget(line);
    if (canReviewScope(state)) {
        QPushButton *review = build::button(build::Button::Outlined, QStringLiteral("Согласовать изменение плана"),
                                            QStringLiteral("express.scope.review"));
        review->setEnabled(state.busy().isEmpty());
        // The state can be destroyed while the button still exists, so the click goes through a
        // guarded pointer. The box needs no guard: it is the connection's context, and the
        // connection ends with it.
        QPointer<ExpressScreenState> guard(&state);
        QObject::connect(review, &QPushButton::clicked, box, [guard, box] {
            if (guard)
                ExpressScreenOps::reviewPlanScope(*guard, box);
        });
        col->addWidget(review, 0, Qt::AlignLeft);
    }
    return box;
}

std::optional<TeamWork> teamWork(const ExpressBuildViewState *build, const ExpressBuildStatus &buildMap)
{
    return ExpressTeam::teamWorkOf(build, buildMap);
}

QString header(int number, const QList<PlanItem> &items)
{
    int done = 0;
    int blocked = 0;
    for (const PlanItem &item : items) {
        done += item.state == QLatin1String("done");
        blocked += item.state == QLatin1String("blocked");
    }
    QString out = QStringLiteral("План версии %1: сделано %2 из %3")
                      .arg(QString::number(number), QString::number(done), QString::number(items.size()));
    if (blocked > 0)
        out += QStringLiteral(" · заблокировано %1").arg(blocked);
    return out;
}

QList<Row> rows(const RowInputs &in)
{
    // With a team, even one with no entries, its records alone decide who works. The index -1
    // equals no row, so the status's current item is then ignored.
    const int current = in.team ? -1 : currentPlanItem(in.items, in.current.trimmed());
    QHash<QString, LaneWork> team;
    if (in.team)
        for (const auto &[item, work] : *in.team)
            team.insert(item, work);
    QHash<QString, QString> ready;
    for (const auto &[item, lane] : in.ready)
        ready.insert(item, lane);

    QList<Row> out;
    out.reserve(in.items.size());
    for (int i = 0; i < in.items.size(); ++i) {
        const PlanItem &item = in.items.at(i);
        const bool todo = item.state == QLatin1String("todo");
        std::optional<LaneWork> work;
        if (in.building && todo) {
            if (in.team) {
                // A team entry is matched on the item's own number; an unnumbered item is not
                // looked up by its position here.
                if (!item.number.isEmpty())
                    if (auto it = team.constFind(item.number); it != team.constEnd())
                        work = *it;
            } else if (i == current) {
                // The title is empty because no lane is involved, so the row gets a mark and a
                // semi-bold line but no work line.
                work = LaneWork{QString(), QStringLiteral("working")};
            }
        }
        const auto finished = todo ? ready.constFind(itemNumber(item, i + 1)) : ready.constEnd();
        Row row;
        row.line = itemNumber(item, i + 1) + QStringLiteral(". ") + item.text;
        row.strong = work.has_value();
        row.done = item.state == QLatin1String("done");
        if (!item.check.isEmpty())
            row.check = QStringLiteral("проверка: ") + item.check;
        // Checked before the ready lanes, so an item that one lane finished and another is working
        // on again shows the current worker.
        if (work) {
            const bool moving = work->moving();
            row.mark = moving ? Mark::Spinner : Mark::Paused;
            row.tooltip = moving ? QStringLiteral("В работе")
                                 : QStringLiteral("Работа приостановлена — ") + ExpressTeam::stopWord(work->state);
            if (!work->title.isEmpty()) {
                row.work = moving ? QStringLiteral("делает: ") + work->title
                                  : work->title + QStringLiteral(": ") + ExpressTeam::stopWord(work->state);
                row.workTone = moving ? Tone::Blue : Tone::Amber;
            }
        } else if (row.done) {
            row.mark = Mark::Done;
            row.tooltip = QStringLiteral("Готово — пункт отмечен выполненным");
        } else if (item.state == QLatin1String("blocked")) {
            row.mark = Mark::Blocked;
            row.tooltip = QStringLiteral("Заблокировано — причина указана в плане или в ходе сборки");
        } else if (finished != ready.constEnd()) {
            row.mark = Mark::LaneDone;
            row.tooltip = QStringLiteral("Сделано в дорожке — ожидает слияния");
            row.work = QStringLiteral("сделал: ") + *finished + QStringLiteral(" · ждёт слияния");
            row.workTone = Tone::Muted;
        } else {
            row.mark = Mark::Todo;
            row.tooltip = QStringLiteral("Не начат — ожидает своей очереди или выполнения зависимостей");
        }
        out << row;
    }
    return out;
}

QWidget *stepBody(ExpressScreenState &state, QWidget *parent)
{
    // Created with the StepList source, so the tile follows the state's changed() by itself and
    // the caller only has to place it.
    return new PlanTileBox(state, PlanTileBox::Source::StepList, parent);
}

} // namespace ExpressPlanTiles

// ---- Rows model ----

QVariant PlanRowsModel::data(const QModelIndex &index, int role) const
{
    // The row is checked against the list as well, so an index past its end yields an empty value
    // instead of an out-of-range access.
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const ExpressPlanTiles::Row &row = _rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.line;
    case Qt::ToolTipRole:
        return row.tooltip;
    case MarkRole:
        return int(row.mark);
    default:
        return {};
    }
}

// ---- Rows delegate ----

namespace {

// Also the width PlanRowsView::spin() repaints, so a spinner drawn wider than this would leave
// stale pixels.
constexpr int markSize = 16;
constexpr int markGap = 8;
constexpr int rowPad = 3;

// Paints a row: the mark, the line, the work line and the check line, each
// one line (elided; the whole text is the tooltip off the mark).
class PlanRowsDelegate final : public QStyledItemDelegate
{
public:
    PlanRowsDelegate(PlanRowsView *view) : QStyledItemDelegate(view), _view(view)
    {
        _plain = build::font(TextStyle::BodyMedium, 13);
        _strong = build::font(TextStyle::BodyMedium, 13, QFont::DemiBold);
        _small = build::font(TextStyle::BodyMedium, 12);
        // The taller of the two fonts is used for every first line, so a row does not change
        // height when it turns semi-bold.
        _lineHeight = std::max(QFontMetrics(_plain).height(), QFontMetrics(_strong).height());
        _smallHeight = QFontMetrics(_small).height();
    }

    // The one source of row height: sizeHint() gives it to the list and PlanRowsView::fit() adds
    // it up, so it has to agree with what paint() stacks. With font heights of, say, 18 and 15, a
    // bare row is max(16, 18) + 6 = 24, and one with work and check lines is 18 + 15 + 15 + 6 =
    // 54.
    int heightOf(const ExpressPlanTiles::Row &row) const
    {
        const int lines
            = _lineHeight + (row.work.isEmpty() ? 0 : _smallHeight) + (row.check.isEmpty() ? 0 : _smallHeight);
        return std::max(markSize, lines) + 2 * rowPad;
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        // The cast is unchecked, here and in paint() and helpEvent(): the index has to come
        // straight from a PlanRowsModel, so a proxy model cannot be put in between.
        const auto *model = static_cast<const PlanRowsModel *>(index.model());
        // The width is nominal; text is elided to the painted rectangle, so long lines do not
        // widen the list.
        return QSize(1, heightOf(model->rows().at(index.row())));
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        using ExpressPlanTiles::Mark;
        using ExpressPlanTiles::Tone;
        const auto *model = static_cast<const PlanRowsModel *>(index.model());
        const ExpressPlanTiles::Row &row = model->rows().at(index.row());
        const NolvaTokens t = NolvaTokens::of(_view->palette());
        const QRect r = option.rect.adjusted(0, rowPad, 0, -rowPad);
        // Centres the mark on the first line rather than on the whole row. A line height of 20
        // moves it down by (20 - 16) / 2 = 2; a line shorter than the mark moves it by 0.
        const QRect mark(r.left(), r.top() + std::max(0, (_lineHeight - markSize) / 2), markSize, markSize);
        // The painter is shared between rows, so the pen, font and antialiasing set here are put
        // back at the end.
        p->save();
        if (row.mark == Mark::Spinner) {
            p->setRenderHint(QPainter::Antialiasing);
            QPen pen(NolvaTokens::blue(), 2);
            pen.setCapStyle(Qt::RoundCap);
            p->setPen(pen);
            // Qt measures arcs in sixteenths of a degree, counter-clockwise, so the negated angle
            // makes the arc turn clockwise. It spans 270 degrees, and the inset of 2 keeps the
            // round pen inside the mark.
            p->drawArc(QRectF(mark).adjusted(2, 2, -2, -2), -_view->spinnerAngle() * 16, 270 * 16);
        } else {
            p->drawPixmap(mark, markPixmap(row.mark, t));
        }
        const int left = r.left() + markSize + markGap;
        const int width = std::max(0, r.right() - left);
        int y = r.top();
        // Each call moves y down by the height it used, so the calls have to run in display order,
        // and the optional lines take no room when skipped.
        auto text = [&](const QString &s, const QFont &font, const QColor &color, int height) {
            p->setFont(font);
            p->setPen(color);
            const QString shown = QFontMetrics(font).elidedText(s, Qt::ElideRight, width);
            p->drawText(QRect(left, y, width, height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
            y += height;
        };
        const QColor ink = _view->palette().color(QPalette::Text);
        text(row.line, row.strong ? _strong : _plain, row.done ? t.muted() : ink, _lineHeight);
        if (!row.work.isEmpty()) {
            const QColor tone = row.workTone == Tone::Blue ? NolvaTokens::blue()
                : row.workTone == Tone::Amber              ? NolvaTokens::amber()
                : row.workTone == Tone::Muted              ? t.muted()
                                                           : ink;
            text(row.work, _small, tone, _smallHeight);
        }
        if (!row.check.isEmpty())
            text(row.check, _small, t.muted(), _smallHeight);
        p->restore();
    }

    // Shows the state's explanation over the mark and the full, unelided lines over the text.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const auto *model = static_cast<const PlanRowsModel *>(index.model());
        const ExpressPlanTiles::Row &row = model->rows().at(index.row());
        // The border lies in the middle of the gap: 16 + 8 / 2 = 20 pixels from the row's left
        // edge.
        const bool onMark = event->pos().x() < option.rect.left() + markSize + markGap / 2;
        QStringList whole{row.line};
        if (!row.work.isEmpty())
            whole << row.work;
        if (!row.check.isEmpty())
            whole << row.check;
        QToolTip::showText(event->globalPos(), onMark ? row.tooltip : whole.join(QLatin1Char('\n')), view);
        return true;
    }

private:
    QPixmap markPixmap(ExpressPlanTiles::Mark mark, const NolvaTokens &t) const
    {
        using ExpressPlanTiles::Mark;
        auto it = _marks.constFind(int(mark));
        if (it != _marks.constEnd())
            return *it;
        QString name = QStringLiteral("radio_button_unchecked");
        QColor color = t.muted();
        switch (mark) {
        case Mark::Paused:
            name = QStringLiteral("pause_circle");
            color = NolvaTokens::amber();
            break;
        case Mark::LaneDone:
            name = QStringLiteral("check_circle_outline");
            color = NolvaTokens::green();
            break;
        case Mark::Done:
            name = QStringLiteral("check_circle");
            color = NolvaTokens::green();
            break;
        case Mark::Blocked:
            name = QStringLiteral("block");
            color = NolvaTokens::amber();
            break;
        case Mark::Spinner:
        case Mark::Todo:
            break;
        }
        const QPixmap pm = MaterialIcons::pixmap(name, markSize, color, _view->devicePixelRatioF());
        _marks.insert(int(mark), pm);
        return pm;
    }

    PlanRowsView *_view;
    QFont _plain;
    QFont _strong;
    QFont _small;
    int _lineHeight = 0;
    int _smallHeight = 0;
    // Mutable because paint() is const and fills it when a mark is first drawn.
    mutable QHash<int, QPixmap> _marks;
};

} // namespace

// ---- Rows view ----

PlanRowsView::PlanRowsView(QWidget *parent) : QListView(parent)
{
    setObjectName(QStringLiteral("express.plan.items"));
    _model = new PlanRowsModel(this);
    setModel(_model);
    // fit() casts itemDelegate() back to this class without a check, so another delegate must not
    // be set on this view.
    setItemDelegate(new PlanRowsDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view is made as tall as all its rows, so scrolling is left to whatever contains it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _timer = new ClockTimer(this);
    // Together with the 30 degrees a tick in spin(), this makes 12 steps and 600 ms for a full
    // turn.
    _timer->setInterval(std::chrono::milliseconds(50));
    connect(_timer, &ClockTimer::timeout, this, &PlanRowsView::spin);
    connect(_model, &QAbstractItemModel::modelReset, this, &PlanRowsView::fit);
    // A data change can add or remove a work or check line, so the height may change while the
    // number of rows stays the same.
    connect(_model, &QAbstractItemModel::dataChanged, this, &PlanRowsView::fit);
}

void PlanRowsView::setRows(QList<ExpressPlanTiles::Row> rows)
{
    _model->setRows(std::move(rows));
    // Rows set while the view is hidden do not start the timer; showEvent() does that once the
    // view appears.
    if (isVisible() && spinning())
        _timer->start();
    else
        _timer->stop();
}

QSize PlanRowsView::sizeHint() const
{
    return QSize(QListView::sizeHint().width(), _height);
}

QSize PlanRowsView::minimumSizeHint() const
{
    // The zero width lets the tile become narrow, with lines elided, while the height stays firm
    // so rows are not cut off.
    return QSize(0, _height);
}

// Sums the same row heights the delegate reports to the list, so the last row ends at the view's
// edge.
void PlanRowsView::fit()
{
    const auto *delegate = static_cast<const PlanRowsDelegate *>(itemDelegate());
    int height = 2 * frameWidth();
    for (const ExpressPlanTiles::Row &row : _model->rows())
        height += delegate->heightOf(row);
    // Many updates change just a mark or a colour; leaving here spares the surrounding layouts a
    // needless pass.
    if (height == _height)
        return;
    _height = height;
    setFixedHeight(height);
    // Every layout up to the window takes the new height on its next pass.
    for (QWidget *w = parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (w->layout())
            w->layout()->invalidate();
}

bool PlanRowsView::spinning() const
{
    const QList<ExpressPlanTiles::Row> &rows = _model->rows();
    return std::any_of(rows.begin(), rows.end(),
                       [](const ExpressPlanTiles::Row &r) { return r.mark == ExpressPlanTiles::Mark::Spinner; });
}

void PlanRowsView::spin()
{
    // Wraps within 0 to 330: after 330 comes 360 % 360 = 0.
    _angle = (_angle + 30) % 360;
    const QList<ExpressPlanTiles::Row> &rows = _model->rows();
    // The visible region excludes what an outer scroll area clips, so spinners scrolled off screen
    // cost no repaint.
    const QRect shown = viewport()->visibleRegion().boundingRect();
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).mark != ExpressPlanTiles::Mark::Spinner)
            continue;
        const QRect r = visualRect(_model->index(i));
        // Just the mark's column is repainted, so the text beside it is not drawn again on every
        // tick.
        if (r.intersects(shown))
            viewport()->update(QRect(r.left(), r.top(), markSize, r.height()));
    }
}

void PlanRowsView::showEvent(QShowEvent *event)
{
    QListView::showEvent(event);
    if (spinning())
        _timer->start();
}

void PlanRowsView::hideEvent(QHideEvent *event)
{
    // No ticks run while hidden; the angle is kept, so the spinner resumes where it stopped.
    _timer->stop();
    QListView::hideEvent(event);
}

// ---- Tile ----

PlanTileBox::PlanTileBox(ExpressScreenState &state, Source source, QWidget *parent)
    : QWidget(parent), _state(state), _source(source)
{
    setObjectName(QStringLiteral("express.plan-box"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);

    _notice = new QWidget(this);
    _notice->setObjectName(QStringLiteral("express.scope"));
    auto *notice = new QVBoxLayout(_notice);
    notice->setContentsMargins(0, 0, 0, 0);
    _noticeText = text(QString(), NolvaTokens::amber());
    _noticeText->setObjectName(QStringLiteral("express.scope.text"));
    notice->addWidget(_noticeText);
    _noticeReview = build::button(build::Button::Outlined, QStringLiteral("Согласовать изменение плана"),
                                  QStringLiteral("express.scope.review"));
    notice->addWidget(_noticeReview, 0, Qt::AlignLeft);
    col->addWidget(_notice);

    _headRow = new QWidget(this);
    _headRow->setObjectName(QStringLiteral("express.plan"));
    auto *head = new QHBoxLayout(_headRow);
    head->setContentsMargins(0, 0, 0, 0);
    _header = text(QString(), {}, 13, QFont::Bold);
    _header->setObjectName(QStringLiteral("express.plan.header"));
    head->addWidget(_header, 1);
    _toggle
        = build::button(build::Button::Text, {}, QStringLiteral("express.plan.toggle"), QStringLiteral("expand_more"));
    head->addWidget(_toggle);
    col->addWidget(_headRow);

    _view = new PlanRowsView(this);
    col->addWidget(_view);

    _review = build::button(build::Button::Text, QStringLiteral("Согласовать изменение плана"),
                            QStringLiteral("express.plan.review"));
    col->addWidget(_review, 0, Qt::AlignLeft);

    _writing = text(QString(), NolvaTokens::current().muted());
    _writing->setObjectName(QStringLiteral("express.plan.writing"));
    col->addWidget(_writing);
    _placeholder = text(QStringLiteral("План появится после выбора внешнего вида."));
    _placeholder->setObjectName(QStringLiteral("express.plan.placeholder"));
    col->addWidget(_placeholder);

    // The handlers below can outlive the state, which the plain reference member could not detect.
    QPointer<ExpressScreenState> guard(&_state);
    // Shared by the notice's button and the one under the rows; refresh() shows at most one of
    // them.
    auto review = [this, guard] {
        if (guard)
            ExpressScreenOps::reviewPlanScope(*guard, this);
    };
    connect(_noticeReview, &QPushButton::clicked, this, review);
    connect(_review, &QPushButton::clicked, this, review);
    connect(_toggle, &QPushButton::clicked, this, [guard] {
        if (!guard)
            return;
        // The fold is kept in the state under the version number, so it outlasts this widget and
        // each version has its own. refresh() builds the same key, and the two have to stay
        // identical.
        const QString key = QStringLiteral("express-plan-%1").arg(guard->number());
        // remove() returns false if the key was absent, so a single lookup both closes an open
        // tile and tells when to open a closed one.
        if (!guard->openTiles.remove(key))
            guard->openTiles.insert(key);
        guard->update();
    });
    // In the build step the step redraws the tile as part of its own redraw.
    if (_source == Source::StepList)
        connect(&_state, &ExpressScreenState::changed, this, &PlanTileBox::refresh);
    // Has to come last: it uses every child created above and hides those that do not apply.
    refresh();
}

ExpressBuildStatus PlanTileBox::status() const
{
    ExpressBuildViewState *b = _state.build();
    if (_source == Source::StepList)
        return b ? b->status() : ExpressBuildStatus();
    // The build's own status is preferred; the recorded one fills in when there is no build or its
    // status is still empty.
    if (b && !b->status().empty)
        return b->status();
    return _state.record().version.build;
}

// Brings every child in line with the state, in one of two modes: no items, with the writing line
// or the placeholder, or items, with notice, header and rows. Each mode hides the other's widgets,
// because they keep their visibility between calls.
void PlanTileBox::refresh()
{
    using namespace ExpressPlanTiles;
    const QList<PlanItem> items = planItems(_state);
    const ExpressBuildStatus st = status();
    const int n = _state.number();
    const bool building = _state.versionState() == QLatin1String("building");
    ExpressBuildViewState *b = _state.build();
    const bool idle = _state.busy().isEmpty();

    if (items.isEmpty()) {
        // No items in a building version means the plan is being written if the status says
        // planning or the build is running.
        const bool writing = building && (st.state == QLatin1String("planning") || (b && b->running()));
        // The placeholder does not count as content, so shows() stays false while it is visible.
        _shows = writing;
        _notice->hide();
        _headRow->hide();
        _view->hide();
        _review->hide();
        _writing->setText(QStringLiteral("План версии %1 агент ещё пишет — появится здесь.").arg(n));
        _writing->setVisible(writing);
        _placeholder->setVisible(!writing && _source == Source::StepList);
        return;
    }
    _shows = true;
    _writing->hide();
    _placeholder->hide();

    const QList<PlanItem> accepted = acceptedItems(_state);
    // Uses the overload for two lists, so the items already fetched above serve for the
    // comparison, the notice and the rows alike.
    const std::optional<ScopeDifference> difference = scopeDifference(accepted, items);
    const bool mayReview = canReviewScope(_state);
    _notice->setVisible(difference.has_value());
    if (difference) {
        _noticeText->setText(scopeText(*difference, int(items.size())));
        _noticeReview->setVisible(mayReview);
        _noticeReview->setEnabled(idle);
    }

    // A first version with a single item has nothing worth folding: it stays open whatever
    // openTiles holds, and the toggle is hidden.
    const bool single = n == 1 && items.size() == 1;
    const QString key = QStringLiteral("express-plan-%1").arg(n);
    const bool open = single || _state.openTiles.contains(key);
    _headRow->show();
    _header->setText(header(n, items));
    _toggle->setVisible(!single);
    _toggle->setIcon(MaterialIcons::icon(open ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), 18,
                                         NolvaTokens::current().primary()));
    // A folded tile skips building rows; the view keeps its old ones while hidden and gets fresh
    // ones in the refresh that opens it.
    if (open) {
        RowInputs in;
        in.items = items;
        in.building = building;
        in.current = st.current;
        // Outside the building state the team stays unset, and rows() attaches no work in that
        // case anyway.
        if (building)
            in.team = teamWork(b, _state.record().version.build);
        if (b && b->team())
            in.ready = b->readyItems();
        _view->setRows(rows(in));
    }
    // Shown after the rows are set, so the view's showEvent() sees the current marks when it
    // decides whether to start the spinner.
    _view->setVisible(open);
    // With a difference the notice offers the review, so this button covers the case where the
    // plans match. It also needs a build that holds a non-empty accepted plan; without a build it
    // stays hidden.
    _review->setVisible(!difference && mayReview && !(b ? b->acceptedPlan(_state.version()) : QString()).isEmpty());
    _review->setEnabled(idle);
}
