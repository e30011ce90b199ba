/*
 * Produces project documents, contradiction fixes and audits, either by leaving the work to the
 * service or by running a model from this program. In the local case the service hands out a task
 * with system and user texts, complete() turns them into an answer, and the answer or the error
 * text is posted back. The reply to that post may carry an audit task, which runs through
 * complete() in the same way. Local runs are detached from the calling coroutine, so generate(),
 * fix() and fixAll() return before the result exists.
 */
#include "services/doc_ai/doc_ai.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/project_paths.h"
#include "core/state_error.h"
#include "models/json_read.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agents/agent_launch.h"
#include "services/agents/remote_model.h"
#include "services/ai_log/ai_log.h"
#include "services/ai_routing/ai_routing.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_documents.h"
#include "services/doc_ai/work_folder.h"

#include <QCoreApplication>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <memory>

namespace {

// One key for the routing, the log label and the agent run; they must agree, or the log would name
// another agent than the one routed to.
const QString kWork = QStringLiteral("documents");

QString sourceLabel()
{
    return AgentEngines::label(AiRouting::agentFor(kWork));
}

// Gives the failures found in this file one exception type, which answerWording() knows how to
// word for the service.
[[noreturn]] void fail(const QString &message)
{
    throw ModelError(ModelError::General, message);
}

// Removes the work folder on every way out of the call.
struct FolderGone
{
    QString path;
    ~FolderGone() { WorkFolder::remove(path); }
};

} // namespace

bool DocAi::local()
{
    return AiRouting::isLocal(kWork);
}

// Passes on three known engine ids and turns any other routing answer into an empty id. complete()
// branches on "remote" and gives the rest to the runner as they are.
QString DocAi::engine()
{
    const QString engine = AiRouting::mockupEngine(kWork);
    if (engine == QLatin1String("codex") || engine == QLatin1String("kimi") || engine == QLatin1String("remote"))
        return engine;
    return {};
}

QString DocAi::prompt(const QString &system, const QString &answerFile)
{
    return system + QStringLiteral("\n\n## Материалы\n\n")
        + QStringLiteral("Все материалы задания — в файле `materials.md` в этой папке: прочитай его целиком, до конца, "
                         "прежде чем отвечать.")
        + QStringLiteral("\n\n## Куда положить ответ\n\n") + QStringLiteral("Файл `") + answerFile
        + QStringLiteral("` в этой папке — ответ целиком, ровно в той форме, которую требует задание выше. Больше "
                         "ничего не создавай и не меняй.");
}

// Gets one answer from the routed engine. An agent works in a fresh folder: the material goes in
// as a file, the agent runs there, and its answer file is read back. Failures detected here leave
// as ModelError.
QCoro::Task<QString> DocAi::complete(QString system, QString user, QString answerFile, QString projectId,
                                     QPointer<AgentRunner> given)
{
    const QString engineId = engine();
    if (engineId == QLatin1String("remote")) {
        // The user text comes first in this call, the reverse of this method's own order. The
        // branch needs no folder, so answerFile, projectId and the given runner play no part in
        // it.
        auto asking = RemoteModel::complete(user, system);
        QString answer = co_await std::move(asking);
        co_return answer;
    }

    auto root = ProjectPaths::tmpDir(projectId, QStringLiteral("docs"), QStringLiteral("nolva-docs"));
    const QString base = co_await std::move(root);
    // Declared ahead of the runner and the answer file, so it is destroyed after them: the folder
    // goes only once the file is closed and an own runner is gone.
    FolderGone folder;
    QString dir;
    try {
        WorkFolder::checkRoot(base);
        dir = WorkFolder::create(base);
    } catch (const StateError &e) {
        fail(e.message());
    }
    folder.path = dir;

    const QString context = QStringLiteral("Документы · ") + answerFile;
    {
        // The enclosing block closes the file, which flushes buffered text to disk before the
        // agent starts reading.
        QFile materials(QDir(dir).filePath(QStringLiteral("materials.md")));
        if (!materials.open(QIODevice::WriteOnly | QIODevice::Truncate) || materials.write(user.toUtf8()) < 0)
            fail(QStringLiteral("не удалось записать materials.md: ") + materials.errorString());
    }
    AiLog::instance()->add(sourceLabel(), AiLogKind::request, QStringLiteral("Файл materials.md"), user, std::nullopt,
                           context);

    std::unique_ptr<AgentRunner> own;
    // The pointer is empty when the caller gave no runner or when it was destroyed during the
    // awaits above; both cases fall back to an own runner that lives as long as this call.
    AgentRunner *runner = given.data();
    if (!runner) {
        own = std::make_unique<AgentRunner>();
        runner = own.get();
    }
    // A given runner belongs to someone else and may be gone when the run ends, so its error is
    // read through this pointer. Without it the general text is used.
    const QPointer<AgentRunner> guard(runner);
    AgentRunner::Options options;
    options.engine = engineId;
    auto running = runner->run(prompt(system, answerFile), dir, context, kWork, options);
    const bool ok = co_await std::move(running);
    if (!ok) {
        const QString error = guard ? guard->error() : QString();
        fail(error.isEmpty() ? QStringLiteral("агент не справился") : error);
    }
    QFile file(QDir(dir).filePath(answerFile));
    // A missing file, an unreadable one and an empty one get separate messages, because a run that
    // reports success does not prove that the agent wrote its answer.
    if (!file.exists())
        fail(QStringLiteral("агент не положил ") + answerFile);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("не удалось прочитать ") + answerFile + QStringLiteral(": ") + file.errorString());
    const QString answer = QString::fromUtf8(file.readAll()).trimmed();
    // Logged before the emptiness check, so an empty answer also leaves its entry. Trimming makes
    // a file of blanks and newlines count as empty.
    AiLog::instance()->add(sourceLabel(), AiLogKind::response, QStringLiteral("Файл ") + answerFile, answer,
                           std::nullopt, context);
    if (answer.isEmpty())
        fail(QStringLiteral("агент оставил ") + answerFile + QStringLiteral(" пустым"));
    co_return answer;
}

namespace {

// A failure as the service reads an agent's: "Exception: " and the message.
ErrorTextForm answerWording()
{
    return ErrorTextForm()
        .prefixed(QStringLiteral("Exception: "))
        .unknownAs(QStringLiteral("агент не справился"))
        .wordedBy(
            wordingOf<ModelError>([](const ModelError &e) { return QStringLiteral("Exception: ") + e.message(); }));
}

// Runs the check the service asked for and reports its outcome. A model failure becomes the error
// text of the report, while a failure to send it reaches the caller, which swallows it.
QCoro::Task<void> audit(QString projectId, QJsonObject audit)
{
    const QString version = json_read::text(audit.value(QLatin1String("version_id")));
    const QString system = json_read::text(audit.value(QLatin1String("system")));
    QString answer;
    QString error;
    // Without a system text no model is run, yet the report is still sent, with both answer and
    // error empty.
    if (!system.isEmpty()) {
        try {
            auto run = DocAi::complete(system, json_read::text(audit.value(QLatin1String("user"))),
                                       QStringLiteral("audit.json"), projectId);
            answer = co_await std::move(run);
        } catch (...) {
            error = errorText(std::current_exception(), answerWording());
        }
    }
    auto send = NolvaApi::versionAudited(projectId, version, answer, error);
    (void)co_await std::move(send);
}

} // namespace

// Only the request to the service is awaited, and its failure reaches the caller. In local mode a
// reply without a task object ends the call with nothing started.
QCoro::Task<void> DocAi::generate(QString projectId, QString type)
{
    if (!local()) {
        auto call = NolvaApi::generateDocument(projectId, type);
        (void)co_await std::move(call);
        co_return;
    }
    auto call = NolvaApi::generateDocumentLocal(projectId, type);
    const QJsonObject answer = co_await std::move(call);
    const QJsonValue task = answer.value(QLatin1String("task"));
    if (!task.isObject())
        co_return;
    // Runs on after the caller's screen is gone: tied to the application.
    detach(generateLocally(projectId, json_read::text(answer.value(QLatin1String("id"))), task.toObject()),
           QCoreApplication::instance(), QStringLiteral("local document generation"));
}

// Failures of the model run do not escape: they are posted in place of the content. Since content
// is assigned only on success, the service receives either a text or an error, not both.
QCoro::Task<void> DocAi::generateLocally(QString projectId, QString documentId, QJsonObject task)
{
    QString content;
    QString error;
    try {
        auto run
            = complete(json_read::text(task.value(QLatin1String("system"))),
                       json_read::text(task.value(QLatin1String("user"))), QStringLiteral("document.md"), projectId);
        content = co_await std::move(run);
    } catch (...) {
        error = errorText(std::current_exception(), answerWording());
    }
    try {
        auto send = NolvaApi::documentGenerated(projectId, documentId, content, error);
        const QJsonObject delivered = co_await std::move(send);
        const QJsonValue next = delivered.value(QLatin1String("audit"));
        if (next.isObject()) {
            auto check = audit(projectId, next.toObject());
            co_await std::move(check);
        }
    } catch (...) {
        // Delivery and audit failures end the generation quietly.
    }
}

namespace {

// Starts the local fix when the answer carries a task; the answer's items.
QList<QJsonObject> started(const QString &projectId, const QString &documentId, const QString &contradictionId,
                           const QJsonObject &answer)
{
    const QJsonValue task = answer.value(QLatin1String("task"));
    // Without a contradiction id the task is not started, but the items are still returned. They
    // come from the reply to the claim, so they do not reflect the outcome of the fix.
    if (task.isObject() && !contradictionId.isEmpty())
        detach(DocAi::fixLocally(projectId, documentId, contradictionId, task.toObject()), QCoreApplication::instance(),
               QStringLiteral("local contradiction fix"));
    return json_read::objects(answer.value(QLatin1String("items")));
}

QStringList taskIds(const QJsonObject &task)
{
    QStringList ids;
    for (const QJsonValue &id : task.value(QLatin1String("ids")).toArray()) {
        const QString text = json_read::text(id);
        if (!text.isEmpty())
            ids << text;
    }
    return ids;
}

// A version number, also when the service sends it as text ("7").
std::optional<int> baseVersion(const QJsonObject &task)
{
    const QJsonValue value = task.value(QLatin1String("base_version"));
    // Converting a double outside int's range is undefined in C++, so it is limited first: 3e9
    // becomes 2147483647.
    if (const auto number = json_read::number(value))
        return int(json_read::clamped(std::clamp(*number, double(INT_MIN), double(INT_MAX))));
    bool ok = false;
    const int parsed = value.toString().trimmed().toInt(&ok);
    if (value.isString() && ok)
        return parsed;
    return std::nullopt;
}

} // namespace

// Local mode claims the contradiction and starts the fix here; otherwise the decision "fix" is
// sent and the work stays with the service. Either way the caller gets the items of that first
// reply.
QCoro::Task<QList<QJsonObject>> DocAi::fix(QString projectId, QString documentId, QString contradictionId, QString note)
{
    if (local()) {
        auto claim = NolvaApi::fixContradictionLocal(projectId, documentId, contradictionId, note);
        const QJsonObject answer = co_await std::move(claim);
        co_return started(projectId, documentId, contradictionId, answer);
    }
    auto decide
        = NolvaApi::decideContradiction(projectId, documentId, contradictionId, QStringLiteral("fix"), note, QString());
    QList<QJsonObject> items = co_await std::move(decide);
    co_return items;
}

QCoro::Task<QList<QJsonObject>> DocAi::fixAll(QString projectId, QString documentId)
{
    auto claim = NolvaApi::fixAllContradictions(projectId, documentId, local());
    const QJsonObject answer = co_await std::move(claim);
    const QJsonValue task = answer.value(QLatin1String("task"));
    // One run covers the whole batch. The first id stands for it in the call and the full list
    // travels in the task: with ids "a" and "b", "a" is the contradiction id and fixLocally()
    // posts both. An empty list starts nothing.
    const QStringList ids = task.isObject() ? taskIds(task.toObject()) : QStringList();
    co_return started(projectId, documentId, ids.isEmpty() ? QString() : ids.first(), answer);
}

// The counterpart of generateLocally() for contradictions: it posts the new text or the error,
// then runs an audit if the reply asks for one.
QCoro::Task<void> DocAi::fixLocally(QString projectId, QString documentId, QString contradictionId, QJsonObject task)
{
    QString content;
    QString error;
    try {
        auto run
            = complete(json_read::text(task.value(QLatin1String("system"))),
                       json_read::text(task.value(QLatin1String("user"))), QStringLiteral("document.md"), projectId);
        content = co_await std::move(run);
    } catch (...) {
        content.clear();
        // Worded by errorText() alone, without the answerWording() form that generateLocally() and
        // audit() pass.
        error = errorText(std::current_exception());
    }
    try {
        // The ids and the base version are taken from the task again, so the post refers to what
        // the service handed out, also when the run failed.
        auto send = NolvaApi::contradictionFixed(projectId, documentId, contradictionId, content, error, taskIds(task),
                                                 baseVersion(task));
        const QJsonObject delivered = co_await std::move(send);
        const QJsonValue next = delivered.value(QLatin1String("audit"));
        if (next.isObject()) {
            auto check = audit(projectId, next.toObject());
            co_await std::move(check);
        }
    } catch (...) {
        // Posting and audit failures end the fix quietly: the service's
        // states show what became of it.
    }
}
