/*
 * Starts an Express build on this machine and guards the ownership it depends on. The start path
 * runs in a fixed order: local folder checks, repository, version number, pending launch
 * acknowledgement, source commit, the service's prepare answer, its installation, then launch or
 * planning. Steps signal failure by throwing; start() turns that into the build's message and a
 * false result, while ContextGone passes through untouched. The functions share the state of
 * _build, and the source commit and reconcile note pass between calls as members.
 */
#include "core/app_settings.h"
#include "core/async.h"
#include "models/json_read.h"
#include "models/record_fields.h"
#include "services/agents/agent_processes.h"
#include "services/agents/terminal_agent_session.h"
#include "services/api/nolva_api_express.h"
#include "services/api/nolva_api_repo.h"
#include "services/express_build/express_launch.h"

#include "services/express_build/express_build.h"
#include "services/express_build/express_error_text.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"
#include "services/git_sync/git_errors.h"
#include "services/git_sync/git_sync.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString noFolderMessage()
{
    return QStringLiteral("Сначала выберите папку проекта во вкладке «Файлы» (кнопка «Синхронизация»): там будет "
                          "код продукта");
}

// The "version" map of the service's express state; throws on another shape.
QJsonObject versionOf(const QJsonObject &state)
{
    // A missing, null or array "version" fails this test as well, so callers can read fields from
    // the returned map without checking its shape again.
    const QJsonValue version = state.value(QLatin1String("version"));
    if (!version.isObject())
        throw ExpressBuildException(QStringLiteral("Сервис не прислал сведения о версии Экспресса. Обновите Экспресс и "
                                                   "повторите."));
    return version.toObject();
}

} // namespace

bool ExpressLaunch::ackPending() const
{
    // Without a folder and a positive number there is no build whose receipt could be read, so
    // start() must call setNumber() before it relies on this answer.
    if (_build.dir().isEmpty() || _build.number() <= 0)
        return false;
    try {
        const QJsonValue ack = _build.delivery().state().value(QLatin1String("launch_ack"));
        return !ack.isUndefined() && !ack.isNull();
    } catch (const StateError &) {
        // An unreadable state counts as nothing pending here; the error is swallowed, so false
        // does not prove that the state was readable.
        return false;
    }
}

// Returns normally when the name is usable. Only GitSyncException is reworded into an
// ExpressBuildException that names the branch; an exception from locating git lies outside the try
// and reaches the caller unchanged.
QCoro::Task<void> ExpressLaunch::checkedBranch(QString name)
{
    auto resolving = TerminalAgentSession::resolveExecutable(QStringLiteral("git"));
    const QString git = co_await std::move(resolving);
    try {
        auto checking = GitSync::checkBranch(git, name);
        co_await std::move(checking);
    } catch (const GitSyncException &) {
        throw ExpressBuildException(QStringLiteral("Сервис назвал ветку сборки, которую Helper не может использовать. ")
                                    + GitSync::badBranchMessage(name));
    }
}

// True means the build was launched, planning was asked for, or a plan already awaits approval. On
// a caught failure the result is false and the reason is in the build's message.
QCoro::Task<bool> ExpressLaunch::start(int agentCount, bool grantPermissions, int version, AgentTune tune)
{
    // A refused start leaves the existing message alone, because this return comes before
    // setMessage({}) clears it.
    if (_approving || _build.running() || _build.planning() || _build.paused())
        co_return false;
    const CoGuard guard(&_build);
    _build.setMessage({});
    try {
        const QString folder = _build.dir();
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            throw ExpressBuildException(noFolderMessage());
        // Each task is held in a named local so that it stays alive while this coroutine is
        // suspended on it.
        auto alone = _build.lifecycle().ensureAlone();
        co_await guard(alone);
        auto ready = prepared();
        co_await guard(ready);

        _build.setStageText(QStringLiteral("проверяю репозиторий"));
        _build.notifyListeners();
        auto reading = NolvaApi::repo(_build.project().id);
        const QJsonObject repo = co_await guard(reading);
        // The comparison is with JSON true, so a missing field or the string "true" also leads to
        // createRepo.
        if (repo.value(QLatin1String("exists")) != QJsonValue(true)) {
            auto creating = NolvaApi::createRepo(_build.project().id);
            co_await guard(creating);
        }

        _build.setStageText(QStringLiteral("получаю редакцию задания"));
        _build.notifyListeners();
        // A positive argument is used as it is. For 0 or less the service is asked: with version 0
        // and an answer of {"version": {"number": 7}}, the build gets 7, while a number of 0 stops
        // the start.
        if (version <= 0) {
            auto asking = NolvaApi::express(_build.project().id);
            const QJsonObject state = co_await guard(asking);
            version = record_fields::integer(versionOf(state).value(QLatin1String("number")), 0);
            if (version <= 0)
                throw ExpressBuildException(QStringLiteral("Сервис не назвал номер версии Экспресса. Обновите Экспресс "
                                                           "и повторите."));
        }
        _build.setNumber(version);

        // The second ackPending() reads the state again after delivery. If the acknowledgement is
        // still there, the start ends before a new prepare request is sent.
        if (ackPending()) {
            auto delivering = _deliverPending();
            co_await guard(delivering);
            if (ackPending()) {
                _build.setStageText({});
                _build.notifyListeners();
                co_return false;
            }
        }
        // Must precede prepare(), which sends _sourceSha to the service as source_sha.
        auto heading = _build.workspaceHead();
        _sourceSha = co_await guard(heading);
        auto preparing = prepare(agentCount);
        const QJsonObject answer = co_await guard(preparing);
        // The answer is installed before its phase is checked, so a phase that requirePhase()
        // rejects still leaves the installed answer behind.
        auto installing = _build.install(answer);
        co_await guard(installing);
        ExpressErrors::requirePhase(answer);
        _build.delivery().update({{QStringLiteral("agent_tune"),
                                   QJsonObject{{QStringLiteral("agent"), tune.agent()},
                                               {QStringLiteral("model"), tune.model()},
                                               {QStringLiteral("effort"), tune.effort()}}}});
        if (grantPermissions)
            _build.writePermissions(folder);
        if (ExpressAgent *agent = _build.coding()) {
            auto skills = agent->ensureSkills(folder);
            co_await guard(skills);
        }
        _build.setStageText({});
        // For the "building" phase, success is judged by the message, which was cleared at the
        // top: any text present after launch() makes the result false.
        if (json_read::text(answer.value(QLatin1String("phase"))) == QLatin1String("building")) {
            auto launching = launch();
            co_await guard(launching);
            co_return _build.message().isEmpty();
        }
        if (!_build.awaitingPlanApproval()) {
            auto planningTask = _build.planPrepared();
            const bool asked = co_await guard(planningTask);
            co_return asked;
        }
        _build.notifyListeners();
        co_return true;
    } catch (const ContextGone &) {
        // The build behind _build may no longer exist, so nothing of it is touched on this path.
        throw;
    } catch (...) {
        // Checks the guard again before writing to _build, since the exception may have arrived
        // after a suspension.
        guard.check();
        _build.setMessage(errorText(std::current_exception(), ExpressErrors::wording()));
    }
    // Reached only after a caught failure; clearing the stage keeps the last progress text from
    // staying beside the error.
    _build.setStageText({});
    _build.notifyListeners();
    co_return false;
}

// Sends the prepare operation for the current number and returns the service's answer.
// _reconcileNote keeps the error text only for EXPRESS_RECONCILE; success or another ApiError
// empties it, and other exceptions leave it as it was.
QCoro::Task<QJsonObject> ExpressLaunch::prepare(int agentCount, bool reconciled)
{
    const CoGuard guard(&_build);
    AppSettings *settings = AppSettings::instance();
    QJsonObject body{{QStringLiteral("agents"), agentCount},
                     {QStringLiteral("source_sha"), _sourceSha},
                     {QStringLiteral("device_id"), settings ? settings->deviceId() : QString()}};
    if (reconciled)
        body.insert(QStringLiteral("legacy_reconciled"), true);
    try {
        auto asking = NolvaApi::expressOperation(_build.project().id, _build.number(), QStringLiteral("prepare"), body);
        QJsonObject answer = co_await guard(asking);
        _reconcileNote.clear();
        co_return answer;
    } catch (const ApiError &error) {
        guard.check();
        _reconcileNote = error.code() == QLatin1String("EXPRESS_RECONCILE") ? error.message() : QString();
        throw;
    }
}

// An empty reason from prepareFolder() means the folder is ready; other text is placed inside the
// thrown message, which supplies the full stop after it.
QCoro::Task<void> ExpressLaunch::prepared()
{
    auto preparing = prepareFolder();
    const QString reason = co_await std::move(preparing);
    if (!reason.isEmpty())
        throw ExpressBuildException(
            QStringLiteral("Папка проекта не готова к сборке: ") + reason
            + QStringLiteral(". Служебная папка экспресса теперь .nolva/express и хранится в "
                             "git — Helper подготовит её, когда это закончится; тогда повторите."));
}

QCoro::Task<bool> ExpressLaunch::verifyManualOwner(bool allowReady)
{
    const CoGuard guard(&_build);
    QJsonObject receipt;
    try {
        receipt = _build.delivery().state();
    } catch (const StateError &error) {
        _build.setMessage(error.message());
        _build.notifyListeners();
        co_return false;
    }
    const QJsonValue attempt = receipt.value(QLatin1String("attempt_id"));
    // With no attempt recorded locally there is nothing to compare, so the answer is true without
    // a request to the service.
    if (attempt.isUndefined() || attempt.isNull())
        co_return true;
    try {
        auto asking = NolvaApi::express(_build.project().id);
        const QJsonObject state = co_await guard(asking);
        const QJsonObject version = versionOf(state);
        AppSettings *settings = AppSettings::instance();
        const QString stateNow = json_read::text(version.value(QLatin1String("state")));
        const QJsonValue numberNow = version.value(QLatin1String("number"));
        // Every part must match, and null settings count as not owned. For build 4, a service
        // state of "ready" passes only with allowReady, and "building" passes either way. The last
        // term rereads the local attempt because it may have changed while the request was under
        // way.
        const bool owned = numberNow.isDouble() && json_read::integer(numberNow) == _build.number()
            && json_read::text(version.value(QLatin1String("revision")))
                == json_read::text(receipt.value(QLatin1String("revision")))
            && version.value(QLatin1String("attempt_id")) == attempt && settings
            && json_read::text(version.value(QLatin1String("device_id"))) == settings->deviceId()
            && (stateNow == QLatin1String("building") || (allowReady && stateNow == QLatin1String("ready")))
            && _build.delivery().state().value(QLatin1String("attempt_id")) == attempt;
        if (!owned)
            throw ExpressBuildException(
                QStringLiteral("Редакция или исполнитель изменились. Откройте текущую карточку сборки."));
        co_return true;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _build.setMessage(errorText(std::current_exception(), ExpressErrors::wording()));
    }
    _build.notifyListeners();
    co_return false;
}

void ExpressLaunch::releaseInputs()
{
    const QString folder = _build.dir();
    if (folder.isEmpty())
        return;
    const QString file = ExpressDelivery::pins(folder);
    const auto pins = ExpressFiles::readObjectOrNone(file);
    const QJsonValue version = pins ? pins->value(QLatin1String("version")) : QJsonValue();
    // Pins are removed only when they belong to this build: with build 4, pins for version 3 stay,
    // as do pins without a numeric version.
    if (version.isDouble() && json_read::integer(version) == _build.number())
        QFile::remove(file);
}
