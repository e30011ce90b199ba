/*
 * Builds design layouts with AI agents and keeps one DesignService per project. buildVariants(),
 * buildCustom() and revise() take an entry from _start(), fetch a task from the API and hand both
 * to _runOne(), which fills a folder, runs the agent, adds pictures, zips layout/ and uploads it.
 * Progress and failure travel through the entry's stage and error, with changed() passed on to a
 * shared notifier. Two runs of one component and letter would share a folder, so callers check
 * running() before _start(). proposeBrief() and localCopy() stand apart: one asks for a brief, the
 * other unpacks an uploaded design locally.
 */
#include "services/designs/design_service.h"

#include "core/async.h"
#include "core/folder_links.h"
#include "core/project_paths.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agent_runs/wake_up.h"
#include "services/agents/remote_model.h"
#include "services/ai_routing/ai_routing.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_designs.h"
#include "services/api/nolva_api_projects.h"
#include "services/designs/design_files.h"
#include "services/image_gen/image_gen.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <map>
#include <sys/stat.h>

namespace {

// The map owns the services, so a pointer from DesignService::of() stays valid until
// resetForTests() clears the map. resetAdded keeps the reset from being added to TestResets more
// than once.
struct Registry
{
    std::map<QString, std::unique_ptr<DesignService>> services;
    bool resetAdded = false;
};

Registry &registry()
{
    // Allocated once and not deleted, so no service is destroyed during static destruction at
    // exit, when objects it relies on may already be gone. The notifier and the fills are held the
    // same way.
    static auto *r = new Registry();
    return *r;
}

// One sender for the services of all projects. It doesn't depend on the registry, so a listener
// can connect before any service exists and stays connected after resetForTests().
DesignServices *notifierObject()
{
    static auto *n = new DesignServices();
    return n;
}

// One fill of a missing local copy; later callers wait for it.
struct Fill
{
    bool done = false;
    // Empty on success. The waiters throw this same text, so they fail just as the caller that did
    // the work.
    QString error;
    // Weak pointers, because each WakeUp is a local of a waiting localCopy() and may be gone when
    // the fill ends.
    QList<QPointer<WakeUp>> waiters;
};

// Keyed by the target folder. An entry is there while its fill is under way; localCopy() takes it
// out when done.
QHash<QString, std::shared_ptr<Fill>> &fills()
{
    static auto *f = new QHash<QString, std::shared_ptr<Fill>>();
    return *f;
}

// Accepts an id or a label sent as a string or as a number: 3.0 gives "3", 2.5 gives "2.5". Null,
// a missing value, an array and an object give an empty string, which callers treat as absent.
QString textOf(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Whole numbers within the 64-bit range in plain digits; converting one past it is undefined.
        return std::trunc(d) == d && std::fabs(d) < 9.2e18 ? QString::number(qint64(d)) : QString::number(d);
    }
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

QByteArray indented(const QJsonValue &value)
{
    // A missing or wrongly typed value still produces a valid JSON file for the agent to read.
    if (!value.isObject())
        return QByteArrayLiteral("{}");
    // One space per level, as the agents' skills expect.
    QByteArray text = QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
    QByteArray out;
    for (const QByteArray &line : text.split('\n')) {
        qsizetype spaces = 0;
        while (spaces < line.size() && line.at(spaces) == ' ')
            ++spaces;
        if (!out.isEmpty())
            out += '\n';
        // Qt indents by four spaces a level, so 8 leading spaces mean level two and become 2. Line
        // breaks inside JSON strings are escaped, so leading spaces can't be part of a value.
        out += QByteArray(spaces / 4, ' ') + line.mid(spaces);
    }
    // toJson() ends with a line break, which split() turns into an empty last line; this drops it
    // again.
    while (out.endsWith('\n'))
        out.chop(1);
    return out;
}

// Writes below root without passing a link that leads out of it.
void writeInside(const QString &root, const QString &relative, const QByteArray &bytes)
{
    const QString target = root + u'/' + relative;
    const QString parent = QFileInfo(target).path();
    // The link check runs before mkpath(), so that no folder is created through a link, and again
    // after it, because the path now exists and may have changed in between.
    if (FolderLinks::linkOut(root, relative) || !QDir().mkpath(parent) || FolderLinks::linkOut(root, relative))
        throw StateError(QStringLiteral("%1 ведёт за пределы папки %2 — запись отменена").arg(relative, root));
    // QSaveFile writes a temporary file and puts it in place at commit(), so a failed write leaves
    // the earlier file as it was.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw StateError(QStringLiteral("Не удалось записать %1").arg(target));
}

// Removes a folder below root; a link in its place goes, never what it points at.
void removeInside(const QString &root, const QString &name)
{
    const QString path = root + u'/' + name;
    // lstat() describes the link itself: a link to a folder is not S_ISDIR here and goes to
    // QFile::remove(), which unlinks it. A missing path is not an error, as on the first build of
    // a variant.
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// The pictures' agent pass on the variant's own runner.
QCoro::Task<std::optional<QString>> imagePass(QPointer<AgentRunner> runner, ImageAgentPass pass)
{
    // No value means success and a text means failure. The runner is a child of the service and
    // can be destroyed during the wait, so it is checked here and once more after the run.
    if (!runner)
        co_return QStringLiteral("сборка остановлена");
    AgentRunOptions options;
    options.engine = pass.engine;
    options.conn = pass.platform ? RemoteConn::platformConn() : RemoteConn::of(QStringLiteral("design"));
    auto running = runner->run(pass.prompt, pass.folder, pass.context, QStringLiteral("design"), options);
    const bool done = co_await std::move(running);
    if (done)
        co_return std::nullopt;
    co_return runner ? runner->error() : QStringLiteral("сборка остановлена");
}

// A problem may be plain text or a structure. A structure is wrapped in an array to make a
// document and the brackets are cut off again: {"a":1} is printed as [{"a":1}] and comes back as
// {"a":1}. An empty string stays empty.
QString problemText(const QJsonValue &p)
{
    const QString text = textOf(p);
    if (!text.isEmpty() || p.isString())
        return text;
    return QString::fromUtf8(QJsonDocument(QJsonArray{p}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
}

QString letterError(const QString &letter)
{
    return QStringLiteral("Вариант «%1» не годится в имя папки").arg(letter);
}

// Counts a link whose target is missing as existing, unlike QFileInfo::exists(). Callers skip such
// a name instead of downloading through the link.
bool exists(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

bool DesignBuild::running() const
{
    // The runner is idle while the task is fetched, the folder prepared or the layout uploaded;
    // the stage text covers those spans. An entry whose stage is never cleared would therefore
    // block its component for good.
    return !stage.isEmpty() || (runner && runner->phase() == AgentPhase::running);
}

DesignService::DesignService(QString projectId) : _projectId(std::move(projectId))
{
    // Signal to signal: whoever listens to the notifier hears of a change in any project without
    // knowing its service.
    connect(this, &DesignService::changed, notifierObject(), &DesignServices::anyChanged);
}

// Creates the service on first use, while find() returns null for a project that has none. Use
// find() for mere questions, so that asking about a project doesn't add a service for it.
DesignService *DesignService::of(const QString &projectId)
{
    Registry &r = registry();
    if (!r.resetAdded) {
        r.resetAdded = true;
        TestResets::add(QStringLiteral("design builds"), [] { resetForTests(); });
    }
    auto it = r.services.find(projectId);
    if (it == r.services.end())
        it = r.services.emplace(projectId, std::unique_ptr<DesignService>(new DesignService(projectId))).first;
    return it->second.get();
}

DesignService *DesignService::find(const QString &projectId)
{
    const auto it = registry().services.find(projectId);
    return it == registry().services.end() ? nullptr : it->second.get();
}

DesignServices *DesignService::notifier()
{
    return notifierObject();
}

void DesignService::resetForTests()
{
    // Destroying the services also destroys their runners. A localCopy() still under way keeps its
    // Fill alive through its own shared_ptr and copes with the missing map entry.
    registry().services.clear();
    fills().clear();
}

QList<const DesignBuild *> DesignService::builds() const
{
    QList<const DesignBuild *> out;
    for (const auto &b : _builds)
        out << b.get();
    return out;
}

QList<const DesignBuild *> DesignService::buildsOf(const QString &componentId) const
{
    QList<const DesignBuild *> out;
    for (const auto &b : _builds)
        if (b->componentId == componentId)
            out << b.get();
    return out;
}

bool DesignService::busy() const
{
    return std::any_of(_builds.begin(), _builds.end(), [](const auto &b) { return b->running(); });
}

bool DesignService::buildingComponent(const QString &componentId) const
{
    return std::any_of(_builds.begin(), _builds.end(),
                       [&](const auto &b) { return b->componentId == componentId && b->running(); });
}

bool DesignService::buildingFor(const QString &projectId)
{
    const DesignService *s = find(projectId);
    return s && s->busy();
}

// An empty componentId takes in all components of the project. The answer is empty when nothing
// runs or the project has no service.
QString DesignService::stageFor(const QString &projectId, const QString &componentId)
{
    const DesignService *s = find(projectId);
    if (!s)
        return {};
    QList<const DesignBuild *> running;
    for (const auto &b : s->_builds)
        if (b->running() && (componentId.isEmpty() || b->componentId == componentId))
            running << b.get();
    return summarize(running);
}

// Expects running entries only and shortens them by count: none gives an empty text, one gives its
// letter and stage, more give a total.
QString DesignService::summarize(const QList<const DesignBuild *> &running)
{
    if (running.isEmpty())
        return {};
    if (running.size() == 1) {
        const DesignBuild *b = running.first();
        return b->stage.isEmpty() ? QStringLiteral("верстается макет ") + b->variant
                                  : QStringLiteral("макет ") + b->variant + QStringLiteral(": ") + b->stage;
    }
    // Sets, so repeated components and equal stage texts count once.
    QSet<QString> components;
    QStringList letters;
    QSet<QString> stages;
    for (const DesignBuild *b : running) {
        components.insert(b->componentId);
        letters << b->variant;
        if (!b->stage.isEmpty())
            stages.insert(b->stage);
    }
    const QString count = QString::number(running.size());
    // Letters are left out across components, since two components can both have an "A". Three
    // builds over two components give "верстается макетов: 3 у 2 компонентов".
    if (components.size() > 1)
        return QStringLiteral("верстается макетов: %1 у %2 компонентов").arg(count, QString::number(components.size()));
    letters.sort();
    QString line
        = QStringLiteral("верстается макетов: %1 (варианты %2)").arg(count, letters.join(QStringLiteral(", ")));
    // A stage is added when the builds that have one agree on it. A and B both at "агент верстает"
    // give "верстается макетов: 2 (варианты A, B) · агент верстает"; with two different stages the
    // line ends after the letters.
    if (stages.size() == 1)
        line += QStringLiteral(" · ") + *stages.begin();
    return line;
}

QStringList DesignService::workingNow()
{
    QStringList out;
    for (const auto &[id, service] : registry().services)
        if (service->busy())
            out << QStringLiteral("Дизайн: ") + stageFor(id);
    return out;
}

QCoro::Task<void> DesignService::stopAll()
{
    // The runners are gathered before the first co_await, because builds may be added or services
    // cleared during a wait, which would break iterators over the map or _builds. A runner
    // destroyed meanwhile reads as null and is skipped.
    QList<QPointer<AgentRunner>> runners;
    for (const auto &[id, service] : registry().services)
        for (const auto &b : service->_builds)
            runners << b->runner;
    for (const QPointer<AgentRunner> &runner : runners) {
        if (!runner)
            continue;
        auto stopping = runner->stop();
        co_await std::move(stopping);
    }
}

const DesignBuild *DesignService::find(const QString &componentId, const QString &letter) const
{
    for (const auto &b : _builds)
        if (b->componentId == componentId && b->variant == letter)
            return b.get();
    return nullptr;
}

// Returns the one entry for this component and letter, made on first use and reused later with the
// same runner. Only error and problems are cleared; batch and note are set by _runOne(). It emits
// nothing, so the caller must follow with _stage(), fail() or changed(). It doesn't check
// running() either: the caller does that first.
DesignBuild *DesignService::_start(const QString &componentId, const QString &letter)
{
    const auto it = std::find_if(_builds.begin(), _builds.end(),
                                 [&](const auto &b) { return b->componentId == componentId && b->variant == letter; });
    DesignBuild *entry = nullptr;
    if (it != _builds.end()) {
        entry = it->get();
    } else {
        auto made = std::make_unique<DesignBuild>();
        made->componentId = componentId;
        made->variant = letter;
        made->runner = new AgentRunner(this);
        connect(made->runner, &AgentRunner::changed, this, &DesignService::changed);
        // The entry lives behind a pointer, so this address stays valid as _builds grows. Runs
        // hold it across their waits.
        entry = made.get();
        _builds.push_back(std::move(made));
    }
    entry->error.clear();
    entry->problems.clear();
    return entry;
}

// A non-empty text makes running() true and so holds off other runs of this entry; an empty one
// ends that.
void DesignService::_stage(DesignBuild *entry, const QString &text)
{
    entry->stage = text;
    Q_EMIT changed();
}

// Clearing the stage is what lets the same variant be started again.
void DesignService::fail(DesignBuild *entry, const QString &error)
{
    entry->error = error;
    entry->stage.clear();
    Q_EMIT changed();
}

QCoro::Task<QStringList> DesignService::buildVariants(Project project, QString componentId, QString mockupId,
                                                      QStringList letters)
{
    const CoGuard guard(this);
    // With "A" given twice, _start() would return the same entry both times and two runs would
    // work in one folder.
    letters.removeDuplicates();
    // One running variant is enough to refuse the whole request, and an empty list tells the
    // caller nothing was built.
    if (buildingComponent(componentId) || letters.isEmpty())
        co_return QStringList();
    QList<DesignBuild *> entries;
    QStringList plain;
    for (const QString &letter : letters) {
        DesignBuild *e = _start(componentId, letter);
        // A letter that can't be a folder name keeps its error on its own entry, and the others go
        // on. Only the accepted ones get a stage and are asked for in the task.
        if (!plainSegment(letter)) {
            e->error = letterError(letter);
            continue;
        }
        // Set before the first co_await, so a second call during the fetch finds
        // buildingComponent() true and returns.
        e->stage = QStringLiteral("готовлю задание");
        entries << e;
        plain << letter;
    }
    if (entries.isEmpty()) {
        Q_EMIT changed();
        co_return QStringList();
    }
    Q_EMIT changed();
    QJsonObject task;
    try {
        DesignTaskOptions options;
        options.component = componentId;
        // One request covers all the variants: A, B and C go out as "A,B,C", and the answer
        // carries a character for each.
        options.variants = plain.join(u',');
        auto asking = NolvaApi::designTask(project.id, mockupId, options);
        task = co_await guard(asking);
    } catch (...) {
        const QString error = errorText(std::current_exception());
        if (!guard)
            co_return QStringList();
        // The task is shared, so its failure is the failure of every accepted variant. Each stage
        // must be cleared, or the entries would count as running.
        for (DesignBuild *e : entries) {
            e->error = error;
            e->stage.clear();
        }
        Q_EMIT changed();
        co_return QStringList();
    }
    if (!guard)
        co_return QStringList();
    // One batch id goes to all runs of this call and is uploaded with each design, which ties the
    // variants together.
    const QString batch = _uuid();
    std::vector<QCoro::Task<QString>> runs;
    // A QCoro task starts when it is called, so this loop sets all variants going side by side;
    // the next one just collects the results.
    for (DesignBuild *e : entries)
        runs.push_back(_runOne(project, e, task, _character(task, e->variant), {}, batch));
    QStringList ids;
    for (auto &run : runs) {
        const QString id = co_await guard(run);
        // _runOne() catches its own failures and returns an empty id, so one failed variant
        // doesn't stop the rest. The ids keep the order of the letters.
        if (!id.isEmpty())
            ids << id;
    }
    if (!guard)
        co_return QStringList();
    // The designs are already uploaded here, so a failure to record the event is swallowed and the
    // ids are still returned.
    try {
        auto recording = NolvaApi::appEvent(project.id, QStringLiteral("app.design.build"));
        co_await guard(recording);
    } catch (...) {
        if (!guard)
            co_return QStringList();
    }
    co_return ids;
}

QCoro::Task<QString> DesignService::buildCustom(Project project, QString batch, QString componentId,
                                                QString description, QString mockupId, QString letter)
{
    const CoGuard guard(this);
    if (const DesignBuild *known = find(componentId, letter); known && known->running())
        co_return QString();
    // Taken before the letter is checked, so that the error has an entry to be shown on.
    DesignBuild *entry = _start(componentId, letter);
    if (!plainSegment(letter)) {
        fail(entry, letterError(letter));
        co_return QString();
    }
    _stage(entry, QStringLiteral("готовлю задание"));
    try {
        DesignTaskOptions options;
        options.component = componentId;
        // The task is requested for "A" whatever the letter is. The real letter comes from the
        // entry, which names the folder, the prompt section and the upload.
        options.variants = QStringLiteral("A");
        auto asking = NolvaApi::designTask(project.id, mockupId, options);
        const QJsonObject task = co_await guard(asking);
        // The description serves twice, as the variant's character in the prompt and as the note
        // of the upload. A caller that builds several can pass one batch id to tie them together;
        // an empty one gets a fresh id.
        auto run = _runOne(project, entry, task, description, {}, batch.isEmpty() ? _uuid() : batch, description);
        co_return co_await guard(run);
    } catch (...) {
        const QString error = errorText(std::current_exception());
        if (guard)
            fail(entry, error);
        co_return QString();
    }
}

QCoro::Task<QString> DesignService::revise(Project project, QJsonObject design, QString mockupId)
{
    const CoGuard guard(this);
    const QString componentId = textOf(design.value(QStringLiteral("component_id")));
    QString letter = textOf(design.value(QStringLiteral("variant")));
    // A design stored without a variant is reworked as "A".
    if (letter.isEmpty())
        letter = QStringLiteral("A");
    // Also while the task is prepared or the layout uploaded: prepare()
    // would delete "layout/" under that run.
    if (const DesignBuild *known = find(componentId, letter); known && known->running())
        co_return QString();
    DesignBuild *entry = _start(componentId, letter);
    if (!plainSegment(letter)) {
        fail(entry, letterError(letter));
        co_return QString();
    }
    const QString designId = textOf(design.value(QStringLiteral("id")));
    _stage(entry, QStringLiteral("готовлю задание"));
    try {
        DesignTaskOptions options;
        // basedOn takes the place of the component and variants of the other two requests; the
        // same id goes along with the upload as the design this one is based on.
        options.basedOn = designId;
        auto asking = NolvaApi::designTask(project.id, mockupId, options);
        const QJsonObject task = co_await guard(asking);
        auto fetching = NolvaApi::designBundle(project.id, designId);
        // Fetched before _runOne() starts, so a failed download leaves the variant's folder
        // untouched. prepare() later unpacks the bytes into "previous/".
        const QByteArray bundle = co_await guard(fetching);
        auto run = _runOne(project, entry, task, {}, designId, {}, {}, bundle);
        co_return co_await guard(run);
    } catch (...) {
        const QString error = errorText(std::current_exception());
        if (guard)
            fail(entry, error);
        co_return QString();
    }
}

// Carries one variant from the task to the upload and returns the new design's id, or an empty
// string after putting the reason on the entry. The stage stays non-empty from start to end, which
// keeps the entry running between the steps. previousZip has a value for a revision and is empty
// for a new build.
QCoro::Task<QString> DesignService::_runOne(Project project, DesignBuild *entry, QJsonObject task, QString character,
                                            QString basedOn, QString batch, QString note,
                                            std::optional<QByteArray> previousZip)
{
    const CoGuard guard(this);
    entry->batch = batch;
    entry->note = note;
    try {
        // Also checked here, so the rule holds for any caller before a path is made from the
        // letter.
        if (!plainSegment(entry->variant))
            throw StateError(letterError(entry->variant));
        auto locating = variantDir(project, entry->componentId, entry->variant);
        const QString folder = co_await guard(locating);
        _stage(entry, QStringLiteral("раскладываю прототип и бриф"));
        // Must finish before the agent starts: it removes the old layout/ and lays out the files
        // that the prompt refers to.
        auto preparing = prepare(project, folder, task, previousZip);
        co_await guard(preparing);
        const QString prompt = taskText(task, entry->variant, character);
        const QString eng = engine();
        _stage(entry,
               eng == QLatin1String("codex")        ? QStringLiteral("Codex верстает")
                   : eng == QLatin1String("kimi")   ? QStringLiteral("Kimi верстает")
                   : eng == QLatin1String("remote") ? QStringLiteral("удалённая модель верстает")
                                                    : QStringLiteral("агент верстает"));
        AgentRunOptions options;
        options.engine = eng;
        options.conn = RemoteConn::of(QStringLiteral("design"));
        const QString context
            = QStringLiteral("Макет %1 · %2 · %3").arg(entry->variant, project.name, entry->componentId);
        // A weak pointer, since the runner can be destroyed during the wait and is asked for its
        // error afterwards.
        QPointer<AgentRunner> runner = entry->runner;
        auto running = runner->run(prompt, folder, context, QStringLiteral("design"), options);
        const bool ok = co_await guard(running);
        // A run that ends without success may have no error text; then the entry says that the
        // build was stopped.
        if (!ok) {
            const QString reason = runner ? runner->error() : QString();
            fail(entry, reason.isEmpty() ? QStringLiteral("Сборка варианта остановлена") : reason);
            co_return QString();
        }
        const QString layout = folder + QStringLiteral("/layout");
        // The agent's success alone isn't enough; the page has to exist. isFile() follows links,
        // so linkOut() also turns down an index.html that points outside the folder.
        if (!QFileInfo(layout + QStringLiteral("/index.html")).isFile()
            || FolderLinks::linkOut(folder, QStringLiteral("layout/index.html"))) {
            fail(entry, QStringLiteral("Агент не собрал layout/index.html в ") + folder);
            co_return QString();
        }
        // Holds its own copy of the guard, so a late progress call does nothing once the service
        // is gone.
        auto stageTo = [guard, this, entry](const QString &text) {
            if (guard)
                _stage(entry, text);
        };
        // The picture pass uses the variant's own runner, so stopAll() reaches it and running()
        // sees it.
        ImageAgentRun agentPass = [runner](ImageAgentPass pass) { return imagePass(runner, std::move(pass)); };
        auto drawing = ImageGen::fulfil(layout, stageTo, agentPass);
        const ImageOutcome images = co_await guard(drawing);
        // Zipped after the pictures are done, so the bundle contains them.
        _stage(entry, QStringLiteral("выгружаю вариант ") + entry->variant);
        auto zipping = zipFolder(layout);
        const QByteArray bundle = co_await guard(zipping);
        QStringList noteParts;
        if (!note.isEmpty())
            noteParts << note;
        if (images.made > 0)
            noteParts << QStringLiteral("картинок нарисовано: ") + QString::number(images.made);
        std::optional<int> briefVersion;
        // Converting a double outside int's range is undefined, so a number of 2147483648 or more
        // in size is left out, as is a missing one. 3.0 becomes 3.
        if (const std::optional<double> v = json_read::number(task.value(QStringLiteral("based_on_brief_version")));
            v && std::fabs(*v) < 2147483648.0)
            briefVersion = int(*v);
        auto uploading = NolvaApi::uploadDesign(project.id, briefVersion, batch, entry->componentId,
                                                textOf(task.value(QStringLiteral("mockup_id"))),
                                                noteParts.join(QStringLiteral(" · ")), entry->variant, bundle, basedOn);
        const QJsonObject answer = co_await guard(uploading);
        // The upload has succeeded by now. Remarks from the service and the picture step are put
        // on the entry, also as its error text, yet the id is still returned: an error on an entry
        // doesn't by itself mean there is no design.
        QStringList problems;
        for (const QJsonValue &p : answer.value(QStringLiteral("problems")).toArray())
            problems << problemText(p);
        problems << images.problems;
        entry->problems = problems;
        if (!problems.isEmpty())
            entry->error = QStringLiteral("Замечания к варианту %1: %2")
                               .arg(entry->variant, problems.join(QStringLiteral("; ")));
        // Ends the running state on the success path; fail() does it on the others.
        _stage(entry, QString());
        co_return textOf(answer.value(QStringLiteral("id")));
    } catch (...) {
        const QString error = errorText(std::current_exception());
        if (guard)
            fail(entry, error);
        co_return QString();
    }
}

// Passes on three known engine names and turns any other into an empty string. _runOne() then
// shows the general text "агент верстает".
QString DesignService::engine()
{
    const QString e = AiRouting::mockupEngine(QStringLiteral("design"));
    if (e == QLatin1String("codex") || e == QLatin1String("kimi") || e == QLatin1String("remote"))
        return e;
    return {};
}

// Turns a component id into one folder name by replacing each character outside ASCII letters,
// digits, "_", "." and "-": "ui/card" gives "ui_card". An empty id stays empty.
QString DesignService::componentSegment(const QString &componentId)
{
    QString out = componentId;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
            || u == '.' || u == '-';
        if (!plain)
            c = u'_';
    }
    // A name of dots alone, such as "..", would step out of the parent folder, so it becomes "_".
    if (!out.isEmpty() && std::all_of(out.begin(), out.end(), [](QChar c) { return c == u'.'; }))
        out = QStringLiteral("_");
    return out;
}

// Gives the component's folder below the project's mockups, creating it when missing. With an
// empty componentId it is the mockups folder itself.
QCoro::Task<QString> DesignService::componentDir(Project project, QString componentId)
{
    auto rooting = ProjectPaths::mockupsRoot(project.id, project.slug.isEmpty() ? project.id : project.slug);
    QString dir = co_await std::move(rooting);
    if (!componentId.isEmpty()) {
        const QString segment = componentSegment(componentId);
        // Checked before mkpath(), which would otherwise create folders behind a link.
        if (FolderLinks::linkOut(dir, segment))
            throw StateError(QStringLiteral("Папка компонента %1 ведёт за пределы папки прототипов").arg(segment));
        dir += u'/' + segment;
    }
    if (!QDir().mkpath(dir))
        throw StateError(QStringLiteral("Не удалось создать папку %1").arg(dir));
    co_return dir;
}

// Each letter has its own folder, "design-A" for A, so variants built side by side don't touch
// each other's files.
QCoro::Task<QString> DesignService::variantDir(Project project, QString componentId, QString letter)
{
    if (!plainSegment(letter))
        throw StateError(letterError(letter));
    auto locating = componentDir(project, componentId);
    const QString root = co_await std::move(locating);
    const QString name = QStringLiteral("design-") + letter;
    if (FolderLinks::linkOut(root, name))
        throw StateError(QStringLiteral("Папка %1 ведёт за пределы папки компонента").arg(name));
    const QString dir = root + u'/' + name;
    if (!QDir().mkpath(dir))
        throw StateError(QStringLiteral("Не удалось создать папку %1").arg(dir));
    co_return dir;
}

QCoro::Task<void> DesignService::prepare(Project project, QString folder, QJsonObject task,
                                         std::optional<QByteArray> previousZip)
{
    // The old result must go first: _runOne() takes layout/index.html as proof of success, and a
    // page from an earlier run would pass for a new one. "previous" goes too, so that a new build
    // doesn't find the layout of an older revision.
    removeInside(folder, QStringLiteral("layout"));
    removeInside(folder, QStringLiteral("previous"));
    writeInside(folder, QStringLiteral("mockup.json"), indented(task.value(QStringLiteral("mockup"))));
    writeInside(folder, QStringLiteral("design/brief.md"), textOf(task.value(QStringLiteral("brief_md"))).toUtf8());
    writeInside(folder, QStringLiteral("design/tokens.json"), indented(task.value(QStringLiteral("tokens"))));
    if (FolderLinks::linkOut(folder, QStringLiteral("design/refs"))
        || !QDir().mkpath(folder + QStringLiteral("/design/refs")))
        throw StateError(QStringLiteral("Не удалось создать папку %1/design/refs").arg(folder));
    // Examples stay between builds, and a name already present is not downloaded again. A name
    // that isn't a single path segment is skipped, since it comes from the task and would become
    // part of a path.
    for (const QJsonValue &v : task.value(QStringLiteral("refs")).toArray()) {
        const QJsonObject ref = v.toObject();
        const QString name = textOf(ref.value(QStringLiteral("name")));
        const QString relative = QStringLiteral("design/refs/") + name;
        if (!plainSegment(name) || exists(folder + u'/' + relative) || FolderLinks::linkOut(folder, relative))
            continue;
        try {
            auto downloading = NolvaApi::downloadDesignRef(project.id, textOf(ref.value(QStringLiteral("id"))),
                                                           folder + u'/' + relative);
            co_await std::move(downloading);
        } catch (...) {
            // The agent works without it.
        }
    }
    const QString skill = textOf(task.value(QStringLiteral("skill")));
    // Written to both folders, for agents that look in either. A task without a skill leaves the
    // files of an earlier build in place.
    if (!skill.trimmed().isEmpty()) {
        writeInside(folder, QStringLiteral(".claude/skills/mockup-to-layout/SKILL.md"), skill.toUtf8());
        writeInside(folder, QStringLiteral(".agents/skills/mockup-to-layout/SKILL.md"), skill.toUtf8());
    }
    // Goes into the folder that taskText() tells the agent to copy from.
    if (previousZip) {
        auto unzipping = unzipTo(*previousZip, folder + QStringLiteral("/previous"));
        co_await std::move(unzipping);
    }
}

// Joins the service's prompt with sections that describe the folder prepare() has filled; the
// names here must match the paths written there. The variant section is left out without a
// character, as in a revision.
QString DesignService::taskText(const QJsonObject &task, const QString &letter, const QString &character)
{
    QStringList lines{textOf(task.value(QStringLiteral("prompt"))), QString()};
    if (!character.isEmpty())
        lines << QStringLiteral("## Вариант ") + letter << QString()
              << QStringLiteral("Характер варианта: ") + character + u'.' << QString();
    // Depends on the mode in the task, not on whether a previous bundle was passed.
    if (textOf(task.value(QStringLiteral("mode"))) == QLatin1String("revise"))
        lines << QStringLiteral("## Прошлый макет") << QString()
              << QStringLiteral("Лежит в `previous/`. Скопируй его в `layout/` и правь там.") << QString();
    lines << QStringLiteral("## Где что лежит") << QString()
          << QStringLiteral("- `mockup.json` — мокап; `design/brief.md`, `design/tokens.json`, `design/refs/` — бриф.")
          << QStringLiteral("- Навык вёрстки — `.claude/skills/mockup-to-layout/SKILL.md` (он же в `.agents/skills/`). "
                            "Прочитай его первым.")
          << QStringLiteral("- Результат — папка `layout/` в этой папке.") << QString()
          << textOf(task.value(QStringLiteral("context")));
    return lines.join(u'\n');
}

// Builds the request for a brief from the component, the customer's words and the project's
// material. An empty description is replaced by a line that asks the agent to write one itself.
QString DesignService::briefRequest(const QJsonObject &brief, const QString &componentId, const QString &description)
{
    const QJsonObject component = brief.value(QStringLiteral("component")).toObject();
    QString name = textOf(component.value(QStringLiteral("name")));
    if (name.isEmpty())
        name = componentId;
    QString head
        = QStringLiteral("«") + name + QStringLiteral("» — ") + textOf(component.value(QStringLiteral("kind")));
    const QString stack = textOf(component.value(QStringLiteral("stack")));
    if (!stack.isEmpty())
        head += QStringLiteral(", стек: ") + stack;
    QStringList lines{textOf(brief.value(QStringLiteral("ai_prompt"))),
                      QString(),
                      QStringLiteral("## Компонент"),
                      QString(),
                      head,
                      QString(),
                      QStringLiteral("## Описание словами"),
                      QString(),
                      description.isEmpty()
                          ? QStringLiteral("(пусто — составь предварительное описание сам по материалам проекта)")
                          : description,
                      QString()};
    QStringList examples;
    for (const QJsonValue &v : brief.value(QStringLiteral("refs")).toArray()) {
        if (!v.isObject())
            continue;
        const QJsonObject ref = v.toObject();
        // This name must match the one proposeBrief() downloads to: id 7 with file a.png is
        // refs/7-a.png in both.
        QString line = QStringLiteral("- `refs/") + textOf(ref.value(QStringLiteral("id"))) + u'-'
            + textOf(ref.value(QStringLiteral("file_name"))) + QStringLiteral("` (")
            + textOf(ref.value(QStringLiteral("kind"))) + u')';
        const QString note = textOf(ref.value(QStringLiteral("note")));
        if (!note.isEmpty())
            line += QStringLiteral(": ") + note;
        examples << line;
    }
    if (!examples.isEmpty())
        lines << QStringLiteral("## Примеры заказчика") << QString() << examples << QString();
    lines << QStringLiteral("## Материалы проекта") << QString() << textOf(brief.value(QStringLiteral("material")));
    return lines.join(u'\n');
}

QCoro::Task<QJsonObject> DesignService::proposeBrief(Project project, QString componentId, QJsonObject brief,
                                                     QString description)
{
    const QString request = briefRequest(brief, componentId, description.trimmed());
    const QString eng = engine();
    // The remote model answers in text and gets no folder, so no examples are downloaded for it.
    // Other engines work in brief/ and leave their answer in a file.
    if (eng == QLatin1String("remote")) {
        auto asking
            = RemoteModel::complete(request, QStringLiteral("Ты дизайнер интерфейсов. Отвечай только JSON-объектом."),
                                    RemoteConn::of(QStringLiteral("design")));
        const QString answer = co_await std::move(asking);
        co_return QJsonObject::fromVariantMap(RemoteModel::extractJson(answer));
    }
    auto locating = componentDir(project, componentId);
    const QString root = co_await std::move(locating);
    if (FolderLinks::linkOut(root, QStringLiteral("brief/refs"))
        || !QDir().mkpath(root + QStringLiteral("/brief/refs")))
        throw StateError(QStringLiteral("Не удалось создать папку %1/brief/refs").arg(root));
    const QString folder = root + QStringLiteral("/brief");
    for (const QJsonValue &v : brief.value(QStringLiteral("refs")).toArray()) {
        const QJsonObject ref = v.toObject();
        const QString name
            = textOf(ref.value(QStringLiteral("id"))) + u'-' + textOf(ref.value(QStringLiteral("file_name")));
        const QString relative = QStringLiteral("refs/") + name;
        // An example already there is reused, and one that fails to download is passed over: the
        // brief can be proposed without it.
        if (!plainSegment(name) || exists(folder + u'/' + relative) || FolderLinks::linkOut(folder, relative))
            continue;
        try {
            auto downloading = NolvaApi::downloadDesignRef(project.id, textOf(ref.value(QStringLiteral("id"))),
                                                           folder + u'/' + relative);
            co_await std::move(downloading);
        } catch (...) {
        }
    }
    // Removes the answer of an earlier run, which would otherwise be read as the new one if the
    // agent wrote nothing.
    removeInside(folder, QStringLiteral("brief.json"));
    const QString prompt = request
        + QStringLiteral("\n\n## Куда положить ответ\n\nФайл `brief.json` в этой папке — тот самый JSON-объект. "
                         "Посмотри примеры в `refs/` перед тем, как предлагать палитры.");
    // This runner belongs to the coroutine and not to _builds, so busy(), stageFor() and stopAll()
    // don't cover it.
    auto runner = std::make_unique<AgentRunner>();
    AgentRunOptions options;
    options.engine = eng;
    options.conn = RemoteConn::of(QStringLiteral("design"));
    auto running = runner->run(prompt, folder, QStringLiteral("Бриф дизайна · %1 · %2").arg(project.name, componentId),
                               QStringLiteral("design"), options);
    const bool ok = co_await std::move(running);
    if (!ok) {
        const QString error = runner->error();
        throw StateError(error.isEmpty() ? QStringLiteral("агент не справился") : error);
    }
    QFile answer(folder + QStringLiteral("/brief.json"));
    struct stat st = {};
    // lstat() with S_ISREG accepts a plain file and turns down a link, so the answer isn't read
    // from somewhere else.
    if (::lstat(QFile::encodeName(answer.fileName()).constData(), &st) != 0 || !S_ISREG(st.st_mode)
        || !answer.open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("агент не положил brief.json"));
    // Reads at most 4 * 1024 * 1024 = 4194304 bytes, which bounds the memory used if the agent
    // leaves a huge file.
    co_return QJsonObject::fromVariantMap(RemoteModel::extractJson(QString::fromUtf8(answer.read(4 * 1024 * 1024))));
}

QCoro::Task<QByteArray> DesignService::zipFolder(QString folder)
{
    return DesignFiles::zipFolder(std::move(folder));
}

QCoro::Task<void> DesignService::unzipTo(QByteArray bytes, QString folder)
{
    return DesignFiles::unzipTo(std::move(bytes), std::move(folder));
}

// Returns the folder of a design's unpacked copy, fetching it when missing. Callers that ask for
// the same folder during a fetch wait for that one and share its outcome.
QCoro::Task<QString> DesignService::localCopy(QString projectId, QString designId)
{
    if (!plainSegment(designId))
        throw StateError(QStringLiteral("Недопустимый номер макета «%1»").arg(designId));
    auto locating = ProjectPaths::designCopy(projectId, designId);
    const QString folder = co_await std::move(locating);
    // index.html marks a complete copy: the bundle is unpacked under another name and moved here
    // as a whole, so a half-unpacked one isn't found.
    if (QFileInfo(folder + QStringLiteral("/index.html")).isFile())
        co_return folder;
    // There is no co_await between this lookup and the insert below, so a second caller on the
    // same thread can't slip in and start another fill.
    if (const std::shared_ptr<Fill> running = fills().value(folder)) {
        WakeUp wake;
        running->waiters << &wake;
        auto waiting = wake.until([running] { return running->done; });
        co_await std::move(waiting);
        if (!running->error.isEmpty())
            throw StateError(running->error);
        co_return folder;
    }
    auto fill = std::make_shared<Fill>();
    fills().insert(folder, fill);
    // Stands beside the target, so the final rename stays within one parent folder; the random
    // ending keeps two attempts apart.
    const QString part = folder + QStringLiteral(".part-") + _uuid();
    try {
        auto fetching = NolvaApi::designBundle(projectId, designId);
        const QByteArray bundle = co_await std::move(fetching);
        auto unzipping = DesignFiles::unzipTo(bundle, part);
        co_await std::move(unzipping);
        // A folder without index.html got this far. It is moved aside first, because the rename
        // below needs the name to be free.
        if (exists(folder)) {
            const QString old = folder + QStringLiteral(".old-") + _uuid();
            if (!QDir().rename(folder, old))
                throw StateError(QStringLiteral("Не удалось заменить папку %1").arg(folder));
            QDir(old).removeRecursively();
        }
        if (!QDir().rename(part, folder))
            throw StateError(QStringLiteral("Не удалось положить макет в %1").arg(folder));
    } catch (...) {
        // Kept instead of thrown at once, so that the waiters are woken before this caller fails.
        // The partial folder is removed.
        fill->error = errorText(std::current_exception());
        QDir(part).removeRecursively();
    }
    // Must come before the wake-ups, because a waiter tests done when it wakes.
    fill->done = true;
    // After resetForTests() the map may be empty or hold a newer fill for this folder; the
    // comparison leaves that one alone.
    if (fills().value(folder) == fill)
        fills().remove(folder);
    for (const QPointer<WakeUp> &w : fill->waiters)
        if (w)
            w->wake();
    if (!fill->error.isEmpty())
        throw StateError(fill->error);
    co_return folder;
}

// Makes a random version 4 UUID in lower case without braces.
QString DesignService::_uuid()
{
    quint8 bytes[16];
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes), 4);
    // The upper half of byte 6 holds the version 4 and the top bits of byte 8 the variant 10: 0xAB
    // becomes 0x4B, and 0xC5 becomes 0x85.
    bytes[6] = quint8((bytes[6] & 0x0F) | 0x40);
    bytes[8] = quint8((bytes[8] & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), 16).toHex());
    // 32 hex digits cut into 8, 4, 4, 4 and 12.
    return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-' + hex.mid(20);
}

// Gives the first free capital letter: with A and C taken it is "B". With all 26 taken it gives
// "Z" again, which then names an existing variant.
QString DesignService::nextVariant(const QStringList &taken)
{
    for (char16_t c = u'A'; c <= u'Z'; ++c)
        if (!taken.contains(QString(QChar(c))))
            return QString(QChar(c));
    return QStringLiteral("Z");
}

// The first entry with this letter wins. Without one the text is empty, and taskText() leaves out
// the variant section.
QString DesignService::_character(const QJsonObject &task, const QString &letter)
{
    for (const QJsonValue &v : task.value(QStringLiteral("variants")).toArray()) {
        const QJsonObject o = v.toObject();
        if (textOf(o.value(QStringLiteral("variant"))) == letter)
            return textOf(o.value(QStringLiteral("character")));
    }
    return {};
}

// True when the name can be one part of a path: "A" and "a.png" pass, while an empty name, ".",
// ".." and "a/b" don't. A backslash and a zero character are refused too. Letters, design ids and
// example names from the API go through this before they become part of a path.
bool DesignService::plainSegment(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u'/')
        && !name.contains(u'\\') && !name.contains(QChar(0));
}
