#include "services/ports/activity_links.h"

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
    static auto *context = new std::unique_ptr<QObject>();
    return *context;
}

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
    auto linked = std::make_shared<QPointer<P>>();
    auto relink = [context, linked, message, send] {
        P *port = Ports::get<P>();
        if (port == linked->data())
            return;
        *linked = port;
        if (port)
            QObject::connect(port, message, context, [port, send](const QJsonObject &m) { send(*port, m); });
    };
    Ports::watch<P>(context, relink);
    relink();
}

} // namespace

void ActivityLinks::install()
{
    linksContext() = std::make_unique<QObject>();
    QObject *context = linksContext().get();

    ProjectActivity *activity = ProjectActivity::instance();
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
    const QPointer<ProjectActivity> watched(activity);
    const auto ping = [watched] {
        if (watched)
            watched->ping();
    };
    Ports::watch<PrototypeEngine>(context, ping);
    Ports::watch<Voice>(context, ping);
    Ports::watch<Interviews>(context, ping);

    if (busyCheck() >= 0)
        ProjectPaths::removeBusyCheck(busyCheck());
    busyCheck() = ProjectPaths::addBusyCheck([](const QString &projectId) {
        const PrototypeEngine *engine = Ports::get<PrototypeEngine>();
        return engine && engine->holdsFolders(projectId);
    });

    forward<PrototypeEngine>(context, &PrototypeEngine::viewerPointer,
                             [](const PrototypeEngine &engine, const QJsonObject &pointer) {
                                 ProjectEvents::sendPointer(engine.viewerProject(), pointer);
                             });
    forward<Voice>(context, &Voice::meetingMessage, [](const Voice &voice, const QJsonObject &message) {
        ProjectEvents::sendMeetingMessage(voice.meetingProject(), message);
    });
}
