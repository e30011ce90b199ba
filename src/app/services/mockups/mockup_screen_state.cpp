/*
 * Drives the prototype tab of one project: which component and version are selected, what is
 * loaded for them, and the review, build and export actions on them. load() refreshes the version
 * list, then the components, then picks a version, and select() fetches its detail, from which the
 * document and pins are read. Most actions ask through a prompt callback, send a request and then
 * load or select again, so the tab shows server data. Coroutines can outlive a project switch or
 * this object, so they compare remembered ids after waiting and let ContextGone pass. Changes
 * reach listeners through notify(), short texts through message().
 */
#include "services/mockups/mockup_screen_state.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/local_folders.h"
#include "core/native_picker.h"
#include "core/ports.h"
#include "models/json_read.h"
#include "models/record_fields.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agents/agent_launch.h"
#include "services/agents/remote_model.h"
#include "services/ai_routing/ai_routing.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_mockups.h"
#include "services/api/nolva_api_planning.h"
#include "services/mockup_server/mockup_server.h"
#include "services/mockups/mockup_export.h"
#include "services/ports/prototype_engine.h"
#include "services/screen_shot/screen_shot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>

#include <vector>

namespace {

// Passed to each routing and remote model lookup here, so readiness, labels and engine choice
// refer to the same kind of work.
const QString mockupWork = QStringLiteral("mockup");

QString textOf(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

// A missing value or one of another type gives an empty object, so callers can read on without a
// check.
QJsonObject objectOf(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isObject() ? v.toObject() : QJsonObject();
}

// A request whose answer is not used.
template<typename F>
std::function<QCoro::Task<void>()> request(F make)
{
    // Nothing is sent until action() calls the returned function, after it has raised its busy
    // mark. The inner lambda takes `make` as a parameter, so the callable lives in the coroutine
    // frame and stays valid while the request is suspended.
    return [make]() -> QCoro::Task<void> {
        return [](F f) -> QCoro::Task<void> {
            auto t = f();
            co_await std::move(t);
        }(make);
    };
}

} // namespace

// The runner, the engine port and the project's service are all wired to notify(), so a change in
// one of them refreshes the tab. Nothing is requested here; that waits for start().
MockupScreenState::MockupScreenState(Project project, QString userId, bool makesDesigns, QObject *parent)
    : QObject(parent), _project(std::move(project)), _userId(std::move(userId)), _makesDesigns(makesDesigns),
      _runner(AgentRunner::instance())
{
    connect(_runner, &AgentRunner::changed, this, &MockupScreenState::notify);
    Ports::watch<PrototypeEngine>(this, [this] { notify(); });
    follow(service());
}

MockupScreenState::~MockupScreenState() = default;

// The earlier connections are cut first. Without that, the service of a project already left would
// keep triggering refreshes of this tab.
void MockupScreenState::follow(MockupService &s)
{
    for (const auto &c : std::as_const(_serviceLinks))
        disconnect(c);
    _serviceLinks = {connect(&s, &MockupService::changed, this, &MockupScreenState::notify)};
}

// Only the first call has an effect. The catalog and the tab load run side by side, so neither may
// count on the other being finished.
void MockupScreenState::start()
{
    if (_started)
        return;
    _started = true;
    detach(UiCatalog::instance()->load(), this, QStringLiteral("prototype catalog"));
    detach(load(), this, QStringLiteral("prototype tab load"));
}

void MockupScreenState::setProject(const Project &project)
{
    // The same project with new fields, such as a changed name, is only stored: the selection
    // stays and nothing is loaded again.
    if (project.id == _project.id) {
        _project = project;
        return;
    }
    // Has to come before follow(), because service() looks up by _project.id. The selection and
    // the components are cleared before notify(), so listeners do not see the old project's data
    // under the new one.
    _project = project;
    follow(service());
    _requested.clear();
    setDetail(std::nullopt, QString());
    _componentId.clear();
    _legacy = false;
    _components.clear();
    notify();
    detach(load(), this, QStringLiteral("prototype tab load"));
}

void MockupScreenState::notify()
{
    emit changed();
}

// Replaces the detail, the selected id and the parsed document together, so that the document
// belongs to the detail. Versions in another format than "blocks" leave _document null, which the
// readers test for. It does not notify; the caller does so once its other fields are set.
void MockupScreenState::setDetail(std::optional<QJsonObject> detail, const QString &id)
{
    _detail = std::move(detail);
    _selectedId = id;
    _document.reset();
    if (_detail && textOf(*_detail, "format") == QLatin1String("blocks")) {
        try {
            _document = std::make_unique<MockupDoc>(MockupDoc::fromJson(objectOf(*_detail, "document")));
        } catch (const std::exception &) {
            // A document of the wrong shape shows as an empty one.
            _document = std::make_unique<MockupDoc>();
        }
    }
}

// An empty text is swallowed, so callers can pass on an error that may have no wording without
// showing a blank message.
void MockupScreenState::fail(const QString &text)
{
    if (!text.isEmpty())
        emit message(text);
}

// ---- fields ----

void MockupScreenState::setPane(const QString &pane)
{
    // Choosing the current pane again emits nothing.
    if (_pane == pane)
        return;
    _pane = pane;
    notify();
}

void MockupScreenState::setScreen(const QString &screenId)
{
    _screenId = screenId;
    // The highlighted element belongs to the screen being left.
    _highlight.clear();
    notify();
}

void MockupScreenState::setPinMode(bool on)
{
    _pinMode = on;
    notify();
}

void MockupScreenState::setShowComments(bool on)
{
    _showComments = on;
    notify();
}

void MockupScreenState::setPanelHidden(bool hidden)
{
    _panelHidden = hidden;
    notify();
}

void MockupScreenState::setExporting(bool on)
{
    _exporting = on;
    notify();
}

// Jumps to the element a note is attached to. The fields are written directly instead of through
// the setters: setScreen() would clear the highlight, and one notify() at the end covers the whole
// change. A pin without a screen keeps the current one.
void MockupScreenState::showPin(const Pin &pin)
{
    if (!_document || pin.target.isEmpty())
        return;
    _pane = QStringLiteral("view");
    if (!pin.screen.isEmpty())
        _screenId = pin.screen;
    _showComments = true;
    _highlight = pin.target;
    notify();
}

// The pane changes at once, before the version's detail has arrived. No guard is needed, because
// no member is touched after the wait.
QCoro::Task<void> MockupScreenState::tapVersion(QString id)
{
    setPane(QStringLiteral("info"));
    auto selecting = select(id);
    co_await std::move(selecting);
}

// ---- derived ----

QString MockupScreenState::statusLabel(const QString &status)
{
    if (status == QLatin1String("draft"))
        return QStringLiteral("черновик");
    if (status == QLatin1String("shared"))
        return QStringLiteral("у заказчика");
    if (status == QLatin1String("approved"))
        return QStringLiteral("утверждён");
    // Covers "superseded" and also any status this program does not know.
    return QStringLiteral("архив");
}

// Looked up by the current project id on each call, so a reference taken before a project switch
// still means the earlier project's service.
MockupService &MockupScreenState::service() const
{
    return MockupService::of(_project.id);
}

QString MockupScreenState::firstScreenId() const
{
    if (!_document || _document->screens.empty())
        return {};
    return _document->screens.front()->id;
}

// Without components all versions are shown. With exactly one component, versions that belong to
// none are listed with it. With two or more, the component id must match, and an empty
// _componentId then selects the unassigned versions. For versions of A, A and none: with only A
// known all 3 show; with A and B known, A shows 2 and the empty choice shows 1.
QList<Mockup> MockupScreenState::visibleVersions() const
{
    const QList<Mockup> all = service().prototypes();
    if (_components.isEmpty())
        return all;
    const bool one = _components.size() == 1;
    QList<Mockup> out;
    for (const Mockup &m : all)
        if (m.componentId == _componentId || (one && m.componentId.isEmpty()))
            out << m;
    return out;
}

// Says whether unassigned versions need an entry of their own. With fewer than two components
// visibleVersions() already includes them, so the answer is no.
bool MockupScreenState::hasLegacy() const
{
    if (_components.size() < 2)
        return false;
    for (const Mockup &m : service().prototypes())
        if (m.componentId.isEmpty())
            return true;
    return false;
}

// Components that have neither a version nor an approval and are not being built right now.
// buildAll() starts one build for each id returned, so a build in progress must not be listed.
QStringList MockupScreenState::unbuilt() const
{
    QStringList out;
    for (const MockupComponent &entry : _components) {
        const QString &id = entry.id;
        if (id.isEmpty() || entry.hasLatest || entry.approved)
            continue;
        if (service().buildingComponent(id))
            continue;
        out << id;
    }
    return out;
}

// Each engine has its own test. An engine name not listed here falls through to the runner's
// general availability.
bool MockupScreenState::mockupReady() const
{
    const QString engine = AiRouting::mockupEngine(mockupWork);
    if (engine == QLatin1String("remote"))
        return RemoteConn::of(mockupWork).ready();
    if (engine == QLatin1String("codex"))
        return !_runner->codexPath().isEmpty();
    if (engine == QLatin1String("kimi"))
        return !_runner->kimiPath().isEmpty();
    return _runner->available();
}

bool MockupScreenState::building() const
{
    return service().buildingComponent(_componentId);
}

// In an "express" project a prototype has to belong to a component; in other flows it may also be
// made for the project as a whole.
bool MockupScreenState::canCreatePrototype() const
{
    return !_componentId.isEmpty() || _project.flow != QLatin1String("express");
}

QString MockupScreenState::nameOf(const QString &componentId) const
{
    for (const MockupComponent &entry : _components)
        if (entry.id == componentId)
            return entry.name;
    // Used for the empty id of a project-wide prototype and for ids no longer in the list.
    return QStringLiteral("прототип проекта");
}

// Entry point for calls addressed by name. Unknown names are ignored, and the work runs detached,
// so the caller neither waits nor gets a result. "scheduleLoad" starts a load right away, just as
// "load" does.
void MockupScreenState::projectCall(const QString &op, const QJsonObject &args)
{
    if (op == QLatin1String("onProjectEvent"))
        detach(onProjectEvent(textOf(args, "type"), objectOf(args, "payload")), this,
               QStringLiteral("prototype event"));
    else if (op == QLatin1String("selectComponent"))
        detach(selectComponent(textOf(args, "component")), this, QStringLiteral("prototype component"));
    else if (op == QLatin1String("showMockup"))
        detach(showMockup(textOf(args, "mockup")), this, QStringLiteral("prototype version"));
    else if (op == QLatin1String("load") || op == QLatin1String("scheduleLoad"))
        detach(load(), this, QStringLiteral("prototype tab load"));
}

QString MockupScreenState::detailId() const
{
    return _detail ? textOf(*_detail, "id") : QString();
}

QJsonObject MockupScreenState::editedDocument() const
{
    return _detail ? objectOf(*_detail, "document") : QJsonObject();
}

// The raw maps are kept beside the typed pins() because pinAt() and commentTexts() read fields
// from them directly. Entries that are not objects are skipped, and a detail without "pins" gives
// an empty list.
QList<QJsonObject> MockupScreenState::pinMaps() const
{
    if (!_detail)
        return {};
    QList<QJsonObject> out;
    const QJsonValue pins = _detail->value(QLatin1String("pins"));
    for (const QJsonValue &v : pins.toArray())
        if (v.isObject())
            out << v.toObject();
    return out;
}

QList<Pin> MockupScreenState::pins() const
{
    QList<Pin> out;
    for (const QJsonObject &m : pinMaps())
        out << Pin::fromJson(m);
    return out;
}

// Groups note texts by element, in the order of the pins. Rejected notes, notes without an element
// and empty texts are left out, so an element present in the result has at least one text.
QHash<QString, QStringList> MockupScreenState::commentTexts() const
{
    QHash<QString, QStringList> out;
    for (const QJsonObject &m : pinMaps()) {
        const QString target = textOf(m, "target");
        const QString text = textOf(m, "text");
        if (textOf(m, "status") == QLatin1String("rejected") || target.isEmpty() || text.isEmpty())
            continue;
        out[target] << text;
    }
    return out;
}

// Prefers the entry from the service's list. A selected version that is not listed is rebuilt from
// the detail, and when that carries no id it gets the selected one, so the result can still be
// compared with other versions.
std::optional<Mockup> MockupScreenState::shown() const
{
    if (!_detail)
        return std::nullopt;
    for (const Mockup &m : service().prototypes())
        if (m.id == _selectedId)
            return m;
    Mockup m = Mockup::fromJson(*_detail);
    if (m.id.isEmpty())
        m.id = _selectedId;
    return m;
}

MockupComponent MockupScreenState::componentInfo() const
{
    for (const MockupComponent &entry : _components)
        if (entry.id == _componentId)
            return entry;
    return {};
}

// Null when the service holds no build for the component, so the callers test it before use.
const MockupBuild *MockupScreenState::componentBuild() const
{
    return service().buildOf(_componentId);
}

// The first version that is not superseded decides, so the result depends on the order of the
// list. For superseded, approved, draft the answer is nullopt, because the approved one is met
// before the draft; for superseded, draft it is the draft.
std::optional<QString> MockupScreenState::latestDraftId() const
{
    for (const Mockup &m : visibleVersions()) {
        if (m.status == QLatin1String("superseded"))
            continue;
        if (m.isDraft() || m.isShared())
            return m.id;
        return std::nullopt;
    }
    return std::nullopt;
}

QString MockupScreenState::buildError() const
{
    const MockupBuild *b = componentBuild();
    if (!b)
        return {};
    return b->errorForDraft(latestDraftId().value_or(QString()));
}

// Needs both a remembered build and an open draft; the build then decides whether its check can be
// repeated for that very draft.
bool MockupScreenState::canRetryCritic() const
{
    const MockupBuild *b = componentBuild();
    const std::optional<QString> draft = latestDraftId();
    return b && draft && b->canRetrySemantic(*draft);
}

// Describes the build card: which engine will run, whether it can, and which buttons go with it.
// The engine is picked first, then each case fills its own texts, and a running search has the
// last word on the status.
MockupEngineCard MockupScreenState::engineCard() const
{
    MockupEngineCard c;
    const QString engine = AiRouting::mockupEngine(mockupWork);
    const QString agent = AiRouting::agentFor(mockupWork);
    const bool routed = AiRouting::nolva(mockupWork);
    c.settingsAgent = agent;
    // The remote model wins regardless of routing. Codex and Kimi get cards of their own only when
    // the work is not routed; in the remaining cases the engine keeps the default of the card
    // type.
    if (engine == QLatin1String("remote")) {
        c.engine = MockupEngineCard::Engine::Remote;
    } else if (engine == QLatin1String("codex") && !routed) {
        c.engine = MockupEngineCard::Engine::Codex;
    } else if (!routed && agent == QLatin1String("kimi")) {
        c.engine = MockupEngineCard::Engine::Kimi;
    }
    c.usable = mockupReady();
    const bool claude = AgentEngines::engine() == QLatin1String("claude");
    switch (c.engine) {
    case MockupEngineCard::Engine::Remote:
        c.status = c.usable
            ? capital(RemoteConn::of(mockupWork).label()) + QStringLiteral(": соберёт черновик по материалам проекта")
            : QStringLiteral("Удалённая модель не настроена — укажите адрес API и модель: «Настройки» → "
                             "«Работа с ИИ»");
        c.buildLabel = QStringLiteral("Собрать моделью по материалам");
        c.settingsLabel = QStringLiteral("Настроить удалённую модель");
        break;
    case MockupEngineCard::Engine::Codex:
        // A search that has not begun counts as searching, so "not found" is not shown before the
        // runner has looked.
        c.searching = !_runner->searched() || _runner->searching();
        c.status = c.usable
            ? QStringLiteral("Codex: соберёт черновик по материалам проекта")
            : QStringLiteral("Codex не найден — установите: npm i -g @openai/codex, войдите: codex login");
        c.buildLabel = QStringLiteral("Собрать Codex по материалам");
        c.settingsLabel = QStringLiteral("Настроить агента");
        c.recheckCodex = true;
        break;
    case MockupEngineCard::Engine::Kimi:
        c.searching = !_runner->searched() || _runner->searching();
        c.status = c.usable
            ? QStringLiteral("Kimi: соберёт черновик по материалам проекта")
            : QStringLiteral("Kimi не найден — подключите в «Настройки» → «Работа с ИИ» → «Подключения»");
        c.buildLabel = QStringLiteral("Собрать Kimi по материалам");
        c.settingsLabel = QStringLiteral("Настроить агента");
        c.connectKimi = true;
        c.installClaude = claude;
        break;
    case MockupEngineCard::Engine::Agent:
        c.searching = _runner->searchingBinary();
        c.status = c.usable ? QStringLiteral("Помощь агента: соберёт черновик по материалам проекта")
                            : QStringLiteral("Агент не настроен — выберите движок или укажите адрес вызова: "
                                             "«Настройки» → «Работа с ИИ»");
        c.buildLabel = QStringLiteral("Собрать агентом по материалам");
        c.settingsLabel = QStringLiteral("Настроить агента");
        c.installClaude = claude;
        break;
    }
    // Done after the switch, so it replaces a "not found" text that would be premature while the
    // search is still running.
    if (c.searching)
        c.status = QStringLiteral("Ищу программу агента…");
    return c;
}

// Key for approvals in progress, shared by the versions of one component. The project id is part
// of it, so an approval still running for a project just left does not mark versions of the new
// one.
QString MockupScreenState::groupOf(const Mockup &version) const
{
    return _project.id + QLatin1Char('\n') + version.componentId;
}

// A general action blocks every version, while an approval blocks just the versions of the same
// group.
bool MockupScreenState::prototypeBusy(const Mockup &version) const
{
    return _busy || _approving.contains(groupOf(version));
}

// The contains() test matters: value() returns an empty string for a missing group, which would
// equal the id of a version without one.
bool MockupScreenState::approvingThis(const Mockup &version) const
{
    return _approving.value(groupOf(version)) == version.id && _approving.contains(groupOf(version));
}

// Gives the hint about making a design from this version, or nullopt when it does not apply. The
// conditions run from cheap flags to the component lookup, and the port is asked last.
std::optional<MockupNextStep> MockupScreenState::nextStep(const Mockup &version) const
{
    if (isClient() || !_makesDesigns || !onMakeDesign || building())
        return std::nullopt;
    if (version.format != QLatin1String("blocks") || version.componentId.isEmpty())
        return std::nullopt;
    if (!version.isApproved() && !version.isDraft() && !version.isShared())
        return std::nullopt;
    // Only the component's latest or approved version qualifies. With version 5 the latest and 3
    // approved, version 4 gets no hint.
    bool matches = false;
    for (const MockupComponent &entry : _components) {
        if (entry.id != version.componentId)
            continue;
        if (entry.latestId == version.id || entry.approvedId == version.id)
            matches = true;
        break;
    }
    if (!matches)
        return std::nullopt;
    MockupNextStep step;
    // The port may have no engine, hence the null test. A design already being built replaces the
    // invitation with its progress.
    const PrototypeEngine *engine = Ports::get<PrototypeEngine>();
    if (engine && engine->designBuilding(_project.id, version.componentId)) {
        step.designBuilding = true;
        step.text = QStringLiteral("Макеты по прототипу верстаются: ")
            + engine->designStage(_project.id, version.componentId);
        return step;
    }
    step.text = version.isApproved()
        ? QStringLiteral("Прототип утверждён — сделайте по нему макет: дизайн тех же экранов в цветах и шрифтах брифа.")
        : QStringLiteral("Прототип готов. Дальше — утвердить его и сделать по нему макет: дизайн тех же экранов в "
                         "цветах и шрифтах брифа.");
    return step;
}

QString MockupScreenState::chipMark(const MockupComponent &entry)
{
    // The order counts: an approved component stays marked as approved even when a newer version
    // is with the client. chipTip() tests in the same order, so the mark and its tip agree.
    if (entry.approved)
        return QStringLiteral("✓");
    if (entry.latestStatus == QLatin1String("shared"))
        return QStringLiteral("●");
    if (!entry.hasLatest)
        return QStringLiteral("○");
    return QStringLiteral("◐");
}

QString MockupScreenState::chipTip(const MockupComponent &entry)
{
    if (entry.approved)
        return QStringLiteral("Утверждён, версия ") + entry.approvedVersion;
    if (entry.latestStatus == QLatin1String("shared"))
        return QStringLiteral("У заказчика: ждёт утверждения");
    if (!entry.hasLatest)
        return QStringLiteral("Прототипа ещё нет");
    return QStringLiteral("Черновик — покажите заказчику");
}

QString MockupScreenState::siteName()
{
    const AppSettings *s = AppSettings::instance();
    const QString host = s ? QUrl(s->serverUrl()).host() : QString();
    // Settings that do not exist yet and a server address without a host both lead to the fixed
    // name.
    return host.isEmpty() ? QStringLiteral("Nolva") : host;
}

// Raises the first character alone and leaves the rest as it is, so abbreviations inside a label
// keep their capitals.
QString MockupScreenState::capital(const QString &text)
{
    if (text.isEmpty())
        return text;
    return text.left(1).toUpper() + text.mid(1);
}

// ---- loading ----

QCoro::Task<void> MockupScreenState::selectComponent(QString componentId)
{
    // Choosing the current component again does nothing. An empty id is refused, because that
    // choice goes through selectNoComponent().
    if (componentId.isEmpty() || componentId == _componentId)
        co_return;
    CoGuard guard(this);
    // Both fields are set before load(), since loadComponents() keeps a _componentId it finds in
    // the fresh list.
    _legacy = false;
    _componentId = componentId;
    notify();
    auto loading = load();
    co_await guard(loading);
}

QCoro::Task<void> MockupScreenState::selectNoComponent()
{
    CoGuard guard(this);
    // Tells loadComponents() that the empty id is deliberate. Without the mark it would pick a
    // component again on the next load.
    _legacy = true;
    _componentId.clear();
    notify();
    auto loading = load();
    co_await guard(loading);
}

// Leaves the id for load() to find. The version may be missing from the current list or belong to
// another component, and load() deals with both before opening it.
QCoro::Task<void> MockupScreenState::showMockup(QString versionId)
{
    CoGuard guard(this);
    _showAfterLoad = versionId;
    auto loading = load();
    co_await guard(loading);
}

// Refreshes the tab in a fixed order: versions first, because loadComponents() asks hasLegacy(),
// which reads them; then components, because they decide which versions are visible; then the
// selection. A version requested through showMockup() is also opened, otherwise the current
// selection is kept if possible.
QCoro::Task<void> MockupScreenState::load()
{
    CoGuard guard(this);
    MockupService &s = service();
    auto listing = s.load();
    co_await guard(listing);
    auto components = loadComponents();
    co_await guard(components);

    std::optional<Mockup> wanted;
    for (const Mockup &m : s.prototypes())
        if (!_showAfterLoad.isEmpty() && m.id == _showAfterLoad) {
            wanted = m;
            break;
        }
    // The request is used up whether or not the version was found, so a later refresh does not
    // jump to it again.
    _showAfterLoad.clear();
    // The tab moves to the version's component first, since otherwise visibleVersions() would
    // leave it out. An unassigned version needs the move only when hasLegacy() holds; with a
    // single component it is visible already.
    if (wanted && wanted->componentId != _componentId) {
        if (!wanted->componentId.isEmpty()) {
            _componentId = wanted->componentId;
            _legacy = false;
            notify();
        } else if (hasLegacy()) {
            _componentId.clear();
            _legacy = true;
            notify();
        }
    }
    const QList<Mockup> visible = visibleVersions();
    if (wanted) {
        for (const Mockup &m : visible)
            if (m.id == wanted->id) {
                auto selecting = select(m.id);
                co_await guard(selecting);
                // select() waited for the server, so the version is read again through shown().
                // The listed copy serves when another one has been selected meanwhile.
                const std::optional<Mockup> current = shown();
                auto opening = open(current && current->id == m.id ? *current : m);
                co_await guard(opening);
                co_return;
            }
    }
    if (!visible.isEmpty()) {
        // The latest selection asked for stays, also while its answer is on the way.
        const QString kept = _requested.isEmpty() ? _selectedId : _requested;
        // The first visible version is the fallback when the kept one is gone or belongs to
        // another component.
        QString id = visible.first().id;
        for (const Mockup &m : visible)
            if (m.id == kept)
                id = m.id;
        auto selecting = select(id);
        co_await guard(selecting);
        co_return;
    }
    // No visible version: an earlier detail would belong to something not on show, so it is
    // cleared.
    setDetail(std::nullopt, QString());
    notify();
}

// Fetches the components and settles which one is current. A failure is silent and keeps the
// earlier list.
QCoro::Task<void> MockupScreenState::loadComponents()
{
    // Clients make no such request, so _components stays empty for them and visibleVersions()
    // shows the whole list.
    if (isClient())
        co_return;
    CoGuard guard(this);
    const QString projectId = _project.id;
    try {
        auto fetching = NolvaApi::componentMockups(projectId);
        const QList<QJsonObject> entries = co_await guard(fetching);
        // The project was switched while waiting, so this answer belongs to the other one.
        if (projectId != _project.id)
            co_return;
        QStringList ids;
        // Filled aside and assigned once complete, so an entry that fails to parse does not leave
        // half a list behind.
        QList<MockupComponent> components;
        for (const QJsonObject &entry : entries) {
            components << MockupComponent::fromJson(entry);
            ids << components.last().id;
        }
        _components = components;
        if (ids.contains(_componentId)) {
            // stays
        } else if (_legacy && hasLegacy()) {
            _componentId.clear();
        } else {
            QString chosen;
            // The first component without an approval is the one that still needs work. If all are
            // approved the first is taken, and with no components the id becomes empty.
            for (const MockupComponent &entry : std::as_const(_components))
                if (!entry.approved) {
                    chosen = entry.id;
                    break;
                }
            if (chosen.isEmpty() && !ids.isEmpty())
                chosen = ids.first();
            _componentId = chosen;
            _legacy = false;
        }
        notify();
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // The earlier components stay.
    }
}

// Fetches one version's detail and makes it the selected one. Until the answer arrives the
// previous detail stays on show, and after a failure it remains there.
QCoro::Task<void> MockupScreenState::select(QString versionId)
{
    CoGuard guard(this);
    // Numbers the requests so that only the newest may write. If A is number 1 and B number 2, A's
    // answer finds 1 != 2 and is dropped, even when it arrives after B's.
    const quint64 mine = ++_selects;
    // Lets a load() that runs meanwhile keep this choice instead of falling back to the version
    // still on show.
    _requested = versionId;
    const QString projectId = _project.id;
    try {
        auto fetching = NolvaApi::mockup(projectId, versionId);
        QJsonObject answer = co_await guard(fetching);
        // An answer older than the latest request is dropped.
        if (mine != _selects || projectId != _project.id) {
            ++_selectsDropped;
            co_return;
        }
        _requested.clear();
        setDetail(std::move(answer), versionId);
        notify();
        MockupServer *server = MockupServer::instance();
        // The viewer page has this very version open, so it must pick up the new content as well.
        if (server->listening() && _viewerId == versionId) {
            auto reloading = server->reload();
            co_await guard(reloading);
        }
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // An error of an overtaken request says nothing about the current choice, and clearing
        // _requested here would drop the newer one.
        if (!guard || mine != _selects)
            co_return;
        _requested.clear();
        service().setError(errorText(std::current_exception()));
    }
}

// Shows a version in the way its format allows: "blocks" is drawn in the view pane from the parsed
// document, other formats are served by the local server and opened as a page.
QCoro::Task<void> MockupScreenState::open(Mockup version)
{
    CoGuard guard(this);
    if (version.format == QLatin1String("blocks")) {
        // Only the selected version's document is at hand: a tile's version is selected first.
        if (version.id != _selectedId) {
            auto selecting = select(version.id);
            co_await guard(selecting);
            // The selection may have failed or been overtaken by a newer one. Going on would
            // switch the pane to another version's document.
            if (_selectedId != version.id)
                co_return;
        }
        _pane = QStringLiteral("view");
        _screenId = firstScreenId();
        notify();
        co_return;
    }
    try {
        MockupSession session;
        session.projectId = _project.id;
        session.prototypeId = version.id;
        session.role = isClient() ? QStringLiteral("client") : QStringLiteral("team");
        session.userId = _userId;
        auto opening = MockupServer::instance()->open(session);
        const QString url = co_await guard(opening);
        // Remembered so that select() knows when the opened page needs a reload.
        _viewerId = version.id;
        if (!url.isEmpty())
            emit openPage(QUrl(url));
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        if (!guard)
            co_return;
        emit message(QStringLiteral("Не открылось: ") + errorText(std::current_exception()));
    }
}

// Reacts to events of the project. An updated or shared version reloads the whole tab, and a pin
// re-reads just the selected version, since the list of versions is not needed for it. Presenting
// and pointer events change nothing here and are passed to the viewer page.
QCoro::Task<void> MockupScreenState::onProjectEvent(QString type, QJsonObject payload)
{
    CoGuard guard(this);
    MockupServer *server = MockupServer::instance();
    if (type == QLatin1String("mockup.updated") || type == QLatin1String("mockup.shared")) {
        auto loading = load();
        co_await guard(loading);
    } else if (type == QLatin1String("mockup.pin")) {
        if (!_selectedId.isEmpty()) {
            auto selecting = select(_selectedId);
            co_await guard(selecting);
        }
        if (server->listening()) {
            auto reloading = server->reload();
            co_await guard(reloading);
        }
    } else if (type == QLatin1String("mockup.present")) {
        const QString mode = textOf(payload, "mode");
        // A missing mode is sent as "follow". The pointer coordinates below fall back to 0 in the
        // same way.
        server->push(QJsonObject{{"type", "present"},
                                 {"screen", textOf(payload, "screen")},
                                 {"mode", mode.isEmpty() ? QStringLiteral("follow") : mode}});
    } else if (type == QLatin1String("mockup.pointer")) {
        server->push(QJsonObject{{"type", "pointer"},
                                 {"x", json_read::number(payload.value(QLatin1String("x"))).value_or(0.0)},
                                 {"y", json_read::number(payload.value(QLatin1String("y"))).value_or(0.0)}});
    }
}

// ---- review ----

QCoro::Task<bool> MockupScreenState::action(std::function<QCoro::Task<void>()> run, QString doneText,
                                            std::optional<Mockup> approval)
{
    // Common path of the review actions: mark busy, run the request, reload, report. The result is
    // true only when the run went through and the project was still the same after the reload;
    // makeDesign() relies on that before it goes on. Errors become a message and false.
    CoGuard guard(this);
    const QString projectId = _project.id;
    QString group;
    if (approval) {
        group = groupOf(*approval);
        // A second approval in the same group is refused while the first is on its way. Approvals
        // are marked by group instead of through _busy, so versions of other components stay
        // usable.
        if (_approving.contains(group))
            co_return false;
        _approving.insert(group, approval->id);
    } else {
        _busy = true;
    }
    notify();
    bool ok = false;
    try {
        auto running = run();
        co_await guard(running);
        // After a project switch the request has still been carried out, but its reload and
        // message would concern a project no longer shown.
        if (projectId == _project.id) {
            auto loading = load();
            co_await guard(loading);
            if (projectId == _project.id) {
                emit message(doneText);
                ok = true;
            }
        }
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        if (!guard)
            co_return false;
        if (projectId == _project.id)
            emit message(errorText(std::current_exception()));
    }
    // Reached after success and failure alike, so the mark does not stick. It removes the stored
    // key and does not compute it again, because _project may have changed since.
    if (approval)
        _approving.remove(group);
    else
        _busy = false;
    notify();
    co_return ok;
}

// Builds the confirmation for one action. The name picks the texts, and the choice ids begin with
// it. An unknown name gives a question without title or choices. Only the approval differs between
// client and team; the other questions ignore `client`.
MockupQuestion MockupScreenState::question(const QString &name, const Mockup &v, bool client)
{
    const QString n = QString::number(v.version);
    MockupQuestion q;
    q.name = name;
    // The result defaults to "confirm", since most callers test only for a non-empty answer.
    // rebuildByNotes() compares the value, so its choices pass their own.
    auto one = [&q](const QString &label, const QString &id, const QString &result = QStringLiteral("confirm")) {
        q.choices << MockupChoice{label, id, result, true};
    };
    if (name == QLatin1String("prototype-approve")) {
        if (client) {
            q.title = QStringLiteral("Утвердить прототип?");
            q.text = QStringLiteral("Версия %1 станет согласованной: по ней команда построит настоящий интерфейс. Если "
                                    "что-то не так — оставьте замечания на экранах вместо утверждения.")
                         .arg(n);
            one(QStringLiteral("Утвердить"), QStringLiteral("prototype-approve.confirm"));
        } else {
            q.title = QStringLiteral("Зафиксировать прототип?");
            q.text = QStringLiteral("Версия %1 станет утверждённой: она закрепится документом проекта, остальные "
                                    "версии этого прототипа уйдут в архив, а замечания к ним закроются. По этому "
                                    "прототипу потом строится настоящий интерфейс.")
                         .arg(n);
            one(QStringLiteral("Зафиксировать"), QStringLiteral("prototype-approve.confirm"));
        }
    } else if (name == QLatin1String("prototype-approve-design")) {
        q.title = QStringLiteral("Утвердить прототип и сделать макет?");
        q.text = QStringLiteral("Макет верстается по утверждённому прототипу. Версия %1 станет утверждённой: она "
                                "закрепится документом проекта, остальные версии этого прототипа уйдут в архив, а "
                                "замечания к ним закроются. Затем по ней сверстаются макеты — дизайн тех же экранов в "
                                "цветах и шрифтах брифа.")
                     .arg(n);
        one(QStringLiteral("Утвердить и сделать макет"), QStringLiteral("prototype-approve-design.confirm"));
    } else if (name == QLatin1String("prototype-share")) {
        q.title = v.isShared() ? QStringLiteral("Показать заказчику ещё раз?")
                               : QStringLiteral("Показать прототип заказчику?");
        // Both values go in with one arg() call, so a percent sign inside the site name is not
        // taken for a placeholder.
        q.text
            = QStringLiteral("Версия %1 откроется заказчику: он получит сообщение в чате, ссылку на живой прототип и "
                             "документ с описанием экранов — его он сможет открыть на сайте %2 под своим аккаунтом.")
                  .arg(n, siteName());
        // The warning about open notes appears only when there is at least one.
        if (v.openPins >= 1)
            q.text += QStringLiteral("\n\nНезакрытых замечаний: %1.").arg(v.openPins);
        one(QStringLiteral("Показать"), QStringLiteral("prototype-share.confirm"));
    } else if (name == QLatin1String("prototype-reopen")) {
        q.title = QStringLiteral("Вернуть прототип на редактирование?");
        q.text = QStringLiteral("Появится новая версия — копия утверждённой версии %1: её можно править, показывать и "
                                "утверждать заново. Утверждённая версия и её документ не меняются.")
                     .arg(n);
        one(QStringLiteral("Вернуть"), QStringLiteral("prototype-reopen.confirm"));
    } else if (name == QLatin1String("prototype-delete")) {
        q.title = QStringLiteral("Удалить версию %1?").arg(n);
        q.text = v.openPins < 1
            ? QStringLiteral("Версия и её замечания пропадут. Отменить будет нельзя.")
            : QStringLiteral("Вместе с версией пропадут замечания к ней (%1). Отменить будет нельзя.").arg(v.openPins);
        one(QStringLiteral("Удалить"), QStringLiteral("prototype-delete.confirm"));
    } else if (name == QLatin1String("prototype-few-materials")) {
        q.title = QStringLiteral("Материалов почти нет");
        q.text = QStringLiteral("В проекте нет описания, документов и ответов интервью — агенту не из чего собирать "
                                "прототип. Добавьте материалы или соберите прототип вручную.\n\nВсё равно запустить "
                                "агента?");
        one(QStringLiteral("Запустить"), QStringLiteral("prototype-few-materials.confirm"));
    } else if (name == QLatin1String("prototype-rebuild-notes")) {
        q.title = QStringLiteral("Пересобрать прототип по заметкам");
        q.text = QStringLiteral("Неразобранных заметок: %1. Взять их все в работу? Агент получит их вместе с уже "
                                "отобранными и соберёт новую версию прототипа; эта версия останется как была.")
                     .arg(v.openPins);
        q.choices << MockupChoice{QStringLiteral("Только отобранные"),
                                  QStringLiteral("prototype-rebuild-notes.accepted"), QStringLiteral("accepted"),
                                  false};
        one(QStringLiteral("Взять все и пересобрать"), QStringLiteral("prototype-rebuild-notes.all"),
            QStringLiteral("all"));
    }
    return q;
}

QCoro::Task<void> MockupScreenState::approve(Mockup version)
{
    CoGuard guard(this);
    const QString projectId = _project.id;
    // Without a dialog to ask through, the action does not run: no confirmation means no request.
    if (!prompts.ask)
        co_return;
    auto asking = prompts.ask(question(QStringLiteral("prototype-approve"), version, isClient()));
    const QString answer = co_await guard(asking);
    // An empty answer is a cancelled dialog. The project is compared too, because it can be
    // switched while the question is open.
    if (answer.isEmpty() || projectId != _project.id)
        co_return;
    // The ids are captured by value, so the request does not depend on members at the time it
    // runs. Passing the version makes action() mark its group instead of the whole tab.
    auto acting = action(request([projectId, m = version.id] { return NolvaApi::approveMockup(projectId, m); }),
                         QStringLiteral("Прототип утверждён и закреплён документом проекта"), version);
    co_await guard(acting);
}

QCoro::Task<void> MockupScreenState::share(Mockup version)
{
    CoGuard guard(this);
    if (!prompts.ask)
        co_return;
    auto asking = prompts.ask(question(QStringLiteral("prototype-share"), version));
    const QString answer = co_await guard(asking);
    if (answer.isEmpty())
        co_return;
    // No approval is passed here, so action() raises the general _busy flag and prototypeBusy()
    // holds for every version until it ends.
    auto acting = action(request([p = _project.id, m = version.id] { return NolvaApi::shareMockup(p, m); }),
                         QStringLiteral("Заказчик получил прототип: ссылка в чате и документ в его кабинете"));
    co_await guard(acting);
}

// Does not use action(), because the answer carries the id of the new copy, which is selected and
// opened for editing.
QCoro::Task<void> MockupScreenState::reopen(Mockup version)
{
    CoGuard guard(this);
    if (!prompts.ask)
        co_return;
    auto asking = prompts.ask(question(QStringLiteral("prototype-reopen"), version));
    const QString answer = co_await guard(asking);
    if (answer.isEmpty())
        co_return;
    _busy = true;
    notify();
    try {
        auto reopening = NolvaApi::reopenMockup(_project.id, version.id);
        const QJsonObject made = co_await guard(reopening);
        const QString id = textOf(made, "id");
        // The list is refreshed before the copy is selected, so that shown() can find it there.
        auto listing = service().load();
        co_await guard(listing);
        if (!id.isEmpty()) {
            auto selecting = select(id);
            co_await guard(selecting);
        }
        // Set after select(), because firstScreenId() reads the document that select() has just
        // put in place.
        _pane = QStringLiteral("edit");
        _screenId = firstScreenId();
        notify();
        emit message(QStringLiteral("Версия %1 — копия утверждённой, можно править").arg(textOf(made, "version")));
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        if (!guard)
            co_return;
        emit message(errorText(std::current_exception()));
    }
    // Both a finished and a failed attempt arrive here, so the buttons come back after an error
    // too.
    _busy = false;
    notify();
}

QCoro::Task<void> MockupScreenState::deleteVersion(Mockup version)
{
    CoGuard guard(this);
    if (!prompts.ask)
        co_return;
    auto asking = prompts.ask(question(QStringLiteral("prototype-delete"), version));
    const QString answer = co_await guard(asking);
    if (answer.isEmpty())
        co_return;
    try {
        auto deleting = NolvaApi::deleteMockup(_project.id, version.id);
        co_await guard(deleting);
        if (version.id == _selectedId) {
            _selectedId.clear();
            _pane = QStringLiteral("info");
            notify();
        }
        auto listing = service().load();
        co_await guard(listing);
        emit message(QStringLiteral("Версия удалена"));
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        if (!guard)
            co_return;
        emit message(errorText(std::current_exception()));
    }
}

// Accepts or rejects a note. action() already reloads, but load() keeps whichever version is
// selected; the select() afterwards brings up the version the note belongs to, with its new
// status.
QCoro::Task<void> MockupScreenState::moderatePin(Mockup version, QString pinId, bool accept)
{
    CoGuard guard(this);
    const QString status = accept ? QStringLiteral("accepted") : QStringLiteral("rejected");
    auto acting = action(request([p = _project.id, m = version.id, pinId, status] {
                             return NolvaApi::moderatePin(p, m, pinId, status);
                         }),
                         accept ? QStringLiteral("Замечание уйдёт агенту следующим кругом")
                                : QStringLiteral("Замечание отклонено"));
    co_await guard(acting);
    auto selecting = select(version.id);
    co_await guard(selecting);
}

// Starts a new build based on an existing version. With no open notes it goes straight to build();
// otherwise the user first decides between the notes already accepted and all of them.
QCoro::Task<void> MockupScreenState::rebuildByNotes(Mockup version, int openNotes)
{
    CoGuard guard(this);
    if (openNotes > 0) {
        if (!prompts.ask)
            co_return;
        // A copy carries the caller's count into the question text, which reads openPins; the
        // version itself keeps its own number.
        Mockup counted = version;
        counted.openPins = openNotes;
        auto asking = prompts.ask(question(QStringLiteral("prototype-rebuild-notes"), counted));
        const QString answer = co_await guard(asking);
        if (answer.isEmpty())
            co_return;
        // The new notes have to be accepted before the build starts. If that fails the build is
        // not started, since it would run without the notes the user asked for. The answer
        // "accepted" needs no request.
        if (answer == QLatin1String("all")) {
            try {
                auto accepting = NolvaApi::acceptNewPins(_project.id, version.id);
                co_await guard(accepting);
            } catch (const ContextGone &) {
                throw;
            } catch (...) {
                if (!guard)
                    co_return;
                emit message(errorText(std::current_exception()));
                co_return;
            }
        }
    }
    auto building = build(version.id);
    co_await guard(building);
}

// Builds a prototype for the current component. An empty `basedOn` means a first build from the
// project's materials, and only then is their amount checked. A given id means a new version made
// from that one.
QCoro::Task<void> MockupScreenState::build(QString basedOn)
{
    if (!canCreatePrototype())
        co_return;
    CoGuard guard(this);
    MockupService &s = service();
    // One build per component at a time; the user is told instead of a second one being started.
    if (s.buildingComponent(_componentId)) {
        emit message(QStringLiteral("Сборка этого прототипа уже идёт — дождитесь её"));
        co_return;
    }
    // The user may move to another component while the build runs, so the starting one is
    // remembered for the result.
    const QString c = _componentId;
    if (basedOn.isEmpty()) {
        // Starts at the threshold, so a failed count request does not raise the question below. A
        // count of 199 asks, 200 does not, and an answer without the field is read as 0 and asks.
        int chars = 200;
        try {
            auto asking = NolvaApi::mockupTask(_project.id, c);
            const QJsonObject task = co_await guard(asking);
            chars = record_fields::integer(task.value(QLatin1String("material_chars")), 0);
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
            // The build goes on without the count.
        }
        // The handler above swallows errors, so it has to be established again that this object
        // still exists before its prompts are used.
        guard.check();
        if (chars < 200) {
            if (!prompts.ask)
                co_return;
            auto asking = prompts.ask(question(QStringLiteral("prototype-few-materials"), Mockup()));
            const QString answer = co_await guard(asking);
            if (answer.isEmpty())
                co_return;
        }
    }
    auto building = s.build(_project, c, basedOn);
    const QString id = co_await guard(building);
    QString error;
    // The message of the semantic check is preferred when there is one; the build's own error is
    // the fallback.
    if (const MockupBuild *b = service().buildOf(c))
        error = b->semanticMessage.isEmpty() ? b->error : b->semanticMessage;
    // The user is looking at another component now. A message naming the prototype is enough, and
    // changing the selection would pull them away from it.
    if (_componentId != c) {
        emit message(id.isEmpty() ? QStringLiteral("Прототип «%1» не собрался: %2").arg(nameOf(c), error)
                                  : QStringLiteral("Прототип «%1» собран").arg(nameOf(c)));
        co_return;
    }
    if (!id.isEmpty()) {
        auto selecting = select(id);
        co_await guard(selecting);
        // Follows select() for the sake of firstScreenId(), which has to see the new document.
        _pane = QStringLiteral("view");
        _screenId = firstScreenId();
        notify();
        emit message(basedOn.isEmpty() ? QStringLiteral("Прототип собран — посмотрите его до показа")
                                       : QStringLiteral("Новая версия собрана по заметкам — посмотрите её до показа"));
        co_return;
    }
    fail(error);
}

// Translates an element id into the title of its type. When there is no document, or the id is not
// found in it, the target itself is looked up as a type.
QString MockupScreenState::pinLabel(const QString &target) const
{
    QString type = target;
    if (_document)
        if (const auto found = _document->locate(target); found && found->node)
            type = found->node->type;
    return UiCatalog::instance()->titleOf(type);
}

// Adds, edits or deletes the note on one element, depending on what is there already and what the
// dialog returns. An element has at most one note in play here, and rejected ones do not count, so
// a new note can follow a rejection.
QCoro::Task<void> MockupScreenState::pinAt(QString elementId)
{
    CoGuard guard(this);
    if (!prompts.note)
        co_return;
    // The screen field is empty until one is chosen; the first screen of the document is then
    // meant. Without a document the empty id is kept.
    const QString screen = (!_screenId.isEmpty() || !_document) ? _screenId : firstScreenId();
    std::optional<QJsonObject> existing;
    // The loop does not stop at a match, so with several notes on the element the last one is
    // used.
    for (const QJsonObject &m : pinMaps())
        if (textOf(m, "target") == elementId && textOf(m, "status") != QLatin1String("rejected"))
            existing = m;
    // The team may change any note, a client only their own. For someone else's note the dialog
    // still opens to read it, but its answer is ignored below.
    const bool mine = !existing || !isClient() || textOf(*existing, "author_id") == _userId;
    MockupNoteQuestion q;
    q.existing = existing.has_value();
    q.mine = mine;
    q.title = existing ? QStringLiteral("Замечание") : QStringLiteral("Замечание к элементу");
    QStringList line{pinLabel(elementId), QStringLiteral("экран ") + screen};
    if (existing && !textOf(*existing, "author").isEmpty())
        line << textOf(*existing, "author");
    q.line = line.join(QStringLiteral(" · "));
    q.text = existing ? textOf(*existing, "text") : QString();
    auto asking = prompts.note(q);
    const std::optional<QString> answer = co_await guard(asking);
    if (!answer || answer->isEmpty() || !mine)
        co_return;
    // Copied once, so the request and the select() after it refer to the same version even if
    // another is picked in between.
    const QString version = _selectedId;
    try {
        if (*answer == MockupNoteQuestion::deleteResult()) {
            if (!existing)
                co_return;
            auto deleting = NolvaApi::deletePin(_project.id, version, textOf(*existing, "id"));
            co_await guard(deleting);
            auto selecting = select(version);
            co_await guard(selecting);
            emit message(QStringLiteral("Замечание удалено"));
            co_return;
        }
        // Unchanged text needs no request.
        if (existing && *answer == textOf(*existing, "text"))
            co_return;
        if (!existing) {
            auto adding = NolvaApi::addPin(_project.id, version, QStringLiteral("element"), screen, elementId, *answer);
            co_await guard(adding);
        } else {
            auto editing = NolvaApi::editPin(_project.id, version, textOf(*existing, "id"), *answer);
            co_await guard(editing);
        }
        guard.check();
        auto selecting = select(version);
        co_await guard(selecting);
        // Pin mode ends only after the note was stored. After an error it stays on, so the user
        // can try again at once.
        _pinMode = false;
        notify();
        emit message(existing ? QStringLiteral("Замечание обновлено") : QStringLiteral("Замечание отправлено команде"));
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        if (!guard)
            co_return;
        emit message(errorText(std::current_exception()));
    }
}

// Hands a version over to the design step. That step works from an approved prototype, so an
// unapproved one is approved first after its own question, and a refusal or failure there ends the
// whole action.
QCoro::Task<void> MockupScreenState::makeDesign(Mockup version)
{
    CoGuard guard(this);
    const QString projectId = _project.id;
    if (!version.isApproved()) {
        if (!prompts.ask)
            co_return;
        auto asking = prompts.ask(question(QStringLiteral("prototype-approve-design"), version));
        const QString answer = co_await guard(asking);
        if (answer.isEmpty() || projectId != _project.id)
            co_return;
        auto acting = action(request([projectId, m = version.id] { return NolvaApi::approveMockup(projectId, m); }),
                             QStringLiteral("Прототип утверждён — верстаю по нему макет"), version);
        // False also means that the project was switched during the approval, in which case no
        // design may be started for it.
        const bool ok = co_await guard(acting);
        if (!ok)
            co_return;
    }
    if (onMakeDesign)
        onMakeDesign(version.componentId, version.id);
}

// Reading the history changes nothing, so there is no refresh afterwards and no member is used
// after the wait.
QCoro::Task<void> MockupScreenState::history(Mockup version)
{
    if (!prompts.history)
        co_return;
    auto showing = prompts.history(version);
    co_await std::move(showing);
}

QCoro::Task<void> MockupScreenState::links(Mockup version)
{
    CoGuard guard(this);
    if (!prompts.links)
        co_return;
    auto showing = prompts.links(version);
    co_await guard(showing);
    // The version is fetched again once the dialog has closed, since its links may have been
    // changed there.
    auto selecting = select(version.id);
    co_await guard(selecting);
}

// ---- the build card ----

QCoro::Task<void> MockupScreenState::buildAll()
{
    CoGuard guard(this);
    // Taken once at the start. The results are matched to these ids by position, so the list must
    // not change during the builds.
    const QStringList ids = unbuilt();
    if (ids.isEmpty())
        co_return;
    const int n = int(ids.size());
    emit message(QStringLiteral("Собираю прототипов: %1 — параллельно, агентами").arg(n));
    // The tasks are created before the first wait, so the builds run side by side. Waiting for
    // them in order does not slow them down, and results.at(i) belongs to ids.at(i).
    std::vector<QCoro::Task<QString>> builds;
    for (const QString &id : ids)
        builds.push_back(service().build(_project, id));
    QStringList results;
    for (auto &task : builds) {
        const QString id = co_await guard(task);
        results << id;
    }
    guard.check();
    auto components = loadComponents();
    co_await guard(components);
    // An empty id stands for a failed build: the results "a", "", "b" count as 2 of 3.
    int ok = 0;
    for (const QString &r : results)
        ok += r.isEmpty() ? 0 : 1;
    emit message(ok == n ? QStringLiteral("Собраны все прототипы: %1").arg(n)
                         : QStringLiteral("Собрано %1 из %2 — у остальных причина в их карточке")
                               .arg(QString::number(ok), QString::number(n)));
    // Shows the fresh version only if the component now on show was among those built and its
    // build succeeded. Otherwise indexOf() gives -1 or the result is empty, and the selection
    // stays.
    const qsizetype at = ids.indexOf(_componentId);
    if (at >= 0 && !results.at(at).isEmpty()) {
        auto selecting = select(results.at(at));
        co_await guard(selecting);
    }
}

// Makes the first screen of a hand-made prototype from a template or from a blank page, with its
// platform fitted to the component.
QJsonObject MockupScreenState::manualScreen(const std::optional<TemplateSpec> &chosen, const MockupComponent &info)
{
    const QJsonObject blank{
        {"id", "screen-1"},
        {"title", "Экран"},
        {"platform", "web"},
        {"root", QJsonObject{{"type", "page"}, {"props", QJsonObject()}, {"children", QJsonArray()}}}};
    QJsonObject screen = chosen ? chosen->screen : blank;
    QString platform;
    if (info.kind == QLatin1String("mobile")) {
        QStringList platforms;
        for (const QString &p : info.platforms)
            platforms << p.toLower();
        // Android is the default for mobile. Platforms "iOS" alone give "ios"; "iOS" with
        // "Android", or none at all, give "android".
        platform = platforms.contains(QStringLiteral("ios")) && !platforms.contains(QStringLiteral("android"))
            ? QStringLiteral("ios")
            : QStringLiteral("android");
    } else {
        platform = textOf(screen, "platform");
        if (platform.isEmpty())
            platform = QStringLiteral("web");
    }
    // Overwrites the template's own id, because createManual() opens the screen under this fixed
    // one.
    screen.insert(QStringLiteral("id"), QStringLiteral("screen-1"));
    screen.insert(QStringLiteral("platform"), platform);
    return screen;
}

QCoro::Task<void> MockupScreenState::createManual()
{
    if (!canCreatePrototype() || !prompts.start)
        co_return;
    CoGuard guard(this);
    const QString remembered = _componentId;
    UiCatalog *catalog = UiCatalog::instance();
    // The dialog offers the catalog's templates, so the catalog has to be loaded before it is
    // asked.
    if (!catalog->ready()) {
        auto loading = catalog->load();
        co_await guard(loading);
    }
    auto asking = prompts.start(catalog->templates());
    const std::optional<MockupStart> chosen = co_await guard(asking);
    // An empty `chosen` is a cancelled dialog. What it holds goes on to manualScreen(), where no
    // template means the blank page. A component changed meanwhile ends the action before anything
    // is created.
    if (!chosen || _componentId != remembered)
        co_return;
    const QJsonObject screen = manualScreen(*chosen, componentInfo());
    auto creating = service().createManual(_project, screen, remembered);
    const QString id = co_await guard(creating);
    if (id.isEmpty())
        co_return;
    auto selecting = select(id);
    co_await guard(selecting);
    _pane = QStringLiteral("edit");
    _screenId = QStringLiteral("screen-1");
    notify();
}

// Takes a screenshot into the project's work folder and returns its path, or nullopt when nothing
// was captured. Errors also end in nullopt without a message, so the caller handles both alike.
QCoro::Task<std::optional<QString>> MockupScreenState::pickImage()
{
    CoGuard guard(this);
    std::optional<QString> out;
    try {
        auto resolving = service().workDir(_project.slug.isEmpty() ? _project.id : _project.slug);
        const QString folder = co_await guard(resolving);
        // A `capture` function, when set, takes the place of the real screen capture.
        auto capturing = capture ? capture(folder) : ScreenShot::captureScreen(folder);
        const std::optional<QString> shot = co_await guard(capturing);
        // A file of 512 bytes or less is treated as no picture, as is a missing one, whose size is
        // 0.
        if (!shot || QFileInfo(*shot).size() <= 512)
            co_return out;
        const QString target
            = QDir(folder).filePath(QStringLiteral("ref-%1.png").arg(QDateTime::currentMSecsSinceEpoch()));
        // The time in milliseconds gives each reference its own name, so a later capture does not
        // take an earlier one's place. If renaming fails the picture is still used under its first
        // name.
        if (QFileInfo(*shot).absoluteFilePath() == QFileInfo(target).absoluteFilePath() || QFile::rename(*shot, target))
            out = target;
        else
            out = *shot;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // A failed capture ends without a message.
    }
    co_return out;
}

QCoro::Task<void> MockupScreenState::addRef()
{
    CoGuard guard(this);
    auto picking = pickImage();
    const std::optional<QString> path = co_await guard(picking);
    if (!path || !prompts.reference)
        co_return;
    auto asking = prompts.reference(*path);
    const std::optional<MockupReference> ref = co_await guard(asking);
    if (!ref)
        co_return;
    // The texts are trimmed while the closure is made, and the path is copied, so the request
    // holds all it needs.
    auto acting = action(request([p = _project.id, file = *path, note = ref->note.trimmed(),
                                  title = ref->title.trimmed()] { return NolvaApi::addRef(p, file, note, title); }),
                         QStringLiteral("Эталон сохранён — агент увидит его в задании"));
    co_await guard(acting);
}

QCoro::Task<void> MockupScreenState::retryCritic(QString versionId)
{
    CoGuard guard(this);
    // The button may refer to a draft that has been overtaken by a newer version since it was
    // drawn; such a call is ignored.
    if (latestDraftId() != versionId)
        co_return;
    const QString remembered = _componentId;
    auto retrying = service().retrySemantic(_project, remembered, versionId);
    const QString id = co_await guard(retrying);
    // On failure, or when the user has moved to another component, the selection is left alone.
    if (id.isEmpty() || _componentId != remembered)
        co_return;
    auto selecting = select(id);
    co_await guard(selecting);
    _pane = QStringLiteral("view");
    _screenId = firstScreenId();
    notify();
}

QCoro::Task<void> MockupScreenState::editCriticDraft()
{
    CoGuard guard(this);
    const std::optional<QString> draft = latestDraftId();
    if (!draft)
        co_return;
    auto selecting = select(*draft);
    co_await guard(selecting);
    // Switched after select(), so the editor opens on the draft and not on the version shown
    // before.
    setPane(QStringLiteral("edit"));
}

void MockupScreenState::stopBuild()
{
    // The build may be absent or have no runner, and then there is nothing to stop. This only asks
    // the runner to stop; the build's own task reports the outcome.
    if (const MockupBuild *b = componentBuild(); b && b->runner())
        b->runner()->stop();
}

// ---- export ----

QString MockupScreenState::exportBase(const QString &title, const QString &projectName)
{
    QString base = title.isEmpty() ? projectName : title;
    // Characters that Windows does not accept in file names. Each becomes one space and the ends
    // are trimmed, so "A/B?" turns into "A B".
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    for (QChar &c : base)
        if (forbidden.contains(c))
            c = QLatin1Char(' ');
    return base.trimmed();
}

// The values go in with one arg() call, so a title containing something like "%2" is kept as it
// is. Title "A/B", version 3 and "pdf" give "Прототип — A B, версия 3.pdf".
QString MockupScreenState::exportName(const Mockup &version, const QString &projectName, const QString &extension)
{
    return QStringLiteral("Прототип — %1, версия %2.%3")
        .arg(exportBase(version.title, projectName), QString::number(version.version), extension);
}

// The comparison ignores the case of the path, so `extension` has to be given in lower case. With
// "pdf", "plan.PDF" stays, "plan" becomes "plan.pdf" and "plan.html" becomes "plan.html.pdf".
QString MockupScreenState::withExtension(const QString &path, const QString &extension)
{
    const QString dotted = QLatin1Char('.') + extension;
    return path.toLower().endsWith(dotted) ? path : path + dotted;
}

QString MockupScreenState::exportStartFolder()
{
    const AppSettings *s = AppSettings::instance();
    const QString stored = s ? s->exportDir() : QString();
    // A remembered folder may have been deleted or sit on a drive that is not connected, so it is
    // used only while it exists. Then come the downloads folder and, last, the temporary one.
    if (!stored.isEmpty() && QFileInfo(stored).isDir())
        return stored;
    const QString downloads = LocalFolders::writable(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty())
        return downloads;
    return QDir::tempPath();
}

// Asks where to save and remembers the folder for the next export. Nullopt covers both a cancelled
// dialog and one that failed to open; the failure has already been reported here, so callers
// simply stop.
QCoro::Task<std::optional<QString>> MockupScreenState::askExportPath(Mockup version, QString extension)
{
    CoGuard guard(this);
    std::optional<QString> chosen;
    try {
        auto asking
            = NativePicker::saveFile(exportName(version, _project.name, extension),
                                     extension == QLatin1String("pdf") ? QStringLiteral("Сохранить прототип в PDF")
                                                                       : QStringLiteral("Сохранить прототип в HTML"),
                                     exportStartFolder(), QStringList{extension});
        chosen = co_await guard(asking);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        if (guard)
            emit message(QStringLiteral("Диалог сохранения не открылся: ") + errorText(std::current_exception()));
        co_return std::nullopt;
    }
    if (!chosen || chosen->isEmpty())
        co_return std::nullopt;
    // Done before the path is stored or returned, so the caller writes to exactly the name it
    // gets.
    const QString file = withExtension(*chosen, extension);
    if (AppSettings *s = AppSettings::instance()) {
        auto storing = s->setExportDir(QFileInfo(file).absolutePath());
        co_await guard(storing);
    }
    co_return file;
}

QCoro::Task<void> MockupScreenState::exportHtml(Mockup version)
{
    CoGuard guard(this);
    // The path is asked for first, so a cancelled dialog costs no request to the server.
    auto asking = askExportPath(version, QStringLiteral("html"));
    const std::optional<QString> file = co_await guard(asking);
    if (!file)
        co_return;
    try {
        auto fetching = NolvaApi::exportMockupHtml(_project.id, version.id);
        const QString html = co_await guard(fetching);
        // Throws StateError when the file cannot be written. The handler below turns it into a
        // message, and openFile() is then not emitted.
        MockupExport::writeWhole(*file, html.toUtf8());
        emit message(QStringLiteral("HTML сохранён: ") + *file);
        emit openFile(*file);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        if (!guard)
            co_return;
        emit message(QStringLiteral("Экспорт не получился: ") + errorText(std::current_exception()));
    }
}

// Header text for one exported page. Project "Shop", version 2 and page "Cart" give "Shop — версия
// 2 · Cart"; without a page title the last part and its separator are dropped.
QString MockupScreenState::pageHeader(const Mockup &version, const QString &pageTitle) const
{
    QString out = _project.name + QStringLiteral(" — версия ") + QString::number(version.version);
    if (!pageTitle.isEmpty())
        out += QStringLiteral(" · ") + pageTitle;
    return out;
}
