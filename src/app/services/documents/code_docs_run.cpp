/*
 * Turns a project's source folder into documents, components, questions and screen prototypes with
 * a local agent, then writes the ticked part to the platform. start() fetches the task and awaits
 * analyze(), which works on a private copy and hands back a result for review. save() takes that
 * result through store(), which calls layout() for each design asked for. One runner, one copy
 * folder and one _stopped flag serve all of these, so the flag is checked again after long awaits.
 * Listeners learn of changes through changed(), mostly sent by note(), so state is set before the
 * log line.
 */
#include "services/documents/code_docs_run.h"

#include "core/async.h"
#include "core/project_paths.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "models/record_fields.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agents/agent_steps.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_designs.h"
#include "services/api/nolva_api_documents.h"
#include "services/api/nolva_api_mockups.h"
#include "services/doc_ai/work_folder.h"
#include "services/documents/design_zip.h"
#include "services/express_common/express_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <sys/stat.h>

namespace {

// Only unwinds analyze(). start() looks at _stopped before the exception text, so the job goes
// idle and this word is not shown as an error.
const QString kStopped = QStringLiteral("остановлено");

// Throws, while the member CodeDocsRun::fail() records a failure and returns. Inside the class the
// member hides this one, hence the `::fail` spelling there.
[[noreturn]] void fail(const QString &text)
{
    throw StateError(text);
}

// Cuts one leading prefix of 11 characters, so "Exception: no disk" becomes "no disk"; other text
// passes unchanged.
QString withoutException(QString text)
{
    if (text.startsWith(QLatin1String("Exception: ")))
        text = text.mid(11);
    return text;
}

// Brings its own leading space, so callers can append it straight to a word, and an unnamed
// component leaves no gap or empty quotes.
QString quotedName(const QString &name)
{
    return name.isEmpty() ? QString() : QStringLiteral(" «%1»").arg(name);
}

// Built on first use and shared by CodeDocsRuns::of() and the test reset.
QHash<QString, CodeDocsRun *> &registry()
{
    static QHash<QString, CodeDocsRun *> runs;
    return runs;
}

} // namespace

// The timer is only prepared here; analyze() starts it once there is a copy to look into.
CodeDocsRun::CodeDocsRun(QString projectId, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _runner(std::make_unique<AgentRunner>())
{
    _outputTimer = new ClockTimer(this);
    _outputTimer->setInterval(std::chrono::seconds(2));
    connect(_outputTimer, &ClockTimer::timeout, this, &CodeDocsRun::checkOutputs);
}

// A run destroyed while in review still holds its copy on disk, so the folder has to go here as
// well.
CodeDocsRun::~CodeDocsRun()
{
    WorkFolder::remove(_workDir);
}

bool CodeDocsRun::outputTimerActive() const
{
    return _outputTimer->isActive();
}

QString CodeDocsRun::out(const QString &name) const
{
    return _workDir + QStringLiteral("/nolva-out/") + name;
}

// Labels set for the current job win over the built-in ones; a key known to neither is shown as it
// is.
QString CodeDocsRun::label(const QString &key) const
{
    if (_labels.contains(key))
        return _labels.value(key);
    const QString known = CodeDocsOutputs::labelOf(key);
    return known.isEmpty() ? key : known;
}

// Empty text returns before changed() is sent, so a caller that relies on this for its signal must
// pass some text. Over the limit the oldest lines go: at 3001 lines one is dropped, leaving 3000.
void CodeDocsRun::note(const QString &text)
{
    if (text.isEmpty())
        return;
    _log.append({Clock::instance()->now().toLocalTime(), text});
    if (_log.size() > kLogLimit)
        _log.erase(_log.begin(), _log.begin() + (_log.size() - kLogLimit));
    Q_EMIT changed();
}

// Takes the larger of the old and new value, so progress does not slip back when points are added
// midway. Only an explicit reset lowers it.
void CodeDocsRun::recount()
{
    _progress = std::max(_progress,
                         CodeDocsLines::progress(_commands, int(_done.size()), int(_points.size()),
                                                 int(_filesRead.size()), _filesTotal, _stage));
}

void CodeDocsRun::setStage(CodeDocsStage stage, const QString &text)
{
    // Must compare before _stage is overwritten. A new group of stages starts from zero; within
    // one group the bar carries on from where it was.
    if (CodeDocsLines::group(stage) != CodeDocsLines::group(_stage))
        _progress = 0;
    _stage = stage;
    _stageText = text;
    recount();
    note(text);
}

// Ignores keys that are not points of this job and keys already done, so polling may report the
// same output again without a second log line.
void CodeDocsRun::markDone(const QString &key)
{
    if (!_points.contains(key) || _done.contains(key))
        return;
    _done.insert(key);
    recount();
    note(QStringLiteral("✅ Готово: ") + label(key));
}

void CodeDocsRun::checkOutputs()
{
    if (_workDir.isEmpty())
        return;
    for (const QString &key : std::as_const(_points)) {
        // Points without a built-in label have no output file to look for here; they are marked
        // done by the code that finishes them.
        if (_done.contains(key) || CodeDocsOutputs::labelOf(key).isEmpty())
            continue;
        struct stat st = {};
        const QByteArray path = QFile::encodeName(out(CodeDocsOutputs::fileOf(key)));
        // lstat() does not follow links, so a symbolic link does not count as an output, nor does
        // an empty file the agent has only just created.
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            markDone(key);
    }
}

// Feeds the counters from one agent step. Files are kept as a set of paths relative to the copy,
// so reading the same file twice counts once, while each command step adds one.
void CodeDocsRun::onStep(const AgentStep &step)
{
    const QString root = _workDir;
    if (step.reads())
        _filesRead.insert(CodeDocsLines::rel(step.path(), root));
    if (!step.command().isEmpty())
        ++_commands;
    const QString line = CodeDocsLines::stepLine(step, root);
    // A step without a name still reaches the log but does not replace the current step line.
    if (!step.name.isEmpty() && !line.isEmpty())
        _stepLine = line;
    // Comes before note(), so listeners woken by its signal already see the new progress.
    recount();
    note(line);
}

// Stops polling before the folder goes. The cleared path is also the sign to checkOutputs() and
// layout() that there is no copy any more.
void CodeDocsRun::dropWork()
{
    _outputTimer->stop();
    WorkFolder::remove(_workDir);
    _workDir.clear();
}

// Final state of a failed analysis: the copy is dropped, so a new start() is needed. note() comes
// last because its signal must show the finished state.
void CodeDocsRun::fail(const QString &text)
{
    _error = withoutException(text);
    _stage = CodeDocsStage::failed;
    _stageText = QStringLiteral("Разбор не получился");
    _stepLine.clear();
    dropWork();
    note(QStringLiteral("⚠ ") + _error);
}

// Ends a stopped job. _result and _progress are left as they are, but save() refuses outside
// review, and start() and clear() reset both.
void CodeDocsRun::toIdle(const QString &line)
{
    _stage = CodeDocsStage::idle;
    _stageText.clear();
    _stepLine.clear();
    dropWork();
    note(line);
}

void CodeDocsRun::clear()
{
    if (active())
        return;
    _stage = CodeDocsStage::idle;
    _stageText.clear();
    _stepLine.clear();
    _error.clear();
    _progress = 0;
    _result.reset();
    _saved.reset();
    dropWork();
    // Sent directly, since nothing is logged here and note() would not send it.
    Q_EMIT changed();
}

// Does not change the stage itself. The start() or save() still in flight sees the flag when it
// resumes and calls toIdle().
QCoro::Task<void> CodeDocsRun::stop()
{
    if (!active())
        co_return;
    const CoGuard guard(this);
    // Set before the runner is asked to stop, so whatever resumes because the agent ended already
    // finds the flag up.
    _stopped = true;
    auto stopping = _runner->stop();
    co_await guard(stopping);
}

// Age is the entry's own modification time, and the limit is strict: with now at 200000 seconds,
// an entry stamped 113599 goes and one stamped 113600 stays. An entry that cannot be examined is
// skipped.
void CodeDocsRun::purgeStale(const QString &root, const QDateTime &now)
{
    const QFileInfoList entries
        = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        struct stat st = {};
        if (::lstat(QFile::encodeName(entry.filePath()).constData(), &st) != 0)
            continue;
        if (qint64(st.st_mtime) < now.toSecsSinceEpoch() - 86400)
            WorkFolder::remove(entry.filePath());
    }
}

QCoro::Task<void> CodeDocsRun::start(QString codeFolder, QString engine)
{
    if (active())
        co_return;
    const CoGuard guard(this);
    // A copy kept for an earlier review goes before its path can be overwritten; otherwise the
    // folder would stay on disk with nothing here pointing to it.
    dropWork();
    _folder = codeFolder;
    _stopped = false;
    _error.clear();
    _stepLine.clear();
    _result.reset();
    _saved.reset();
    // Reset by hand, because setStage() does so only when the group of stages changes.
    _progress = 0;
    _filesTotal = 0;
    _commands = 0;
    _filesRead.clear();
    _log.clear();
    _points.clear();
    _labels.clear();
    _done.clear();
    _startedAt = Clock::instance()->now().toLocalTime();
    setStage(CodeDocsStage::task, QStringLiteral("Беру задание на платформе…"));
    try {
        auto fetch = NolvaApi::codeDocsTask(_projectId);
        // Kept in a member because analyze(), store() and layout() all read prompts or components
        // from it later.
        _task = co_await guard(fetch);
        QStringList existing;
        for (const QJsonValue &key : _task.value(QLatin1String("existing")).toArray())
            existing << json_read::text(key);
        // Outputs the task lists as existing get no point, so they are neither polled for nor
        // counted in progress.
        for (const auto &[key, label] : CodeDocsOutputs::outputs()) {
            if (existing.contains(key))
                continue;
            _points << key;
            _labels.insert(key, label);
        }
        auto analysis = analyze(codeFolder, engine);
        CodeDocsResult result = co_await guard(analysis);
        if (_stopped) {
            toIdle(QStringLiteral("Разбор остановлен"));
            co_return;
        }
        // What was really parsed counts as done even if polling did not mark it. Inserting
        // directly instead of through markDone() avoids a burst of log lines just before review.
        if (!result.questions.isEmpty() && _points.contains(QStringLiteral("questions")))
            _done.insert(QStringLiteral("questions"));
        if (!result.components.isEmpty() && _points.contains(QStringLiteral("components")))
            _done.insert(QStringLiteral("components"));
        for (const auto &[key, text] : result.docs)
            if (_points.contains(key))
                _done.insert(key);
        // The result and its serial must be in place before setStage(), whose signal makes
        // listeners read them. The copy is not dropped here: save() still needs it for layouts.
        _result = std::move(result);
        ++_resultSerial;
        _stepLine.clear();
        _outputTimer->stop();
        setStage(CodeDocsStage::review, QStringLiteral("Агент закончил — посмотрите и отметьте, что записать"));
    } catch (const ContextGone &) {
        // Has to leave before the catch-all below, which goes on to use members of this run.
        throw;
    } catch (...) {
        // After a stop the exception may be kStopped or an error from an interrupted step, so the
        // flag decides, not the text.
        if (_stopped)
            toIdle(QStringLiteral("Разбор остановлен"));
        else
            fail(errorText(std::current_exception()));
    }
}

// Produces the result or throws; turning an exception into a failed or idle state is left to
// start(). Documents come first, then one agent run per interface component, all in the same copy.
QCoro::Task<CodeDocsResult> CodeDocsRun::analyze(QString codeFolder, QString engine)
{
    const CoGuard guard(this);
    auto rootTask = ProjectPaths::tmpDir(_projectId, QStringLiteral("code-docs"), QStringLiteral("nolva-code-docs"));
    const QString root = co_await guard(rootTask);
    // The root is checked before old copies under it are deleted or a new one is created.
    WorkFolder::checkRoot(root);
    purgeStale(root, Clock::instance()->now());
    _workDir = WorkFolder::create(root);
    setStage(CodeDocsStage::copy, QStringLiteral("Копирую код — папка проекта не меняется…"));
    auto copying = CodeCopies::copyForAgent(codeFolder, _workDir, CodeDocsRuns::copyLimits());
    const CodeCopy copy = co_await guard(copying);
    // Without code files there is nothing to read, so the job ends before an agent is launched.
    if (copy.files == 0)
        ::fail(QStringLiteral("в папке не нашлось файлов кода"));
    _filesTotal = int(copy.files);
    // Megabytes are 1024 × 1024 bytes with one decimal: 1572864 bytes shows as 1.5.
    QString line = QStringLiteral("Копия кода: файлов %1, %2 МБ")
                       .arg(QString::number(copy.files), QString::number(double(copy.bytes) / 1024 / 1024, 'f', 1));
    if (copy.skipped > 0)
        line += QStringLiteral("; пропущено двоичных и больших — ") + QString::number(copy.skipped);
    note(line);
    // A stop asked for during the copying takes effect here, before the agent starts.
    if (_stopped)
        ::fail(kStopped);

    setStage(CodeDocsStage::agent, QStringLiteral("Агент читает код и пишет документы…"));
    // Set once for the runner, not again before the prototype and layout runs, whose steps are
    // meant to reach onStep() too. Capturing `this` fits because the run owns the runner.
    _runner->onStep = [this](const AgentStep &step) { onStep(step); };
    _outputTimer->start();
    const QString about = json_read::text(_task.value(QLatin1String("about")));
    AgentRunner::Options options;
    options.engine = engine;
    auto running = _runner->run(json_read::text(_task.value(QLatin1String("prompt"))) + QStringLiteral("\n\n") + about,
                                _workDir, QStringLiteral("Документы из кода"), QStringLiteral("documents"), options);
    const bool ok = co_await guard(running);
    // Catches files written since the last two-second tick, and does so before the stop and error
    // checks so that the log shows them in those cases too.
    checkOutputs();
    if (_stopped)
        ::fail(kStopped);
    if (!ok)
        ::fail(_runner->error().isEmpty() ? QStringLiteral("агент не справился") : _runner->error());

    CodeDocsResult result = CodeDocsOutputs::readCodeDocs(_workDir);
    // A run reported as successful still fails the job if nothing could be read from its output
    // folder.
    if (result.isEmpty())
        ::fail(QStringLiteral("агент ничего не положил в nolva-out/"));

    const QList<CodeComponent> ui = CodeDocsOutputs::uiComponents(_task, result);
    const QString protoPrompt
        = json_read::text(json_read::object(_task.value(QLatin1String("prototype"))).value(QLatin1String("prompt")));
    // Prototypes are an extra: with no interface components or no prototype prompt, the documents
    // alone are the result.
    if (!ui.isEmpty() && !protoPrompt.isEmpty()) {
        // The folder is made only when no link lies on the way, since mkpath() would follow one
        // out of the copy.
        if (!ExpressFiles::linkOnPath(_workDir, QStringLiteral("nolva-out/prototype")))
            QDir().mkpath(out(QStringLiteral("prototype")));
        // All prototype points are added before the first run, so the total is known from the
        // start. Two components give proto:0 and proto:1, and the same number names the file, such
        // as prototype/1.json.
        for (int i = 0; i < ui.size(); ++i) {
            const QString key = QStringLiteral("proto:") + QString::number(i);
            if (_points.contains(key))
                continue;
            _points << key;
            _labels.insert(key,
                           ui.at(i).name.isEmpty() ? QStringLiteral("Прототип")
                                                   : QStringLiteral("Прототип: ") + ui.at(i).name);
        }
        for (int i = 0; i < ui.size() && !_stopped; ++i) {
            const CodeComponent &component = ui.at(i);
            _stepLine.clear();
            setStage(CodeDocsStage::prototype,
                     QStringLiteral("Агент собирает прототип") + quotedName(component.name)
                         + QStringLiteral(" — все экраны, как в коде…"));
            const QString context = component.name.isEmpty() ? QStringLiteral("Прототип по коду")
                                                             : QStringLiteral("Прототип по коду · ") + component.name;
            auto build = _runner->run(CodeDocsOutputs::prototypeTask(_task, component, i), _workDir, context,
                                      QStringLiteral("mockup"), options);
            const bool built = co_await guard(build);
            if (_stopped)
                break;
            // Stays empty both when the run failed and when its file gave no usable prototype; the
            // warning below tells the two apart by `built`. Either way the next component gets its
            // turn.
            std::optional<CodePrototype> prototype;
            if (built)
                prototype = CodeDocsOutputs::readCodePrototype(
                    out(QStringLiteral("prototype/") + QString::number(i) + QStringLiteral(".json")), component.name,
                    component.path);
            if (!prototype) {
                const QString why = built ? QStringLiteral("в файле нет экранов") : _runner->error();
                note(QStringLiteral("⚠ Прототип") + quotedName(component.name) + QStringLiteral(" не собрался: ")
                     + why);
                continue;
            }
            // Positions here can differ from `i`: if component 0 fails and component 1 succeeds,
            // proto:1 is marked done but the prototype sits at index 0. The up: and layout: keys
            // of save() use this list position.
            result.prototypes << *prototype;
            markDone(QStringLiteral("proto:") + QString::number(i));
            note(QStringLiteral("Прототип") + quotedName(component.name) + QStringLiteral(": экранов — ")
                 + QString::number(prototype->screens()));
        }
    }
    // The loop leaves quietly on a stop, so the throw is here; documents and prototypes gathered
    // so far are discarded with it.
    if (_stopped)
        ::fail(kStopped);
    co_return result;
}

// Replaces points, labels and done marks together, so keys finished during the analysis do not
// count towards the saving.
void CodeDocsRun::setPoints(const QList<std::pair<QString, QString>> &labels)
{
    _points.clear();
    _labels.clear();
    _done.clear();
    for (const auto &[key, label] : labels) {
        _points << key;
        _labels.insert(key, label);
    }
}

// Changes the shown text only: no log line, stage change or recount.
void CodeDocsRun::setStatus(const QString &text)
{
    _stageText = text;
    Q_EMIT changed();
}

namespace {

QString named(const QString &text, const QString &name)
{
    return name.isEmpty() ? text : text + QStringLiteral(": ") + name;
}

// Reduces a path to its last name with either kind of slash, so "C:\work\shop" becomes "shop".
QString lastPart(QString path)
{
    path.replace(u'\\', u'/');
    return path.section(u'/', -1);
}

// A value that is not an array gives an empty list.
QStringList texts(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &v : value.toArray())
        out << json_read::text(v);
    return out;
}

// Searches the components returned by the save first, then those of the task. Within a list the
// first entry with an equal name or an equal path wins, so an earlier path match beats a later
// name match. No match gives an empty id.
QString componentId(const QList<QJsonObject> &known, const QJsonObject &task, const CodePrototype &prototype)
{
    const auto match = [&](const QList<QJsonObject> &list) -> std::optional<QString> {
        for (const QJsonObject &c : list)
            if (json_read::text(c.value(QLatin1String("name"))) == prototype.name
                || json_read::text(c.value(QLatin1String("path"))) == prototype.path)
                return json_read::text(c.value(QLatin1String("id")));
        return std::nullopt;
    };
    if (const auto id = match(known))
        return *id;
    if (const auto id = match(json_read::objects(task.value(QLatin1String("components")))))
        return *id;
    return {};
}

QByteArray indented(const QJsonObject &object)
{
    // One space per level, as the agent reads it.
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    QByteArray out;
    for (const QByteArray &line : text.split('\n')) {
        // Qt indents by four spaces per level, so 8 leading spaces become 2. Line breaks inside
        // JSON strings are escaped, so only real indentation is touched.
        qsizetype spaces = 0;
        while (spaces < line.size() && line.at(spaces) == ' ')
            ++spaces;
        out += QByteArray(spaces / 4, ' ') + line.mid(spaces) + '\n';
    }
    // Qt's text ends with a line break, so the split yields a last empty piece that adds a second
    // one; both are cut and the result ends at the closing brace.
    out.chop(2);
    return out;
}

// Creates missing parent folders and replaces old content. A failed open or a short write throws,
// which layout() turns into the record's error.
void writeWhole(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw StateError(QStringLiteral("Не удалось записать %1: %2").arg(path, file.errorString()));
}

} // namespace

// Joins the general design prompt, a map of the files and the context of this design task. The
// paths named here must match what layout() writes and later looks for; they are relative to the
// copy, where the agent runs.
QString CodeDocsRun::designPrompt(const QJsonObject &task, const QJsonObject &designTask, const QString &name,
                                  const QString &outFolder, const QString &uiPath)
{
    QString where = QStringLiteral("- Код проекта — эта папка (копия)");
    if (!uiPath.isEmpty())
        where += QStringLiteral("; интерфейс") + quotedName(name) + QStringLiteral(" — в `") + uiPath + u'`';
    where += u'.';
    return QStringList{
        json_read::text(json_read::object(task.value(QLatin1String("design"))).value(QLatin1String("prompt"))),
        QString(),
        QStringLiteral("## Где что лежит"),
        QString(),
        where,
        QStringLiteral("- `%1/mockup.json` — мокап: его экраны и элементы с `id`.").arg(outFolder),
        QStringLiteral("- `%1/design/brief.md`, `%1/design/tokens.json` — бриф и палитра, снятые с кода.")
            .arg(outFolder),
        QStringLiteral("- Навык вёрстки — `%1/.claude/skills/mockup-to-layout/SKILL.md`. Прочитай его первым.")
            .arg(outFolder),
        QStringLiteral("- Результат — папка `%1/layout/`.").arg(outFolder),
        QString(),
        json_read::text(designTask.value(QLatin1String("context")))}
        .join(u'\n');
}

QCoro::Task<void> CodeDocsRun::save(CodeDocsChoice choice, QString engine)
{
    // Review is also where a failed save returns to, so the same check lets it be repeated.
    if (!_result || _stage != CodeDocsStage::review)
        co_return;
    const CoGuard guard(this);
    _stopped = false;
    _error.clear();
    _stepLine.clear();
    // Walking the real prototypes rather than the choice gives ascending, unique, valid indexes:
    // with 3 prototypes, a choice of 5 and 1 leaves only 1.
    QList<int> chosen;
    for (int i = 0; i < _result->prototypes.size(); ++i)
        if (choice.prototypes.contains(i))
            chosen << i;
    QList<std::pair<QString, QString>> labels{{QStringLiteral("save"), QStringLiteral("Запись в проект")}};
    for (int i : chosen)
        labels.append({QStringLiteral("up:%1").arg(i),
                       named(QStringLiteral("Прототип утверждён"), _result->prototypes.at(i).name)});
    // Each chosen prototype gets a second point when designs are asked for: two prototypes with
    // designs make 1 + 2 + 2 = 5 points.
    if (choice.designs)
        for (int i : chosen)
            labels.append(
                {QStringLiteral("layout:%1").arg(i), named(QStringLiteral("Макет"), _result->prototypes.at(i).name)});
    setPoints(labels);
    _startedAt = Clock::instance()->now().toLocalTime();
    setStage(CodeDocsStage::saving, QStringLiteral("Записываю отмеченное в проект…"));
    try {
        auto storing = store(*_result, choice, chosen, engine);
        const QJsonObject outcome = co_await guard(storing);
        // A stop during a layout makes store() return normally with fewer designs, so the flag is
        // checked here as well as in the handler. Nothing already sent to the platform is taken
        // back.
        if (_stopped) {
            toIdle(QStringLiteral("Запись остановлена"));
            co_return;
        }
        // Filled before the result and the copy are let go and before setStage() tells listeners.
        _saved = CodeDocsSaved::fromJson(outcome);
        _result.reset();
        _stepLine.clear();
        dropWork();
        setStage(CodeDocsStage::saved, QStringLiteral("Записано в проект"));
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        if (_stopped) {
            toIdle(QStringLiteral("Запись остановлена"));
            co_return;
        }
        // Unlike fail(), this keeps _result and the copy and goes back to review, so the user can
        // try again. Fields are set directly because the log line differs from the stage text.
        _error = withoutException(errorText(std::current_exception()));
        _stepLine.clear();
        _progress = 0;
        _stage = CodeDocsStage::review;
        _stageText = QStringLiteral("Записать не получилось — можно повторить");
        note(QStringLiteral("⚠ Записать не получилось: ") + _error);
    }
}

// The order is forced by ids: the saved components supply ids for the mockups, and the mockups
// supply ids for the designs. Parameters are taken by value so they outlive the awaits.
QCoro::Task<QJsonObject> CodeDocsRun::store(CodeDocsResult result, CodeDocsChoice choice, QList<int> chosen,
                                            QString engine)
{
    const CoGuard guard(this);
    const QJsonObject origin{{QStringLiteral("kind"), QStringLiteral("folder")},
                             {QStringLiteral("path"), lastPart(_folder)}};
    QJsonObject docs;
    for (const auto &[key, text] : choice.docs)
        docs.insert(key, text);
    QJsonArray questions;
    for (const CodeQuestion &q : choice.questions)
        questions.append(QJsonObject{{QStringLiteral("question"), q.question}, {QStringLiteral("why"), q.why}});
    QJsonArray components;
    if (choice.components)
        for (const CodeComponent &c : result.components)
            components.append(QJsonObject{{QStringLiteral("name"), c.name},
                                          {QStringLiteral("kind"), c.kind},
                                          {QStringLiteral("path"), c.path},
                                          {QStringLiteral("stack"), c.stack},
                                          {QStringLiteral("platforms"), QJsonArray::fromStringList(c.platforms)},
                                          {QStringLiteral("purpose"), c.purpose}});
    bool designDoc = false;
    for (const auto &[key, text] : choice.docs)
        designDoc = designDoc || key == QLatin1String("design");
    // The palette goes along only when the design document is ticked or layouts are asked for;
    // otherwise an empty object is sent.
    const QJsonObject palette = designDoc || choice.designs ? result.tokens : QJsonObject();
    auto saving = NolvaApi::saveCodeDocs(_projectId, docs, questions, origin, components, palette);
    QJsonObject answer = co_await guard(saving);
    markDone(QStringLiteral("save"));
    const QList<QJsonObject> known = json_read::objects(answer.value(QLatin1String("components")));

    QJsonArray stored;
    for (int i : chosen) {
        const CodePrototype &prototype = result.prototypes.at(i);
        setStatus(QStringLiteral("Выгружаю и утверждаю прототип") + quotedName(prototype.name) + QStringLiteral("…"));
        const QString component = componentId(known, _task, prototype);
        // A title in the prototype's document wins as soon as the key exists, even if its text is
        // empty.
        const QString title = prototype.doc.contains(QLatin1String("title"))
            ? json_read::text(prototype.doc.value(QLatin1String("title")))
            : prototype.name;
        auto creating = NolvaApi::createBlocksMockup(_projectId, component, prototype.doc, title, QString(),
                                                     QStringLiteral("Восстановлен по коду"));
        const QJsonObject created = co_await guard(creating);
        const QString id = json_read::text(created.value(QLatin1String("id")));
        auto approving = NolvaApi::approveMockup(_projectId, id);
        (void)co_await guard(approving);
        // Serves both as part of the outcome and as the input of layout(), which reads index,
        // component, component_id and id from it.
        stored.append(QJsonObject{
            {QStringLiteral("index"), i},
            {QStringLiteral("component"), prototype.name},
            {QStringLiteral("component_id"), component},
            {QStringLiteral("id"), id},
            {QStringLiteral("screens"), prototype.screens()},
            {QStringLiteral("problems"), QJsonArray::fromStringList(texts(created.value(QLatin1String("problems"))))}});
        markDone(QStringLiteral("up:%1").arg(i));
    }
    QJsonArray designs;
    if (choice.designs) {
        // Starts only after every chosen prototype is uploaded and approved. An ordinary layout
        // failure comes back inside its record, so the remaining ones still run.
        for (const QJsonValue &record : std::as_const(stored)) {
            if (_stopped)
                break;
            auto laying = layout(record.toObject(), engine);
            designs.append(co_await guard(laying));
        }
    }
    answer.insert(QStringLiteral("prototypes"), stored);
    answer.insert(QStringLiteral("designs"), designs);
    co_return answer;
}

// Fills one record step by step and returns it even on failure, with the reason in `error`. Only
// ContextGone gets out as an exception.
QCoro::Task<QJsonObject> CodeDocsRun::layout(QJsonObject stored, QString engine)
{
    const CoGuard guard(this);
    const int index = record_fields::integer(stored.value(QLatin1String("index")), 0);
    const QString name = json_read::text(stored.value(QLatin1String("component")));
    QJsonObject record{{QStringLiteral("component"), name},
                       {QStringLiteral("id"), QString()},
                       {QStringLiteral("error"), QString()},
                       {QStringLiteral("problems"), QJsonArray()}};
    try {
        if (_workDir.isEmpty())
            ::fail(QStringLiteral("копии кода уже нет — запустите разбор заново"));
        _stepLine.clear();
        setStage(CodeDocsStage::design,
                 QStringLiteral("Агент верстает макет") + quotedName(name)
                     + QStringLiteral(" по работающему интерфейсу…"));
        DesignTaskOptions options;
        options.component = json_read::text(stored.value(QLatin1String("component_id")));
        options.variants = QStringLiteral("A");
        auto asking = NolvaApi::designTask(_projectId, json_read::text(stored.value(QLatin1String("id"))), options);
        const QJsonObject task = co_await guard(asking);
        // The index keeps designs apart: prototype 2 works in nolva-out/design-2.
        const QString outFolder = QStringLiteral("nolva-out/design-%1").arg(index);
        const QString dir = _workDir + u'/' + outFolder;
        // A link the agent left here goes as a link, its target untouched;
        // nothing is written through a link on the way.
        WorkFolder::remove(dir);
        if (const auto link = ExpressFiles::linkOnPath(_workDir, outFolder))
            ::fail(QStringLiteral("%1 — символическая ссылка: макет не раскладываю")
                       .arg(QDir(_workDir).relativeFilePath(*link)));
        if (!QDir().mkpath(dir + QStringLiteral("/design")))
            ::fail(QStringLiteral("Не удалось создать папку ") + dir);
        writeWhole(dir + QStringLiteral("/mockup.json"),
                   indented(json_read::object(task.value(QLatin1String("mockup")))));
        writeWhole(dir + QStringLiteral("/design/brief.md"),
                   json_read::text(task.value(QLatin1String("brief_md"))).toUtf8());
        writeWhole(dir + QStringLiteral("/design/tokens.json"),
                   indented(json_read::object(task.value(QLatin1String("tokens")))));
        writeWhole(dir + QStringLiteral("/.claude/skills/mockup-to-layout/SKILL.md"),
                   json_read::text(task.value(QLatin1String("skill"))).toUtf8());
        // save() holds _result until store() is finished, so the index still finds its prototype;
        // if it does not, the prompt leaves out the interface path.
        const QString uiPath
            = _result && index < _result->prototypes.size() ? _result->prototypes.at(index).path : QString();
        AgentRunner::Options runOptions;
        runOptions.engine = engine;
        auto running
            = _runner->run(designPrompt(_task, task, name, outFolder, uiPath), _workDir,
                           name.isEmpty() ? QStringLiteral("Макет по коду") : QStringLiteral("Макет по коду · ") + name,
                           QStringLiteral("design"), runOptions);
        const bool ok = co_await guard(running);
        // Returned without an error text, since a stop is no failure of the layout; store() then
        // breaks its loop and save() goes idle.
        if (_stopped)
            co_return record;
        if (!ok)
            ::fail(_runner->error().isEmpty() ? QStringLiteral("агент не справился") : _runner->error());
        struct stat st = {};
        // The agent's own success is not enough: the page must exist as a regular file, and a link
        // in its place is refused.
        if (::lstat(QFile::encodeName(dir + QStringLiteral("/layout/index.html")).constData(), &st) != 0
            || !S_ISREG(st.st_mode))
            ::fail(QStringLiteral("агент не собрал layout/index.html"));
        setStatus(QStringLiteral("Выгружаю и выбираю макет") + quotedName(name) + QStringLiteral("…"));
        const QByteArray zip = DesignZip::zipFolder(dir + QStringLiteral("/layout"));
        // Stays unset when the task carries no number, rather than being sent as 0.
        std::optional<int> brief;
        if (const auto number = json_read::number(task.value(QLatin1String("based_on_brief_version"))))
            brief = int(*number);
        auto uploading = NolvaApi::uploadDesign(
            _projectId, brief, DesignZip::uuid(), options.component, json_read::text(stored.value(QLatin1String("id"))),
            QStringLiteral("По работающему интерфейсу (из кода)"), QStringLiteral("A"), zip);
        const QJsonObject uploaded = co_await guard(uploading);
        const QString id = json_read::text(uploaded.value(QLatin1String("id")));
        // Recorded before the design is chosen, so if that call fails the record holds both the
        // uploaded id and the error.
        record.insert(QStringLiteral("id"), id);
        record.insert(QStringLiteral("problems"),
                      QJsonArray::fromStringList(texts(uploaded.value(QLatin1String("problems")))));
        auto choosing = NolvaApi::chooseDesign(_projectId, id);
        co_await guard(choosing);
        markDone(QStringLiteral("layout:%1").arg(index));
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        const QString why = withoutException(errorText(std::current_exception()));
        record.insert(QStringLiteral("error"), why);
        note(QStringLiteral("⚠ Макет") + quotedName(name) + QStringLiteral(" не собрался: ") + why);
    }
    co_return record;
}

// Gives the same run for a project on every call, creating it on the first. The application object
// owns it, so callers must not delete it.
CodeDocsRun *CodeDocsRuns::of(const QString &projectId)
{
    auto &runs = registry();
    if (CodeDocsRun *run = runs.value(projectId))
        return run;
    static bool registered = false;
    // std::exchange() returns the old value, so the reset is registered once however many runs are
    // created.
    if (!std::exchange(registered, true))
        TestResets::add(QStringLiteral("code docs runs"), [] {
            // Deletes the runs before emptying the map; pointers handed out earlier are invalid
            // after this reset.
            qDeleteAll(registry());
            registry().clear();
            copyLimits() = {};
        });
    auto *run = new CodeDocsRun(projectId, QCoreApplication::instance());
    runs.insert(projectId, run);
    return run;
}

// Returns the shared object itself. analyze() reads it when the copying starts, so a change
// applies from the next copy on.
CodeCopyLimits &CodeDocsRuns::copyLimits()
{
    static CodeCopyLimits limits;
    return limits;
}
