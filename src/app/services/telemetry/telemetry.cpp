/*
 * Turns screen changes, clicks, pauses and application events into small JSON events and posts
 * them in batches. Screen and layer calls just note what should be in front; a commit queued for
 * the next event loop turn compares that with the committed screen and queues the "leave" and
 * "screen" events. Clicks arrive by name through tap, or from the event filter, whose automatic
 * click gives way to a named one for the same press. New events enter the queue through push,
 * flush takes them out, and send puts a batch back after a retryable failure. The state behind
 * st() has no lock, so callers must share one thread.
 */
#include "services/telemetry/telemetry.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/exit_guard.h"
#include "core/signal_wait.h"
#include "core/test_resets.h"
#include "services/api/api_error.h"
#include "services/api/request_path.h"
#include "services/telemetry/telemetry_area.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMetaEnum>
#include <QMouseEvent>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <memory>

using namespace std::chrono_literals;

namespace {
// Upper bound of the queue while nothing can be sent, for example when signed out; beyond it the
// oldest events go first.
constexpr int kQueueLimit = 500;
constexpr int kFlushAt = 50;
constexpr qint64 kIdleAfterMs = 300'000;
// How old a press may be for tap to borrow its label; an older press is taken as unrelated to the
// click.
constexpr qint64 kLabelFromPressMs = 2'000;
constexpr double kDragDistance = 18.0;
constexpr auto kFlushInterval = 10s;
// Shared by the wait in shutdown and, with 500 ms added, by the limit given to the exit guard.
constexpr auto kShutdownLimit = 2s;

// The latest primary press, kept until the next one replaces it. Screen and project are copied at
// press time, because the control's handler may navigate before the click is recorded.
struct Pressed
{
    int pointer = 0;
    QPointF position;
    qint64 time = 0;
    std::optional<TelemetryHit> hit;
    QString screen;
    QString project;
    // Set once a click was recorded for this press, so that tap and afterTap together give one
    // event and not two.
    bool claimed = false;
};

// Tells the shutdown when no batch is in flight any more.
class SendWatch : public QObject
{
    Q_OBJECT
public:
    // Raised by send before its first suspension and lowered through finished, once per batch.
    int inFlight = 0;
    void finished()
    {
        // Several batches may overlap, so the signal waits for the last of them: with two in
        // flight the first answer leaves 1 and emits nothing.
        if (--inFlight == 0)
            Q_EMIT settled();
    }
Q_SIGNALS:
    void settled();
};

class InputFilter : public QObject
{
public:
    // Observes and returns false in every case, so the events go on to their receivers unchanged.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A pointer event is seen once by its window and once by its widget.
    QEvent::Type _lastType = QEvent::None;
    quint64 _lastStamp = 0;
    QPointF _lastGlobal;
};

// Everything that resetForTests puts back by assigning a fresh value. The hit finder, the input
// extension and the installed flag live outside it and are not touched there.
struct State
{
    // Oldest first; push appends, requeue puts a failed batch in front, and both trim from the
    // front.
    QList<QJsonObject> queue;
    QString session;
    QString client = QStringLiteral("helper");
    QString version;

    // What callers asked for: the base screen with its project, and the layers opened over it, the
    // last one being in front. The committed pair below follows in commit and is what events are
    // stamped with.
    QString baseName;
    QString baseProject;
    QStringList layers;
    QString committedName;
    QString committedProject;
    bool commitQueued = false;
    // Clock milliseconds when the committed screen came up. idleSpent holds the finished pauses on
    // that screen, idleSince the start of a pause still running; leave needs all three.
    qint64 since = 0;
    qint64 idleSpent = 0;
    std::optional<qint64> idleSince;
    qint64 lastInput = 0;
    bool inputWatched = false;
    bool shutDown = false;
    bool lifecycleWatched = false;

    std::optional<Pressed> pressed;
    // Starts below zero so that a press at clock time 0 does not look older than a named click.
    qint64 lastExplicitClick = -1;
    // Last reported step by state object. The key is a bare address, so the entry must go when the
    // object does, or a new object at the same address would inherit its step.
    QHash<const QObject *, QString> wizardSteps;

    // Context object for the timer, the filter, the connections and the queued calls; deleting it
    // cancels them together.
    QObject *anchor = nullptr;
    SendWatch *sends = nullptr;
    ClockTimer *timer = nullptr;
    InputFilter *filter = nullptr;
};

// Returned by reference, so the same function serves for reading and for registering. It is empty
// until the widget side sets it, which eventFilter checks before calling.
Telemetry::HitFinder &hitFinder()
{
    static Telemetry::HitFinder finder;
    return finder;
}

std::function<void()> &inputExtension()
{
    static std::function<void()> install;
    return install;
}

QDateTime nowTime()
{
    return Clock::instance()->now().toUTC();
}

qint64 nowMs()
{
    return Clock::instance()->nowMs();
}

// Created on first use and never freed. resetForTests assigns into the same object, so a State
// reference held across a co_await stays valid.
State &st()
{
    static State *state = nullptr;
    if (!state) {
        state = new State();
        state->anchor = new QObject();
        state->sends = new SendWatch();
        state->since = nowMs();
        state->lastInput = state->since;
        TestResets::add(QStringLiteral("telemetry"), [] { Telemetry::resetForTests(); });
    }
    return *state;
}

// On the next turn of the event loop, while the telemetry state lives.
void onNextTurn(std::function<void()> fn)
{
    QMetaObject::invokeMethod(st().anchor, std::move(fn), Qt::QueuedConnection);
}

// Kept apart from State, with its own test reset added in TelemetryArea::install.
bool installed = false;

// Keeps plain strings, booleans and numbers; a list, map or other type is left out without an
// error, and the rest of the event is still sent.
QJsonObject keptProps(const QVariantMap &props)
{
    QJsonObject kept;
    for (auto it = props.constBegin(); it != props.constEnd(); ++it) {
        switch (it.value().metaType().id()) {
        case QMetaType::QString:
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            kept.insert(it.key(), QJsonValue::fromVariant(it.value()));
            break;
        default:
            break;
        }
    }
    return kept;
}

// Declared early because push starts a flush, while the flush itself needs functions defined
// further down.
void startFlush();

// Builds one event and queues it. An empty project falls back to the committed one; a missing
// screen falls back to the committed screen, while a given one is used even when it is empty.
void push(const QString &type, const QString &name, std::optional<qint64> durationMs = std::nullopt,
          const QString &project = {}, const QVariantMap &props = {}, std::optional<QString> screen = std::nullopt)
{
    State &s = st();
    const QJsonObject kept = keptProps(props);
    const QString projectId = project.isEmpty() ? s.committedProject : project;
    QJsonObject event;
    event.insert(QStringLiteral("type"), type);
    event.insert(QStringLiteral("name"), name);
    event.insert(QStringLiteral("screen"), screen ? *screen : s.committedName);
    if (!projectId.isEmpty())
        event.insert(QStringLiteral("project_id"), projectId);
    event.insert(QStringLiteral("ts"), nowTime().toString(Qt::ISODateWithMs));
    if (durationMs)
        event.insert(QStringLiteral("duration_ms"), *durationMs);
    if (!kept.isEmpty())
        event.insert(QStringLiteral("props"), kept);
    s.queue.append(event);
    // Drops from the front: with 501 events queued, the single oldest one is erased and the newest
    // 500 stay.
    if (s.queue.size() > kQueueLimit)
        s.queue.erase(s.queue.begin(), s.queue.begin() + (s.queue.size() - kQueueLimit));
    // The comparison is "at least" because the queue can stay above the mark while signed out;
    // each further push then tries again, and flush returns at once.
    if (s.queue.size() >= kFlushAt)
        startFlush();
}

// Queues the time spent on the committed screen without its pauses. It must run before the
// committed name, since or the idle fields change, as it reads them all. With no screen committed
// it does nothing.
void leave()
{
    State &s = st();
    if (s.committedName.isEmpty())
        return;
    const qint64 now = nowMs();
    qint64 idle = s.idleSpent;
    // A pause still running counts up to now, but not from before this screen came up. Screen up
    // at 0, last input at 60 s, left at 400 s during the pause: idle is 340 s and the duration 60
    // s.
    if (s.idleSince)
        idle += now - std::max(*s.idleSince, s.since);
    const qint64 duration = std::max<qint64>(0, (now - s.since) - idle);
    push(QStringLiteral("leave"), s.committedName, duration);
}

// Makes the wanted screen the committed one. The front layer wins over the base; an empty result
// still closes the old screen but queues no "screen" event.
void commit()
{
    State &s = st();
    // Cleared first, so a direct call from shutdown turns the call already queued into a no-op.
    s.commitQueued = false;
    const QString candidate = s.layers.isEmpty() ? s.baseName : s.layers.last();
    // Changes that cancel out within one turn, such as a layer opened and closed again, end here
    // without any event.
    if (candidate == s.committedName && s.baseProject == s.committedProject)
        return;
    leave();
    s.committedName = candidate;
    s.committedProject = s.baseProject;
    s.since = nowMs();
    s.idleSpent = 0;
    // A spell that runs on continues on the new screen, counted from now.
    if (s.idleSince)
        s.idleSince = s.since;
    if (!candidate.isEmpty())
        push(QStringLiteral("screen"), candidate);
}

// Several changes in one turn share a single commit, so the screens passed through on the way are
// not reported.
void queueCommit()
{
    State &s = st();
    if (s.commitQueued)
        return;
    s.commitQueued = true;
    onNextTurn([] {
        if (st().commitQueued)
            commit();
    });
}

// Puts a failed batch back ahead of newer events, which keeps their order. If the token has
// changed since, by a sign-out or another sign-in, the batch is dropped, so events of one session
// are not sent under another token.
void requeue(const QList<QJsonObject> &batch, const QString &token)
{
    AppSettings *settings = AppSettings::instance();
    if (!settings || settings->token() != token)
        return;
    State &s = st();
    s.queue = batch + s.queue;
    if (s.queue.size() > kQueueLimit)
        s.queue.erase(s.queue.begin(), s.queue.begin() + (s.queue.size() - kQueueLimit));
}

// Sends one batch and settles its fate. The arguments are taken by value because the coroutine
// outlives the caller's locals once it suspends.
QCoro::Task<void> send(QString base, QString token, QList<QJsonObject> batch)
{
    // A guarded pointer: resetForTests may delete the watch while the request is being awaited.
    QPointer<SendWatch> sends = st().sends;
    ++sends->inFlight;
    QJsonArray events;
    for (const QJsonObject &event : std::as_const(batch))
        events.append(event);
    ApiRequest request = ApiRequest::post(QStringLiteral("/telemetry"),
                                          {{QStringLiteral("session"), Telemetry::session()},
                                           {QStringLiteral("client"), Telemetry::client()},
                                           {QStringLiteral("events"), events}});
    request.baseUrl = base;
    request.headerSet = ApiHeaderSet::ClientOnly;
    request.bearer = token;
    request.extraHeaders = Telemetry::headers();
    request.timeLimit = 10s;
    bool retry = false;
    try {
        auto sent = RequestPath::send(request);
        // Other errors are not retried: after a 400 the batch is dropped, after a 503 it goes back
        // to the queue.
        co_await std::move(sent);
    } catch (const ApiError &error) {
        // No answer at all (status 0) or a server failure: try again later.
        retry = error.status() == 0 || error.status() >= 500;
    } catch (...) {
        retry = true;
    }
    // Requeue comes before finished, since that may wake shutdown; by then the queue already holds
    // the batch again.
    if (retry)
        requeue(batch, token);
    if (sends)
        sends->finished();
}

// Lets synchronous code flush without awaiting. The coroutine runs up to its first suspension
// within this call, so the queue is already emptied and the batch counted when it returns.
void startFlush()
{
    detach(Telemetry::flush(), nullptr, QStringLiteral("telemetry flush"));
}

// Decides, one turn after the release, whether the press becomes an automatic click. It does not
// if a named click came at or after the press, a newer press replaced it, it was claimed, or no
// enabled control was found.
void afterTap(const Pressed &press)
{
    State &s = st();
    if (s.lastExplicitClick >= press.time)
        return;
    if (!s.pressed || s.pressed->time != press.time || s.pressed->claimed)
        return;
    if (!press.hit || !press.hit->enabled)
        return;
    s.pressed->claimed = true;
    QVariantMap props;
    if (!press.hit->label.isEmpty())
        props.insert(QStringLiteral("label"), press.hit->label);
    const QString &id = press.hit->objectName;
    if (id.contains(QLatin1Char('.'))) {
        // A control named with a dotted id is a known control: its name is the click's.
        push(QStringLiteral("click"), id, std::nullopt, press.project, props, press.screen);
        return;
    }
    // No dotted id, so the name is made from the screen's area and the control kind: a "button"
    // pressed on "dialog/rename" gives "rename.button". The "auto" property sets it apart from
    // named clicks.
    props.insert(QStringLiteral("auto"), true);
    push(QStringLiteral("click"), Telemetry::area(press.screen) + QLatin1Char('.') + press.hit->kind, std::nullopt,
         press.project, props, press.screen);
}

bool InputFilter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        Telemetry::markInput();
        break;
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // The same event reaches the filter for the window and again for the widget. Type,
        // timestamp and global position together identify the second pass, which must not restart
        // the press or count twice.
        const bool repeat
            = event->type() == _lastType && mouse->timestamp() == _lastStamp && mouse->globalPosition() == _lastGlobal;
        _lastType = event->type();
        _lastStamp = mouse->timestamp();
        _lastGlobal = mouse->globalPosition();
        if (repeat)
            break;
        Telemetry::markInput();
        // Demands that the left button is the only one held, so a press made while another button
        // is down starts no click.
        if (event->type() == QEvent::MouseButtonPress && mouse->buttons() == Qt::LeftButton) {
            std::optional<TelemetryHit> hit;
            if (hitFinder()) {
                // An exception from the finder must not escape into Qt's event delivery; the press
                // then counts as having no control under it.
                try {
                    hit = hitFinder()(watched, mouse->position(), mouse->globalPosition());
                } catch (...) {
                    hit.reset();
                }
            }
            Telemetry::pointerDown(0, mouse->globalPosition(), hit);
        } else if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
            Telemetry::pointerUp(0, mouse->globalPosition());
        }
        break;
    }
    default:
        break;
    }
    return false;
}
} // namespace

// Hooks telemetry into requests and the exit sequence, once per process; further calls return at
// once.
void TelemetryArea::install()
{
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("telemetry area"), [] { installed = false; });
    // Every request carries the client headers.
    ApiClientHeaders::setProvider([] { return Telemetry::headers(); });
    // The first of the last steps: leave the screen, "app.exit", send.
    ExitGuard::instance()->registerFinal(
        ExitGuard::TelemetryShutdown, QStringLiteral("telemetry"), [] { return Telemetry::shutdown(); },
        kShutdownLimit + 500ms);
}

// Start-up order matters: the version is set before the first events and requests, and the flush
// comes last so that one batch can carry all the start events. The timer and the watches are set
// up once even if this is called again.
QCoro::Task<void> Telemetry::init()
{
    State &s = st();
    const QString version = QCoreApplication::applicationVersion();
    if (!version.isEmpty()) {
        s.version = version;
        s.client = QStringLiteral("helper/") + version;
    }
    if (!s.timer) {
        s.timer = new ClockTimer(s.anchor);
        QObject::connect(s.timer, &ClockTimer::timeout, s.anchor, [] {
            // Idle is checked before the flush, so a pause found on this tick can go out with it.
            checkIdle();
            startFlush();
        });
        s.timer->start(kFlushInterval);
    }
    watchInput();
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (app && !s.lifecycleWatched) {
        s.lifecycleWatched = true;
        QObject::connect(app, &QGuiApplication::applicationStateChanged, s.anchor,
                         [](Qt::ApplicationState state) { lifecycle(state); });
    }
    step(QStringLiteral("helper_first_run"));
    command(QStringLiteral("app.start"),
            {{QStringLiteral("os"), QStringLiteral("linux")}, {QStringLiteral("version"), s.version}});

    // Version change since the last run, and a self-update that did not take.
    AppSettings *settings = AppSettings::instance();
    if (settings && !s.version.isEmpty()) {
        const QString last = settings->lastVersion();
        const QString pending = settings->updatePending();
        // Running 1.5 with 1.4 stored queues "app.updated" from 1.4 to 1.5. An empty stored
        // version queues nothing here but is still filled in below.
        if (!last.isEmpty() && last != s.version)
            command(QStringLiteral("app.updated"), {{QStringLiteral("from"), last}, {QStringLiteral("to"), s.version}});
        if (!pending.isEmpty()) {
            // The awaited version is not the running one: with 1.5 pending and 1.4 running,
            // "app.update.failed" is queued. The mark is cleared in both cases, so one attempt is
            // judged once.
            if (pending != s.version)
                command(QStringLiteral("app.update.failed"),
                        {{QStringLiteral("to"), pending}, {QStringLiteral("reason"), QStringLiteral("install")}});
            auto cleared = settings->setUpdatePending(QString());
            co_await std::move(cleared);
        }
        // The settings are looked up again because the wait above may have outlived them.
        if (last != s.version && AppSettings::instance()) {
            auto stored = AppSettings::instance()->setLastVersion(s.version);
            co_await std::move(stored);
        }
    }
    auto flushed = flush();
    co_await std::move(flushed);
}

ApiHeaderList Telemetry::headers()
{
    return {{QByteArrayLiteral("X-Nolva-Client"), client().toUtf8()},
            {QByteArrayLiteral("X-Nolva-Session"), session().toUtf8()}};
}

// Made on first use and kept for the life of the state: the time in base 36 followed by a random
// number in base 36. A time of 1000 and a random 35 give "rs" and "z", so "rsz".
QString Telemetry::session()
{
    State &s = st();
    if (s.session.isEmpty()) {
        const quint32 random = QRandomGenerator::system()->generate();
        s.session = QString::number(nowMs(), 36) + QString::number(random, 36);
    }
    return s.session;
}

QString Telemetry::client()
{
    return st().client;
}
QString Telemetry::version()
{
    return st().version;
}

void Telemetry::screen(const QString &name, const QString &project)
{
    State &s = st();
    // A parent name does not override its own subpage: with "project/tasks" in front, a call with
    // "project" for the same project is ignored. For another project it is taken.
    if (project == s.baseProject && (name == s.baseName || s.baseName.startsWith(name + QLatin1Char('/'))))
        return;
    s.baseName = name;
    s.baseProject = project;
    queueCommit();
}

void Telemetry::open(const QString &layer)
{
    st().layers.append(layer);
    queueCommit();
}

// Removes the topmost layer of that name, so the same layer opened twice needs two closes. An
// unknown name changes nothing, and the commit then finds no difference.
void Telemetry::close(const QString &layer)
{
    State &s = st();
    const qsizetype index = s.layers.lastIndexOf(layer);
    if (index >= 0)
        s.layers.removeAt(index);
    queueCommit();
}

void Telemetry::replace(const QString &oldLayer, const QString &newLayer)
{
    State &s = st();
    const qsizetype index = s.layers.lastIndexOf(oldLayer);
    if (index < 0) {
        open(newLayer);
        return;
    }
    // Swapped in place, so a layer lying above it stays in front.
    s.layers[index] = newLayer;
    queueCommit();
}

QString Telemetry::dialog(const QString &name)
{
    return QStringLiteral("dialog/") + name;
}

std::function<void()> Telemetry::on(const QString &name, std::function<void()> callback, const QString &label)
{
    if (!callback)
        return {};
    return [name, callback = std::move(callback), label] {
        // Recorded before the callback runs, so the click comes ahead of events the callback
        // queues.
        tap(name, label);
        callback();
    };
}

// Unlike on, the result is callable even without a callback, and the click is recorded then too.
std::function<void()> Telemetry::act(const QString &name, std::function<void()> callback)
{
    return [name, callback = std::move(callback)] {
        tap(name);
        if (callback)
            callback();
    };
}

// Records a named click. Without a label it borrows the one under a recent, unclaimed press on an
// enabled control, which must happen before the press is claimed below.
void Telemetry::tap(const QString &name, const QString &label)
{
    State &s = st();
    const qint64 now = nowMs();
    QString text = label;
    if (text.isEmpty() && s.pressed && !s.pressed->claimed && s.pressed->hit && s.pressed->hit->enabled
        && now - s.pressed->time < kLabelFromPressMs)
        text = s.pressed->hit->label;
    if (s.pressed)
        s.pressed->claimed = true;
    // With a press at 1000 and this click at 1080, afterTap finds 1080 >= 1000 and adds no
    // automatic click.
    s.lastExplicitClick = now;
    const QString safe = safeLabel(text);
    QVariantMap props;
    if (!safe.isEmpty())
        props.insert(QStringLiteral("label"), safe);
    push(QStringLiteral("click"), name, std::nullopt, {}, props);
}

void Telemetry::step(const QString &name, const QVariantMap &props)
{
    push(QStringLiteral("step"), name, std::nullopt, {}, props);
}

void Telemetry::command(const QString &name, const QVariantMap &props, const QString &project)
{
    push(QStringLiteral("command"), name, std::nullopt, project, props);
}

// Repeats of the same step are swallowed per state object: "name", "name", "repo" gives two
// events.
void Telemetry::wizardStep(const QObject *state, const QString &wizard, const QString &stepName)
{
    State &s = st();
    const auto it = s.wizardSteps.constFind(state);
    if (it != s.wizardSteps.constEnd() && *it == stepName)
        return;
    // Connected just for the first entry of an object, so later steps do not stack up handlers. A
    // null state has nothing to connect to.
    if (it == s.wizardSteps.constEnd() && state)
        QObject::connect(state, &QObject::destroyed, s.anchor, [state] { st().wizardSteps.remove(state); });
    s.wizardSteps.insert(state, stepName);
    step(QStringLiteral("wizard/") + wizard + QLatin1Char('/') + stepName);
}

int Telemetry::sendsInFlight()
{
    const SendWatch *sends = st().sends;
    return sends ? sends->inFlight : 0;
}

// Returns without touching the queue when there is no token, so events gathered while signed out
// wait for a later flush.
QCoro::Task<void> Telemetry::flush()
{
    AppSettings *settings = AppSettings::instance();
    State &s = st();
    if (!settings || settings->token().isEmpty() || s.queue.isEmpty())
        co_return;
    // The batch leaves the queue before anything is awaited: overlapping
    // flushes never send an event twice.
    const QList<QJsonObject> batch = s.queue;
    s.queue.clear();
    auto sent = send(settings->serverUrl(), settings->token(), batch);
    co_await std::move(sent);
}

// Sends when the application loses the front, as it may not get another turn soon; becoming active
// needs no action.
void Telemetry::lifecycle(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationInactive:
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
        startFlush();
        break;
    case Qt::ApplicationActive:
        break;
    }
}

// Runs once. A pending commit is made first so that the last screen is not lost, then the screen
// is left and "app.exit" queued, and everything goes out in one flush.
QCoro::Task<void> Telemetry::shutdown()
{
    State &s = st();
    if (s.shutDown)
        co_return;
    s.shutDown = true;
    if (s.commitQueued)
        commit();
    leave();
    // With no committed screen a later leave does nothing, and "app.exit" carries an empty screen
    // name.
    s.committedName.clear();
    command(QStringLiteral("app.exit"));
    startFlush();

    QPointer<SendWatch> sends = s.sends;
    const Stopwatch watch;
    // Waits for earlier batches as well as the last one. The time left is computed anew on each
    // round, so after 1.5 s the next wait is at most 0.5 s.
    while (sends && sends->inFlight > 0) {
        const auto left = kShutdownLimit - watch.elapsed();
        if (left.count() <= 0)
            break;
        auto settled = waitForSignal(sends.data(), &SendWatch::settled, left);
        co_await std::move(settled);
    }
}

// Lets through short interface texts and returns an empty string for what may hold user data:
// paths, addresses, quoted names and file names. "report.pdf" is rejected, and so is "Version
// 1.5", whose ".5" looks like an ending; "Save..." passes.
QString Telemetry::safeLabel(const QString &text)
{
    static const QRegularExpression fileLike(QStringLiteral("\\.[A-Za-z0-9]{1,5}(\\s|$)"));
    const QString plain = text.simplified();
    if (plain.isEmpty())
        return {};
    for (const QChar c : plain)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('@') || c == QChar(0x00AB)
            || c == QChar(0x00BB) || c == QLatin1Char('"'))
            return {};
    if (fileLike.match(plain).hasMatch())
        return {};
    if (plain.size() <= 60)
        return plain;
    // The cut may fall right after a word, which would leave a space at the end.
    QString cut = plain.left(60);
    while (cut.endsWith(QLatin1Char(' ')))
        cut.chop(1);
    return cut;
}

// Turns a chosen value into a fixed word for a click name, or an empty string when it has none.
// Numbers and free text give nothing: "dark" stays "dark", while "Dark" or "my file" become empty.
QString Telemetry::valueKey(const QVariant &value)
{
    static const QRegularExpression word(QStringLiteral("^[a-z][a-z_-]{0,30}$"));
    const QMetaType type = value.metaType();
    if (type.id() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("on") : QStringLiteral("off");
    if (type.flags().testFlag(QMetaType::IsEnumeration)) {
        if (const QMetaObject *meta = type.metaObject()) {
            QString name = QString::fromLatin1(type.name());
            // The type name may be qualified, but the enumerator is looked up by its last part:
            // "Board::Mode" becomes "Mode".
            name = name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
            const int index = meta->indexOfEnumerator(name.toLatin1().constData());
            if (index >= 0) {
                const QMetaEnum metaEnum = meta->enumerator(index);
                if (const char *key = metaEnum.valueToKey(value.toInt()))
                    return QString::fromLatin1(key);
            }
        }
        return {};
    }
    if (type.id() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        // A selection of exactly one item is named by that item; none or several have no single
        // key.
        return list.size() == 1 ? valueKey(list.first()) : QString();
    }
    if (type.id() == QMetaType::QStringList) {
        const QStringList list = value.toStringList();
        return list.size() == 1 ? valueKey(QVariant(list.first())) : QString();
    }
    if (type.id() == QMetaType::QString) {
        const QString text = value.toString();
        return word.match(text).hasMatch() ? text : QString();
    }
    return {};
}

// Picks the part of a screen name that groups clicks: "project/tasks" gives "tasks",
// "settings/general" gives "settings", and an empty name gives "app".
QString Telemetry::area(const QString &screenName)
{
    const QStringList parts = screenName.split(QLatin1Char('/'));
    if (parts.size() >= 2 && (parts.first() == QLatin1String("project") || parts.first() == QLatin1String("dialog")))
        return parts.at(1);
    return parts.first().isEmpty() ? QStringLiteral("app") : parts.first();
}

void Telemetry::watchInput()
{
    State &s = st();
    if (s.inputWatched)
        return;
    s.inputWatched = true;
    s.lastInput = nowMs();
    if (auto *app = QCoreApplication::instance()) {
        s.filter = new InputFilter();
        s.filter->setParent(s.anchor);
        app->installEventFilter(s.filter);
    }
    // The extension has to be registered before the first call, because the guard above stops
    // later ones.
    if (inputExtension())
        inputExtension()();
}

// Notes input and, if a pause was running, ends it. The pause moves from idleSince to idleSpent,
// so leave counts it once.
void Telemetry::markInput()
{
    State &s = st();
    const qint64 now = nowMs();
    s.lastInput = now;
    if (!s.idleSince)
        return;
    // After a pause from 60 s to 400 s the gap is 340 000 ms. If the screen changed meanwhile,
    // only the part since that change counts.
    const qint64 gap = now - std::max(*s.idleSince, s.since);
    s.idleSince.reset();
    s.idleSpent += gap;
    push(QStringLiteral("screen"), s.committedName, std::nullopt, {},
         {{QStringLiteral("back"), true}, {QStringLiteral("idle_ms"), gap}});
}

void Telemetry::pointerDown(int pointer, QPointF position, std::optional<TelemetryHit> hit)
{
    State &s = st();
    s.pressed = Pressed{pointer, position, nowMs(), std::move(hit), s.committedName, s.committedProject, false};
}

void Telemetry::pointerUp(int pointer, QPointF position)
{
    State &s = st();
    if (!s.pressed || s.pressed->pointer != pointer)
        return;
    // A release further away is a drag: an offset of (10, 15) is about 18.03 and drops the click,
    // (10, 14) is about 17.2 and keeps it.
    if (QLineF(s.pressed->position, position).length() > kDragDistance)
        return;
    // The control's own handler runs during this release; decide afterwards.
    const Pressed press = *s.pressed;
    onNextTurn([press] { afterTap(press); });
}

// Does nothing without the input watch, since lastInput would then stand still and look like a
// pause.
void Telemetry::checkIdle()
{
    State &s = st();
    if (s.idleSince || !s.inputWatched)
        return;
    if (nowMs() - s.lastInput >= kIdleAfterMs) {
        // Dated back to the last input, not to this check, so the five minutes before detection
        // count as idle as well.
        s.idleSince = s.lastInput;
        push(QStringLiteral("idle"), s.committedName);
    }
}

void Telemetry::setHitFinder(HitFinder finder)
{
    hitFinder() = std::move(finder);
}
void Telemetry::setInputExtension(std::function<void()> install)
{
    inputExtension() = std::move(install);
}

QList<QJsonObject> Telemetry::queued()
{
    return st().queue;
}
QString Telemetry::currentScreen()
{
    return st().committedName;
}

// Stops the filter, then deletes the anchor and with it the queued calls. Sends still in flight
// see their watch pointer turn null and skip the count.
void Telemetry::resetForTests()
{
    State &s = st();
    if (s.filter && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(s.filter);
    delete s.anchor; // timers, filter, pending commits
    delete s.sends;
    s = State();
    s.anchor = new QObject();
    s.sends = new SendWatch();
    s.since = nowMs();
    s.lastInput = s.since;
}

#include "telemetry.moc"
