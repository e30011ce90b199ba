/*
 * Runs a project's meeting tab as coroutine flows over three parties: the meeting service through
 * Meetings, the LiveKit room in SfuConference and the peer-to-peer meeting in ConferenceService.
 * create() and join() hold the busy flag and share joinRoom(), while leave() and end() share
 * leaveRooms(). The service's list is the source of truth, so a flow that changed something there
 * calls load() instead of editing _conferences. _roomJoined tells a room lost to another join from
 * one left here on purpose, which is why leaveRooms() clears it before leaving.
 */
#include "services/meetings/conference_screen_state.h"

#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/meetings/conf_video.h"
#include "services/meetings/conference_calls.h"
#include "services/meetings/conference_service.h"
#include "services/meetings/meetings_calls.h"
#include "services/meetings/sfu_conference.h"
#include "services/project_events/project_events.h"

#include <QDateTime>
#include <QFile>
#include <QHash>

std::unique_ptr<ConferenceFrame> ConferenceFrame::write(const QByteArray &bytes)
{
    std::unique_ptr<ConferenceFrame> frame(new ConferenceFrame);
    // Each failure return drops the frame, and QTemporaryDir then removes the folder with whatever
    // was written so far.
    if (!frame->_dir.isValid())
        return nullptr;
    frame->_path = frame->_dir.filePath(QStringLiteral("frame-%1.jpg").arg(QDateTime::currentMSecsSinceEpoch()));
    QFile file(frame->_path);
    // NewOnly makes open() fail when the file already exists, so nothing is overwritten. A short
    // write counts as a failure too, and no caller gets half a picture.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size())
        return nullptr;
    // QFile buffers writes, so the file is closed before its path is handed out; a reader could
    // otherwise open it before the last bytes are there.
    file.close();
    return frame;
}

ConferenceScreenState::ConferenceScreenState(Project project, QObject *parent)
    : QObject(parent), _project(std::move(project))
{
    connect(ConferenceService::instance(), &ConferenceService::changed, this, &ConferenceScreenState::changed);
    // Only the room joined from this state matters. A release during leaveRooms() finds
    // _roomJoined already empty and does not start a second leave.
    connect(SfuConference::instance(), &SfuConference::roomReleased, this, [this](const QString &conferenceId) {
        if (!conferenceId.isEmpty() && conferenceId == _roomJoined)
            detach(released(conferenceId), this, QStringLiteral("ConferenceScreenState::released"));
    });
    _events = ProjectEvents::of(_project.id)->subscribe({QStringLiteral("conf.changed")}, [this](const ProjectEvent &) {
        detach(load(), this, QStringLiteral("ConferenceScreenState::load"));
    });
    detach(load(), this, QStringLiteral("ConferenceScreenState::load"));
}

ConferenceScreenState::~ConferenceScreenState() = default;

QString ConferenceScreenState::statusLabel(const QString &status)
{
    // A status without an entry here, such as "failed", is returned unchanged by the lookup below.
    static const QHash<QString, QString> labels{
        {QStringLiteral("scheduled"), QStringLiteral("запланирована")},
        {QStringLiteral("live"), QStringLiteral("идёт сейчас")},
        {QStringLiteral("ended"), QStringLiteral("завершена")},
        {QStringLiteral("processing"), QStringLiteral("обрабатывается")},
        {QStringLiteral("transcribed"), QStringLiteral("расшифрована")},
    };
    return labels.value(status, status);
}

bool ConferenceScreenState::finished(const QString &status)
{
    static const QStringList done{QStringLiteral("ended"), QStringLiteral("processing"), QStringLiteral("transcribed"),
                                  QStringLiteral("failed")};
    return done.contains(status);
}

QString ConferenceScreenState::joinedId() const
{
    const SfuConference *room = SfuConference::instance();
    return room->active() ? room->conferenceId() : ConferenceService::instance()->conferenceId();
}

QString ConferenceScreenState::liveTitle() const
{
    const QString id = joinedId();
    for (const Meeting &meeting : _conferences)
        if (meeting.id == id)
            return meeting.title;
    return QStringLiteral("Встреча");
}

void ConferenceScreenState::setError(const QString &error)
{
    _error = error;
    Q_EMIT changed();
}

void ConferenceScreenState::setBusy(bool busy)
{
    _busy = busy;
    Q_EMIT changed();
}

QCoro::Task<void> ConferenceScreenState::load()
{
    const CoGuard guard(this);
    try {
        auto asking = Meetings::ofProject(_project.id);
        // The list is replaced only once an answer is there, so a failed load keeps the old
        // meetings on screen and changes just the error text.
        const QList<Meeting> meetings = co_await guard(asking);
        // Loads may overlap ("conf.changed" during a flow): the last answer wins.
        _conferences = meetings;
        _error.clear();
        Q_EMIT changed();
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        const QString text = errorText(std::current_exception());
        guard.check();
        setError(text);
    }
}

QCoro::Task<void> ConferenceScreenState::create(QString title)
{
    const CoGuard guard(this);
    title = title.trimmed();
    // A title of spaces only is empty after trimming and creates nothing. A call during another
    // create or join is dropped, not queued.
    if (title.isEmpty() || _busy)
        co_return;
    // Set before the first wait, so that a second click finds the flag and cannot create the
    // meeting twice.
    setBusy(true);
    try {
        auto creating = Meetings::create(_project.id, title);
        const QString id = co_await guard(creating);
        // Loaded before joining because joinRoom() reloads only on success: if the join fails, the
        // new meeting is still listed.
        auto loading = load();
        co_await guard(loading);
        if (!id.isEmpty()) {
            auto joining = joinRoom(id);
            co_await guard(joining);
        }
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        const QString text = errorText(std::current_exception());
        guard.check();
        // Assigned directly, without setError(), because setBusy(false) below emits changed() for
        // both.
        _error = text;
    }
    guard.check();
    setBusy(false);
}

QCoro::Task<void> ConferenceScreenState::join(QString conferenceId)
{
    const CoGuard guard(this);
    if (_busy)
        co_return;
    setBusy(true);
    // joinRoom() turns a failed join into _error and returns normally, so the busy flag is cleared
    // after a failure as well.
    auto joining = joinRoom(conferenceId);
    co_await guard(joining);
    setBusy(false);
}

QCoro::Task<void> ConferenceScreenState::joinRoom(QString conferenceId)
{
    const CoGuard guard(this);
    try {
        auto asking = Meetings::join(_project.id, conferenceId);
        const QJsonObject answer = co_await guard(asking);
        const QJsonObject livekit = answer.value(QLatin1String("livekit")).toObject();
        const QString url = json_read::text(livekit.value(QLatin1String("url")));
        bool joined = false;
        QString failure;
        // The answer picks the transport: a non-empty "url" under "livekit" means the LiveKit
        // room, and a missing object or an empty url means the peer-to-peer meeting.
        if (!url.isEmpty()) {
            SfuConference *room = SfuConference::instance();
            const QJsonObject kelra = answer.value(QLatin1String("kelra")).toObject();
            // Only a JSON true switches this on; a missing key, a number or the text "true" all
            // count as not available. It is set before the join so that the room starts with the
            // right value.
            room->setKelraAvailable(kelra.value(QLatin1String("available")) == QJsonValue(true));
            auto entering
                = room->join(_project.id, conferenceId, json_read::text(livekit.value(QLatin1String("token"))), url);
            joined = co_await guard(entering);
            failure = room->error();
            // Recorded for the LiveKit room alone, since roomReleased comes from SfuConference.
            // After a failed join the previous value stays.
            if (joined)
                _roomJoined = conferenceId;
        } else {
            ConferenceService *mesh = ConferenceService::instance();
            auto entering = mesh->join(_project.id, conferenceId);
            joined = co_await guard(entering);
            failure = mesh->error();
        }
        guard.check();
        if (!joined) {
            // The room said why; the list shows it, nothing was joined.
            _error = failure.isEmpty() ? QStringLiteral("Не удалось войти в конференцию") : failure;
            Q_EMIT changed();
            co_return;
        }
        // Not awaited: the reload below does not depend on its result.
        detach(Meetings::joined(_project.id), nullptr, QStringLiteral("app.conference.join"));
        auto loading = load();
        co_await guard(loading);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        const QString text = errorText(std::current_exception());
        guard.check();
        _error = text;
        Q_EMIT changed();
    }
}

QCoro::Task<void> ConferenceScreenState::released(QString conferenceId)
{
    const CoGuard guard(this);
    // Cleared before the first wait, so that a repeated roomReleased for the same meeting does not
    // start this flow again.
    _roomJoined.clear();
    // The local recording of that meeting ends with its room.
    ConfVideo *video = ConfVideo::instance();
    // A recording that belongs to a different meeting keeps running.
    if (video->recording() && video->conferenceId() == conferenceId) {
        auto stopping = video->stop();
        co_await guard(stopping);
    }
    try {
        auto telling = Meetings::leave(_project.id, conferenceId);
        co_await guard(telling);
    } catch (const std::exception &) {
        // The room has gone here already.
    }
    guard.check();
    auto loading = load();
    co_await guard(loading);
}

QCoro::Task<void> ConferenceScreenState::leaveRooms()
{
    const CoGuard guard(this);
    // Has to come before SfuConference::leave(), or the release handler in the constructor could
    // take this for a room lost to another join.
    _roomJoined.clear();
    // The recording is stopped while the room is still joined. Unlike released(), this does not
    // compare meeting ids: we are leaving everything.
    if (ConfVideo::instance()->recording()) {
        auto stopping = ConfVideo::instance()->stop();
        co_await guard(stopping);
    }
    auto leavingRoom = SfuConference::instance()->leave();
    co_await guard(leavingRoom);
    auto leavingMesh = ConferenceService::instance()->leave();
    co_await guard(leavingMesh);
}

QCoro::Task<void> ConferenceScreenState::leave()
{
    const CoGuard guard(this);
    // Read before leaveRooms(), because leaving clears the id that joinedId() returns.
    const QString id = joinedId();
    auto leaving = leaveRooms();
    co_await guard(leaving);
    // With nothing joined the service is not told anything, but the rooms are still left and the
    // list reloaded.
    if (!id.isEmpty()) {
        try {
            auto telling = Meetings::leave(_project.id, id);
            co_await guard(telling);
        } catch (const std::exception &) {
            // The local side has left already.
        }
        guard.check();
    }
    auto loading = load();
    co_await guard(loading);
}

QCoro::Task<void> ConferenceScreenState::end(QString conferenceId)
{
    const CoGuard guard(this);
    // The local side leaves before the service ends the meeting, whichever meeting is joined. An
    // empty conferenceId ends nothing and only leaves and reloads.
    auto leaving = leaveRooms();
    co_await guard(leaving);
    if (!conferenceId.isEmpty()) {
        try {
            auto ending = Meetings::end(_project.id, conferenceId);
            co_await guard(ending);
        } catch (...) {
            const QString text = errorText(std::current_exception());
            guard.check();
            setError(text);
        }
        guard.check();
    }
    auto loading = load();
    co_await guard(loading);
}

QCoro::Task<void> ConferenceScreenState::addReference(QString file, QString title, QString note)
{
    // Meetings::addReference takes the note before the title, the reverse of this method's
    // parameters. Nothing is caught here, so a failure reaches the awaiting caller, and no member
    // is used after the wait.
    auto sending = Meetings::addReference(_project.id, file, note.trimmed(), title.trimmed());
    co_await std::move(sending);
}
