/*
 * Drives the design screen of one project: which component and prototype version are selected,
 * their brief and designs, and the actions on them. reload() fetches the components and
 * _loadComponent() the details of the selected one, with counters that let only the newest request
 * write its result. Actions ask the window through DesignTabUi, call the service or DesignService,
 * load the component again and report in a short message. Builds live in DesignService, so their
 * progress is read from there each time instead of being stored here. The static functions at the
 * end group designs into batches and revisions.
 */
#include "services/design_tab/design_screen_state.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/native_picker.h"
#include "models/json_read.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agents/remote_model.h"
#include "services/ai_routing/ai_routing.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api.h"
#include "services/design_server/design_server.h"
#include "services/designs/design_service.h"
#include "services/mockups/mockup_service.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QMap>
#include <QPromise>
#include <QSaveFile>

#include <algorithm>

namespace {

QString text(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

// Reads the exception being handled, so it may be called only inside a catch block.
QString failure()
{
    return errorText(std::current_exception());
}

// The parameters are taken by value because the coroutine outlives the call. The bytes are awaited
// before the file is opened, so a failed download does not touch the target.
QCoro::Task<void> writeBytes(QCoro::Task<QByteArray> fetch, QString target)
{
    const QByteArray bytes = co_await std::move(fetch);
    // A failed write leaves a file already there whole.
    QSaveFile file(target);
    // QSaveFile writes to a temporary file and puts it in place in commit(), so a short write or a
    // failed commit ends in the exception and not in a partial file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(
            QStringLiteral("Не удалось записать %1: %2").arg(target, file.errorString()).toStdString());
}

} // namespace

// ---- the default window side ----

QCoro::Task<bool> DesignTabUi::editBrief(QString, QString, QList<DesignComponent>)
{
    co_return false;
}

QCoro::Task<void> DesignTabUi::briefSent(QString)
{
    co_return;
}

QCoro::Task<bool> DesignTabUi::confirmChoose(QString, std::optional<int>)
{
    co_return false;
}

// Three outcomes: no value cancels, false revises the design on its present prototype, true
// rebuilds the prototype first.
QCoro::Task<std::optional<bool>> DesignTabUi::confirmRevise(QString, int, int, QStringList)
{
    co_return std::nullopt;
}

QCoro::Task<QString> DesignTabUi::customText(QString)
{
    co_return QString();
}

QCoro::Task<bool> DesignTabUi::confirmDelete(QString, QString)
{
    co_return false;
}

QCoro::Task<void> DesignTabUi::links(DesignRecord)
{
    co_return;
}

// ---- the state ----

DesignScreenState::DesignScreenState(Project project, QObject *parent) : QObject(parent), _project(std::move(project))
{
    // Builds and runs change outside this object, so their signals are passed on as its own and
    // views need to watch only this one.
    connect(&service(), &DesignService::changed, this, &DesignScreenState::changed);
    connect(AgentRunner::instance(), &AgentRunner::changed, this, &DesignScreenState::changed);
    // The engine's readiness follows the AI settings.
    if (AppSettings *settings = AppSettings::instance())
        connect(settings, &AppSettings::changed, this, &DesignScreenState::changed);
}

// Releases the coroutines parked in _awaitNewer(), which would otherwise wait for a load that can
// no longer finish.
DesignScreenState::~DesignScreenState()
{
    for (const std::shared_ptr<QPromise<void>> &p : std::exchange(_waiting, {}))
        p->finish();
}

DesignService &DesignScreenState::service() const
{
    return *DesignService::of(_project.id);
}

// Never null: without a window the shared default object answers, so callers need no check.
DesignTabUi &DesignScreenState::ui()
{
    static DesignTabUi none;
    return _ui ? *_ui : none;
}

void DesignScreenState::_snack(const QString &text)
{
    emit snacked(text);
    ui().snack(text);
}

// The range matches the three letters build() can hand out: 0 becomes 1 and 5 becomes 3.
void DesignScreenState::setVariantCount(int count)
{
    count = std::clamp(count, 1, 3);
    if (count == _count)
        return;
    _count = count;
    emit changed();
}

// An empty id is ignored, so a version can be replaced but not cleared from here.
void DesignScreenState::setSelectedVersion(const QString &id)
{
    if (id.isEmpty() || id == _selectedVersion)
        return;
    _selectedVersion = id;
    emit changed();
}

// Gives a default component when nothing matches. The test for an empty selection keeps a
// component without an id from matching it.
DesignComponent DesignScreenState::componentInfo() const
{
    for (const DesignComponent &c : _components)
        if (!_selected.isEmpty() && c.id == _selected)
            return c;
    return {};
}

QString DesignScreenState::componentName() const
{
    return componentInfo().name;
}

// A brief counts as present once it has tokens; whether it may be built from is a separate
// question, answered by briefReady().
bool DesignScreenState::hasBrief() const
{
    return _brief.hasTokens;
}

bool DesignScreenState::briefReady() const
{
    return _brief.ready;
}

// The engine set for designs decides what is needed: a ready remote connection, the path of the
// codex or kimi program, or, for any other value, the shared runner being available.
bool DesignScreenState::engineReady() const
{
    const QString engine = AiRouting::mockupEngine(QStringLiteral("design"));
    AgentRunner *shared = AgentRunner::instance();
    if (engine == QLatin1String("remote"))
        return RemoteConn::of(QStringLiteral("design")).ready();
    if (engine == QLatin1String("codex"))
        return !shared->codexPath().isEmpty();
    if (engine == QLatin1String("kimi"))
        return !shared->kimiPath().isEmpty();
    return shared->available();
}

// The pointers are borrowed from the service, so use them at once and do not keep them across a
// co_await.
QList<const DesignBuild *> DesignScreenState::busyBuilds() const
{
    QList<const DesignBuild *> out;
    if (_selected.isEmpty())
        return out;
    for (const DesignBuild *b : service().buildsOf(_selected))
        if (b->running())
            out << b;
    return out;
}

// Only finished builds are listed, each as its letter and text, such as "B: ...".
QStringList DesignScreenState::buildErrors() const
{
    QStringList out;
    if (_selected.isEmpty())
        return out;
    for (const DesignBuild *b : service().buildsOf(_selected))
        if (!b->running() && !b->error.isEmpty())
            out << b->variant + QStringLiteral(": ") + b->error;
    return out;
}

bool DesignScreenState::buildingLetter(const QString &letter) const
{
    const auto busy = busyBuilds();
    return std::any_of(busy.begin(), busy.end(), [&](const DesignBuild *b) { return b->variant == letter; });
}

// Empty when that letter is not being built.
QString DesignScreenState::buildingStage(const QString &letter) const
{
    for (const DesignBuild *b : busyBuilds())
        if (b->variant == letter)
            return b->stage;
    return {};
}

QString DesignScreenState::buildLabel() const
{
    return _count == 1 ? QStringLiteral("Собрать макет") : QStringLiteral("Собрать варианты");
}

// ---- loading ----

QCoro::Task<void> DesignScreenState::reload()
{
    // Of several overlapping reloads only the newest may write. If a second starts while the first
    // waits, _reloads is 2, so the first sees its own 1 and leaves without touching the state or
    // the error.
    CoGuard guard(this);
    const quint64 mine = ++_reloads;
    try {
        auto listing = NolvaApi::componentMockups(_project.id);
        QList<QJsonObject> list = co_await guard(listing);
        // The prototypes must be loaded before _loadComponent(), which reads them from
        // MockupService without fetching.
        auto loadingPrototypes = MockupService::of(_project.id).load();
        co_await guard(loadingPrototypes);
        if (mine != _reloads)
            co_return;
        _components = DesignComponent::listFromJson(list);
        QStringList ids;
        for (const DesignComponent &c : _components)
            ids << c.id;
        // A selection that still exists is kept; otherwise the first component is taken, or none
        // when the list is empty.
        if (!ids.contains(_selected))
            _selected = ids.isEmpty() ? QString() : ids.constFirst();
        emit changed();
        // Runs for an empty selection too, since it is this load that ends the loading state.
        auto one = _loadComponent();
        co_await guard(one);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        if (mine != _reloads)
            co_return;
        _error = failure();
        _loading = false;
        emit changed();
    }
}

QCoro::Task<void> DesignScreenState::_loadComponent()
{
    // Fetches into locals and writes the members in one go without a wait in between, so views do
    // not see the brief of one component beside the designs of another.
    CoGuard guard(this);
    const quint64 mine = ++_loads;
    const QString component = _selected;
    try {
        auto briefTask = NolvaApi::designBrief(_project.id, component);
        QJsonObject brief = co_await guard(briefTask);
        auto designsTask = NolvaApi::designs(_project.id, component);
        QList<QJsonObject> designs = co_await guard(designsTask);
        // A later load (another component, a newer event) decides.
        if (mine != _loads || component != _selected) {
            ++_dropped;
            auto newer = _awaitNewer();
            co_await guard(newer);
            co_return;
        }
        QList<Mockup> versions;
        // Only prototypes of this component in the "blocks" format can be built from.
        for (const Mockup &m : MockupService::of(_project.id).prototypes())
            if (m.componentId == component && m.format == QLatin1String("blocks"))
                versions << m;
        _brief = DesignBrief::fromJson(brief);
        _designs = DesignRecord::listFromJson(designs);
        _versions = versions;
        // The selected version stays if it is still there. Otherwise the first approved one is
        // taken, then the first of all, then none.
        const bool kept = std::any_of(_versions.begin(), _versions.end(),
                                      [this](const Mockup &m) { return m.id == _selectedVersion; });
        if (!kept) {
            auto approved
                = std::find_if(_versions.begin(), _versions.end(), [](const Mockup &m) { return m.isApproved(); });
            _selectedVersion = approved != _versions.end()
                ? approved->id
                : (_versions.isEmpty() ? QString() : _versions.constFirst().id);
        }
        _loading = false;
        _error.clear();
        _settle(mine);
        emit changed();
        co_return;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        // Only the newest load may report its failure. It settles as well, or the callers waiting
        // for it would hang.
        if (mine == _loads) {
            _error = failure();
            _loading = false;
            _settle(mine);
            emit changed();
            co_return;
        }
        ++_dropped;
    }
    auto newer = _awaitNewer();
    co_await guard(newer);
}

QCoro::Task<void> DesignScreenState::_awaitNewer()
{
    // A caller of a dropped load goes on with what the newer one brings;
    // released also when the state goes.
    if (_settled >= _loads)
        co_return;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    _waiting.push_back(promise);
    QFuture<void> settled = promise->future();
    co_await settled;
}

// The number is stored before the waiters are released. The list is emptied before the loop, so
// each promise is finished once and a later waiter belongs to a later load.
void DesignScreenState::_settle(quint64 load)
{
    _settled = load;
    for (const std::shared_ptr<QPromise<void>> &p : std::exchange(_waiting, {}))
        p->finish();
}

QCoro::Task<void> DesignScreenState::selectComponent(QString id)
{
    // Choosing the present component again does not fetch anything.
    if (id.isEmpty() || id == _selected)
        co_return;
    _selected = id;
    emit changed();
    auto loading = _loadComponent();
    co_await std::move(loading);
}

QCoro::Task<void> DesignScreenState::onProjectEvent(QString type)
{
    // A new pin concerns the open viewer as well, but only if it shows this project. Both event
    // types then load the component again; others are ignored.
    if (type == QLatin1String("mockup.pin")) {
        DesignServer *viewer = DesignServer::instance();
        if (viewer->projectId() == _project.id)
            viewer->notesChanged();
    } else if (type != QLatin1String("design.updated")) {
        co_return;
    }
    auto loading = _loadComponent();
    co_await std::move(loading);
}

QCoro::Task<void> DesignScreenState::projectCall(QString op, QJsonObject args)
{
    // Maps operation names with JSON arguments to the methods here. An unknown name does nothing,
    // and "load" and "reload" mean the same.
    const CoGuard guard(this);
    const auto arg = [&args](const char *key) { return json_read::text(args.value(QLatin1String(key))); };
    if (op == QLatin1String("onProjectEvent")) {
        auto handling = onProjectEvent(arg("type"));
        co_await guard(handling);
    } else if (op == QLatin1String("selectComponent")) {
        auto selecting = selectComponent(arg("component"));
        co_await guard(selecting);
    } else if (op == QLatin1String("makeFromPrototype")) {
        auto making = makeFromPrototype(arg("component"), arg("prototype"));
        co_await guard(making);
    } else if (op == QLatin1String("reload") || op == QLatin1String("load")) {
        auto loading = reload();
        co_await guard(loading);
    }
}

QCoro::Task<void> DesignScreenState::_act(QCoro::Task<void> operation, QString message)
{
    // The common path of the simple actions: run the operation, load the component again, then
    // show the message. _loadComponent() keeps its own service errors, so the message appears even
    // if only the refresh failed.
    CoGuard guard(this);
    try {
        co_await guard(operation);
        auto loading = _loadComponent();
        co_await guard(loading);
        _snack(message);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _snack(failure());
    }
}

// ---- builds and the brief ----

QCoro::Task<void> DesignScreenState::build()
{
    CoGuard guard(this);
    if (_selectedVersion.isEmpty())
        co_return;
    // A count of 2 gives A and B.
    const QStringList letters
        = QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}.mid(0, _count);
    // Copied because the user may select another component during the build, and the errors below
    // must be those of the one built.
    const QString component = _selected;
    auto building = service().buildVariants(_project, component, _selectedVersion, letters);
    const QStringList ids = co_await guard(building);
    auto loading = _loadComponent();
    co_await guard(loading);
    QStringList errors;
    for (const DesignBuild *b : service().buildsOf(component))
        if (!b->error.isEmpty())
            errors << b->variant + QStringLiteral(": ") + b->error;
    // Success means one id for each letter. With one of two built the line reads "Собрано 1 из 2",
    // followed by the first error if there is one.
    if (ids.size() == letters.size()) {
        _snack(QStringLiteral("Собраны варианты: %1 — откройте и покажите заказчику").arg(letters.join(", ")));
    } else {
        QString line
            = QStringLiteral("Собрано %1 из %2").arg(QString::number(ids.size()), QString::number(letters.size()));
        if (!errors.isEmpty())
            line += QStringLiteral(" — ") + errors.constFirst();
        _snack(line);
    }
}

QCoro::Task<void> DesignScreenState::editBrief()
{
    CoGuard guard(this);
    QList<DesignComponent> others;
    for (const DesignComponent &c : _components)
        if (c.id != _selected)
            others << c;
    const QString name = componentName().isEmpty() ? QStringLiteral("Компонент") : componentName();
    auto asking = ui().editBrief(_selected, name, others);
    const bool saved = co_await guard(asking);
    // Closing the dialog without saving leaves nothing to load or report.
    if (!saved)
        co_return;
    auto loading = _loadComponent();
    co_await guard(loading);
    _snack(QStringLiteral("Бриф дизайна сохранён"));
}

QCoro::Task<void> DesignScreenState::sendBrief()
{
    CoGuard guard(this);
    try {
        auto asking = NolvaApi::designBriefLink(_project.id, _selected);
        const QJsonObject answer = co_await guard(asking);
        const QString url = text(answer, "url");
        // The address is copied before the refresh, so it is at hand whatever the later steps do.
        ui().copy(url);
        auto loading = _loadComponent();
        co_await guard(loading);
        auto showing = ui().briefSent(url);
        co_await guard(showing);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _snack(failure());
    }
}

QCoro::Task<void> DesignScreenState::approveBrief()
{
    auto acting
        = _act(NolvaApi::approveDesignBrief(_project.id, _selected), QStringLiteral("Бриф отмечен утверждённым"));
    co_await std::move(acting);
}

QCoro::Task<void> DesignScreenState::stopBuilds()
{
    CoGuard guard(this);
    // The runners are gathered first, since builds may end and the service's list may change while
    // stop() is awaited.
    QList<AgentRunner *> runners;
    for (const DesignBuild *b : busyBuilds())
        if (b->runner)
            runners << b->runner;
    for (AgentRunner *r : runners) {
        auto stopping = r->stop();
        co_await guard(stopping);
    }
}

void DesignScreenState::connectEngine()
{
    const QString agent = AiRouting::agentFor(QStringLiteral("design"));
    ui().connectAgent(agent);
}

QCoro::Task<void> DesignScreenState::makeFromPrototype(QString componentId, QString prototypeId)
{
    // Gets as far towards a design as the present state allows. The checks run in order: a build
    // under way, designs already made from this prototype, the engine, then the brief. The first
    // that fails explains itself in a message and ends the call, except that an absent brief opens
    // its dialog.
    CoGuard guard(this);
    if (!componentId.isEmpty() && componentId != _selected) {
        _selected = componentId;
        emit changed();
    }
    auto loadingPrototypes = MockupService::of(_project.id).load();
    co_await guard(loadingPrototypes);
    auto loading = _loadComponent();
    co_await guard(loading);
    // Must follow _loadComponent(), which fills _versions and makes its own choice. A prototype
    // not in that list leaves that choice standing.
    if (std::any_of(_versions.begin(), _versions.end(), [&](const Mockup &m) { return m.id == prototypeId; }))
        setSelectedVersion(prototypeId);
    if (service().buildingComponent(_selected)) {
        _snack(QStringLiteral("Макеты этого компонента уже верстаются — ход слева"));
        co_return;
    }
    // Only designs of this very prototype stop the call; those made from another version do not.
    if (!prototypeId.isEmpty() && std::any_of(_designs.begin(), _designs.end(), [&](const DesignRecord &d) {
            return d.mockupId == prototypeId;
        })) {
        _snack(QStringLiteral("Макеты по этому прототипу уже есть — они справа; новые варианты — «Собрать варианты»"));
        co_return;
    }
    if (!engineReady()) {
        // A known agent that is absent leads straight to connecting it; with no name to offer,
        // only a hint is shown.
        const QString agent = AiRouting::needsAgent(QStringLiteral("design"));
        if (!agent.isEmpty()) {
            _snack(AiRouting::missingText(agent));
            ui().connectAgent(agent);
        } else {
            _snack(QStringLiteral("Агент макетов не настроен — «Настроить агента макетов» слева"));
        }
        co_return;
    }
    if (briefReady()) {
        auto building = build();
        co_await guard(building);
        co_return;
    }
    // Present but not ready: the brief waits for approval, so there is nothing to edit or build
    // now.
    if (hasBrief()) {
        _snack(QStringLiteral("Бриф дизайна ждёт утверждения заказчиком — после него соберите макеты"));
        co_return;
    }
    _snack(QStringLiteral("Макет верстается по брифу дизайна — составьте его, и вёрстка начнётся"));
    auto editing = editBrief();
    co_await guard(editing);
    // Asked again because editBrief() loads the component after saving. A cancelled dialog, or a
    // brief that still needs approval, ends here without a build.
    if (briefReady()) {
        auto building = build();
        co_await guard(building);
    }
}

// ---- the variant actions ----

QCoro::Task<void> DesignScreenState::open(QList<DesignRecord> latest, DesignRecord design)
{
    try {
        const QString title = _project.name + QStringLiteral(" · ") + componentName();
        QList<QJsonObject> variants;
        for (const DesignRecord &d : latest)
            variants << d.asSent;
        const QString url = DesignServer::instance()->open(_project.id, design.id, title, variants);
        ui().openPage(QUrl(url));
    } catch (...) {
        _snack(QStringLiteral("Не открылось: ") + failure());
    }
    co_return;
}

QCoro::Task<void> DesignScreenState::choose(DesignRecord design)
{
    CoGuard guard(this);
    const QString letter = design.variant;
    // Set only when an Express project's brief has moved on since the design was made. With a
    // design for version 3 and a brief now at 4 it is 4; the question shows it and the service
    // receives it with the choice. With equal versions it stays empty.
    std::optional<int> reviewed;
    if (_project.isExpress() && design.marksBriefVersion) {
        try {
            auto reading = NolvaApi::express(_project.id);
            const QJsonObject express = co_await guard(reading);
            const QJsonValue v
                = json_read::object(express.value(QLatin1String("brief"))).value(QLatin1String("version"));
            const std::optional<double> current = json_read::number(v);
            if (current && design.briefVersion != current)
                reviewed = int(*current);
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
            guard.check();
            _snack(failure());
            co_return;
        }
    }
    auto asking = ui().confirmChoose(letter, reviewed);
    const bool yes = co_await guard(asking);
    if (!yes)
        co_return;
    auto acting = _act(NolvaApi::chooseDesign(_project.id, design.id, reviewed),
                       QStringLiteral("Вариант %1 выбран — агент разработки возьмёт его из docs/design/").arg(letter));
    co_await guard(acting);
}

QCoro::Task<void> DesignScreenState::revise(DesignRecord design)
{
    CoGuard guard(this);
    // Letter and component are copied now, because the selection may change during the waits and
    // the result must be looked up under the old ones.
    const QString letter = design.variant;
    const QString component = _selected;
    QJsonObject full;
    try {
        auto reading = NolvaApi::design(_project.id, design.id);
        full = co_await guard(reading);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _snack(failure());
        co_return;
    }
    // New and accepted pins go into the question. The counts cover all of them, while at most 8
    // texts are shown: 7 new and 4 accepted give the counts 7 and 4 with 8 texts.
    const QList<QJsonObject> pins = json_read::objects(full.value(QLatin1String("pins")));
    QList<QJsonObject> fresh;
    int inWork = 0;
    QStringList shown;
    for (const QJsonObject &p : pins) {
        const QString status = text(p, "status");
        if (status == QLatin1String("new"))
            fresh << p;
        if (status == QLatin1String("accepted"))
            ++inWork;
        if ((status == QLatin1String("new") || status == QLatin1String("accepted")) && shown.size() < 8)
            shown << text(p, "text");
    }
    auto asking = ui().confirmRevise(letter, int(fresh.size()), inWork, shown);
    const std::optional<bool> answer = co_await guard(asking);
    if (!answer)
        co_return;
    const QString prototypeId = design.mockupId;
    // New pins are accepted before any build starts. A failure stops the revision here; pins
    // accepted before it are not put back and count as being in work next time.
    for (const QJsonObject &p : fresh) {
        try {
            auto moderating
                = NolvaApi::moderatePin(_project.id, prototypeId, text(p, "id"), QStringLiteral("accepted"));
            co_await guard(moderating);
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
            guard.check();
            _snack(QStringLiteral("Заметки не взялись в работу: ") + failure());
            co_return;
        }
    }
    QString newPrototype;
    // Rebuilding the prototype is optional and may fail without ending the revision: newPrototype
    // then stays empty and the design is revised on the one it had.
    if (*answer && !prototypeId.isEmpty()) {
        _snack(QStringLiteral("Обновляю прототип по заметкам…"));
        MockupService &mockups = MockupService::of(_project.id);
        auto rebuilding = mockups.build(_project, component, prototypeId);
        const QString made = co_await guard(rebuilding);
        // The message from the semantic step goes before the plain error. It is shown only when no
        // prototype was made.
        QString message;
        if (const MockupBuild *record = mockups.buildOf(component))
            message = record->semanticMessage.isEmpty() ? record->error : record->semanticMessage;
        if (made.isEmpty() && !message.isEmpty())
            _snack(QStringLiteral("Прототип не обновился: %1 — пересобираю макет по прежнему прототипу").arg(message));
        if (!made.isEmpty() && made != prototypeId)
            newPrototype = made;
    }
    auto revising = service().revise(_project, design.asSent, newPrototype);
    const QString id = co_await guard(revising);
    auto loading = _loadComponent();
    co_await guard(loading);
    if (!id.isEmpty()) {
        QString line = QStringLiteral("Вариант %1 пересобран по заметкам").arg(letter);
        if (!newPrototype.isEmpty())
            line += QStringLiteral(" — мокап тоже обновлён");
        _snack(line);
    } else {
        // An empty id means failure, and the reason is kept in the service's build record for this
        // letter.
        const DesignBuild *b = service().find(component, letter);
        _snack(QStringLiteral("Не пересобрался: ") + (b ? b->error : QString()));
    }
}

QCoro::Task<void> DesignScreenState::custom(QString mockupId, QString batch, QStringList taken)
{
    // Builds one more variant from a typed description, under the letter that follows from those
    // taken. A blank description counts as cancelling.
    CoGuard guard(this);
    const QString letter = DesignService::nextVariant(taken);
    const QString component = _selected;
    auto asking = ui().customText(letter);
    const QString description = (co_await guard(asking)).trimmed();
    if (description.isEmpty())
        co_return;
    // Without a prototype of its own the variant uses the selected version, read after the dialog
    // has closed.
    auto building = service().buildCustom(_project, batch, component, description,
                                          mockupId.isEmpty() ? _selectedVersion : mockupId, letter);
    const QString id = co_await guard(building);
    auto loading = _loadComponent();
    co_await guard(loading);
    if (!id.isEmpty()) {
        _snack(QStringLiteral("Вариант %1 собран по описанию").arg(letter));
    } else {
        const DesignBuild *b = service().find(component, letter);
        _snack(QStringLiteral("Вариант %1 не собрался: %2").arg(letter, b ? b->error : QString()));
    }
}

QString DesignScreenState::downloadName(const DesignRecord &design, bool html) const
{
    return QStringLiteral("Макет %1 %2 v%3%4")
        .arg(componentName(), design.variant, design.versionText,
             html ? QStringLiteral(".html") : QStringLiteral(".zip"));
}

// The ending is compared without regard to case. For HTML, "a.HTML" stays, "a" becomes "a.html"
// and "a.zip" becomes "a.zip.html".
QString DesignScreenState::downloadTarget(const QString &chosen, bool html)
{
    const QString suffix = html ? QStringLiteral(".html") : QStringLiteral(".zip");
    return chosen.endsWith(suffix, Qt::CaseInsensitive) ? chosen : chosen + suffix;
}

QCoro::Task<void> DesignScreenState::download(DesignRecord design, bool html)
{
    CoGuard guard(this);
    std::optional<QString> path;
    try {
        auto picking = NativePicker::saveFile(downloadName(design, html),
                                              html ? QStringLiteral("Сохранить макет одним HTML")
                                                   : QStringLiteral("Сохранить макет архивом"),
                                              {}, {html ? QStringLiteral("html") : QStringLiteral("zip")});
        path = co_await guard(picking);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _snack(failure());
        co_return;
    }
    // No path or an empty one means the picker was cancelled, so nothing is fetched.
    if (!path || path->isEmpty())
        co_return;
    const QString target = downloadTarget(*path, html);
    const QString id = design.id;
    // One HTML file comes from designOffline() and the archive from designBundle(); from here on
    // both take the same path through writeBytes() and _act().
    auto fetch = html ? NolvaApi::designOffline(_project.id, id) : NolvaApi::designBundle(_project.id, id);
    auto acting
        = _act(writeBytes(std::move(fetch), target),
               (html ? QStringLiteral("Макет сохранён одним файлом: ") : QStringLiteral("Макет сохранён: ")) + target);
    co_await guard(acting);
}

QCoro::Task<void> DesignScreenState::remove(DesignRecord design)
{
    CoGuard guard(this);
    auto asking = ui().confirmDelete(design.variant, design.versionText);
    const bool yes = co_await guard(asking);
    if (!yes)
        co_return;
    auto acting = _act(NolvaApi::deleteDesign(_project.id, design.id), QStringLiteral("Удалено"));
    co_await guard(acting);
}

QCoro::Task<void> DesignScreenState::links(DesignRecord design)
{
    auto showing = ui().links(design);
    co_await std::move(showing);
}

// ---- batches ----

QList<QList<DesignRecord>> DesignScreenState::batches(const QList<DesignRecord> &designs)
{
    QStringList order;
    QList<QList<DesignRecord>> out;
    for (const DesignRecord &d : designs) {
        qsizetype at = order.indexOf(d.batch);
        if (at < 0) {
            order << d.batch;
            out.append(QList<DesignRecord>());
            at = order.size() - 1;
        }
        out[at] << d;
    }
    return out;
}

// The highest version of each letter, ordered by letter because QMap sorts its keys: A1, B1, A2
// give A2, B1. Of two equal versions the first is kept.
QList<DesignRecord> DesignScreenState::latest(const QList<DesignRecord> &batch)
{
    QMap<QString, DesignRecord> best;
    for (const DesignRecord &d : batch) {
        auto it = best.find(d.variant);
        if (it == best.end() || d.version > it->version)
            best.insert(d.variant, d);
    }
    return best.values();
}

// All designs of one letter, lowest version first.
QList<DesignRecord> DesignScreenState::revisions(const QList<DesignRecord> &batch, const QString &letter)
{
    QList<DesignRecord> out;
    for (const DesignRecord &d : batch)
        if (d.variant == letter)
            out << d;
    std::stable_sort(out.begin(), out.end(),
                     [](const DesignRecord &a, const DesignRecord &b) { return a.version < b.version; });
    return out;
}

// The place within the letter's revisions and not the version itself: with versions 2, 5 and 7,
// the design of version 5 is number 2. A design not in the batch gives 0.
int DesignScreenState::revisionNumber(const QList<DesignRecord> &batch, const DesignRecord &design)
{
    const QList<DesignRecord> list = revisions(batch, design.variant);
    const qsizetype at = list.indexOf(design);
    return at < 0 ? 0 : int(at + 1);
}

// The first chosen revision of the same letter, counted from the lowest version. None when the
// design itself is chosen.
std::optional<DesignRecord> DesignScreenState::earlierChosen(const QList<DesignRecord> &batch,
                                                             const DesignRecord &design)
{
    if (design.isChosen())
        return std::nullopt;
    for (const DesignRecord &d : revisions(batch, design.variant))
        if (d.isChosen())
            return d;
    return std::nullopt;
}

// The prototype version is named only if the latest design of every letter shares it; otherwise
// the header has just the date, taken from the first letter.
QString DesignScreenState::batchHeader(const QList<DesignRecord> &batch) const
{
    const QList<DesignRecord> top = latest(batch);
    if (top.isEmpty())
        return {};
    const QString when = dateText(top.constFirst().createdAt);
    QStringList versions;
    for (const DesignRecord &d : top)
        if (!versions.contains(d.mockupVersion))
            versions << d.mockupVersion;
    if (versions.size() == 1)
        return QStringLiteral("Сборка по прототипу v%1 · %2").arg(versions.constFirst(), when);
    return QStringLiteral("Сборка от ") + when;
}

// Running builds of this batch whose letter has no design yet. With A and B stored, a build of C
// is listed and a rebuild of A is not.
QList<const DesignBuild *> DesignScreenState::pending(const QList<DesignRecord> &batch) const
{
    QList<const DesignBuild *> out;
    const QList<DesignRecord> top = latest(batch);
    if (top.isEmpty())
        return out;
    const QString id = top.constFirst().batch;
    QStringList letters;
    for (const DesignRecord &d : top)
        letters << d.variant;
    for (const DesignBuild *b : busyBuilds())
        if (b->batch == id && !letters.contains(b->variant))
            out << b;
    return out;
}

// Text that does not parse is returned unchanged. The time is shown in the local zone: 21:30 UTC
// on 2 May reads "03.05 00:30" at UTC+3.
QString DesignScreenState::dateText(const QString &iso)
{
    const QDateTime when = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!when.isValid())
        return iso;
    return when.toLocalTime().toString(QStringLiteral("dd.MM HH:mm"));
}

// Any status other than these three is shown as archived.
QString DesignScreenState::versionState(const Mockup &m)
{
    if (m.status == QLatin1String("draft"))
        return QStringLiteral("черновик");
    if (m.status == QLatin1String("shared"))
        return QStringLiteral("у заказчика");
    if (m.status == QLatin1String("approved"))
        return QStringLiteral("утверждён");
    return QStringLiteral("архив");
}
