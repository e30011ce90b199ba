#include "services/documents/code_docs_run.h"

#include "core/async.h"
#include "core/project_paths.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agents/agent_steps.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_documents.h"
#include "services/doc_ai/work_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>

#include <sys/stat.h>

namespace {

const QString kStopped = QStringLiteral("остановлено");

[[noreturn]] void fail(const QString &text)
{
    throw StateError(text);
}

QString withoutException(QString text)
{
    if (text.startsWith(QLatin1String("Exception: ")))
        text = text.mid(11);
    return text;
}

QString quotedName(const QString &name)
{
    return name.isEmpty() ? QString() : QStringLiteral(" «%1»").arg(name);
}

QHash<QString, CodeDocsRun *> &registry()
{
    static QHash<QString, CodeDocsRun *> runs;
    return runs;
}

} // namespace

CodeDocsRun::CodeDocsRun(QString projectId, QObject *parent)
    : QObject(parent), _projectId(std::move(projectId)), _runner(std::make_unique<AgentRunner>())
{
    _outputTimer = new ClockTimer(this);
    _outputTimer->setInterval(std::chrono::seconds(2));
    connect(_outputTimer, &ClockTimer::timeout, this, &CodeDocsRun::checkOutputs);
}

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

QString CodeDocsRun::label(const QString &key) const
{
    if (_labels.contains(key))
        return _labels.value(key);
    const QString known = CodeDocsOutputs::labelOf(key);
    return known.isEmpty() ? key : known;
}

void CodeDocsRun::note(const QString &text)
{
    if (text.isEmpty())
        return;
    _log.append({Clock::instance()->now().toLocalTime(), text});
    if (_log.size() > kLogLimit)
        _log.erase(_log.begin(), _log.begin() + (_log.size() - kLogLimit));
    Q_EMIT changed();
}

void CodeDocsRun::recount()
{
    _progress = std::max(_progress,
                         CodeDocsLines::progress(_commands, int(_done.size()), int(_points.size()),
                                                 int(_filesRead.size()), _filesTotal, _stage));
}

void CodeDocsRun::setStage(CodeDocsStage stage, const QString &text)
{
    if (CodeDocsLines::group(stage) != CodeDocsLines::group(_stage))
        _progress = 0;
    _stage = stage;
    _stageText = text;
    recount();
    note(text);
}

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
        if (_done.contains(key) || CodeDocsOutputs::labelOf(key).isEmpty())
            continue;
        struct stat st = {};
        const QByteArray path = QFile::encodeName(out(CodeDocsOutputs::fileOf(key)));
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            markDone(key);
    }
}

void CodeDocsRun::onStep(const AgentStep &step)
{
    const QString root = _workDir;
    if (step.reads())
        _filesRead.insert(CodeDocsLines::rel(step.path(), root));
    if (!step.command().isEmpty())
        ++_commands;
    const QString line = CodeDocsLines::stepLine(step, root);
    if (!step.name.isEmpty() && !line.isEmpty())
        _stepLine = line;
    recount();
    note(line);
}

void CodeDocsRun::dropWork()
{
    _outputTimer->stop();
    WorkFolder::remove(_workDir);
    _workDir.clear();
}

void CodeDocsRun::fail(const QString &text)
{
    _error = withoutException(text);
    _stage = CodeDocsStage::failed;
    _stageText = QStringLiteral("Разбор не получился");
    _stepLine.clear();
    dropWork();
    note(QStringLiteral("⚠ ") + _error);
}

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
    Q_EMIT changed();
}

QCoro::Task<void> CodeDocsRun::stop()
{
    if (!active())
        co_return;
    const CoGuard guard(this);
    _stopped = true;
    auto stopping = _runner->stop();
    co_await std::move(stopping);
    guard.check();
}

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
    dropWork();
    _folder = codeFolder;
    _stopped = false;
    _error.clear();
    _stepLine.clear();
    _result.reset();
    _saved.reset();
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
        _task = co_await std::move(fetch);
        guard.check();
        QStringList existing;
        for (const QJsonValue &key : _task.value(QLatin1String("existing")).toArray())
            existing << json_read::text(key);
        for (const auto &[key, label] : CodeDocsOutputs::outputs()) {
            if (existing.contains(key))
                continue;
            _points << key;
            _labels.insert(key, label);
        }
        auto analysis = analyze(codeFolder, engine);
        CodeDocsResult result = co_await std::move(analysis);
        guard.check();
        if (_stopped) {
            toIdle(QStringLiteral("Разбор остановлен"));
            co_return;
        }
        if (!result.questions.isEmpty() && _points.contains(QStringLiteral("questions")))
            _done.insert(QStringLiteral("questions"));
        if (!result.components.isEmpty() && _points.contains(QStringLiteral("components")))
            _done.insert(QStringLiteral("components"));
        for (const auto &[key, text] : result.docs)
            if (_points.contains(key))
                _done.insert(key);
        _result = std::move(result);
        _stepLine.clear();
        _outputTimer->stop();
        setStage(CodeDocsStage::review, QStringLiteral("Агент закончил — посмотрите и отметьте, что записать"));
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        if (_stopped)
            toIdle(QStringLiteral("Разбор остановлен"));
        else
            fail(errorText(std::current_exception()));
    }
}

QCoro::Task<CodeDocsResult> CodeDocsRun::analyze(QString codeFolder, QString engine)
{
    const CoGuard guard(this);
    auto rootTask = ProjectPaths::tmpDir(_projectId, QStringLiteral("code-docs"), QStringLiteral("nolva-code-docs"));
    const QString root = co_await std::move(rootTask);
    guard.check();
    WorkFolder::checkRoot(root);
    purgeStale(root, Clock::instance()->now());
    _workDir = WorkFolder::create(root);
    setStage(CodeDocsStage::copy, QStringLiteral("Копирую код — папка проекта не меняется…"));
    auto copying = CodeCopies::copyForAgent(codeFolder, _workDir, CodeDocsRuns::copyLimits());
    const CodeCopy copy = co_await std::move(copying);
    guard.check();
    if (copy.files == 0)
        ::fail(QStringLiteral("в папке не нашлось файлов кода"));
    _filesTotal = int(copy.files);
    QString line = QStringLiteral("Копия кода: файлов %1, %2 МБ")
                       .arg(QString::number(copy.files), QString::number(double(copy.bytes) / 1024 / 1024, 'f', 1));
    if (copy.skipped > 0)
        line += QStringLiteral("; пропущено двоичных и больших — ") + QString::number(copy.skipped);
    note(line);
    if (_stopped)
        ::fail(kStopped);

    setStage(CodeDocsStage::agent, QStringLiteral("Агент читает код и пишет документы…"));
    _runner->onStep = [this](const AgentStep &step) { onStep(step); };
    _outputTimer->start();
    const QString about = json_read::text(_task.value(QLatin1String("about")));
    AgentRunner::Options options;
    options.engine = engine;
    auto running = _runner->run(json_read::text(_task.value(QLatin1String("prompt"))) + QStringLiteral("\n\n") + about,
                                _workDir, QStringLiteral("Документы из кода"), QStringLiteral("documents"), options);
    const bool ok = co_await std::move(running);
    guard.check();
    checkOutputs();
    if (_stopped)
        ::fail(kStopped);
    if (!ok)
        ::fail(_runner->error().isEmpty() ? QStringLiteral("агент не справился") : _runner->error());

    CodeDocsResult result = CodeDocsOutputs::readCodeDocs(_workDir);
    if (result.isEmpty())
        ::fail(QStringLiteral("агент ничего не положил в nolva-out/"));

    const QList<CodeComponent> ui = CodeDocsOutputs::uiComponents(_task, result);
    const QString protoPrompt
        = json_read::text(json_read::object(_task.value(QLatin1String("prototype"))).value(QLatin1String("prompt")));
    if (!ui.isEmpty() && !protoPrompt.isEmpty()) {
        QDir().mkpath(out(QStringLiteral("prototype")));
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
            const bool built = co_await std::move(build);
            guard.check();
            if (_stopped)
                break;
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
            result.prototypes << *prototype;
            markDone(QStringLiteral("proto:") + QString::number(i));
            note(QStringLiteral("Прототип") + quotedName(component.name) + QStringLiteral(": экранов — ")
                 + QString::number(prototype->screens()));
        }
    }
    if (_stopped)
        ::fail(kStopped);
    co_return result;
}

CodeDocsRun *CodeDocsRuns::of(const QString &projectId)
{
    auto &runs = registry();
    if (CodeDocsRun *run = runs.value(projectId))
        return run;
    static bool registered = false;
    if (!std::exchange(registered, true))
        TestResets::add(QStringLiteral("code docs runs"), [] {
            qDeleteAll(registry());
            registry().clear();
            copyLimits() = {};
        });
    auto *run = new CodeDocsRun(projectId, QCoreApplication::instance());
    runs.insert(projectId, run);
    return run;
}

CodeCopyLimits &CodeDocsRuns::copyLimits()
{
    static CodeCopyLimits limits;
    return limits;
}
