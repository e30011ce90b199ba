/*
 * Wires the project activity, the folder paths, the exit guard and the project channel to the
 * prototype, voice and interview ports. Questions flow down: each registered lambda looks its port
 * up when it is called and answers false or empty without one. Messages flow up: forward()
 * connects a port's signal to a ProjectEvents sender. Two pieces of state outlast a call to
 * install(): the context object that owns the watches and signal connections, and the handle of
 * the folder busy check.
 */
#include "services/ports/activity_links.h"

#include "core/exit_guard.h"
#include "core/project_activity.h"
#include "core/project_paths.h"
#include "services/ports/interviews.h"
#include "services/ports/prototype_engine.h"
#include "services/ports/voice.h"
#include "services/project_events/project_events.h"

#include <QPointer>

#include <memory>

namespace {

// Owns the links of the last install; deleting it drops them.
std::unique_ptr<QObject> &linksContext()
{
    // The holder itself is never deleted, so no static destructor tears the links down while the
    // process exits.
    static auto *context = new std::unique_ptr<QObject>();
    return *context;
}

// Handle of the busy check the last install added; -1 stands for none, and install() removes only
// values from 0 up.
int &busyCheck()
{
    static int handle = -1;
    return handle;
}

// Hands every `message` signal of the installed port of kind P to `send`,
// following the port as it is installed, replaced or removed.
template<typename P>
void forward(QObject *context, void (P::*message)(const QJsonObject &),
             void (*send)(const P &port, const QJsonObject &message))
{
    // Shared by all copies of the lambda, so each sees the port linked last. A notification about
    // the same port then returns early; connecting it again would send every message twice. The
    // QPointer turns null when the port is deleted.
    auto linked = std::make_shared<QPointer<P>>();
    auto relink = [context, linked, message, send] {
        P *port = Ports::get<P>();
        if (port == linked->data())
            return;
        *linked = port;
        // With the context as receiver, the connection ends when either the port or the context is
        // deleted, so the raw port pointer is valid whenever the slot runs.
        if (port)
            QObject::connect(port, message, context, [port, send](const QJsonObject &m) { send(*port, m); });
    };
    Ports::watch<P>(context, relink);
    // Links a port that is already installed, without waiting for the next change.
    relink();
}

// Finds the engine when the stop step runs, not when it is registered; without an engine the step
// completes at once.
QCoro::Task<void> stopBuilds(PrototypeEngine::Builds builds)
{
    if (PrototypeEngine *engine = Ports::get<PrototypeEngine>()) {
        auto stopping = engine->stopAll(builds);
        co_await std::move(stopping);
    }
}

} // namespace

void ActivityLinks::install()
{
    // Replacing the old context deletes it and disconnects the signals forwarded through it, which
    // must happen before new links are made or messages would go out twice.
    linksContext() = std::make_unique<QObject>();
    QObject *context = linksContext().get();

    ProjectActivity *activity = ProjectActivity::instance();
    // The probes capture no port, so one installed, replaced or removed later is picked up at the
    // next question without another install.
    activity->setFlagProbe(ProjectActivity::Flag::PrototypeBuild, [](const QString &projectId) {
        const PrototypeEngine *engine = Ports::get<PrototypeEngine>();
        return engine && engine->prototypeWork(projectId).running;
    });
    activity->setFlagProbe(ProjectActivity::Flag::DesignBuild, [](const QString &projectId) {
        const PrototypeEngine *engine = Ports::get<PrototypeEngine>();
        return engine && engine->designWork(projectId).running;
    });
    activity->setStatusProbe(ProjectActivity::Status::Promo, [](const QString &projectId) {
        const PrototypeEngine *engine = Ports::get<PrototypeEngine>();
        return engine ? engine->promoWork(projectId).text : QString();
    });
    activity->setFlagProbe(ProjectActivity::Flag::Conference, [](const QString &projectId) {
        const Voice *voice = Ports::get<Voice>();
        return voice && voice->conferenceLive(projectId);
    });
    activity->setFlagProbe(ProjectActivity::Flag::InterviewRecording, [](const QString &projectId) {
        const Interviews *interviews = Ports::get<Interviews>();
        return interviews && interviews->recording(projectId);
    });
    // A port change alters what the probes would answer, so each watched port pings the activity.
    // The QPointer makes the ping do nothing once the activity is gone.
    const QPointer<ProjectActivity> watched(activity);
    const auto ping = [watched] {
        if (watched)
            watched->ping();
    };
    Ports::watch<PrototypeEngine>(context, ping);
    Ports::watch<Voice>(context, ping);
    Ports::watch<Interviews>(context, ping);

    // The busy check does not hang on the context, so it is removed by its handle; on the first
    // install the handle is -1 and this is skipped.
    if (busyCheck() >= 0)
        ProjectPaths::removeBusyCheck(busyCheck());
    busyCheck() = ProjectPaths::addBusyCheck([](const QString &projectId) {
        const PrototypeEngine *engine = Ports::get<PrototypeEngine>();
        return engine && engine->holdsFolders(projectId);
    });

    ExitGuard *guard = ExitGuard::instance();
    using Builds = PrototypeEngine::Builds;
    // Fixes the kind of build at registration but asks the engine for its lines only when the
    // returned function is called.
    const auto lines = [](Builds builds) {
        return [builds] {
            const PrototypeEngine *engine = Ports::get<PrototypeEngine>();
            return engine ? engine->workingNow(builds) : QStringList();
        };
    };
    guard->registerWork(ExitGuard::MockupBuilds, lines(Builds::Mockups));
    guard->registerWork(ExitGuard::DesignBuilds, lines(Builds::Designs));
    guard->registerWork(ExitGuard::PromoRuns, lines(Builds::Promo));
    guard->registerStop(ExitGuard::StopMockupBuilds, [] { return stopBuilds(Builds::Mockups); });
    guard->registerStop(ExitGuard::StopDesignBuilds, [] { return stopBuilds(Builds::Designs); });
    guard->registerStop(ExitGuard::StopPromoRuns, [] { return stopBuilds(Builds::Promo); });
    // Builds a work source from one of the Voice tests: a list with the single given line while
    // the test holds, an empty list otherwise.
    const auto voiceLine = [](bool (Voice::*busy)() const, QString line) {
        return [busy, line] {
            const Voice *voice = Ports::get<Voice>();
            return voice && (voice->*busy)() ? QStringList{line} : QStringList();
        };
    };
    guard->registerWork(
        ExitGuard::InterviewRecording,
        voiceLine(&Voice::recordingInterview, QStringLiteral("Запись интервью — она оборвётся на этом месте")));
    guard->registerWork(ExitGuard::Conference,
                        voiceLine(&Voice::inConference, QStringLiteral("Конференция — вы из неё выйдете")));
    guard->registerWork(ExitGuard::Transcriptions,
                        voiceLine(&Voice::transcribing, QStringLiteral("Расшифровка записей")));

    // The project is read from the engine as each pointer arrives, so pointers follow the viewer
    // when it switches to another project.
    forward<PrototypeEngine>(context, &PrototypeEngine::viewerPointer,
                             [](const PrototypeEngine &engine, const QJsonObject &pointer) {
                                 ProjectEvents::sendPointer(engine.viewerProject(), pointer);
                             });
    forward<Voice>(context, &Voice::meetingMessage, [](const Voice &voice, const QJsonObject &message) {
        ProjectEvents::sendMeetingMessage(voice.meetingProject(), message);
    });
}
