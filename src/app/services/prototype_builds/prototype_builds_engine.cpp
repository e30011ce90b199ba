#include "services/prototype_builds/prototype_builds_engine.h"

// ---- Prototype builds: includes ----

// ---- Design builds: includes ----

// ---- Viewer servers: includes ----
#include "services/design_server/design_server.h"
#include "services/mockup_server/mockup_server.h"

// ---- Promo builds: includes ----

PrototypeBuildsEngine::PrototypeBuildsEngine(QObject *parent) : PrototypeEngine(parent)
{
    // ---- Prototype builds: connections ----

    // ---- Design builds: connections ----

    // ---- Viewer servers: connections ----
    connect(MockupServer::instance(), &MockupServer::pointer, this, &PrototypeEngine::viewerPointer);
    connect(MockupServer::instance(), &MockupServer::changed, this, &Port::changed);
    connect(DesignServer::instance(), &DesignServer::changed, this, &Port::changed);

    // ---- Promo builds: connections ----
}

// ---- Prototype builds ----

// (end of prototype builds)

// ---- Design builds and design skills ----

// (end of design builds)

// ---- Viewer servers ----

QList<RuntimeService> PrototypeBuildsEngine::viewerServices(const Project &project) const
{
    QList<RuntimeService> out;
    const MockupServer *mockups = MockupServer::instance();
    if (mockups->listening()) {
        const bool ours = mockups->session() && mockups->session()->projectId == project.id;
        out << RuntimeService{
            QStringLiteral("Показ прототипа в браузере"), mockups->url(),
            ours ? QStringLiteral("Сервер Helper: отдаёт браузеру вьювер, прототип и булавки; прототип — в песочнице.")
                 : QStringLiteral("Сейчас показывает прототип другого проекта.")};
    }
    const DesignServer *designs = DesignServer::instance();
    if (designs->listening()) {
        QString description = QStringLiteral("Сейчас показывает дизайн другого проекта.");
        if (designs->projectId() == project.id) {
            description = QStringLiteral("Сервер Helper: варианты макета");
            if (!designs->title().isEmpty())
                description += QStringLiteral(" «%1»").arg(designs->title());
            description += QStringLiteral(" и заметки команды.");
        }
        out << RuntimeService{QStringLiteral("Показ дизайна в браузере"), designs->url(), description};
    }
    return out;
}

QString PrototypeBuildsEngine::viewerProject() const
{
    const std::optional<MockupSession> session = MockupServer::instance()->session();
    return session ? session->projectId : QString();
}

void PrototypeBuildsEngine::closeViewer()
{
    MockupServer::instance()->close();
}

// (end of viewer servers)

// ---- Promo builds ----

// (end of promo builds)
