/*
 * Turns a project's UI component into an uploaded prototype version: a task is fetched from the
 * server, a remote model or an agent run produces mockup.json in a working folder, and that file
 * is checked and sent back. Services sit in a process-wide registry, one per project id, and each
 * keeps one build record per component id, whose stage and error tell how its run is going. After
 * the upload the version list is reloaded and the critic's findings are read; findings on a first
 * pass start one repair build, findings on the repair are only reported. Coroutines that touch the
 * service after a wait go through a guard, because a reset can delete it meanwhile.
 */
#include "services/mockups/mockup_service.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/folder_links.h"
#include "core/project_paths.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agents/remote_model.h"
#include "services/ai_routing/ai_routing.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_designs.h"
#include "services/api/nolva_api_mockups.h"
#include "services/api/nolva_api_projects.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPointer>
#include <QSaveFile>

#include <vector>

namespace {

// The vector is allocated once and never freed, so no service is destroyed during static teardown
// at exit. It holds pointers, so a reference given out by of() stays valid when the vector grows;
// only a reset ends it.
std::vector<std::unique_ptr<MockupService>> &registry()
{
    static auto *services = new std::vector<std::unique_ptr<MockupService>>();
    return *services;
}

// Reads a field as text whatever scalar the server sent: 42 and "42" both give "42". Numbers keep
// 15 significant digits. A missing key, null, an array or an object gives an empty string.
QString textOf(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 15);
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

// A value that is not an array gives an empty list, so a missing "problems" field reads as no
// problems. Objects and nested arrays are kept as compact JSON instead of being lost; nulls are
// skipped.
QStringList textsOf(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &v : value.toArray()) {
        if (v.isString())
            out << v.toString();
        else if (v.isDouble())
            out << QString::number(v.toDouble(), 'g', 15);
        else if (v.isObject() || v.isArray())
            out << QString::fromUtf8(QJsonDocument::fromVariant(v.toVariant()).toJson(QJsonDocument::Compact));
        else if (v.isBool())
            out << (v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    }
    return out;
}

// Model failures by their own message, without the "Exception: " form.
ErrorTextForm failureForm()
{
    return ErrorTextForm().wordedBy(
        wordingOf<ModelError>([](const ModelError &e) -> std::optional<QString> { return e.message(); }));
}

// Every failure is swallowed, because build() starts this without awaiting it and nobody would
// receive the exception. The project id is taken by value, as the coroutine may outlive the
// caller's variables.
QCoro::Task<void> recordEvent(QString project)
{
    try {
        auto t = NolvaApi::appEvent(project, QStringLiteral("app.mockup.build"));
        co_await std::move(t);
    } catch (...) {
    }
}

// The task text the user's setting replaces, else the service's.
QString chosenPrompt(const QJsonObject &task, bool revising)
{
    // Without a settings instance, or with a setting of blanks only, the service's own prompt is
    // used.
    const AppSettings *s = AppSettings::instance();
    const QString own = s ? (revising ? s->mockupRevisePrompt() : s->mockupPrompt()) : QString();
    if (!own.trimmed().isEmpty())
        return own;
    return task.value(QLatin1String("prompt")).toString();
}

// The section on the result form follows the prompt, so it also applies to a prompt the user
// wrote. The form must match what build() reads back: an object with "ops" for a revision, the
// whole mockup otherwise.
QString agentTaskText(const QString &prompt, bool revision, bool hasRefs, const QString &context)
{
    QStringList lines{prompt, QString(), QStringLiteral("## Куда положить результат"), QString()};
    lines << (revision ? QStringLiteral("В этой же папке файл `mockup.json` с объектом `{\"ops\": [...]}` — только "
                                        "список правок, не мокап целиком.")
                       : QStringLiteral(
                           "В этой же папке файл `mockup.json` с мокапом целиком. Существующий файл перезапиши."));
    if (hasRefs)
        lines << QStringLiteral(
            "Эталоны, о которых говорит задание, лежат в подпапке `refs/` — посмотри их перед работой.");
    lines << QString() << context;
    return lines.join(QLatin1Char('\n'));
}

// The counterpart of agentTaskText() for a model that answers in text and has no folder: the same
// two result forms, but as the reply itself, which build() then writes to mockup.json.
QString remoteTaskText(const QString &prompt, bool revision, const QString &context)
{
    QStringList lines{prompt, QString(), QStringLiteral("## Как отдать результат"), QString()};
    lines << (revision ? QStringLiteral(
                  "Ответь одним JSON-объектом `{\"ops\": [...]}` — только список правок, не мокап целиком.")
                       : QStringLiteral(
                           "Ответь одним JSON-объектом — мокапом целиком (то, что лежало бы в `mockup.json`)."));
    lines << QStringLiteral("Без пояснений и текста вокруг.") << QString() << context;
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// ---- files of the working folder ----

std::optional<QString> MockupFiles::plainSegment(const QString &name)
{
    // Separators, NUL and white space become "_", so "a/b c.png" gives "a_b_c.png" and stays one
    // path segment. Empty, "." and ".." have no usable form and give none.
    QString out = name;
    for (QChar &c : out)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0) || c.isSpace())
            c = QLatin1Char('_');
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return std::nullopt;
    return out;
}

// Writes a file below the folder, creating parent folders, and returns false when any step fails.
// The link check comes before mkpath so that no folder is made through a link leading out, and
// again afterwards, when the whole parent path exists.
bool MockupFiles::writeInside(const QString &folder, const QString &relative, const QByteArray &bytes)
{
    if (FolderLinks::linkOut(folder, relative))
        return false;
    const QString path = folder + QLatin1Char('/') + relative;
    const QString parent = QFileInfo(path).path();
    if (!QDir().mkpath(parent) || FolderLinks::linkOut(folder, relative))
        return false;
    // A link inside the folder is replaced, never written through.
    if (QFileInfo(path).isSymLink() && !QFile::remove(path))
        return false;
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
    // leaves no half-written file. A write error is remembered and makes commit() return false,
    // which is why write() is not checked itself.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    return file.commit();
}

QByteArray MockupFiles::indentedJson(const QJsonObject &object)
{
    // Qt indents by four blanks; strings hold no raw line break, so every
    // run of leading blanks is indentation.
    const QList<QByteArray> lines = QJsonDocument(object).toJson(QJsonDocument::Indented).split('\n');
    QByteArray out;
    for (const QByteArray &line : lines) {
        qsizetype blanks = 0;
        while (blanks < line.size() && line.at(blanks) == ' ')
            ++blanks;
        if (!out.isEmpty())
            out += '\n';
        // Four blanks of Qt's indentation become one: a line indented by 8 blanks comes out with
        // 2.
        out += QByteArray(blanks / 4, ' ') + line.mid(blanks);
    }
    return out;
}

// ---- MockupBuild ----

MockupBuild::MockupBuild(QString componentId)
    : _componentId(std::move(componentId)), _runner(std::make_unique<AgentRunner>())
{}

MockupBuild::~MockupBuild() = default;

// The stage covers the steps in which no agent runs, such as downloads and the upload. A build
// that ends with its record still alive must therefore clear the stage, or the component stays
// busy.
bool MockupBuild::running() const
{
    return !stage.isEmpty() || _runner->phase() == AgentPhase::running;
}

// A repair can be asked for only while idle, and only for the very version the critic reviewed; an
// empty id never matches.
bool MockupBuild::canRetrySemantic(const QString &versionId) const
{
    return !running() && !versionId.isEmpty() && versionId == reviewedId && !semanticProblems.isEmpty();
}

// The critic's message takes precedence only for the version it speaks of; for any other draft,
// and during a run, the plain build error is returned.
QString MockupBuild::errorForDraft(const QString &versionId) const
{
    if (canRetrySemantic(versionId) && !semanticMessage.isEmpty())
        return semanticMessage;
    return error;
}

// The problems, the reviewed id, the note and the message describe one review and are dropped
// together. The plain build error is left alone.
void MockupBuild::clearSemanticReview()
{
    semanticProblems.clear();
    reviewedId.clear();
    note.clear();
    semanticMessage.clear();
}

// ---- MockupService ----

MockupService::MockupService(QString projectId) : _projectId(std::move(projectId)) {}

// Finds the project's service or creates it. The reset hook is registered once, with the first
// service ever created, so it is not added again after a reset has emptied the registry.
MockupService &MockupService::of(const QString &projectId)
{
    if (MockupService *found = find(projectId))
        return *found;
    static bool resetAdded = false;
    if (!resetAdded) {
        resetAdded = true;
        TestResets::add(QStringLiteral("mockup services"), [] { resetForTests(); });
    }
    registry().push_back(std::unique_ptr<MockupService>(new MockupService(projectId)));
    return *registry().back();
}

MockupService *MockupService::find(const QString &projectId)
{
    for (const auto &service : registry())
        if (service->_projectId == projectId)
            return service.get();
    return nullptr;
}

// One notifier for all projects, so a listener need not know which services exist. It is not part
// of the registry and outlives a reset.
MockupActivity *MockupService::activity()
{
    static auto *notifier = new MockupActivity();
    return notifier;
}

// Destroys the services with their build records and runners. Coroutines still waiting find out
// through their guards and must not touch the service again.
void MockupService::resetForTests()
{
    registry().clear();
}

void MockupService::setError(const QString &text)
{
    // An unchanged text sends no signal, so setting the same error repeatedly causes no repeated
    // redraws.
    if (_error == text)
        return;
    _error = text;
    notify();
}

void MockupService::notify()
{
    emit changed();
    activity()->bump();
}

// Gives the component's record, created on first use, with the previous run's messages cleared.
// The critic's problems and reviewed id are kept on purpose: if a repair fails before its upload,
// the same version can still be retried.
MockupBuild &MockupService::start(const QString &componentId)
{
    auto it = _builds.find(componentId);
    if (it == _builds.end()) {
        auto record = std::make_unique<MockupBuild>(componentId);
        // Connected only when the record is created; a connection on each start would multiply the
        // notifications with every build.
        connect(record->runner(), &AgentRunner::changed, this, &MockupService::notify);
        it = _builds.emplace(componentId, std::move(record)).first;
        // Remembers the order in which components were first built, for stageFor() and stopAll().
        // An id is added only together with its record, so buildOf() finds one for each id in this
        // list.
        _order << componentId;
    }
    it->second->error.clear();
    it->second->semanticMessage.clear();
    return *it->second;
}

void MockupService::setStage(MockupBuild &record, const QString &stage)
{
    record.stage = stage;
    notify();
}

// Null when nothing was started for this component since the service was created.
const MockupBuild *MockupService::buildOf(const QString &componentId) const
{
    const auto it = _builds.find(componentId);
    return it == _builds.end() ? nullptr : it->second.get();
}

bool MockupService::buildingComponent(const QString &componentId) const
{
    const MockupBuild *record = buildOf(componentId);
    return record && record->running();
}

bool MockupService::busy() const
{
    for (const auto &[id, record] : _builds)
        if (record->running())
            return true;
    return false;
}

// Maps a component id to one folder name: anything but Latin letters, digits, "_", "." and "-"
// becomes "_", so "a/b" gives "a_b". A name of dots only, such as "..", gives "_", as it would
// otherwise point to another folder. An empty id stays empty.
QString MockupService::folderSegment(const QString &componentId)
{
    QString out = componentId;
    bool dotsOnly = !out.isEmpty();
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
            || u == '.' || u == '-';
        if (!ok)
            c = QLatin1Char('_');
        if (c != QLatin1Char('.'))
            dotsOnly = false;
    }
    return dotsOnly ? QStringLiteral("_") : out;
}

// An empty component id works in the root folder itself. Otherwise the component's subfolder is
// created on demand. Failures are thrown as StateError, which build() turns into the record's
// error.
QCoro::Task<QString> MockupService::workDir(QString slug, QString componentId)
{
    auto rooting = ProjectPaths::mockupsRoot(_projectId, slug);
    const QString root = co_await std::move(rooting);
    if (componentId.isEmpty())
        co_return root;
    const QString segment = folderSegment(componentId);
    // Checked before mkpath, so that nothing is created behind a link leading out of the
    // prototypes folder.
    if (FolderLinks::linkOut(root, segment))
        throw StateError(QStringLiteral("Папка прототипа ведёт за пределы папки прототипов: ") + root + QLatin1Char('/')
                         + segment);
    const QString dir = root + QLatin1Char('/') + segment;
    if (!QDir().mkpath(dir))
        throw StateError(QStringLiteral("Не удалось создать папку ") + dir);
    co_return dir;
}

// Refreshes the version list. A failure is stored in _error and not thrown, and the previous list
// stays, so a build that awaits this goes on even when the reload failed.
QCoro::Task<void> MockupService::load()
{
    CoGuard guard(this);
    _loading = true;
    notify();
    try {
        auto fetching = NolvaApi::mockups(_projectId);
        QList<Mockup> list = co_await guard(fetching);
        if (!guard)
            co_return;
        _prototypes = std::move(list);
        _error.clear();
    } catch (...) {
        // The guard's own exception lands here too. With the service gone, no member may be
        // touched, not even to reset _loading.
        if (!guard)
            co_return;
        _error = errorText(std::current_exception(), failureForm());
    }
    _loading = false;
    notify();
}

// Runs one build from task to upload and gives the new version's id. An empty id means refused,
// failed, stopped, or still faulted by the critic after a repair; the reason is in the record. An
// empty basedOn starts afresh.
QCoro::Task<QString> MockupService::build(Project project, QString componentId, QString basedOn, int changes,
                                          QString note, bool retry, QString semanticFeedback)
{
    CoGuard guard(this);
    // The repair started by semanticCheck() runs inside the outer build, whose stage is still set.
    // Without the retry flag it would be refused here as a second build.
    if (buildingComponent(componentId) && !retry)
        co_return QString();
    _projectTitle = project.name;
    MockupBuild &record = start(componentId);
    // The record lives as long as the service: checked through the guard.
    const auto fail = [&record, this](const QString &text) {
        // The error is set before the stage is cleared, because setStage() notifies and listeners
        // must already find the text.
        record.error = text;
        setStage(record, QString());
    };
    try {
        setStage(record, QStringLiteral("готовлю задание"));
        auto asking = NolvaApi::mockupTask(project.id, componentId, basedOn, changes);
        const QJsonObject task = co_await guard(asking);
        auto dirTask = workDir(project.slug.isEmpty() ? project.id : project.slug, componentId);
        const QString dir = co_await guard(dirTask);

        const QJsonArray refs = task.value(QLatin1String("refs")).toArray();
        if (!refs.isEmpty()) {
            setStage(record, QStringLiteral("скачиваю эталоны"));
            QDir().mkpath(dir + QStringLiteral("/refs"));
            for (const QJsonValue &value : refs) {
                if (!value.isObject())
                    continue;
                const QJsonObject ref = value.toObject();
                const QString id = textOf(ref, "id");
                // The default name applies only when the key is absent. Prefixing the id keeps
                // references with equal file names apart: id 7 with "form a.png" is stored as
                // "7-form_a.png".
                const QString fileName
                    = ref.contains(QLatin1String("file_name")) ? textOf(ref, "file_name") : QStringLiteral("ref.png");
                const std::optional<QString> name = MockupFiles::plainSegment(id + QLatin1Char('-') + fileName);
                if (!name)
                    continue;
                const QString relative = QStringLiteral("refs/") + *name;
                const QString target = dir + QLatin1Char('/') + relative;
                // A reference already on disk is not downloaded again, so later builds reuse it.
                // The separate link test also catches a dangling link, for which exists() is
                // false.
                if (FolderLinks::linkOut(dir, relative) || QFileInfo(target).isSymLink() || QFileInfo::exists(target))
                    continue;
                // A reference that can't be downloaded is left out and the build goes on without
                // it.
                try {
                    auto downloading = NolvaApi::downloadRef(project.id, id, target);
                    co_await guard(downloading);
                } catch (...) {
                }
                // The catch-all above also swallows the guard's exception. This check raises it
                // again, so the loop does not go on with a deleted service.
                guard.check();
            }
        }

        // The skill file is an optional aid: failing to fetch or write it does not stop the build.
        // Only ContextGone is passed on, as it means the service and its record no longer exist.
        try {
            auto skilling = NolvaApi::uiKitSkill();
            const QString skill = co_await guard(skilling);
            (void)MockupFiles::writeInside(dir, QStringLiteral(".claude/skills/mockup-to-ui/SKILL.md"), skill.toUtf8());
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
        }

        const QString prompt = chosenPrompt(task, !basedOn.isEmpty());
        // The server's mode decides which result form is asked for, while the user's prompt above
        // is chosen by whether there is a base version.
        const bool revision = task.value(QLatin1String("mode")).toString() == QLatin1String("revise");
        const QString context = task.value(QLatin1String("context")).toString();
        const QString resultPath = dir + QStringLiteral("/mockup.json");
        // The previous result is removed first, so that a run which writes nothing is noticed
        // below and a leftover file is not uploaded as new. The link test covers a dangling link,
        // which exists() misses.
        if (QFileInfo(resultPath).exists() || QFileInfo(resultPath).isSymLink())
            QFile::remove(resultPath);

        const QString engine = AiRouting::mockupEngine(QStringLiteral("mockup"));
        if (engine == QLatin1String("remote")) {
            const RemoteConn conn = RemoteConn::of(QStringLiteral("mockup"));
            setStage(record, conn.label() + QStringLiteral(" собирает прототип"));
            auto asking = RemoteModel::complete(
                remoteTaskText(prompt, revision, context) + semanticFeedback,
                QStringLiteral("Ты собираешь мокап интерфейса из библиотеки платформы. Отвечай только JSON-объектом — "
                               "содержимым файла mockup.json, без пояснений."),
                conn);
            const QString answer = co_await guard(asking);
            // The answer is written to the same mockup.json an agent would leave, so both routes
            // share the checks below. Only a format error gets the "not a prototype" wording;
            // other failures go to the outer handler.
            try {
                const QJsonObject object = QJsonObject::fromVariantMap(RemoteModel::extractJson(answer));
                if (!MockupFiles::writeInside(dir, QStringLiteral("mockup.json"), MockupFiles::indentedJson(object)))
                    throw StateError(QStringLiteral("Не удалось записать ") + resultPath);
            } catch (const ModelError &e) {
                if (e.kind() != ModelError::Format)
                    throw;
                fail(QStringLiteral("Модель ответила не прототипом: ") + e.message());
                co_return QString();
            }
        } else {
            // Only "codex" and "kimi" are passed on by name; any other engine value becomes an
            // empty one and is shown as the plain agent.
            const QString chosen
                = engine == QLatin1String("codex") || engine == QLatin1String("kimi") ? engine : QString();
            setStage(record,
                     chosen == QLatin1String("codex")      ? QStringLiteral("Codex собирает прототип")
                         : chosen == QLatin1String("kimi") ? QStringLiteral("Kimi собирает прототип")
                                                           : QStringLiteral("агент собирает прототип"));
            const QString label = QStringLiteral("Прототип · ") + project.name
                + (componentId.isEmpty() ? QString() : QStringLiteral(" · ") + componentId);
            AgentRunner::Options options;
            options.engine = chosen;
            auto running
                = record.runner()->run(agentTaskText(prompt, revision, !refs.isEmpty(), context) + semanticFeedback,
                                       dir, label, QStringLiteral("mockup"), options);
            const bool done = co_await guard(running);
            // A run that did not finish and left no error text is reported as stopped.
            if (!done) {
                const QString why = record.runner()->error();
                fail(why.isEmpty() ? QStringLiteral("Сборка прототипа остановлена") : why);
                co_return QString();
            }
        }

        setStage(record, QStringLiteral("проверяю результат"));
        const QFileInfo result(resultPath);
        // A dangling link counts as present here, so that the next check reports it as not being a
        // file of this folder instead of as a missing result.
        if (!result.exists() && !result.isSymLink()) {
            fail(QStringLiteral("Агент не создал mockup.json в ") + dir);
            co_return QString();
        }
        // The agent wrote this path itself, so it is checked again before reading: a link leading
        // out of the folder or a directory in its place is refused.
        if (FolderLinks::linkOut(dir, QStringLiteral("mockup.json")) || !QFileInfo(resultPath).isFile()) {
            fail(QStringLiteral("Прототип не разобрался: mockup.json — не файл этой папки"));
            co_return QString();
        }
        QFile file(resultPath);
        if (!file.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("Прототип не разобрался: ") + file.errorString());
            co_return QString();
        }
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
        file.close();
        if (parseError.error != QJsonParseError::NoError) {
            fail(QStringLiteral("Прототип не разобрался: ") + parseError.errorString());
            co_return QString();
        }
        if (!doc.isObject()) {
            fail(QStringLiteral("Прототип не разобрался: ожидался объект"));
            co_return QString();
        }
        const QJsonObject object = doc.object();

        setStage(record, QStringLiteral("выгружаю версию"));
        QJsonObject answer;
        QString prefix;
        // Edits are sent only when a revision was asked for and the file has "ops". A whole mockup
        // is accepted in a revision too and becomes a new version on the same base; the critic's
        // repair prompt asks for just that form.
        if (revision && object.contains(QLatin1String("ops"))) {
            auto sending
                = NolvaApi::reviseMockup(project.id, basedOn, object.value(QLatin1String("ops")).toArray(), note);
            answer = co_await guard(sending);
            prefix = QStringLiteral("Замечания к правкам: ");
        } else {
            auto sending
                = NolvaApi::createBlocksMockup(project.id, componentId, object, textOf(object, "title"), basedOn, note);
            answer = co_await guard(sending);
            prefix = QStringLiteral("Замечания к прототипу: ");
        }
        guard.check();
        // The version is already stored at this point, so the server's remarks do not fail the
        // build. They are shown as its error text, joined as "a; b" after the prefix, while the
        // build goes on to return an id.
        const QStringList problems = textsOf(answer.value(QLatin1String("problems")));
        if (!problems.isEmpty())
            record.error = prefix + problems.join(QStringLiteral("; "));
        recordEvent(project.id);
        // The list is reloaded before the critic's findings are handled, so the new version can be
        // shown while a repair is running.
        auto reloading = load();
        co_await guard(reloading);

        // The stage is cleared only after this returns, so the component counts as busy through
        // the whole repair.
        auto checking = semanticCheck(project, componentId, note, semanticFeedback, answer);
        const QString id = co_await guard(checking);
        setStage(record, QString());
        co_return id;
    } catch (const ContextGone &) {
        // The record went with the service, so neither its error nor its stage may be set.
        co_return QString();
    } catch (...) {
        if (!guard)
            co_return QString();
        fail(errorText(std::current_exception(), failureForm()));
        co_return QString();
    }
}

// Ends a build with the critic's findings from the upload answer. None: the old review is cleared
// and the id returned. Found on a first pass: they are stored and one repair build starts from
// this version. Found again, which a non-empty semanticFeedback shows: only a message is set and
// an empty id returned, so the two functions call each other at most once per build.
QCoro::Task<QString> MockupService::semanticCheck(Project project, QString componentId, QString note,
                                                  QString semanticFeedback, QJsonObject answer)
{
    MockupBuild &record = *_builds.at(componentId);
    const QStringList problems = textsOf(answer.value(QLatin1String("semantic_problems")));
    if (problems.isEmpty()) {
        record.clearSemanticReview();
        co_return textOf(answer, "id");
    }
    record.semanticProblems = problems;
    // The id moves to the newest reviewed version. If version A is repaired into B and B still has
    // problems, a later retry is offered for B.
    record.reviewedId = textOf(answer, "id");
    record.note = note;
    if (!semanticFeedback.isEmpty()) {
        record.semanticMessage
            = QStringLiteral("После исправления критик всё ещё видит проблемы: ") + problems.join(QStringLiteral("; "));
        co_return QString();
    }
    auto repairing = build(project, componentId, record.reviewedId, 0, note, true, semanticRepairPrompt(problems));
    // Nothing of the service is used after this wait, so no guard is needed. The repaired
    // version's id replaces the first one as the result of the outer build.
    const QString id = co_await std::move(repairing);
    co_return id;
}

// Uploads a document with the one given screen; no engine, working folder or critic is involved.
// Remarks of the server become the error text, yet the new version's id is still returned.
QCoro::Task<QString> MockupService::createManual(Project project, QJsonObject screen, QString componentId)
{
    CoGuard guard(this);
    MockupBuild &record = start(componentId);
    try {
        setStage(record, QStringLiteral("создаю прототип"));
        const QJsonObject document{{QStringLiteral("title"), project.name},
                                   {QStringLiteral("screens"), QJsonArray{screen}}};
        auto sending = NolvaApi::createBlocksMockup(project.id, componentId, document, project.name);
        const QJsonObject answer = co_await guard(sending);
        const QStringList problems = textsOf(answer.value(QLatin1String("problems")));
        if (!problems.isEmpty())
            record.error = QStringLiteral("Замечания к прототипу: ") + problems.join(QStringLiteral("; "));
        auto reloading = load();
        co_await guard(reloading);
        setStage(record, QString());
        co_return textOf(answer, "id");
    } catch (const ContextGone &) {
        co_return QString();
    } catch (...) {
        if (!guard)
            co_return QString();
        record.error = errorText(std::current_exception(), failureForm());
        setStage(record, QString());
        co_return QString();
    }
}

// Starts another repair at the user's request. An empty id is returned when the component was
// never built, is building, or the version is not the one last reviewed with problems.
QCoro::Task<QString> MockupService::retrySemantic(Project project, QString componentId, QString versionId)
{
    const MockupBuild *record = buildOf(componentId);
    if (!record || !record->canRetrySemantic(versionId))
        co_return QString();
    // The id and the note are copied into the new coroutine's parameters, so they hold even when
    // the record's review is replaced during the run.
    auto building = build(project, componentId, record->reviewedId, 0, record->note, true,
                          semanticRepairPrompt(record->semanticProblems));
    const QString id = co_await std::move(building);
    co_return id;
}

// Forgets the review once another version is shown. A running build keeps its review, as it is
// still working from it. The result tells whether a message was dropped; a review without one is
// cleared too but gives false.
bool MockupService::retireSemanticReview(const QString &componentId, const QString &shownId)
{
    const auto it = _builds.find(componentId);
    if (it == _builds.end())
        return false;
    MockupBuild &record = *it->second;
    if (record.running() || record.reviewedId.isEmpty() || record.reviewedId == shownId)
        return false;
    const bool hadMessage = !record.semanticMessage.isEmpty();
    record.clearSemanticReview();
    notify();
    return hadMessage;
}

// The text is appended directly to a finished task, so it begins with its own line breaks and
// heading. The problems follow one per line.
QString MockupService::semanticRepairPrompt(const QStringList &problems)
{
    return QStringLiteral("\n\n## Независимый семантический критик\n\n")
        + QStringLiteral(
               "Сравни макет с документами и исправь именно сценарии, а не число экранов. Не удаляй нужные разные "
               "сценарии; состояния данных объедини внутри них. Сохрани исправления как полный mockup.json.")
        + QLatin1Char('\n') + problems.join(QLatin1Char('\n'));
}

// Uses find() and not of(), so that asking about a project does not create a service for it.
bool MockupService::buildingFor(const QString &projectId)
{
    const MockupService *service = find(projectId);
    return service && service->busy();
}

// With one component building, its own stage is given; with several, only their number, for
// example 3. Nothing running, or no service, gives an empty string.
QString MockupService::stageFor(const QString &projectId)
{
    const MockupService *service = find(projectId);
    if (!service)
        return {};
    QList<const MockupBuild *> running;
    for (const QString &id : service->_order)
        if (const MockupBuild *record = service->buildOf(id); record && record->running())
            running << record;
    if (running.isEmpty())
        return {};
    if (running.size() == 1)
        return running.first()->stage;
    return QStringLiteral("собирается прототипов: ") + QString::number(running.size());
}

QStringList MockupService::workingNow()
{
    QStringList lines;
    for (const auto &service : registry())
        if (service->busy())
            lines << QStringLiteral("Прототип «%1»: %2")
                         .arg(service->_projectTitle.isEmpty() ? service->_projectId : service->_projectTitle,
                              stageFor(service->_projectId));
    return lines;
}

QCoro::Task<void> MockupService::stopAll()
{
    // Runners of services made meanwhile are not waited for; those stopped
    // are held by guards, as a reset may delete a service while we wait.
    QList<QPointer<AgentRunner>> runners;
    // The runners are collected before the first wait, since the registry may change while one is
    // stopping.
    for (const auto &service : registry())
        for (const QString &id : service->_order)
            runners << QPointer<AgentRunner>(service->buildOf(id)->runner());
    for (const QPointer<AgentRunner> &runner : runners) {
        // Runners are stopped one after another, so each pointer is tested when its turn comes and
        // not when it was collected.
        if (!runner)
            continue;
        auto stopping = runner->stop();
        co_await std::move(stopping);
    }
}
