/*
 * Runs the page of one stand-up meeting, before, during and after it. load() puts the meeting into
 * _meeting or a failure into _error, and render() turns these two and the room's state into one of
 * four stack pages: spinner, error, overview or room. The widgets are built once and then updated,
 * with keyed rows for lists, so a redraw doesn't throw away what the user sees. One transcript
 * card moves between the overview and the two room forms through placeTranscript, and _place tells
 * the sizing and scrolling code where it is. Two timers refresh the transcript and the analysis,
 * and coroutines test their CoGuard after a wait before they touch members.
 */
#include "ui/standups/meeting_screen.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/native_picker.h"
#include "core/nolva_theme.h"
#include "services/api/error_text.h"
#include "services/standups/speaker_tracks.h"
#include "services/standups/standup_room.h"
#include "services/standups/standup_state.h"
#include "services/standups/standup_texts.h"
#include "services/standups/transcript.h"
#include "services/telemetry/telemetry.h"
#include "services/voice/audio_playback.h"
#include "ui/common/busy_spinner.h"
#include "ui/common/card_builder.h"
#include "ui/common/error_notice.h"
#include "ui/common/keyed_rows.h"
#include "ui/common/markdown_view.h"
#include "ui/common/material_icons.h"
#include "ui/ports/meetings_views.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A scheduled meeting counts as live too, so the join button, the agenda and the transcript
// polling are there before anybody has started it.
bool live(const StandupMeeting &meeting)
{
    return meeting.status == QLatin1String("scheduled") || meeting.status == QLatin1String("live");
}

// The time between the end of the meeting and its finished analysis. A "transcribed" meeting is
// neither live nor reviewing, which is what stops the 15-second reloads.
bool reviewing(const StandupMeeting &meeting)
{
    return meeting.status == QLatin1String("ended") || meeting.status == QLatin1String("processing");
}

// Stands in a dash for a missing name, so a line never begins with a bare colon.
QString nameOr(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("—") : name;
}

// What renderTranscript stores with a row and LineDelegate reads. PhraseRole tells whether there
// is a play button; StateRole is 0 for idle, 1 for loading and 2 for playing; SpeakerRole is the
// length of the speaker's name in characters, not the name itself.
enum LineRole { TimeRole = Qt::UserRole + 1, PhraseRole, StateRole, SpeakerRole };

// A transcript row: the time, the phrase button (when its track is still
// there) and the speaker with the text, wrapped.
class LineDelegate final : public QStyledItemDelegate
{
public:
    LineDelegate(std::function<void(int)> tap, QObject *parent) : QStyledItemDelegate(parent), _tap(std::move(tap)) {}

    // The text begins 78 px from the left, after the time and the button. sizeHint, paint and
    // editorEvent must go by the same two widths, or the wrapping would differ from the measured
    // height and clicks would miss the button.
    static constexpr int timeWidth = 48;
    static constexpr int buttonWidth = 30;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The width left for the text. A row 500 px wide leaves 422; with no width known yet 400
        // is assumed, leaving 322; a row narrower than 100 is measured as 100, leaving 22.
        const int width = std::max(100, option.rect.width() > 0 ? option.rect.width() : 400) - timeWidth - buttonWidth;
        // Heights are kept by text and width: the overview measures every
        // line at each change of the transcript.
        if (width != _measuredWidth || _heights.size() > 20000) {
            // The cache serves one width at a time, so a new width empties it. The size limit
            // keeps a long meeting with changing lines from growing it without end.
            _measuredWidth = width;
            _heights.clear();
        }
        // The key holds what affects the height besides the width: the text, how much of it is
        // bold, and the font. The separator character keeps the parts from running into each
        // other. Time and play state are left out because they don't change the wrapping.
        const QString key = index.data(Qt::DisplayRole).toString() + QChar(0x1f)
            + QString::number(index.data(SpeakerRole).toInt()) + QChar(0x1f) + option.font.key();
        auto it = _heights.constFind(key);
        if (it == _heights.constEnd()) {
            QTextLayout layout;
            it = _heights.insert(key, lay(layout, option.font, index, width));
        }
        // The 8 px are the 4 above the text, where paint starts it, and 4 below. The minimum of 26
        // leaves room for the button, which ends 25 px down: text 15 px high gives 26, text 34 px
        // high gives 42.
        return {width + timeWidth + buttonWidth, std::max(26, *it + 8)};
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const NolvaTokens tokens = NolvaTokens::current();
        // The view uses the same painter for other rows, so pen, brush, font and render hints are
        // restored at the end. The base class's paint isn't called, so selection and hover draw
        // nothing here.
        painter->save();
        const QRect r = option.rect;
        painter->setPen(tokens.muted());
        painter->setFont(Typography::font(TextStyle::BodySmall));
        painter->drawText(QRect(r.left(), r.top() + 4, timeWidth, 18), Qt::AlignLeft | Qt::AlignTop,
                          index.data(TimeRole).toString());
        if (index.data(PhraseRole).toBool()) {
            const int state = index.data(StateRole).toInt();
            // A circle of 22 px in the 30 px band, with 4 px free on either side.
            const QRect circle(r.left() + timeWidth + 4, r.top() + 3, 22, 22);
            painter->setRenderHint(QPainter::Antialiasing);
            QColor ring = tokens.primary();
            ring.setAlphaF(0.5);
            painter->setPen(QPen(ring, 1));
            // Only a playing phrase has a filled circle with a white glyph; idle and loading ones
            // stay hollow with a coloured glyph.
            painter->setBrush(state == 2 ? tokens.primary() : Qt::transparent);
            painter->drawEllipse(circle);
            painter->setFont(MaterialIcons::font(14));
            painter->setPen(state == 2 ? QColor(Qt::white) : tokens.primary());
            const QString glyph = MaterialIcons::glyph(state == 1       ? QStringLiteral("hourglass_top")
                                                           : state == 2 ? QStringLiteral("stop")
                                                                        : QStringLiteral("play_arrow"));
            painter->drawText(circle, Qt::AlignCenter, glyph);
        }
        painter->setPen(tokens.text());
        // Laid out afresh by the same function that measured the row, so the lines break where
        // sizeHint expected them to.
        QTextLayout layout;
        lay(layout, option.font, index, r.width() - timeWidth - buttonWidth);
        layout.draw(painter, QPointF(r.left() + timeWidth + buttonWidth, r.top() + 4));
        painter->restore();
    }
    bool editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        // Reacts to the release alone, and not while the phrase is loading, so a second click
        // can't start the same fetch again. Returning false leaves the event to the view's
        // ordinary handling.
        if (event->type() != QEvent::MouseButtonRelease || !index.data(PhraseRole).toBool()
            || index.data(StateRole).toInt() == 1)
            return false;
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // The clickable area is the whole button band, 30 by 28 px, a little larger than the
        // circle drawn in it.
        const QRect button(option.rect.left() + timeWidth, option.rect.top(), buttonWidth, 28);
        if (!button.contains(mouse->position().toPoint()))
            return false;
        _tap(index.row());
        return true;
    }

private:
    // The speaker in bold, ": " and the text, wrapped in `width`; the height.
    static int lay(QTextLayout &layout, const QFont &font, const QModelIndex &index, int width)
    {
        layout.setText(index.data(Qt::DisplayRole).toString());
        layout.setFont(font);
        QTextOption wrap;
        wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(wrap);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        // Bold covers the name without the colon: for "Анна: да" the stored length is 4, so just
        // the first four characters are bold.
        layout.setFormats({QTextLayout::FormatRange{0, index.data(SpeakerRole).toInt(), bold}});
        layout.beginLayout();
        qreal y = 0;
        // createLine() gives an invalid line once the text is used up, which ends the loop. The
        // width is kept at 1 or more because a very narrow row would otherwise pass a negative
        // one.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(1, width));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        // Rounded up, so that a fraction of a pixel doesn't cut off the last line.
        return int(std::ceil(y));
    }

    std::function<void(int)> _tap;
    // Mutable because sizeHint is const and fills the cache as it measures.
    mutable QHash<QString, int> _heights;
    mutable int _measuredWidth = 0;
};

// A holder for keyed rows inside a section: its layout holds the rows only.
QVBoxLayout *rowsIn(QVBoxLayout *parent, int spacing = 6)
{
    auto *holder = new QWidget();
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    parent->addWidget(holder);
    return column;
}

// The one row of an agenda, built again when the agenda changes.
KeyedRows::Row agendaRow(const QList<AgendaPerson> &agenda)
{
    KeyedRows::Row row;
    row.key = QStringLiteral("agenda");
    row.stamp = StandupUi::agendaStamp(agenda);
    // The agenda is captured by value, since the row may be built after the caller's list has
    // gone.
    row.build = [agenda] { return StandupUi::agenda(agenda); };
    return row;
}

} // namespace

// The room with the agenda and the transcript in a 360 px column beside it
// from 1000 px of width; below that the room over the transcript alone.
// The parts are moved between the two forms, never rebuilt.
class StandupRoomLayout final : public QWidget
{
public:
    // At exactly 1000 px the column takes 360 and the gap 8, which leaves 632 for the room.
    static constexpr int threshold = 1000;

    // `arranged` is called from resizeEvent each time the form is settled or changes; the page
    // uses it to put the transcript card into the new form.
    StandupRoomLayout(std::function<void(bool)> arranged, QWidget *parent = nullptr)
        : QWidget(parent), _arranged(std::move(arranged))
    {
        setObjectName(QStringLiteral("meeting.room"));
        _side = new QWidget(this);
        _side->setObjectName(QStringLiteral("meeting.room.side"));
        _side->setFixedWidth(360);
        _sideColumn = new QVBoxLayout(_side);
        _sideColumn->setContentsMargins(0, 0, 0, 0);
        _sideColumn->setSpacing(8);
        _agendaScroll = new QScrollArea(_side);
        _agendaScroll->setObjectName(QStringLiteral("meeting.room.agenda"));
        _agendaScroll->setWidgetResizable(true);
        _agendaScroll->setFrameShape(QFrame::NoFrame);
        // The agenda has stretch 2 and the transcript, added later, stretch 3, so spare height in
        // the column is shared two to three.
        _sideColumn->addWidget(_agendaScroll, 2);
        // The side column isn't in this layout yet. The first resize decides whether it goes in.
        _outer = new QBoxLayout(QBoxLayout::LeftToRight, this);
        _outer->setContentsMargins(0, 0, 0, 0);
        _outer->setSpacing(8);
    }

    bool wide() const { return _wide; }
    // QScrollArea takes ownership of the widget and would delete one set earlier.
    void setAgenda(QWidget *agenda) { _agendaScroll->setWidget(agenda); }
    // The room view goes first; the transcript card is placed by the page.
    void setRoom(QWidget *room)
    {
        // The old view is only taken out of the layout. Hiding and deleting it is left to the
        // caller, as render() does on leaving the room.
        if (_roomView)
            _outer->removeWidget(_roomView);
        _roomView = room;
        if (room) {
            // The room gives way to the column rather than widen the page.
            room->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
            // Index 0 keeps the room ahead of the side column or the transcript card, whichever is
            // already there.
            _outer->insertWidget(0, room, 1);
        }
    }
    // Where the transcript card goes in the present form.
    void holdTranscript(QWidget *card)
    {
        if (_wide)
            _sideColumn->addWidget(card, 3);
        else
            _outer->addWidget(card);
    }
    void releaseTranscript(QWidget *card)
    {
        // The card is taken out of both layouts because its present holder isn't recorded;
        // removing a widget from a layout that doesn't have it changes nothing.
        _sideColumn->removeWidget(card);
        _outer->removeWidget(card);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        const bool wide = width() >= threshold;
        // Most resizes stay on the same side of the threshold and end here. _placed lets the first
        // one through even when it is narrow, as _wide starts out false and would look unchanged.
        if (_placed && wide == _wide)
            return;
        _placed = true;
        // Must be set before the callback below, which comes back through holdTranscript and picks
        // the layout by _wide.
        _wide = wide;
        _outer->removeWidget(_side);
        _outer->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        if (wide)
            _outer->addWidget(_side);
        // In the narrow form the whole column is hidden, and the agenda with it.
        _side->setVisible(wide);
        _arranged(wide);
    }

private:
    std::function<void(bool)> _arranged;
    QBoxLayout *_outer = nullptr;
    QWidget *_side = nullptr;
    QVBoxLayout *_sideColumn = nullptr;
    QScrollArea *_agendaScroll = nullptr;
    QWidget *_roomView = nullptr;
    bool _wide = false;
    bool _placed = false;
};

StandupMeetingScreen::~StandupMeetingScreen()
{
    // The meeting's own pieces stop with the page; other playback goes on.
    AudioPlayback *player = AudioPlayback::instance();
    if (SpeakerTracks::inCache(player->file()))
        player->stop();
}

// Plays a whole track: without a start and an end the fetched file isn't cut.
void StandupMeetingScreen::playTrack(const QString &trackId)
{
    detach(play(trackId, std::nullopt, std::nullopt), this, QStringLiteral("a speaker track"));
}

void StandupMeetingScreen::playLine(int index)
{
    const QList<StandupLine> lines = _transcript->lines();
    // The row comes from a click in the view, so it is checked against the transcript as it is
    // now. Whether the track is still available isn't checked here: rows without a piece have no
    // button to press.
    if (index < 0 || index >= lines.size())
        return;
    const PhraseSlice slice = SpeakerTracks::slice(lines, index);
    detach(play(slice.track, slice.start, slice.end), this, QStringLiteral("a phrase"));
}

// The file name under which play() fetches this line's phrase. renderTranscript compares it with
// _fetching and with the playing file to find the row's state. Empty means there is nothing to
// play: no meeting yet, no track on the line, or a track that is no longer kept.
QString StandupMeetingScreen::piecePath(int index) const
{
    const QList<StandupLine> lines = _transcript->lines();
    if (!_meeting || index < 0 || index >= lines.size())
        return {};
    const QString trackId = lines.at(index).trackId;
    const std::optional<SpeakerTrack> track = _meeting->track(trackId);
    if (trackId.isEmpty() || !track || !track->available)
        return {};
    const PhraseSlice slice = SpeakerTracks::slice(lines, index);
    return SpeakerTracks::fileName(slice.track, slice.start, slice.end);
}

// Fetches a piece and hands it to the player. Stopping goes the same way: a press on a playing
// piece ends in the same toggle(). The parameters are values because the coroutine outlives the
// call that started it.
QCoro::Task<void> StandupMeetingScreen::play(QString trackId, std::optional<double> start, std::optional<double> end)
{
    const CoGuard guard(this);
    // Set and drawn before the wait, so the pressed button shows the loading state at once.
    _fetching = SpeakerTracks::fileName(trackId, start, end);
    render();
    try {
        auto fetching = SpeakerTracks::fetch(_id, trackId, start, end);
        const QString path = co_await guard(fetching);
        if (!guard)
            co_return;
        // Cleared before the player is touched, so that a redraw set off by it no longer shows the
        // piece as loading.
        _fetching.clear();
        AudioPlayback::instance()->toggle(path);
    } catch (...) {
        if (!guard)
            co_return;
        _fetching.clear();
        StandupUi::snack(this, errorText(std::current_exception()));
    }
    render();
}

// Builds the widgets, connects the transcript, the timers, the player and the room, and only then
// loads. Order counts: buildOverview() takes in cards made before it, and render() needs both
// those and the slots buildOverview() makes.
StandupMeetingScreen::StandupMeetingScreen(const QString &meetingId, StandupJoin join, QWidget *parent)
    : StandupPage(QStringLiteral("standups/meeting"), QStringLiteral("meeting"), parent), _id(meetingId), _join(join)
{
    const NolvaTokens tokens = NolvaTokens::current();
    setTitle(QStringLiteral("Планёрка"));
    QToolButton *copy = build::iconButton(QStringLiteral("link"), 20, tokens.text(),
                                          QStringLiteral("Ссылка на встречу"), QStringLiteral("meeting.copy-link"));
    StandupUi::onClick(copy, QStringLiteral("meeting.copy-link"), [this] { StandupUi::copyLink(this, _id); });
    _copy = copy;
    addAction(copy);
    QPushButton *toTeam
        = build::button(build::Button::Text, QStringLiteral("К команде"), QStringLiteral("meeting.to-team"));
    StandupUi::onClick(toTeam, QStringLiteral("meeting.to-team"), [this] {
        if (_meeting)
            StandupUi::push(StandupPages::board(_meeting->team.id));
    });
    _toTeam = toTeam;
    addAction(toTeam);

    _stack = new QStackedWidget;
    auto *progress = new QWidget;
    auto *spinner = new BusySpinner(28, tokens.primary());
    spinner->setRunning(true);
    (new QVBoxLayout(progress))->addWidget(spinner, 0, Qt::AlignCenter);
    _notice = new ErrorNotice;
    _notice->setObjectName(QStringLiteral("meeting.error"));
    // A retry is a plain load(), which clears the error when it succeeds and redraws either way.
    _notice->setOnRetry([this] { detach(load(), this, QStringLiteral("the meeting")); });
    auto *inner = new QWidget;
    _overview = new QVBoxLayout(inner);
    _overview->setContentsMargins(12, 8, 12, 12);
    _overview->setSpacing(12);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("meeting.overview"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(inner);
    _overviewScroll = scroll;
    // The order is fixed: render() picks the spinner by index 0 and the overview by index 2, while
    // the notice and the room are chosen by widget.
    _stack->addWidget(progress);
    _stack->addWidget(_notice);
    _stack->addWidget(scroll);
    _room = new StandupRoomLayout([this](bool wide) {
        // While the card is in the overview a change of the room's form must not pull it out;
        // renderRoom() places it when the room is shown.
        if (_place != Place::Overview)
            placeTranscript(wide ? Place::Side : Place::Below);
    });
    _agendaCard = StandupUi::section(QStringLiteral("Что сверить"), QStringLiteral("meeting.room.agenda-card"));
    StandupUi::sectionLayout(_agendaCard)->setAlignment(Qt::AlignTop);
    _roomAgenda = std::make_unique<KeyedRows>(rowsIn(StandupUi::sectionLayout(_agendaCard)));
    _room->setAgenda(_agendaCard);
    _stack->addWidget(_room);
    body()->addWidget(_stack);

    _videosCard = StandupUi::section(QStringLiteral("Видеозапись встречи"), QStringLiteral("meeting.videos"));
    _videosCard->hide();
    // The transcript card lives through every redraw of the overview.
    _transcript = new MeetingTranscript(_id, this);
    _transcriptCard = StandupUi::section(QStringLiteral("Стенограмма"), QStringLiteral("meeting.transcript"));
    // The section's heading is found by the card's name with ".title" added; renderTranscript
    // rewrites it to tell where the lines come from.
    _transcriptTitle = _transcriptCard->findChild<QLabel *>(QStringLiteral("meeting.transcript.title"));
    QVBoxLayout *card = StandupUi::sectionLayout(_transcriptCard);
    _transcriptEmpty = StandupUi::text(QString(), tokens.muted());
    _transcriptEmpty->setObjectName(QStringLiteral("meeting.transcript.empty"));
    card->addWidget(_transcriptEmpty);
    _model = new QStandardItemModel(this);
    _lines = new QListView;
    _lines->setObjectName(QStringLiteral("meeting.transcript.lines"));
    _lines->setModel(_model);
    _lines->setWordWrap(true);
    // Rows differ in height with their wrapped text, so the view must ask the delegate about each
    // one.
    _lines->setUniformItemSizes(false);
    _lines->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // No text editor opens on a row, yet the delegate still gets the mouse events, which the play
    // button depends on.
    _lines->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _lines->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // In the overview the list is as tall as its lines at its width.
    _lines->installEventFilter(this);
    _lines->setItemDelegate(new LineDelegate(
        [this](int row) {
            Telemetry::tap(QStringLiteral("meeting.play-line"));
            playLine(row);
        },
        _lines));
    card->addWidget(_lines);
    QPushButton *copyText = build::button(build::Button::Outlined, QStringLiteral("Скопировать стенограмму"),
                                          QStringLiteral("meeting.copy-transcript"), QStringLiteral("content_copy"));
    StandupUi::onClick(copyText, QStringLiteral("meeting.copy-transcript"), [this] {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(transcriptText());
        StandupUi::snack(this, QStringLiteral("Стенограмма скопирована в буфер обмена"));
    });
    _copyTranscript = copyText;
    card->addWidget(copyText, 0, Qt::AlignLeft);
    // The overview scrolls as one page, the transcript with it; beside or
    // below the room the list scrolls by itself.
    _transcript->followEnd = [this] {
        // New lines are followed when the view is less than 40 px from the end: with a maximum of
        // 1000 a position of 965 follows and 950 stays put. A hidden list follows too, so the
        // first lines to arrive are scrolled to.
        QScrollBar *bar = transcriptScroll();
        return !_lines->isVisible() || bar->maximum() - bar->value() < 40;
    };
    connect(_transcript, &MeetingTranscript::changed, this, &StandupMeetingScreen::renderTranscript);
    connect(_transcript, &MeetingTranscript::follow, this, [this] {
        // Put off to the next turn of the event loop, because the bar's maximum doesn't include
        // the new lines until they have been laid out.
        Clock::singleShot(std::chrono::milliseconds(0), this, [this] {
            QScrollBar *bar = transcriptScroll();
            bar->setValue(bar->maximum());
        });
    });

    buildOverview();

    _poll = new ClockTimer(this);
    _poll->setInterval(std::chrono::seconds(3));
    connect(_poll, &ClockTimer::timeout, this, [this] {
        // The timer runs as long as the page and the test decides whether anything is asked. Being
        // in the room is enough by itself, as the loaded status may lag behind.
        if ((_meeting && live(*_meeting)) || StandupRoom::holds(_id))
            detach(_transcript->load(), this, QStringLiteral("the transcript"));
    });
    _reviewTimer = new ClockTimer(this);
    _reviewTimer->setInterval(std::chrono::seconds(15));
    connect(_reviewTimer, &ClockTimer::timeout, this, [this] {
        // Asks again only while the analysis is pending and the user isn't still in the room.
        if (_meeting && reviewing(*_meeting) && !StandupRoom::holds(_id))
            detach(review(), this, QStringLiteral("the meeting's analysis"));
    });
    connect(AudioPlayback::instance(), &AudioPlayback::changed, this, [this] {
        // The player ticks every 250 ms: redraw only when what plays changed.
        const QString playing = AudioPlayback::instance()->file();
        if (playing != property("playing").toString()) {
            setProperty("playing", playing);
            render();
        }
    });
    // The room's many events redraw nothing unless the page enters or leaves it.
    StandupRoom::watch(this, [this] {
        // _inRoom is what was last drawn and roomShown() is what holds now; a difference means the
        // page has to change form.
        if (roomShown() != _inRoom)
            render();
    });
    _poll->start();
    _reviewTimer->start();
    // With no meeting loaded yet this shows the spinner while start() fetches.
    render();
    detach(start(), this, QStringLiteral("the meeting page"));
}

// One step of waiting for the analysis. The transcript is read again only when the fresh status is
// past "ended" and "processing", because the analysis may have changed its lines. A failed load
// leaves the old _meeting in place, so it still counts as pending and the next tick tries again.
QCoro::Task<void> StandupMeetingScreen::review()
{
    const CoGuard guard(this);
    auto loading = load();
    co_await guard(loading);
    if (!guard || !_meeting || reviewing(*_meeting))
        co_return;
    auto reading = _transcript->load(true);
    co_await guard(reading);
}

void StandupMeetingScreen::buildTracks()
{
    const NolvaTokens tokens = NolvaTokens::current();
    // A folded card: its title opens and closes the tracks.
    Card frame(QStringLiteral("meeting.tracks"));
    frame.fill(tokens.surface()).border(tokens.border()).radius(12).inset(12).spacing(6);
    _tracksCard = frame.frame();
    auto *toggle = new QToolButton();
    toggle->setObjectName(QStringLiteral("meeting.tracks.toggle"));
    toggle->setText(QStringLiteral("Целые дорожки участников"));
    toggle->setFont(Typography::font(TextStyle::TitleMedium));
    toggle->setCheckable(true);
    // The fold state lives in the page and is applied here and in the toggled handler, so arrow
    // and body agree from the start.
    toggle->setChecked(_tracksOpen);
    toggle->setArrowType(_tracksOpen ? Qt::DownArrow : Qt::RightArrow);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setAutoRaise(true);
    StandupUi::sectionLayout(_tracksCard)->addWidget(toggle, 0, Qt::AlignLeft);
    auto *body = new QWidget();
    body->setObjectName(QStringLiteral("meeting.tracks.body"));
    body->setVisible(_tracksOpen);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    StandupUi::sectionLayout(_tracksCard)->addWidget(body);
    connect(toggle, &QToolButton::toggled, this, [this, toggle, body](bool open) {
        _tracksOpen = open;
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        body->setVisible(open);
    });
    column->addWidget(build::label(QStringLiteral("Звук каждого отдельно — послушать только его."),
                                   TextStyle::BodySmall, tokens.muted(), true));
    column->addSpacing(6);
    auto *rows = new QWidget();
    auto *rowsColumn = new QVBoxLayout(rows);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->setSpacing(6);
    column->addWidget(rows);
    // Rows get a holder of their own, which keeps the hint above and the retention note below out
    // of the layout KeyedRows works on.
    _trackRows = std::make_unique<KeyedRows>(rowsColumn);
    _retention = build::label(QString(), TextStyle::BodySmall, tokens.muted(), true);
    _retention->setObjectName(QStringLiteral("meeting.retention"));
    column->addWidget(_retention);
    // Hidden until render() finds tracks of a meeting that is no longer live.
    _tracksCard->hide();
}

// Brings the track rows in line with the meeting. `build` makes the widgets of a row and `update`
// fills in what can change, such as the names, times and play state, so pressing a button doesn't
// recreate it.
void StandupMeetingScreen::renderTracks(const StandupMeeting &meeting)
{
    const NolvaTokens tokens = NolvaTokens::current();
    QList<KeyedRows::Row> rows;
    QHash<QString, int> seen;
    for (const SpeakerTrack &track : meeting.tracks) {
        const QString trackId = track.id;
        const bool available = track.available;
        KeyedRows::Row row;
        // Tracks with the same id still get distinct keys: two with id "a" become "a#0" and "a#1".
        row.key = trackId + QLatin1Char('#') + QString::number(seen[trackId]++);
        // The stamp separates the two forms of a row. When a track expires its buttons have to
        // give way to the note, so the row must be built anew.
        row.stamp = available ? "available" : "gone";
        row.build = [this, trackId, available, tokens]() -> QWidget * {
            auto *line = new QWidget();
            auto *layout = new QHBoxLayout(line);
            layout->setContentsMargins(0, 0, 0, 0);
            QLabel *speaker = build::label(QString());
            speaker->setObjectName(QStringLiteral("meeting.track.speaker"));
            speaker->setFixedWidth(180);
            layout->addWidget(speaker);
            QLabel *times = build::label(QString(), TextStyle::BodySmall, tokens.muted());
            times->setObjectName(QStringLiteral("meeting.track.times"));
            times->setFixedWidth(110);
            layout->addWidget(times);
            if (available) {
                QPushButton *listen = build::button(build::Button::Text, QStringLiteral("Слушать"),
                                                    QStringLiteral("meeting.play-track"));
                StandupUi::onClick(listen, QStringLiteral("meeting.play-track"),
                                   [this, trackId] { playTrack(trackId); });
                layout->addWidget(listen);
                QToolButton *save
                    = build::iconButton(QStringLiteral("download"), 18, tokens.text(),
                                        QStringLiteral("Сохранить у себя"), QStringLiteral("meeting.save-track"));
                StandupUi::onClick(save, QStringLiteral("meeting.save-track"), [this, trackId] {
                    // The track is looked up again at the click, since the meeting may have been
                    // reloaded after the row was built.
                    if (!_meeting)
                        return;
                    if (const std::optional<SpeakerTrack> track = _meeting->track(trackId))
                        detach(saveTrack(*track), this, QStringLiteral("saving a track"));
                });
                layout->addWidget(save);
            } else {
                QLabel *gone = build::label(QStringLiteral("удалена по сроку хранения — осталась стенограмма"),
                                            TextStyle::BodySmall, tokens.muted());
                gone->setObjectName(QStringLiteral("meeting.track.gone"));
                layout->addWidget(gone);
            }
            layout->addStretch(1);
            return line;
        };
        row.update = [this, track, trackId](QWidget *line) {
            line->findChild<QLabel *>(QStringLiteral("meeting.track.speaker"))->setText(nameOr(track.speaker));
            line->findChild<QLabel *>(QStringLiteral("meeting.track.times"))
                ->setText(StandupTexts::mmss(track.at) + QStringLiteral(" · ") + StandupTexts::mmss(track.duration));
            auto *listen = line->findChild<QPushButton *>(QStringLiteral("meeting.play-track"));
            // Rows of expired tracks have no listen button, and the rest concerns nothing else.
            if (!listen)
                return;
            const QString whole = SpeakerTracks::fileName(trackId);
            const QString playingFile = AudioPlayback::instance()->file();
            // The name alone isn't enough, as another meeting's folder may hold a file of the same
            // name. The playing file must also lie in this meeting's cache folder.
            const bool playing = SpeakerTracks::inCache(playingFile) && QFileInfo(playingFile).fileName() == whole
                && QFileInfo(playingFile).absolutePath() == SpeakerTracks::cacheFolder(_id);
            listen->setText(_fetching == whole ? QStringLiteral("Загружаю…")
                                : playing      ? QStringLiteral("Стоп")
                                               : QStringLiteral("Слушать"));
            const QString icon = playing ? QStringLiteral("stop") : QStringLiteral("play_arrow");
            // The icon's name is remembered on the button, so a redraw that changes nothing
            // doesn't make and set the icon again.
            if (listen->property("icon-name").toString() != icon) {
                listen->setProperty("icon-name", icon);
                listen->setIcon(MaterialIcons::icon(icon, 18, NolvaTokens::current().primary()));
                listen->setIconSize(QSize(18, 18));
            }
            listen->setEnabled(_fetching != whole);
        };
        rows << row;
    }
    _trackRows->setRows(rows);
    const std::optional<StandupRetention> retention = meeting.retention;
    _retention->setVisible(retention.has_value());
    if (retention)
        _retention->setText(QStringLiteral("Записи хранятся на сервере: видео — %1 дн., звук — %2 дн.; стенограмма "
                                           "остаётся навсегда. Сохранённое в Helper — у вас, сколько нужно.")
                                .arg(retention->videoDays, retention->audioDays));
}

// Holding the room isn't enough to show it: there must be a view already or a port that can make
// one. Otherwise the page stays with the overview.
bool StandupMeetingScreen::roomShown() const
{
    return StandupRoom::holds(_id) && (_roomView || Ports::get<MeetingsViews>());
}

// Shows the room and returns true, or returns false when no view can be had. The view is made on
// first need and kept while the room lasts, so later redraws update the agenda and the transcript
// around it.
bool StandupMeetingScreen::renderRoom(const StandupMeeting &meeting)
{
    if (!_roomView) {
        MeetingsViews::StandupRoomCalls calls;
        // Leaving and ending go through the page, which reloads the meeting afterwards. The two
        // calls below need just the id and so don't capture the page.
        calls.leave = [this] { detach(leave(false), this, QStringLiteral("leaving the meeting")); };
        calls.end = [this] { detach(leave(true), this, QStringLiteral("ending the meeting")); };
        const QString id = _id;
        calls.kelra = [id](bool present) { return StandupRoom::setKelra(id, present); };
        calls.serverVideo = [id](bool on) { return StandupRoom::setServerVideo(id, on); };
        // The port isn't tested here: the caller has checked roomShown(), which without a view is
        // true only if the port exists.
        _roomView = Ports::get<MeetingsViews>()->sfuRoomView(_room, meeting.title, std::move(calls));
        if (!_roomView)
            return false; // meetings give no room view: the page stays the overview

        _room->setRoom(_roomView);
    }
    // Set only once the view is there, so the page never counts as in the room without showing it.
    _inRoom = true;
    _roomAgenda->setRows({agendaRow(meeting.agenda)});
    placeTranscript(_room->wide() ? Place::Side : Place::Below);
    _transcriptCard->show();
    renderTranscript();
    _stack->setCurrentWidget(_room);
    return true;
}

// Moves the single transcript card to its new place. It is first taken out of each layout that may
// hold it, so the caller need not know where it was and may ask for the same place again.
void StandupMeetingScreen::placeTranscript(Place place)
{
    _room->releaseTranscript(_transcriptCard);
    _transcriptSlot->removeWidget(_transcriptCard);
    // Must be set before the redraw at the end, whose fitLines() sizes the list by it.
    _place = place;
    if (place == Place::Overview)
        _transcriptSlot->addWidget(_transcriptCard);
    else
        _room->holdTranscript(_transcriptCard);
    renderTranscript();
}

// Going back from the room leaves it first and closes the page afterwards; outside the room the
// page closes at once. _leaving drops further presses while the leaving is under way.
void StandupMeetingScreen::back()
{
    if (!StandupRoom::holds(_id)) {
        close();
        return;
    }
    if (_leaving)
        return;
    _leaving = true;
    detach(leaveAndClose(), this, QStringLiteral("leaving the meeting"));
}

QCoro::Task<void> StandupMeetingScreen::leaveAndClose()
{
    const CoGuard guard(this);
    auto leaving = leave(false);
    co_await guard(leaving);
    if (!guard)
        co_return;
    _leaving = false;
    close();
}

// `end` is passed on to the room and tells ending the meeting from just leaving it. Afterwards the
// meeting and then its transcript are read again, as both may have changed during the talk.
QCoro::Task<void> StandupMeetingScreen::leave(bool end)
{
    const CoGuard guard(this);
    auto leaving = StandupRoom::leave(_id, end);
    co_await guard(leaving);
    if (!guard)
        co_return;
    auto loading = load();
    co_await guard(loading);
    if (!guard)
        co_return;
    auto reading = _transcript->load(true);
    co_await guard(reading);
}

// Matches the recordings' views to the meeting without rebuilding those already shown. With a and
// b shown and b and c wanted, b is moved over, c is made and a is deleted.
void StandupMeetingScreen::renderVideos(const StandupMeeting &meeting)
{
    // Keys: the record's id, with its rank among records of the same id.
    QList<std::pair<QString, QJsonObject>> wanted;
    auto *views = Ports::get<MeetingsViews>();
    // During a live meeting, or without the port, nothing is wanted, so views left from before are
    // removed below.
    if (views && !live(meeting)) {
        QHash<QString, int> seen;
        for (const StandupVideo &video : meeting.videos)
            wanted.append({video.id + QLatin1Char('#') + QString::number(seen[video.id]++), video.asSent});
    }
    QVBoxLayout *column = StandupUi::sectionLayout(_videosCard);
    QList<std::pair<QString, QPointer<QWidget>>> kept;
    for (const auto &[key, video] : wanted) {
        QPointer<QWidget> view;
        for (auto it = _videoViews.begin(); it != _videoViews.end(); ++it) {
            if (it->first == key) {
                // A view found is taken out of the old list, so what remains there at the end is
                // no longer wanted.
                view = it->second;
                _videoViews.erase(it);
                break;
            }
        }
        // `views` can't be null here: without the port the wanted list is empty and the loop
        // doesn't run.
        if (!view)
            view = views->videoRecordingView(_videosCard, video);
        if (!view)
            continue;
        // Taken out and added at the end, so the views come to stand in the order of the meeting's
        // records even if that order changed.
        column->removeWidget(view);
        column->addWidget(view);
        kept.append({key, view});
    }
    // The pointers are weak, so a view that has already been destroyed is null here, and deleting
    // null does nothing.
    for (const auto &[key, view] : std::as_const(_videoViews))
        delete view.data();
    _videoViews = kept;
}

// Asks for a place and saves the whole track there. _meeting is read for the suggested name, so
// the caller must have checked it; the track is a copy and survives a reload during the dialog.
QCoro::Task<void> StandupMeetingScreen::saveTrack(SpeakerTrack track)
{
    const CoGuard guard(this);
    // The suffix goes to the dialog, which asks before it replaces a file.
    auto asking = NativePicker::saveFile(SpeakerTracks::suggestedName(*_meeting, track),
                                         QStringLiteral("Сохранить дорожку"), {}, {QStringLiteral("ogg")});
    const std::optional<QString> path = co_await guard(asking);
    // No path, or an empty one, means that the dialog was given up, and nothing is said about it.
    if (!guard || !path || path->isEmpty())
        co_return;
    try {
        // A name typed with another extension gets ".ogg": the snack names the file written.
        auto saving = SpeakerTracks::save(_id, track.id, *path);
        const QString written = co_await guard(saving);
        if (!guard)
            co_return;
        StandupUi::snack(this, QStringLiteral("Дорожка сохранена: ") + written);
    } catch (...) {
        if (guard)
            StandupUi::snack(this, errorText(std::current_exception()));
    }
}

// The text for the clipboard: the title and time, an empty line, then one line per remark with its
// time, speaker and words. A remark without a time is written as if at the start.
QString StandupMeetingScreen::transcriptText() const
{
    const StandupMeeting m = _meeting.value_or(StandupMeeting());
    QString out = m.title + QStringLiteral(" · ") + StandupTexts::when(m.start()) + QStringLiteral("\n\n");
    for (const StandupLine &line : _transcript->lines())
        out += StandupTexts::mmss(line.at.value_or(0.0)) + QLatin1Char(' ') + nameOr(line.speaker)
            + QStringLiteral(": ") + line.text + QLatin1Char('\n');
    return out;
}

// Brings the title, the list and the play buttons in line with the transcript. It also runs from
// render(), because a change in what is loading or playing changes the rows even when the lines
// stay the same.
void StandupMeetingScreen::renderTranscript()
{
    const QList<StandupLine> lines = _transcript->lines();
    QString title = QStringLiteral("Стенограмма");
    if (!lines.isEmpty())
        title += _transcript->source() == QLatin1String("recordings") ? QStringLiteral(" · по записям дорожек")
                                                                      : QStringLiteral(" · пишется по ходу встречи");
    _transcriptTitle->setText(title);
    const bool isLive = _meeting && live(*_meeting);
    _transcriptEmpty->setText(
        isLive ? QStringLiteral("Пока ничего не сказано.")
               : QStringLiteral("Стенограммы нет: протокол не вёлся, а записи ещё не расшифрованы."));
    _transcriptEmpty->setVisible(lines.isEmpty());
    _lines->setVisible(!lines.isEmpty());
    _copyTranscript->setVisible(!lines.isEmpty());
    // Rows already shown keep their place; only changed rows are rewritten.
    _model->setRowCount(int(lines.size()));
    for (int i = 0; i < lines.size(); ++i) {
        const StandupLine &line = lines.at(i);
        const QString speaker = nameOr(line.speaker);
        const QString body = speaker + QStringLiteral(": ") + line.text;
        QStandardItem *item = _model->item(i);
        // setRowCount() above adds rows without items, so a null here marks a new row. Cut rows
        // have already gone with their items.
        if (!item) {
            item = new QStandardItem(body);
            _model->setItem(i, item);
        } else if (item->text() != body) {
            // Each value is written only if it differs, as a write makes the view measure and
            // paint the row again.
            item->setText(body);
        }
        // The length is taken after nameOr(), so an unnamed speaker gives 1 for the dash.
        if (item->data(SpeakerRole).toInt() != speaker.size())
            item->setData(int(speaker.size()), SpeakerRole);
        const QString piece = piecePath(i);
        const QString time = StandupTexts::mmss(line.at.value_or(0.0));
        // The empty piece must be tested first. _fetching is empty too when nothing is loading,
        // and comparing the two would show a line without sound as loading. Loading then comes
        // before playing.
        const int state = piece.isEmpty() ? 0
            : piece == _fetching          ? 1
            : QFileInfo(AudioPlayback::instance()->file()).fileName() == piece
                && SpeakerTracks::inCache(AudioPlayback::instance()->file())
            ? 2
            : 0;
        if (item->data(TimeRole).toString() != time)
            item->setData(time, TimeRole);
        if (item->data(PhraseRole).toBool() != !piece.isEmpty())
            item->setData(!piece.isEmpty(), PhraseRole);
        if (item->data(StateRole).toInt() != state)
            item->setData(state, StateRole);
        const QString tip = piece.isEmpty() ? QString()
            : state == 2                    ? QStringLiteral("Остановить")
                         : QStringLiteral("Прослушать фразу — проверить, как сказано");
        if (item->data(Qt::ToolTipRole).toString() != tip)
            item->setData(tip, Qt::ToolTipRole);
    }
    // The rows' number and heights may have changed, and in the overview the list's height is
    // their sum.
    fitLines();
}

// Sizes the list for its place. Each branch sets both height limits and the scroll bar policy,
// since the card arrives with those of the place it came from.
void StandupMeetingScreen::fitLines()
{
    if (_place == Place::Side) {
        // Beside the room the lines fill the rest of the card.
        _lines->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Lifts the fixed height that the other two places set; 60 px is kept so the list doesn't
        // vanish in a low window.
        _lines->setMinimumHeight(60);
        _lines->setMaximumHeight(QWIDGETSIZE_MAX);
        return;
    }
    if (_place == Place::Below) {
        _lines->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        _lines->setFixedHeight(200);
        return;
    }
    // The whole transcript at its full height; the page scrolls.
    _lines->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The frame's top and bottom plus each row's height: with a 1 px frame and rows of 26, 42 and
    // 26 the list becomes 96 px high. No scroll bar is needed at that height.
    int height = 2 * _lines->frameWidth();
    for (int i = 0; i < _model->rowCount(); ++i)
        height += _lines->sizeHintForRow(i);
    if (_lines->height() != height || _lines->minimumHeight() != height)
        _lines->setFixedHeight(height);
}

// The bar that moves the transcript at present: the whole page's in the overview, the list's own
// beside or below the room. Both followEnd and the jump to the end go through it.
QScrollBar *StandupMeetingScreen::transcriptScroll() const
{
    return _place == Place::Overview ? _overviewScroll->verticalScrollBar() : _lines->verticalScrollBar();
}

bool StandupMeetingScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Another width wraps the lines anew: the full height follows.
    if (watched == _lines && event->type() == QEvent::Resize && _place == Place::Overview
        && static_cast<QResizeEvent *>(event)->oldSize().width() != _lines->width())
        fitLines();
    return StandupPage::eventFilter(watched, event);
}

// The first load: the meeting, then its transcript, then the join that the page was opened with.
QCoro::Task<void> StandupMeetingScreen::start()
{
    const CoGuard guard(this);
    auto loading = load();
    co_await guard(loading);
    if (!guard)
        co_return;
    auto reading = _transcript->load(true);
    co_await guard(reading);
    if (!guard)
        co_return;
    // Joining needs a live meeting, a conference server and a user who isn't in the room yet. The
    // constructor alone calls start(), so later reloads don't open the browser again.
    if (_join != StandupJoin::None && _meeting && live(*_meeting) && _meeting->sfu && !StandupRoom::holds(_id))
        join();
}

void StandupMeetingScreen::join()
{
    StandupUi::openMeetingInBrowser(_id);
    StandupUi::snack(this, QStringLiteral("Встреча открыта в браузере"));
}

// Fetches the meeting and redraws. A failed request isn't thrown to the caller but ends up in
// _error, with the previous _meeting kept, so callers that go on to use _meeting have to test it
// themselves.
QCoro::Task<void> StandupMeetingScreen::load()
{
    const CoGuard guard(this);
    try {
        auto asking = Standups::meeting(_id);
        StandupMeeting meeting = co_await guard(asking);
        if (!guard)
            co_return;
        _meeting = std::move(meeting);
        // A success removes an earlier failure, which is how the page gets away from the error
        // notice.
        _error.clear();
    } catch (...) {
        if (!guard)
            co_return;
        _error = errorText(std::current_exception());
    }
    render();
}

QCoro::Task<void> StandupMeetingScreen::confirm(QString taskId)
{
    const CoGuard guard(this);
    try {
        auto sending = Standups::confirmTask(taskId);
        co_await guard(sending);
    } catch (...) {
        // A failure leaves the rows as they are, so the draft can be confirmed again. After a
        // success the reload brings the task's new status and with it the new form of its row.
        if (guard)
            StandupUi::snack(this, errorText(std::current_exception()));
        co_return;
    }
    auto reloading = load();
    co_await guard(reloading);
}

// Makes the overview's sections once, in the order they stand on the page. They get their contents
// from render(), and those that depend on the meeting's status are shown or hidden there.
void StandupMeetingScreen::buildOverview()
{
    _header = StandupUi::section(QString(), QStringLiteral("meeting.header"));
    _headerTitle = _header->findChild<QLabel *>(QStringLiteral("meeting.header.title"));
    QVBoxLayout *headerBody = StandupUi::sectionLayout(_header);
    _joinButton = build::button(build::Button::Filled, QStringLiteral("Войти на планёрку в браузере"),
                                QStringLiteral("meeting.join"), QStringLiteral("video_call"));
    StandupUi::onClick(_joinButton, QStringLiteral("meeting.join"), [this] { this->join(); });
    headerBody->addWidget(_joinButton, 0, Qt::AlignLeft);
    _noSfu = StandupUi::text(QStringLiteral("Для планёрки нужен сервер конференций (SFU) — он не настроен."),
                             NolvaTokens::red());
    _noSfu->setObjectName(QStringLiteral("meeting.no-sfu"));
    headerBody->addWidget(_noSfu);
    _liveAgenda = new QWidget();
    auto *agendaColumn = new QVBoxLayout(_liveAgenda);
    agendaColumn->setContentsMargins(0, 10, 0, 0);
    agendaColumn->setSpacing(6);
    agendaColumn->addWidget(StandupUi::text(QStringLiteral("Что сверить"), {}, true));
    _headerAgenda = std::make_unique<KeyedRows>(rowsIn(agendaColumn));
    headerBody->addWidget(_liveAgenda);
    _reviewNote = StandupUi::text(
        QStringLiteral("Встреча разбирается: расшифровка и выписка обещаний займут несколько минут."));
    headerBody->addWidget(_reviewNote);
    _overview->addWidget(_header);

    _overview->addWidget(_videosCard);
    // The slot keeps the transcript's place between the recordings and the tracks while the card
    // itself is with the room.
    auto *slot = new QWidget();
    _transcriptSlot = new QVBoxLayout(slot);
    _transcriptSlot->setContentsMargins(0, 0, 0, 0);
    _overview->addWidget(slot);

    buildTracks();
    _overview->addWidget(_tracksCard);

    _summary = StandupUi::section(QStringLiteral("Разбор встречи"), QStringLiteral("meeting.summary"));
    _summaryText = new MarkdownView();
    StandupUi::sectionLayout(_summary)->addWidget(_summaryText);
    QPushButton *ask = build::button(build::Button::Outlined, QStringLiteral("Спросить Келру"),
                                     QStringLiteral("meeting.ask-kelra"), QStringLiteral("smart_toy"));
    StandupUi::onClick(ask, QStringLiteral("meeting.ask-kelra"), [this] {
        // _meeting is read without a test: the button sits in the summary, which is shown only for
        // a loaded, transcribed meeting. The callback handed along loads the meeting again.
        StandupUi::push(StandupPages::kelraAsk(QStringLiteral("meeting"), _id, _meeting->title), this,
                        [this] { detach(load(), this, QStringLiteral("the meeting")); });
    });
    StandupUi::sectionLayout(_summary)->addSpacing(8);
    StandupUi::sectionLayout(_summary)->addWidget(ask, 0, Qt::AlignLeft);
    _summary->hide();
    _overview->addWidget(_summary);

    _drafts
        = StandupUi::section(QStringLiteral("Черновики из разбора — подтвердите"), QStringLiteral("meeting.drafts"));
    _draftRows = std::make_unique<KeyedRows>(rowsIn(StandupUi::sectionLayout(_drafts)));
    _drafts->hide();
    _overview->addWidget(_drafts);

    const QList<std::pair<QString, QString>> kinds{{QStringLiteral("done"), QStringLiteral("Сделано")},
                                                   {QStringLiteral("blocker"), QStringLiteral("Мешает")},
                                                   {QStringLiteral("note"), QStringLiteral("Заметки")}};
    // One section for each kind. An item of a kind not listed here matches no section in
    // renderItems and isn't shown.
    for (const auto &[kind, title] : kinds) {
        ItemSection section;
        section.kind = kind;
        section.card = StandupUi::section(title, QStringLiteral("meeting.items.") + kind);
        section.rows = std::make_unique<KeyedRows>(rowsIn(StandupUi::sectionLayout(section.card)));
        section.card->hide();
        _overview->addWidget(section.card);
        // Moved, because the section owns its keyed rows and can't be copied.
        _itemSections.push_back(std::move(section));
    }
    _overview->addStretch(1);
}

// Lists the meeting's tasks, not drafts alone: a draft has a confirm button, and a task past that
// stage shows its status in the same place.
void StandupMeetingScreen::renderDrafts(const StandupMeeting &meeting)
{
    const QList<TeamTask> &tasks = meeting.tasks;
    QList<KeyedRows::Row> rows;
    for (const TeamTask &task : tasks) {
        const QString taskId = task.id;
        const bool draft = task.status == QLatin1String("draft");
        KeyedRows::Row row;
        row.key = taskId;
        // Confirming changes the stamp from "draft" to "set", so the row is built again with a
        // status label in place of the button.
        row.stamp = draft ? "draft" : "set";
        row.build = [this, taskId, draft]() -> QWidget * {
            const NolvaTokens tokens = NolvaTokens::current();
            auto *line = new QWidget();
            auto *layout = new QHBoxLayout(line);
            layout->setContentsMargins(0, 0, 0, 0);
            auto *texts = new QVBoxLayout;
            texts->addWidget(
                StandupUi::link(QString(),
                                Telemetry::on(QStringLiteral("meeting.task.open"),
                                              [this, taskId] {
                                                  StandupUi::push(StandupPages::task(taskId), this, [this] {
                                                      detach(load(), this, QStringLiteral("the meeting"));
                                                  });
                                              }),
                                QStringLiteral("meeting.task.open")));
            QLabel *details = build::label(QString(), TextStyle::BodySmall, tokens.muted(), true);
            details->setObjectName(QStringLiteral("meeting.task.details"));
            texts->addWidget(details);
            layout->addLayout(texts, 1);
            if (draft) {
                QPushButton *confirmButton = build::button(build::Button::Filled, QStringLiteral("Подтвердить"),
                                                           QStringLiteral("meeting.task.confirm"));
                StandupUi::onClick(confirmButton, QStringLiteral("meeting.task.confirm"), [this, taskId] {
                    detach(confirm(taskId), this, QStringLiteral("confirming a draft"));
                });
                layout->addWidget(confirmButton);
            } else {
                QLabel *status = build::label(QString());
                status->setObjectName(QStringLiteral("meeting.task.status"));
                layout->addWidget(status);
            }
            return line;
        };
        // Captures the task by value and fills the texts, so a changed title, assignee or due date
        // reaches the row without a rebuild.
        row.update = [task](QWidget *line) {
            line->findChild<QLabel *>(QStringLiteral("meeting.task.open"))
                ->setText(nameOr(task.assignee) + QStringLiteral(": ") + task.title);
            QStringList parts;
            if (!task.project.isEmpty())
                parts << task.project;
            parts << StandupTexts::dueAndOrigin(task);
            QLabel *details = line->findChild<QLabel *>(QStringLiteral("meeting.task.details"));
            details->setText(parts.join(QStringLiteral(" · ")));
            details->setVisible(!parts.isEmpty());
            // Draft rows have no status label, so it may be missing.
            if (QLabel *status = line->findChild<QLabel *>(QStringLiteral("meeting.task.status")))
                status->setText(StandupTexts::taskStatus(task.status));
        };
        rows << row;
    }
    _draftRows->setRows(rows);
    _drafts->setVisible(!tasks.isEmpty());
}

// Deals the items out to the sections by kind and hides a section left without any.
void StandupMeetingScreen::renderItems(const StandupMeeting &meeting)
{
    const QList<StandupPoint> &items = meeting.items;
    for (ItemSection &section : _itemSections) {
        QList<KeyedRows::Row> rows;
        int index = 0;
        for (const StandupPoint &item : items) {
            if (item.kind != section.kind)
                continue;
            QString line = nameOr(item.user) + QStringLiteral(": ") + item.text;
            if (item.at)
                line += QStringLiteral(" · ") + StandupTexts::mmss(*item.at);
            const QString id = item.id;
            KeyedRows::Row row;
            // An item without an id is known by its place within its kind: if it comes second the
            // key is "#1". Its row is then reused for whatever item comes to stand there, which
            // works because `update` sets the whole text.
            row.key = id.isEmpty() ? QStringLiteral("#") + QString::number(index) : id;
            ++index;
            row.build = [] { return StandupUi::text(QString()); };
            row.update = [line](QWidget *label) { static_cast<QLabel *>(label)->setText(line); };
            rows << row;
        }
        section.rows->setRows(rows);
        section.card->setVisible(!rows.isEmpty());
    }
}

// Draws the page from the present state and may be called at any time. An error comes first, then
// the missing meeting, then the room and last the overview; each of the first three ends the
// drawing.
void StandupMeetingScreen::render()
{
    // A failed load counts as not being in the room, so the notice takes the page over.
    const bool room = _error.isEmpty() && _meeting && roomShown();
    _copy->setVisible(_meeting && live(*_meeting));
    _toTeam->setVisible(_meeting && !room && !_meeting->team.id.isEmpty());
    // Done before the early returns below, so the room's view is also cleared away when the page
    // turns to an error.
    if (!room && _inRoom) {
        // Out of the room: its view goes (later: a button of it may be calling).
        _inRoom = false;
        if (_roomView) {
            _room->setRoom(nullptr);
            _roomView->hide();
            _roomView->deleteLater();
        }
    }
    if (!_error.isEmpty()) {
        _notice->setError(CaughtError(_error));
        _stack->setCurrentWidget(_notice);
        return;
    }
    if (!_meeting) {
        _stack->setCurrentIndex(0);
        return;
    }
    const StandupMeeting &m = *_meeting;
    setTitle(m.title);
    // If no room view could be made, the drawing goes on with the overview.
    if (room && renderRoom(m))
        return;
    _stack->setCurrentIndex(2);
    const QString status = m.status;
    _headerTitle->setText(StandupTexts::when(m.scheduledAt) + QStringLiteral(" · ")
                          + StandupTexts::meetingStatus(status));
    const bool isLive = live(m);
    const bool sfu = m.sfu;
    _joinButton->setVisible(isLive);
    _joinButton->setEnabled(sfu);
    // Explains the disabled join button, so it shows only where that button does.
    _noSfu->setVisible(isLive && !sfu);
    _liveAgenda->setVisible(isLive);
    if (isLive)
        _headerAgenda->setRows({agendaRow(m.agenda)});
    _reviewNote->setVisible(!isLive && reviewing(m));
    renderVideos(m);
    // Judged by the views actually made, not by the records, so no empty card appears when the
    // port gave nothing.
    _videosCard->setVisible(!_videoViews.isEmpty());
    // Fetches the card back from the room if it was there.
    placeTranscript(Place::Overview);
    _transcriptCard->show();
    renderTranscript();
    const bool tracks = !isLive && !m.tracks.isEmpty();
    if (tracks)
        renderTracks(m);
    _tracksCard->setVisible(tracks);
    const bool transcribed = status == QLatin1String("transcribed");
    _summary->setVisible(transcribed);
    if (transcribed) {
        const QString summary = m.summaryMd;
        // The text is set only when it differs, so the redraws that loading and playing cause
        // don't lay the summary out again.
        if (_summaryText->text() != summary)
            _summaryText->setText(summary);
        renderDrafts(m);
        renderItems(m);
    } else {
        // A reload may bring a status other than "transcribed" after these were shown, so they are
        // hidden explicitly.
        _drafts->hide();
        for (ItemSection &section : _itemSections)
            section.card->hide();
    }
}
