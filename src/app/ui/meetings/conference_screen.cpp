/*
 * Shows a project's meetings and switches between three faces: the list, the SFU room and the
 * peer-to-peer room. ConferenceScreenState holds the list, the error and the busy flag, while
 * SfuConference and ConferenceService say whether a room is active; refresh() picks the face from
 * these and refreshList() brings the cards up to date. Clicks start coroutines that ask in a
 * dialog where needed and then call the state object, whose changed signal leads back to
 * refresh(). Capturing a reference has its own chain: a frame from either kind of room goes
 * through saveReference(), which asks for a title and uploads it.
 */
#include "ui/meetings/conference_screen.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/api/error_text.h"
#include "services/meetings/conference_screen_state.h"
#include "services/meetings/conference_service.h"
#include "services/meetings/sfu_conference.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/elided_label.h"
#include "ui/common/error_notice.h"
#include "ui/common/material_icons.h"
#include "ui/common/snack_bar.h"
#include "ui/common/telemetry_watch.h"
#include "ui/meetings/conf_recordings_list.h"
#include "ui/meetings/conference_room_view.h"
#include "ui/meetings/conference_screen_dialogs.h"
#include "ui/meetings/sfu_room_view.h"
#include "ui/meetings/video_recording_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// One meeting of the list, updated in place.
class MeetingCard : public QFrame
{
public:
    // Builds an empty card; update() has to follow before it is shown. The click handlers read
    // _id, _titleText and _videoList when clicked, so a reused card acts on the meeting it was
    // last given.
    MeetingCard(ConferenceScreenState *state, QWidget *context)
    {
        setObjectName(QStringLiteral("conference.card"));
        const NolvaTokens tokens = NolvaTokens::current();
        setStyleSheet(QStringLiteral("QFrame#conference\\.card { background: %1; border: 1px solid %2; "
                                     "border-radius: 10px; }")
                          .arg(NolvaTokens::css(tokens.surface()), NolvaTokens::css(tokens.border())));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 10, 10, 10);
        _icon = new QLabel(this);
        _icon->setObjectName(QStringLiteral("conference.card.icon"));
        _icon->setFixedSize(20, 20);
        row->addWidget(_icon);
        auto *texts = new QVBoxLayout;
        _title = new ElidedLabel(this);
        _title->setObjectName(QStringLiteral("conference.card.title"));
        _title->setFont(Typography::font(TextStyle::BodyLarge));
        _subtitle = build::label(QString(), TextStyle::BodySmall, tokens.muted());
        _subtitle->setObjectName(QStringLiteral("conference.card.subtitle"));
        texts->addWidget(_title);
        texts->addWidget(_subtitle);
        row->addLayout(texts, 1);
        _join = build::button(build::Button::Filled, QStringLiteral("Войти"), QStringLiteral("conference.join"),
                              QStringLiteral("login"));
        connect(_join, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("conference.join"), [this, state] {
                    detach(state->join(_id), state, QStringLiteral("ConferenceScreenState::join"));
                }));
        _videos = build::button(build::Button::Outlined, QStringLiteral("Видео"), QStringLiteral("conference.videos"),
                                QStringLiteral("movie"));
        connect(_videos, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("conference.videos"), [this, context] {
                    detach(showVideoRecordings(context, _titleText, _videoList), context,
                           QStringLiteral("showVideoRecordings"));
                }));
        row->addWidget(_join);
        row->addWidget(_videos);
    }

    // Rewrites the card from the meeting, keeping a copy of what the buttons need later, since
    // `meeting` is just a reference for the length of the call.
    void update(const Meeting &meeting, bool busy)
    {
        _id = meeting.id;
        setProperty("conferenceId", _id);
        _titleText = meeting.title;
        const QString &status = meeting.status;
        const QString &participants = meeting.participants;
        _videoList = meeting.videos;
        const bool live = status == QLatin1String("live");
        const NolvaTokens tokens = NolvaTokens::current();
        _icon->setPixmap(
            MaterialIcons::icon(live ? QStringLiteral("fiber_manual_record") : QStringLiteral("videocam_off"), 20,
                                live ? NolvaTokens::red() : tokens.muted())
                .pixmap(20, 20));
        _icon->setProperty("live", live);
        _title->setText(_titleText);
        QString subtitle = ConferenceScreenState::statusLabel(status);
        if (!participants.isEmpty())
            subtitle += QStringLiteral(" · участников: ") + participants;
        _subtitle->setText(subtitle);
        const bool finished = ConferenceScreenState::finished(status);
        // An unfinished meeting offers joining, a finished one its videos. A finished meeting
        // without videos has no button.
        _join->setVisible(!finished);
        _join->setEnabled(!busy);
        _videos->setVisible(finished && !_videoList.isEmpty());
    }

private:
    QString _id;
    QString _titleText;
    QList<MeetingVideo> _videoList;
    QLabel *_icon;
    QLabel *_title;
    QLabel *_subtitle;
    QPushButton *_join;
    QPushButton *_videos;
};

} // namespace

ConferenceScreen::ConferenceScreen(Project project, QWidget *parent)
    : QWidget(parent), _project(std::move(project)), _state(new ConferenceScreenState(_project, this))
{
    setObjectName(QStringLiteral("conference.screen"));
    const NolvaTokens tokens = NolvaTokens::current();
    _faces = new QStackedLayout(this);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("conference.list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _list = new QWidget;
    auto *column = new QVBoxLayout(_list);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    // Starts with an empty error and hidden; refreshList() fills it and shows it when the state
    // has one.
    _error = new ErrorNotice(CaughtError(QString()), {}, true, _list);
    _error->setObjectName(QStringLiteral("conference.error"));
    _error->hide();
    column->addWidget(_error);
    // Clients cannot start a meeting, so no button is made for them and refreshList() tests
    // _create before using it.
    if (!_project.isClient()) {
        _create = build::button(build::Button::Filled, QStringLiteral("Начать конференцию"),
                                QStringLiteral("conference.create"), QStringLiteral("video_call"));
        connect(_create, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("conference.create"), [this] {
                    detach(createMeeting(), this, QStringLiteral("ConferenceScreen::create"));
                }));
        column->addWidget(_create, 0, Qt::AlignLeft);
    }
    _empty = build::label(QStringLiteral("Конференций пока не было"), TextStyle::BodyMedium, tokens.muted());
    _empty->setObjectName(QStringLiteral("conference.empty"));
    column->addWidget(_empty);
    _cards = new QVBoxLayout;
    _cards->setSpacing(8);
    column->addLayout(_cards);
    _recordings = new ConfRecordingsList(_project.id, _list);
    column->addWidget(_recordings);
    column->addStretch();
    scroll->setWidget(_list);
    // The list must be the first face: refresh() returns to it by index 0. The rooms are added
    // behind it when first needed.
    _faces->addWidget(scroll);

    connect(_state, &ConferenceScreenState::changed, this, &ConferenceScreen::refresh);
    // A room joined or released elsewhere (the live interview, another tab) shows at once.
    connect(SfuConference::instance(), &SfuConference::changed, this, [this] {
        const QString wanted = SfuConference::instance()->active() ? QStringLiteral("room") : QString();
        // Refreshes just when the SFU room begins or ends, not for each change inside it. With the
        // list shown and the room becoming active, true differs from false and the face switches;
        // with the room already shown, both sides are true and nothing happens.
        if ((wanted == QLatin1String("room")) != (_face == QLatin1String("room")))
            refresh();
    });
    refresh();
}

void ConferenceScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    reportScreen();
}

// Called at each show and whenever refresh() changes the face, so telemetry follows both ways the
// visible screen can change.
void ConferenceScreen::reportScreen()
{
    TelemetryWatch::screenOf(
        this,
        QStringLiteral("project/chats/conferences/")
            + (SfuConference::instance()->active() ? QStringLiteral("room") : QStringLiteral("list")),
        _project.id);
}

// Chooses the face, the SFU room taking precedence over the peer-to-peer one. Each room view is
// created on first use and then kept, so coming back to a room reuses its widgets and callbacks.
void ConferenceScreen::refresh()
{
    const QString before = _face;
    const SfuConference *room = SfuConference::instance();
    if (room->active()) {
        _face = QStringLiteral("room");
        if (!_room) {
            SfuRoomCallbacks callbacks;
            // Leaving runs with the state object as its context. Ending and capturing run on this
            // screen, as they open dialogs and notices over it.
            callbacks.onLeave = [this] { detach(_state->leave(), _state, QStringLiteral("ConferenceScreen::leave")); };
            callbacks.onEnd = [this] { detach(endMeeting(), this, QStringLiteral("ConferenceScreen::end")); };
            callbacks.onCapture = [this](const SfuParticipant &participant) {
                detach(captureRoom(participant.identity), this, QStringLiteral("ConferenceScreen::capture"));
            };
            _room = new SfuRoomView(_project, _state->liveTitle(), std::move(callbacks), this);
            _faces->addWidget(_room);
        }
        // The view may remain from an earlier meeting, so its title is set again each time. The
        // peer-to-peer room needs no such call: it asks through its title callback.
        _room->setTitle(_state->liveTitle());
        _faces->setCurrentWidget(_room);
    } else if (ConferenceService::instance()->active()) {
        _face = QStringLiteral("mesh");
        if (!_mesh) {
            _mesh = new ConferenceRoomView(_project, _project.isClient(), this);
            _mesh->onLeave = [this] { detach(_state->leave(), _state, QStringLiteral("ConferenceScreen::leave")); };
            _mesh->onCapture = [this](const QString &peerId) {
                detach(captureMesh(peerId), this, QStringLiteral("ConferenceScreen::capture"));
            };
            _mesh->title = [this] { return _state->liveTitle(); };
            _faces->addWidget(_mesh);
        }
        _faces->setCurrentWidget(_mesh);
    } else {
        _face = QStringLiteral("list");
        _faces->setCurrentIndex(0);
    }
    // Runs behind an open room too, so the list is current when the room closes.
    refreshList();
    if (_face != before)
        reportScreen();
}

// Matches the cards to the state's meetings in three steps: update or create, drop those no longer
// listed, then lay out again if the order changed. Existing cards are kept, so a change of status
// does not rebuild the list.
void ConferenceScreen::refreshList()
{
    const QString error = _state->error();
    if (error.isEmpty()) {
        _error->hide();
    } else {
        _error->setError(CaughtError(error));
        _error->show();
    }
    if (_create)
        _create->setEnabled(!_state->busy());
    const QList<Meeting> meetings = _state->conferences();
    _empty->setVisible(meetings.isEmpty());
    QStringList order;
    for (const Meeting &meeting : meetings) {
        QString key = meeting.id;
        // Three meetings with the id "a" get the keys "a", "a+" and "a++". The keys serve the card
        // table and the order; the card itself still holds the real id.
        while (order.contains(key))
            key += QLatin1Char('+'); // the same id twice still shows twice
        order << key;
        if (!_cardsById.contains(key))
            _cardsById.insert(key, new MeetingCard(_state, this));
        static_cast<MeetingCard *>(_cardsById.value(key))->update(meeting, _state->busy());
    }
    for (auto it = _cardsById.begin(); it != _cardsById.end();) {
        if (!order.contains(it.key())) {
            // Hidden at once because deleteLater() waits for the event loop, and the card would
            // linger until then. erase() returns the next entry, so the loop steps forward itself
            // only when it keeps a card.
            it.value()->hide();
            it.value()->deleteLater();
            it = _cardsById.erase(it);
        } else {
            ++it;
        }
    }
    // A new card has no parent until addWidget() adopts it. That cannot be skipped: a key new to
    // the table is absent from _order, so the two lists differ.
    if (order != _order) {
        // addWidget() appends, so the cards are all taken out first and put back in the new order.
        // Removing a new card that is not in the layout yet does nothing.
        for (const QString &key : order)
            _cards->removeWidget(_cardsById.value(key));
        for (const QString &key : order)
            _cards->addWidget(_cardsById.value(key));
        _order = order;
    }
}

// Does nothing while the state is busy. An empty title from the dialog ends it without creating a
// meeting.
QCoro::Task<void> ConferenceScreen::createMeeting()
{
    const CoGuard guard(this);
    if (_state->busy())
        co_return;
    auto asking = ConferenceDialogs::askTitle(this);
    const QString title = co_await guard(asking);
    if (title.isEmpty())
        co_return;
    auto creating = _state->create(title);
    co_await guard(creating);
}

QCoro::Task<void> ConferenceScreen::endMeeting()
{
    const CoGuard guard(this);
    // Taken before the question, so that the answer applies to the meeting that was joined when
    // the user pressed the button, even if that changes while the dialog is open.
    const QString id = _state->joinedId();
    auto asking = ConferenceDialogs::confirmEnd(this);
    const bool yes = co_await guard(asking);
    if (!yes)
        co_return;
    auto ending = _state->end(id);
    co_await guard(ending);
}

// The identity is taken by value: a coroutine can outlast the caller's string while it waits. The
// service's error is read after the capture and is used just when no bytes came.
QCoro::Task<void> ConferenceScreen::captureRoom(QString identity)
{
    const CoGuard guard(this);
    auto capturing = SfuConference::instance()->captureFrom(identity);
    std::optional<QByteArray> bytes = co_await guard(capturing);
    auto saving = saveReference(std::move(bytes), SfuConference::instance()->error());
    co_await guard(saving);
}

QCoro::Task<void> ConferenceScreen::captureMesh(QString peerId)
{
    const CoGuard guard(this);
    auto capturing = ConferenceService::instance()->captureFrom(peerId);
    std::optional<QByteArray> bytes = co_await guard(capturing);
    auto saving = saveReference(std::move(bytes), ConferenceService::instance()->error());
    co_await guard(saving);
}

// Turns captured bytes into a project reference: check them, write a temporary file, ask for title
// and note, upload. Each step that fails or is cancelled ends the coroutine; failures show a
// notice, a cancel is silent.
QCoro::Task<void> ConferenceScreen::saveReference(std::optional<QByteArray> bytes, QString failure)
{
    const CoGuard guard(this);
    if (!bytes || bytes->isEmpty()) {
        SnackBar::show(this, failure.isEmpty() ? QStringLiteral("Кадр не снялся") : failure);
        co_return;
    }
    // The frame's file goes with `frame`: after the upload or a cancel.
    const std::unique_ptr<ConferenceFrame> frame = ConferenceFrame::write(*bytes);
    if (!frame) {
        SnackBar::show(this, QStringLiteral("Кадр не сохранился во временную папку"));
        co_return;
    }
    // The dialog is given the bytes, while the upload below reads the file by its path, so `frame`
    // has to live until the upload is done.
    auto asking = ConferenceDialogs::askReference(this, *bytes);
    const std::optional<ConferenceDialogs::Reference> reference = co_await guard(asking);
    if (!reference)
        co_return;
    try {
        auto sending = _state->addReference(frame->path(), reference->title, reference->note);
        co_await guard(sending);
        SnackBar::show(this, QStringLiteral("Эталон сохранён — агент увидит его в задании"), 4000);
    } catch (const ContextGone &) {
        // The screen no longer exists, so there is nowhere to show a notice; the general handler
        // below must not catch this one.
        throw;
    } catch (...) {
        // The text is taken first, while the exception is being handled. The check comes before
        // the snack bar because an upload can also fail after the screen has closed.
        const QString text = errorText(std::current_exception());
        guard.check();
        SnackBar::show(this, text);
    }
}
