// Epic reviews: the review chat's verdict file, the independent review,
// the manual acceptance and the documents-impact check.
#include "services/coding/coding_flow.h"

#include "services/coding/coding_service.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/nolva_api_agents.h"
#include "services/api/nolva_api_documents.h"
#include "services/coding/coding_hooks.h"
#include "services/coding/review_files.h"
#include "services/coding/work_paths.h"
#include "services/ports/reviews.h"
#include "services/telemetry/telemetry.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

namespace {

// Stands in for an epic id in _pendingReview, so the documents check can share that slot with epic
// reviews; finishReview and checkingImpact tell the two apart by it.
const QString impactEpic = QStringLiteral("__docs_impact__");

// A failure whose text is shown to the user. The UTF-8 copy is kept as a member because what()
// returns a pointer into it. `text` must stay declared before `bytes`: members are initialised in
// that order, and `bytes` is built from the member, the parameter having been moved from by then.
struct ReviewFailure : std::exception
{
    explicit ReviewFailure(QString text) : text(std::move(text)), bytes(this->text.toUtf8()) {}
    const char *what() const noexcept override { return bytes.constData(); }
    QString text;
    QByteArray bytes;
};

// The result file inside the folder, emptied and with its parent folders;
// a path that leads outside fails with its notice.
QString prepareOutput(const QString &folder, const QString &relative)
{
    // The path is resolved before anything is deleted, so a path leading outside the folder
    // removes nothing.
    const std::optional<QString> path = WorkPaths::inside(folder, relative);
    if (!path)
        throw ReviewFailure(ReviewFiles::outsideText(relative));
    const QFileInfo info(*path);
    // A result left from an earlier run would be read as the new verdict. exists() follows links
    // and is false for a dangling one, hence the separate link test; remove() deletes the link,
    // not its target.
    if (info.exists() || info.isSymLink())
        QFile::remove(*path);
    if (!WorkPaths::makeParents(folder, *path))
        throw ReviewFailure(ReviewFiles::outsideText(relative));
    return *path;
}

} // namespace

// Answers whether the caller should go on with the epic itself: true when the independent review
// is off or not required, false when finishIndependentEpic has already dealt with the outcome.
QCoro::Task<bool> CodingFlow::independentReview(QJsonObject epic)
{
    const CoGuard guard(&_svc);
    const QString id = json_read::text(epic.value(QLatin1String("id")));
    auto *reviews = Ports::get<Reviews>();
    if (!reviews) {
        // Without the independent review only a flow whose policy is off goes on.
        const QString mode = _flow ? json_read::text(_flow->value(QLatin1String("code_review_mode"))) : QString();
        if (mode.isEmpty() || mode == QLatin1String("off"))
            co_return true;
        throw ReviewFailure(ReviewsPort::independentReviewMissing());
    }
    ReviewTarget target;
    target.projectId = _svc.project().id;
    target.folder = _svc.workDir();
    target.kind = QStringLiteral("epic");
    target.subject = id;
    // Progress can arrive after the service has gone, so the callback holds its own copy of the
    // guard and tests it before touching any member.
    auto running = reviews->independentReview(target, [guard, this](const QString &stage) {
        if (guard) {
            _prepStage = stage;
            _svc.notify();
        }
    });
    const IndependentReviewOutcome answer = co_await guard(running);
    const std::optional<QJsonObject> run = answer.run;
    // Kept for every mode that yields a run, before the mode decides who continues.
    if (run)
        _epicReviews.insert(id, *run);
    if (answer.mode == QLatin1String("required")) {
        auto finishing = finishIndependentEpic(epic, run);
        co_await guard(finishing);
        co_return false;
    }
    co_return true;
}

// Sets up the chat and the slot that finishReview later matches. The output file is prepared
// first, so a bad path fails before a chat is created.
QCoro::Task<void> CodingFlow::openReviewChat(QJsonObject epic, QString folder, QJsonObject command)
{
    const CoGuard guard(&_svc);
    const QString id = json_read::text(epic.value(QLatin1String("id")));
    const QString output = prepareOutput(folder, json_read::text(command.value(QLatin1String("output_path"))));
    const qint64 round
        = json_read::integer(epic.value(QLatin1String("review")).toObject().value(QLatin1String("round")));
    // The stored round counts the finished ones, so a stored 2 gives a title with round 3.
    auto making
        = _svc.newChat(id, QStringLiteral("review"),
                       QStringLiteral("Ревью ") + id + QStringLiteral(" · раунд ") + QString::number(round + 1));
    const ChatPtr chat = co_await guard(making);
    auto heading = head(folder);
    const QString commit = co_await guard(heading);
    // The commit is remembered so that recordReview can tell whether the branch moved during the
    // review. The slot holds one review; a new one replaces it.
    _pendingReview = PendingReview{chat->id, id, commit, output};
}

// Turns of other chats are ignored. The slot is copied and emptied before the detached work
// starts, so a second turn ending in the same chat cannot submit the verdict twice.
void CodingFlow::finishReview(const ChatPtr &chat)
{
    if (!_pendingReview || !chat || _pendingReview->chatId != chat->id)
        return;
    const PendingReview review = *_pendingReview;
    _pendingReview.reset();
    if (review.epic == impactEpic)
        detach(finishImpact(chat, review.output), &_svc, QStringLiteral("impact result"));
    else
        detach(recordReview(chat, review), &_svc, QStringLiteral("review verdict"));
}

// Submits the verdict the agent wrote to its file and puts the outcome into the review chat.
// Failures to submit become a status message too, so both ways reach the reload and autoNext at
// the end.
QCoro::Task<void> CodingFlow::recordReview(ChatPtr chat, PendingReview review)
{
    const CoGuard guard(&_svc);
    const std::optional<QJsonObject> result = ReviewFiles::readReview(review.output);
    if (!result) {
        chat->append(CodingMsg::make(QStringLiteral("status"),
                                     QStringLiteral("Ревью закончилось без вердикта: агент не записал результат в "
                                                    "файл. Нажмите «Ревью эпика» ещё раз.")));
        _svc.chatStore().saveLater(chat);
        _svc.notify();
        // Counted per epic: the first review without a verdict lets the automatic flow try again,
        // the second stops it, which prevents an endless loop.
        const int empty = ++_emptyReviews[review.epic];
        if (empty < 2)
            autoNext();
        else
            autoStop(review.epic + QStringLiteral(": ревью дважды закончилось без вердикта — посмотрите чат ревью"),
                     true);
        co_return;
    }
    // Marks the epic as being recorded until the flow has been reloaded below.
    _reviewEpic = review.epic;
    _svc.notify();
    QString message;
    try {
        auto heading = head(_svc.workDir());
        const QString now = co_await guard(heading);
        // A verdict holds only for the commit that was reviewed. If the review began at one commit
        // and the head is now another, nothing is submitted. With no commit remembered, the check
        // is skipped and the current head is sent.
        if (!review.commit.isEmpty() && review.commit != now)
            throw ReviewFailure(QStringLiteral("Ветка изменилась во время ревью. Запустите проверку нового коммита."));
        QJsonObject body = *result;
        body.insert(QStringLiteral("commit"), review.commit.isEmpty() ? now : review.commit);
        auto submitting = NolvaApi::submitEpicReview(_svc.project().id, review.epic, body);
        const QJsonObject answer = co_await guard(submitting);
        // The platform's answer decides the wording, not the agent's file; anything but "accepted"
        // is told as rework with the number of findings.
        if (json_read::text(answer.value(QLatin1String("verdict"))) == QLatin1String("accepted"))
            message = QStringLiteral("✅ Эпик ") + review.epic
                + QStringLiteral(" принят — платформа отметила приёмку. Можно переходить к следующему эпику.");
        else
            message = QStringLiteral("🔁 Эпик ") + review.epic + QStringLiteral(" — на доработку, замечаний: ")
                + QString::number(answer.value(QLatin1String("findings")).toArray().size())
                + QStringLiteral(". Нажмите «На доработку» — агент разработки получит их списком.");
    } catch (const ContextGone &) {
        // Passed on, since the handler below would take it for a failed submission and go on using
        // the service.
        throw;
    } catch (...) {
        message = QStringLiteral("Вердикт не дошёл до платформы: ")
            + errorText(std::current_exception(), CodingHooks::failureWording());
    }
    chat->append(CodingMsg::make(QStringLiteral("status"), message));
    _svc.chatStore().saveLater(chat);
    // autoNext picks its step from the flow, so the flow is reloaded first.
    auto loading = loadFlow();
    co_await guard(loading);
    _reviewEpic.clear();
    _svc.notify();
    autoNext();
}

// Only "changes_requested" leads to a submission; a pass waits for manual acceptance, and other
// states just tell the user where things stand.
QCoro::Task<void> CodingFlow::finishIndependentEpic(QJsonObject epic, std::optional<QJsonObject> run)
{
    const CoGuard guard(&_svc);
    const QString id = json_read::text(epic.value(QLatin1String("id")));
    const QString state = run ? json_read::text(run->value(QLatin1String("state"))) : QString();
    // A missing run gives an empty state and ends in this branch, so `run` has a value in the code
    // after it.
    if (state != QLatin1String("changes_requested")) {
        _prepStage.clear();
        QString message;
        if (state == QLatin1String("pass"))
            message = id + QStringLiteral(" прошёл проверку Codex. Подтвердите ручную приёмку.");
        else if (state == QLatin1String("running"))
            message = QStringLiteral("Этот коммит уже проверяется. Дождитесь результата.");
        else
            message
                = id + QStringLiteral(" ещё не принят. Откройте результат независимой проверки и проверьте причину.");
        // The automatic flow stops for each of these states, with the second argument false only
        // for a pass. Outside it, a pass leaves no notice.
        if (_auto)
            autoStop(message, state != QLatin1String("pass"));
        else if (state != QLatin1String("pass"))
            _svc.keepNotice(message);
        _svc.notify();
        co_return;
    }
    const QJsonObject result = run->value(QLatin1String("result")).toObject();
    const QString headSha = json_read::text(run->value(QLatin1String("head_sha")));
    const QJsonObject given = epic.value(QLatin1String("review")).toObject();
    // The same run can come back for an unchanged commit. If the epic already carries a rework
    // verdict for that head, submitting again would only repeat it.
    const bool already = json_read::text(given.value(QLatin1String("verdict"))) == QLatin1String("rework")
        && json_read::text(given.value(QLatin1String("commit"))) == headSha;
    if (!already) {
        QJsonArray findings;
        for (const QJsonValue &v : result.value(QLatin1String("findings")).toArray()) {
            if (!v.isObject())
                continue;
            const QJsonObject f = v.toObject();
            // The run's evidence fills both `evidence` and `detail`. Severity is reduced to two
            // levels: "blocking" becomes "major", everything else, a missing value included,
            // "minor".
            findings.append(QJsonObject{
                {QStringLiteral("title"), f.value(QLatin1String("title"))},
                {QStringLiteral("evidence"), f.value(QLatin1String("evidence"))},
                {QStringLiteral("detail"), f.value(QLatin1String("evidence"))},
                {QStringLiteral("severity"),
                 json_read::text(f.value(QLatin1String("severity"))) == QLatin1String("blocking")
                     ? QStringLiteral("major")
                     : QStringLiteral("minor")},
            });
        }
        const QJsonObject body{
            {QStringLiteral("verdict"), QStringLiteral("rework")},
            {QStringLiteral("commit"), headSha},
            {QStringLiteral("summary_md"), json_read::text(result.value(QLatin1String("summary")))},
            {QStringLiteral("findings"), findings},
        };
        auto submitting = NolvaApi::submitEpicReview(_svc.project().id, id, body);
        co_await guard(submitting);
    }
    // Reached whether or not the verdict was submitted just now, so the flow carries the rework
    // before autoNext looks at it.
    _prepStage.clear();
    auto loading = loadFlow();
    co_await guard(loading);
    _svc.notify();
    autoNext();
}

// Records the user's acceptance of an independently checked epic. A note with more than blanks is
// required; without one the call does nothing.
QCoro::Task<void> CodingFlow::acceptIndependentEpic(QString epicId, QJsonObject run, QString note, QString override)
{
    const CoGuard guard(&_svc);
    if (_svc.busy() || !_prepStage.isEmpty() || note.trimmed().isEmpty())
        co_return;
    // Set before the first wait, so it also works as a lock: a second call, or runImpact, returns
    // while it is not empty.
    _prepStage = QStringLiteral("фиксирую ручную приёмку");
    _svc.keepNotice(QString());
    _svc.notify();
    try {
        // The commit comes from the run and not from the folder's present head, so the acceptance
        // applies to what was checked.
        QJsonObject body{
            {QStringLiteral("verdict"), QStringLiteral("accepted")},
            {QStringLiteral("commit"), run.value(QLatin1String("head_sha"))},
            {QStringLiteral("summary_md"),
             QStringLiteral("Независимая проверка ") + json_read::text(run.value(QLatin1String("id")))
                 + QLatin1Char('.')},
            {QStringLiteral("manual_note"), note.trimmed()},
        };
        // Sent only when given, so an ordinary acceptance carries no override field.
        if (!override.isEmpty())
            body.insert(QStringLiteral("review_override"), override);
        auto submitting = NolvaApi::submitEpicReview(_svc.project().id, epicId, body);
        co_await guard(submitting);
        auto loading = loadFlow();
        co_await guard(loading);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        // The request may have failed while the service was going away, so this is checked before
        // the notice is written to it.
        guard.check();
        _svc.keepNotice(errorText(std::current_exception(), CodingHooks::failureWording()));
    }
    // Success and failure both arrive here; a stage left set would block later calls.
    _prepStage.clear();
    _svc.notify();
}

// Syncs the folder, fetches the task, opens a review chat and sends the prompt. The result is
// handled later, when the turn's end brings finishReview to finishImpact.
QCoro::Task<void> CodingFlow::runImpact()
{
    const CoGuard guard(&_svc);
    if (_svc.busy() || !_prepStage.isEmpty())
        co_return;
    _svc.keepNotice(QString());
    try {
        const QString folder = _svc.workDir();
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            throw ReviewFailure(QStringLiteral("Сначала выберите папку проекта во вкладке «Файлы»"));
        _prepStage = QStringLiteral("синхронизирую папку и документы");
        _svc.notify();
        // Done before the task is fetched, so that the agent compares the code with the current
        // documents. The returned note is shown later in the chat.
        auto syncing = syncFolderDirect(folder);
        const QString note = co_await guard(syncing);
        _prepStage = QStringLiteral("готовлю задание агенту");
        _svc.notify();
        auto fetching = NolvaApi::docsImpact(_svc.project().id);
        const QJsonObject answer = co_await guard(fetching);
        const QString prompt = json_read::text(answer.value(QLatin1String("prompt")));
        // An empty prompt means there is nothing to compare: the impact tasks are dropped and no
        // chat is opened.
        if (prompt.isEmpty()) {
            _prepStage.clear();
            _impactTasks.clear();
            _svc.notify();
            co_return;
        }
        const QString output = prepareOutput(folder, json_read::text(answer.value(QLatin1String("output_path"))));
        auto making = _svc.newChat({}, QStringLiteral("review"), QStringLiteral("Сверка с новой редакцией документов"));
        const ChatPtr chat = co_await guard(making);
        // Must be set before the send, or the end of the turn would find no pending review. The
        // commit stays empty because finishImpact does not compare it.
        _pendingReview = PendingReview{chat->id, impactEpic, {}, output};
        if (!note.isEmpty() && _svc.chatStore().current())
            _svc.chatStore().current()->append(CodingMsg::make(QStringLiteral("status"), note));
        _prepStage.clear();
        Telemetry::command(QStringLiteral("docs.impact"), {}, _svc.project().id);
        SendOptions options;
        options.label = QStringLiteral("Сверить с кодом");
        auto sending = _svc.send(prompt, options);
        co_await guard(sending);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        // The failure may come from any step above, including those that leave a stage set, so it
        // is cleared here as well.
        _prepStage.clear();
        _svc.keepNotice(errorText(std::current_exception(), CodingHooks::failureWording()));
        _svc.notify();
    }
}

// Reports the comparison in its chat and reloads the flow. Unlike recordReview it does not call
// autoNext.
QCoro::Task<void> CodingFlow::finishImpact(ChatPtr chat, QString output)
{
    const CoGuard guard(&_svc);
    const std::optional<QJsonArray> items = ReviewFiles::readImpact(output);
    QString message;
    if (!items) {
        message = QStringLiteral("Сверка закончилась без вердикта: агент не записал результат в файл. Нажмите «Сверить "
                                 "с кодом» ещё раз.");
    } else {
        try {
            auto submitting = NolvaApi::submitDocsImpact(_svc.project().id, *items);
            const QJsonObject answer = co_await guard(submitting);
            // Both counts come from the platform's answer. With 3 matches and 2 fixes the message
            // gives both numbers and points to the agent's channel; with 0 fixes that pointer is
            // left out.
            const qsizetype matches = answer.value(QLatin1String("matches")).toArray().size();
            const qsizetype fixes = answer.value(QLatin1String("needs_fix")).toArray().size();
            message = QStringLiteral("📑 Сверка учтена: соответствуют новой редакции — ") + QString::number(matches)
                + QStringLiteral(", вернулись в работу — ") + QString::number(fixes)
                + (fixes >= 1 ? QStringLiteral(" (замечания — в канале агента)") : QString()) + QLatin1Char('.');
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
            message = QStringLiteral("Вердикт сверки не дошёл до платформы: ")
                + errorText(std::current_exception(), CodingHooks::failureWording());
        }
    }
    chat->append(CodingMsg::make(QStringLiteral("status"), message));
    _svc.chatStore().saveLater(chat);
    // Done even when nothing was submitted, so the view shows the platform's present state either
    // way.
    auto loading = loadFlow();
    co_await guard(loading);
    _svc.notify();
}

// True from the moment runImpact fills the slot until finishReview empties it, so already false
// while finishImpact is submitting.
bool CodingFlow::checkingImpact() const
{
    return _pendingReview && _pendingReview->epic == impactEpic;
}
