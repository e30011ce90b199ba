/*
 * Runs a spoken interview with Kelra from opening the persona room to closing it. start() asks the
 * service for the room and joins it through SfuConference; once the phase is Live, a timer calls
 * refresh(), whose answers pass through applyLive() and problem() into the fields the getters
 * return. finish(), or onReleased() when another meeting takes the room, stops the polling and
 * ends the call. start(), refresh() and finish() note _attempt before they wait and compare it
 * afterwards, so an answer that comes late is not written into a newer call.
 */
#include "services/interviews/kelra_interview.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_interviews.h"
#include "services/meetings/sfu_conference.h"

#include <QCoro/QCoroSignal>
#include <QJsonArray>

namespace {

// Returns the pointer by reference, so that instance() can fill it and resetForTests() can clear
// it.
KelraInterviewCall *&shared()
{
    static KelraInterviewCall *call = nullptr;
    return call;
}

// A value that is no array gives an empty set; empty ids are dropped and duplicates collapse.
QSet<QString> idsOf(const QJsonValue &list)
{
    QSet<QString> ids;
    for (const QJsonValue &id : list.toArray()) {
        const QString text = json_read::text(id);
        if (!text.isEmpty())
            ids.insert(text);
    }
    return ids;
}

bool isPending(const Question &q)
{
    return q.status == QLatin1String("open") || q.status == QLatin1String("asked");
}

// A failure of the start that the call words as the service's refusal.
class StartRefused : public std::exception
{
public:
    explicit StartRefused(QString text) : _text(std::move(text)), _utf8(_text.toUtf8()) {}
    QString text() const { return _text; }
    const char *what() const noexcept override { return _utf8.constData(); }

private:
    // Must stay declared before _utf8: members are initialised in declaration order, and _utf8 is
    // made from _text after the argument has been moved away.
    QString _text;
    // Kept as a member because what() returns a pointer into it, which has to stay valid as long
    // as the exception.
    QByteArray _utf8;
};

} // namespace

// ---- SfuKelraRoom ----

QCoro::Task<bool> SfuKelraRoom::join(QString projectId, QString conferenceId, QString token, QString url) const
{
    return SfuConference::instance()->join(std::move(projectId), std::move(conferenceId), std::move(token),
                                           std::move(url), false);
}

QCoro::Task<void> SfuKelraRoom::leave() const
{
    return SfuConference::instance()->leave();
}

QCoro::Task<void> SfuKelraRoom::toggleMic() const
{
    return SfuConference::instance()->toggleMic();
}

bool SfuKelraRoom::micOn() const
{
    return SfuConference::instance()->micOn();
}

QString SfuKelraRoom::error() const
{
    return SfuConference::instance()->error();
}

bool SfuKelraRoom::kelraHere() const
{
    return SfuConference::instance()->kelraHere();
}

bool SfuKelraRoom::busyWith(const QString &conferenceId) const
{
    const SfuConference *room = SfuConference::instance();
    // With an empty id any active conference that has an id counts as another one; start() asks
    // this way, as it has no conference yet.
    return room->active() && room->conferenceId() != conferenceId;
}

QMetaObject::Connection SfuKelraRoom::addListener(QObject *context, std::function<void()> listener) const
{
    return QObject::connect(SfuConference::instance(), &SfuConference::changed, context, std::move(listener));
}

void SfuKelraRoom::removeListener(QMetaObject::Connection &connection) const
{
    QObject::disconnect(connection);
    // Clearing the handle makes a repeated removal do nothing.
    connection = {};
}

// ---- KelraInterviewCall ----

KelraInterviewCall *KelraInterviewCall::instance()
{
    KelraInterviewCall *&call = shared();
    if (!call) {
        call = new KelraInterviewCall;
        TestResets::add(QStringLiteral("KelraInterviewCall"), [] { KelraInterviewCall::resetForTests(); });
    }
    return call;
}

void KelraInterviewCall::resetForTests()
{
    KelraInterviewCall *&call = shared();
    // Deleting emits destroyed() while the shared pointer still holds the old address.
    // InterviewsService therefore watches again through a queued call, which runs after the
    // pointer is cleared and so gets a new call.
    delete call;
    call = nullptr;
}

KelraInterviewCall::KelraInterviewCall() : _pollTimer(new ClockTimer(this))
{
    _pollTimer->setInterval(pollEvery);
    connect(_pollTimer, &ClockTimer::timeout, this, [this] { detach(refresh(), this, QStringLiteral("kelra poll")); });
}

// Ending counts as active, so start() is refused until a running finish() is through.
bool KelraInterviewCall::active() const
{
    return _phase == KelraCallPhase::Starting || _phase == KelraCallPhase::Live || _phase == KelraCallPhase::Ending;
}

bool KelraInterviewCall::activeFor(const QString &projectId) const
{
    // _projectId outlives the call, so the id alone does not tell that a conversation is going on.
    return active() && !projectId.isEmpty() && _projectId == projectId;
}

bool KelraInterviewCall::polling() const
{
    return _pollTimer->isActive();
}

QList<Question> KelraInterviewCall::answered() const
{
    QList<Question> out;
    for (const Question &q : _questions)
        if (q.status == QLatin1String("answered"))
            out << q;
    return out;
}

// Pending questions without the skipped ones and the one being asked. With a "asked" and current,
// b and c "open", c skipped and d "answered", only b is left.
QList<Question> KelraInterviewCall::remaining() const
{
    QList<Question> out;
    for (const Question &q : _questions) {
        if (!isPending(q) || _skippedIds.contains(q.id))
            continue;
        if (_current && _current->id == q.id)
            continue;
        out << q;
    }
    return out;
}

QList<Question> KelraInterviewCall::questionsOf(const QJsonValue &list)
{
    QList<Question> out;
    for (const QJsonValue &entry : list.toArray())
        if (entry.isObject())
            out << Question::fromJson(entry.toObject());
    return out;
}

QCoro::Task<void> KelraInterviewCall::start(QString projectId, QString interviewId)
{
    if (active())
        co_return;
    const CoGuard guard(this);
    _projectId = projectId;
    _interviewId = interviewId;
    _conferenceId.clear();
    _error.clear();
    _errorCode.clear();
    _documentId.clear();
    _kelraState.clear();
    _current.reset();
    _answeredIds.clear();
    _skippedIds.clear();
    _kelraSeen = false;
    _endedConference.clear();
    // Checked before the service is asked, so a refusal here leaves no persona room behind to end.
    if (_room.busyWith(QString())) {
        _phase = KelraCallPhase::Failed;
        _error = QStringLiteral("Сейчас идёт другая встреча — сначала выйдите из неё.");
        notify();
        co_return;
    }
    _phase = KelraCallPhase::Starting;
    // The number is this start's ticket: finish() and a later start() move _attempt on, and
    // current() then turns false.
    const quint64 attempt = ++_attempt;
    notify();

    // Still this start's call: no finish or new start came meanwhile.
    const auto current = [this, attempt] { return _attempt == attempt && _phase == KelraCallPhase::Starting; };
    QString conference;
    QString session = interviewId;
    bool joined = false;
    try {
        auto asking = NolvaApi::startKelraInterview(projectId, interviewId);
        const QJsonObject answer = co_await guard(asking);
        conference = json_read::text(answer.value(QLatin1String("conference_id")));
        // Without a session in the answer the id given by the caller stays in use.
        if (answer.contains(QLatin1String("session_id")))
            session = json_read::text(answer.value(QLatin1String("session_id")));
        if (!current()) {
            // Finished while the service opened the room: nobody is left in it.
            if (!conference.isEmpty() && conference != _endedConference)
                endQuietly(conference, session);
            co_return;
        }
        const QJsonValue pass = answer.value(QLatin1String("livekit"));
        if (!pass.isObject())
            throw StartRefused(QStringLiteral("Сервер не выдал пропуск в комнату"));
        // Stored before the join, so that a finish() arriving while it runs knows which persona
        // room to end.
        _conferenceId = conference;
        _interviewId = session;
        _questions = questionsOf(answer.value(QLatin1String("questions")));

        const QJsonObject livekit = pass.toObject();
        auto joining = _room.join(_projectId, _conferenceId, json_read::text(livekit.value(QLatin1String("token"))),
                                  json_read::text(livekit.value(QLatin1String("url"))));
        joined = co_await guard(joining);
        if (!current()) {
            // Finished while joining: leave the room this start joined, unless
            // a newer call holds it by now.
            const bool newerHolds = active() && _conferenceId == conference;
            // newerHolds is also true while finish() is still Ending this same conference, since
            // active() counts that phase; finish() then leaves the room itself.
            if (joined && SfuConference::instance()->conferenceId() == conference && !newerHolds) {
                auto leaving = _room.leave();
                co_await guard(leaving);
            }
            // A finish() that came during the join has already asked the service to end this room
            // and noted it in _endedConference, so no second request is sent.
            if (conference != _endedConference)
                endQuietly(conference, session);
            co_return;
        }
        if (!joined) {
            // The service has opened the persona room although the join failed, so it is ended
            // before the failure is reported.
            endQuietly(_conferenceId);
            const QString text = _room.error();
            throw StartRefused(text.isEmpty() ? QStringLiteral("Не удалось войти в комнату") : text);
        }
        // Has to be set before the refresh() below, which returns at once in any other phase.
        _phase = KelraCallPhase::Live;
        _startedAt = Clock::instance()->now();
        _roomListener = _room.addListener(this, [this] { onRoom(); });
        _releaseListener
            = connect(SfuConference::instance(), &SfuConference::roomReleased, this, &KelraInterviewCall::onReleased);
        _pollTimer->start();
        notify();
        // Polls right away; the timer alone would bring the first live state only after 3 s.
        detach(refresh(), this, QStringLiteral("kelra poll"));
        co_return;
    } catch (const ContextGone &) {
        // Passed on before the other handlers, because they write to members of the call.
        throw;
    } catch (const ApiError &e) {
        guard.check();
        if (!current())
            co_return;
        _errorCode = e.code();
        _error = e.code() == QLatin1String("KELRA_DISABLED")
            ? QStringLiteral("Келра не настроена на этой платформе — голосом не выйдет.")
            : e.text();
    } catch (const StartRefused &e) {
        guard.check();
        if (!current())
            co_return;
        _errorCode.clear();
        _error = e.text();
    } catch (...) {
        guard.check();
        if (!current())
            co_return;
        _errorCode.clear();
        _error = QStringLiteral("Разговор не начался: ") + errorText(std::current_exception());
    }
    // Reached only from the handlers above that still own the call; success and overtaken starts
    // have returned by now.
    _phase = KelraCallPhase::Failed;
    notify();
}

QCoro::Task<void> KelraInterviewCall::refresh()
{
    if (_phase != KelraCallPhase::Live)
        co_return;
    const CoGuard guard(this);
    const QString conference = _conferenceId;
    const quint64 attempt = _attempt;
    // The phase alone is not enough: after a finish and a new start it may be Live again, but for
    // another attempt.
    const auto stale
        = [&] { return _phase != KelraCallPhase::Live || _conferenceId != conference || _attempt != attempt; };
    QJsonObject answer;
    try {
        auto asking = NolvaApi::kelraInterviewLive(_projectId, conference, _interviewId);
        answer = co_await guard(asking);
    } catch (...) {
        guard.check();
        if (stale())
            co_return;
        // A failed poll does not end the call: the phase stays Live, the last questions stay, and
        // the next tick asks again.
        _error = QStringLiteral("Платформа не ответила: ") + errorText(std::current_exception());
        notify();
        co_return;
    }
    guard.check();
    if (stale())
        co_return;
    applyLive(answer);
    // problem() is empty when nothing is wrong, so a good answer also clears the error of an
    // earlier failed poll.
    _error = problem();
    notify();
}

void KelraInterviewCall::applyLive(const QJsonObject &answer)
{
    const QJsonObject kelra = answer.value(QLatin1String("kelra")).toObject();
    _kelraState = json_read::text(kelra.value(QLatin1String("state")));
    // Only a JSON true counts; a missing value, a number or a string reads as false.
    _kelraSpeaking = kelra.value(QLatin1String("speaking")) == QJsonValue(true);
    _kelraThinking = kelra.value(QLatin1String("thinking")) == QJsonValue(true);
    _questions = questionsOf(answer.value(QLatin1String("questions")));
    const QJsonValue interview = answer.value(QLatin1String("interview"));
    // Without an interview object the current question and the answered and skipped ids keep their
    // values from the last poll.
    if (interview.isObject()) {
        const QJsonObject live = interview.toObject();
        const QJsonValue current = live.value(QLatin1String("current"));
        if (!current.isObject()) {
            _current.reset();
        } else {
            const QJsonObject asked = current.toObject();
            const QString id = json_read::text(asked.value(QLatin1String("id")));
            _current.reset();
            // The entry of the list is preferred, as it carries all fields of the question; only
            // when the id is not listed is one built from the id and text of the answer.
            for (const Question &q : std::as_const(_questions))
                if (q.id == id) {
                    _current = q;
                    break;
                }
            if (!_current) {
                Question made;
                made.id = id;
                made.text = json_read::text(asked.value(QLatin1String("text")));
                made.status = QStringLiteral("asked");
                _current = made;
            }
        }
        _answeredIds = idsOf(live.value(QLatin1String("answered")));
        _skippedIds = idsOf(live.value(QLatin1String("skipped")));
    }
    const QString agent
        = json_read::text(answer.value(QLatin1String("agent")).toObject().value(QLatin1String("state")));
    _agentState = agent.isEmpty() ? QStringLiteral("idle") : agent;
    // Set by either source, the service or the room, and not taken back during the call. problem()
    // uses it to tell "left" from "never came".
    if (_kelraState == QLatin1String("here") || _room.kelraHere())
        _kelraSeen = true;
}

// The first match wins. "Left" needs both the service and the room to miss Kelra after she was
// seen. "Did not come" needs 45 s since the start: a call live at 12:00:00 gives nothing at
// 12:00:44 and the text from 12:00:45, shown by the next successful poll.
QString KelraInterviewCall::problem() const
{
    if (_kelraState == QLatin1String("unreachable"))
        return QStringLiteral("Сервис Келры не отвечает — разговор может прерваться.");
    if (_kelraSeen && _kelraState == QLatin1String("gone") && !_room.kelraHere())
        return QStringLiteral("Келра вышла из разговора. Позовите её снова или закончите.");
    if (!_kelraSeen && _startedAt && _startedAt->msecsTo(Clock::instance()->now()) >= noShowAfter.count())
        return QStringLiteral("Келра не пришла в комнату. Позовите её снова или закончите.");
    return {};
}

void KelraInterviewCall::onRoom()
{
    if (_room.kelraHere() && !_kelraSeen) {
        _kelraSeen = true;
        // Matches the beginning of the no-show text in problem(); rewording one needs the other
        // changed too. Other errors stay until a poll replaces them.
        if (_error.startsWith(QStringLiteral("Келра не пришла")))
            _error.clear();
    }
    notify();
}

void KelraInterviewCall::onReleased(const QString &conferenceId)
{
    // Another meeting's join took the one room over: the conversation is over.
    if (_phase != KelraCallPhase::Live || conferenceId != _conferenceId)
        return;
    stopPolling();
    // Makes a poll still waiting for its answer stale, so that it cannot overwrite the text set
    // below.
    ++_attempt;
    endQuietly(_conferenceId);
    _endedConference = _conferenceId;
    _phase = KelraCallPhase::Ended;
    _error = QStringLiteral("Разговор прерван: комнату заняла другая встреча.");
    notify();
}

// Also fits a call that never became Live: stopping an idle timer and disconnecting empty handles
// do nothing. finish() relies on this when it interrupts a start.
void KelraInterviewCall::stopPolling()
{
    _pollTimer->stop();
    _room.removeListener(_roomListener);
    disconnect(_releaseListener);
    _releaseListener = {};
}

void KelraInterviewCall::endQuietly(const QString &conferenceId, const QString &interviewId)
{
    if (conferenceId.isEmpty())
        return;
    // Captures nothing and takes its values by copy: the lambda object is gone when endQuietly()
    // returns, while the coroutine may still be waiting. With no context given to detach(), the
    // request is not tied to the call's lifetime.
    auto quietly = [](QString project, QString conference, QString interview) -> QCoro::Task<void> {
        try {
            auto ending = NolvaApi::endKelraInterview(project, conference, interview);
            co_await std::move(ending);
        } catch (...) {
            // The persona room closes by itself on the service when nobody ends it.
        }
    };
    detach(quietly(_projectId, conferenceId, interviewId.isNull() ? _interviewId : interviewId), nullptr,
           QStringLiteral("end kelra room"));
}

QCoro::Task<void> KelraInterviewCall::finish()
{
    if (_phase != KelraCallPhase::Starting && _phase != KelraCallPhase::Live)
        co_return;
    const CoGuard guard(this);
    // Set before the first wait, so a second finish() returns at once and start() is refused
    // meanwhile.
    _phase = KelraCallPhase::Ending;
    const quint64 attempt = ++_attempt;
    stopPolling();
    notify();

    const QString conference = _conferenceId;
    // Empty when start() has no answer yet; its conference then differs from this value, and
    // start() ends the room itself.
    _endedConference = conference;
    if (conference.isEmpty()) {
        // The service has not opened the room yet; the start ends it when it has.
        _error.clear();
    } else {
        try {
            auto ending = NolvaApi::endKelraInterview(_projectId, conference, _interviewId);
            const QJsonObject answer = co_await guard(ending);
            _documentId = json_read::text(answer.value(QLatin1String("document_id")));
            _error.clear();
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
            guard.check();
            // The failure is only kept as text: the room is still left below and the phase still
            // becomes Ended.
            _error = QStringLiteral("Разговор закрыт, но платформа не подтвердила: ")
                + errorText(std::current_exception());
        }
    }
    const SfuConference *room = SfuConference::instance();
    // Leave the call's room, not one another meeting holds by now.
    if (!room->active() || room->conferenceId() == conference) {
        auto leaving = _room.leave();
        co_await guard(leaving);
    }
    if (_attempt != attempt)
        co_return;
    _phase = KelraCallPhase::Ended;
    notify();
}

QCoro::Task<void> KelraInterviewCall::again()
{
    const CoGuard guard(this);
    // Copied before the waits, during which another start() could replace the members.
    const QString projectId = _projectId;
    const QString interviewId = _interviewId;
    if (_phase == KelraCallPhase::Starting || _phase == KelraCallPhase::Live) {
        auto finishing = finish();
        co_await guard(finishing);
    }
    // A finish already under way ends first, so it cannot end the new call.
    while (_phase == KelraCallPhase::Ending) {
        auto notified = qCoro(this, &KelraInterviewCall::changed);
        co_await guard(notified);
    }
    // Someone else may have started a call during the waits; that one is kept.
    if (active())
        co_return;
    _phase = KelraCallPhase::Idle;
    auto starting = start(projectId, interviewId);
    co_await guard(starting);
}
