// The agent's open questions and the user's answers: the keys shared with
// the service, the answer-delivery records kept in step with it, the
// answers file the agent reads, and the free message and clarification.
#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "models/json_read.h"
#include "services/api/nolva_api_express.h"
#include "services/api/nolva_api_interviews.h"
#include "services/express_build/express_build.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"
#include "services/express_common/json_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace {

QString text(const QJsonObject &object, const char *key)
{
    return json_read::text(object.value(QLatin1String(key)));
}

// A missing field becomes JSON null, so an absent "tick" or "current" keeps its place in the text
// that taskQuestionKey() hashes and gives the same key as an explicit null.
QJsonValue defined(const QJsonValue &value)
{
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

// Identifies one question within one scope while its answer is being sent. The JSON array keeps
// the border between the two parts: "a" and "bc" give a different mark from "ab" and "c", which
// plain joining would merge.
QString sendingMark(const QString &scope, const QString &question)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{scope, question}).toJson(QJsonDocument::Compact));
}

} // namespace

QString ExpressBuild::answersFile() const
{
    // Empty when no project folder is chosen; _appendAnswer() turns that into an error.
    const QString folder = dir();
    return folder.isEmpty() ? QString() : ExpressPaths::path(folder, QStringLiteral("answers.md"));
}

// Hashes an array-like text of revision, tick, current and question, for example ["r1", 3, "step",
// "Which port?"]. Because tick and current take part, the same question asked again at tick 4 gets
// another key. The order of the parts and the space after each comma belong to the hashed text:
// change either and the keys no longer match those in the delivery records.
QString ExpressBuild::taskQuestionKey(const QString &revision, const QJsonObject &s, const QString &question)
{
    const QString joined = u'[' + json_text::write(revision) + QStringLiteral(", ")
        + json_text::write(defined(s.value(QLatin1String("tick")))) + QStringLiteral(", ")
        + json_text::write(defined(s.value(QLatin1String("current")))) + QStringLiteral(", ")
        + json_text::write(question) + u']';
    return ExpressFiles::sha256(joined.toUtf8());
}

// ---- Refresh ----

QCoro::Task<void> ExpressBuild::refreshTaskQuestions()
{
    // Calls made while a refresh is running share its Completion instead of fetching twice. A
    // failed refresh does not throw to the callers; _refreshQuestions() leaves its outcome in
    // taskQuestionsError.
    if (!taskQuestionsLoad) {
        const Completion run;
        taskQuestionsLoad = run;
        detach(_refreshQuestions(run), this, QStringLiteral("task questions"));
    }
    auto waiting = taskQuestionsLoad->wait();
    co_await std::move(waiting);
}

// Loads the delivery records of the current revision and attempt, then copies answers the service
// already holds into the answers file. Each return has to complete `run`, or the callers waiting
// in refreshTaskQuestions() would hang.
QCoro::Task<void> ExpressBuild::_refreshQuestions(Completion run)
{
    const CoGuard guard(this);
    const QString revisionNow = activeRevision();
    if (revisionNow.isEmpty()) {
        taskQuestionsLoad.reset();
        run.complete();
        co_return;
    }
    // Scope and attempt are taken before the request, so a reply that arrives after the build has
    // moved to another scope is dropped below.
    const QString scope = questionScope();
    const QString attempt = receiptText(QStringLiteral("attempt_id"));
    std::exception_ptr failure;
    try {
        auto fetching = NolvaApi::expressTaskAnswerDelivery(project.id, number);
        const ExpressAnswerDelivery records = co_await std::move(fetching);
        guard.check();
        if (questionScope() == scope) {
            taskAnswersScope = scope;
            taskAnswers.clear();
            for (const QJsonObject &record : records.rows) {
                if (text(record, "revision") == revisionNow && text(record, "attempt_id") == attempt)
                    taskAnswers.insert(text(record, "key"), record);
            }
            // The records are kept in either case. The message appears just when the service takes
            // no answers during a build and the agent is building right now.
            if (records.duringBuild || text(status, "state") != QLatin1String("building"))
                taskQuestionsError.clear();
            else
                taskQuestionsError = QStringLiteral("Этот сервер принимает ответы после остановки агента на "
                                                    "вопросе. Чтобы отвечать во время сборки, обновите сервер Nolva.");
            // A copy is walked because the loop body removes entries from taskAnswers.
            const QMap<QString, QJsonObject> kept = taskAnswers;
            for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
                const QJsonValue held = it->value(QLatin1String("answer"));
                // A record without an answer is still waiting for the user. It stays in
                // taskAnswers, where canAnswer() and answer() look it up.
                if (!held.isString() || held.toString().isEmpty())
                    continue;
                const QString question = text(*it, "text");
                bool open = false;
                for (const QJsonObject &q : questions())
                    open = open || q.value(QLatin1String("text")).toString() == question;
                // The recomputed key tells whether the held answer belongs to the question as it
                // stands now. If it was asked at tick 3 and the status is at tick 4, the keys
                // differ and the answer just goes into the file; on a match _recordAnswer() also
                // marks the question answered and may wake a blocked build.
                if (open && taskQuestionKey(revisionNow, status, question) == it.key())
                    _recordAnswer(question, held.toString(), it.key());
                else
                    _appendAnswer(question, held.toString(), it.key());
                // The next refresh may bring the same answered record back; the marker in the file
                // then stops a second entry.
                taskAnswers.remove(it.key());
            }
            notifyListeners();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The build is gone, so no member may be touched, but the waiters still have to be released
    // through the local `run`.
    if (!guard) {
        run.complete();
        co_return;
    }
    // With the records cleared, canAnswer() refuses questions of this revision until a refresh
    // succeeds. The rethrow picks the message by type: a local file error, a 403 for missing
    // access, or a connection problem for the rest.
    if (failure && questionScope() == scope) {
        taskAnswers.clear();
        try {
            std::rethrow_exception(failure);
        } catch (const ExpressFileError &) {
            taskQuestionsError = QStringLiteral("Проверьте свободное место и доступ на запись в папку проекта, затем "
                                                "синхронизируйте ответы.");
        } catch (const ApiError &e) {
            taskQuestionsError = e.status() == 403
                ? QStringLiteral("Для ответа нужен доступ к проекту. Обратитесь к его владельцу.")
                : QStringLiteral("Проверьте подключение к платформе. Helper повторит синхронизацию автоматически.");
        } catch (...) {
            taskQuestionsError
                = QStringLiteral("Проверьте подключение к платформе. Helper повторит синхронизацию автоматически.");
        }
        notifyListeners();
    }
    // Reset comes before complete(), so a waiter that asks for another refresh on waking starts a
    // new run and does not join the finished one.
    taskQuestionsLoad.reset();
    run.complete();
}

// ---- Answers ----

bool ExpressBuild::canAnswer(const QString &question) const
{
    // Without an active revision answers go straight to the local file, so nothing has to be
    // loaded first. With one, a record for the current scope and the exact key must be there,
    // because the answer is sent against that record.
    const QString revisionNow = activeRevision();
    if (revisionNow.isEmpty())
        return true;
    if (taskAnswersScope != questionScope())
        return false;
    return taskAnswers.contains(taskQuestionKey(revisionNow, status, question));
}

bool ExpressBuild::answering(const QString &question) const
{
    return answeringKeys.contains(sendingMark(questionScope(), question));
}

QCoro::Task<void> ExpressBuild::answer(QString question, QString answerText)
{
    // Blank text and questions that are no longer open are ignored without an error. The other
    // failures reach the caller after the sending mark has been removed.
    const CoGuard guard(this);
    const QString trimmed = answerText.trimmed();
    if (trimmed.isEmpty())
        co_return;
    bool open = false;
    for (const QJsonObject &q : questions())
        open = open || q.value(QLatin1String("text")).toString() == question;
    if (!open)
        co_return;
    const QString scope = questionScope();
    const QString mark = sendingMark(scope, question);
    // A second call for the same question in the same scope ends here while the first is still
    // sending. The mark is set before the first await, which leaves no gap between the test and
    // the insert.
    if (answeringKeys.contains(mark))
        co_return;
    answeringKeys.insert(mark);
    std::exception_ptr failure;
    try {
        const QString revisionNow = activeRevision();
        if (revisionNow.isEmpty()) {
            _recordAnswer(question, trimmed);
            detach(check(), this, QStringLiteral("express tick"));
        } else {
            // Computed before any await, since the status may move to another tick meanwhile. The
            // same key later names the record to remove and the marker in the file.
            const QString key = taskQuestionKey(revisionNow, status, question);
            std::optional<QJsonObject> record;
            if (taskAnswersScope == scope && taskAnswers.contains(key))
                record = taskAnswers.value(key);
            // Without a record there is nothing to send against. This path reloads the records and
            // leaves the text unsent, so the answer takes a further call.
            if (!record) {
                auto refreshing = refreshTaskQuestions();
                co_await std::move(refreshing);
                guard.check();
            } else {
                // Lets listeners show the question as being answered while the request runs.
                notifyListeners();
                bool conflict = false;
                try {
                    auto sending = NolvaApi::answerExpressTask(project.id, number, *record, trimmed);
                    co_await std::move(sending);
                } catch (const ApiError &e) {
                    // A 409 means the record no longer fits what the service has: the stale one is
                    // dropped, the records are reloaded and the answer is not recorded locally.
                    // Other statuses go to the outer handler.
                    if (e.status() != 409)
                        throw;
                    conflict = true;
                }
                guard.check();
                if (conflict) {
                    if (questionScope() == scope) {
                        taskAnswers.remove(key);
                        auto refreshing = refreshTaskQuestions();
                        co_await std::move(refreshing);
                        guard.check();
                    }
                } else if (questionScope() == scope) {
                    // The file is written after the service has accepted the answer. If writing
                    // throws, the record stays in taskAnswers, since the removal comes after it.
                    _recordAnswer(question, trimmed, key);
                    taskAnswers.remove(key);
                    detach(check(), this, QStringLiteral("express tick"));
                }
            }
        }
    } catch (const ContextGone &) {
        // Leaves at once, because the clean-up below would touch members of a build that no longer
        // exists.
        throw;
    } catch (...) {
        // Held back until the mark is removed and listeners are told; otherwise a failed send
        // would leave the question marked as sending.
        failure = std::current_exception();
    }
    answeringKeys.remove(mark);
    notifyListeners();
    if (failure)
        std::rethrow_exception(failure);
}

void ExpressBuild::_recordAnswer(const QString &question, const QString &answerText, const QString &key)
{
    // The file comes first: if it can't be written, this throws before the question counts as
    // answered.
    _appendAnswer(question, answerText, key);
    const QString scope = questionScope();
    // The answered set belongs to a single scope, so the first answer in a new scope drops the old
    // entries.
    if (answeredScope != scope)
        answeredQuestions.clear();
    answeredScope = scope;
    answeredQuestions.insert(question);
    // Answering the last open question wakes a blocked run that has no lanes. The flag is set
    // before check() starts, so that tick can already see it.
    if (running && !lanes && text(status, "state") == QLatin1String("blocked") && questions().isEmpty()) {
        wakeBlocked = true;
        detach(check(), this, QStringLiteral("express tick"));
    }
    notifyListeners();
}

void ExpressBuild::_appendAnswer(const QString &question, const QString &answerText, const QString &key)
{
    // Appends one entry and throws ExpressFileError on failure. The link check runs before the
    // folder is created or anything is written.
    const QString file = answersFile();
    if (file.isEmpty())
        throw ExpressFileError(QStringLiteral("Папка проекта не выбрана."));
    ExpressFiles::refuseLinkOut(file);
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        throw ExpressFileError(ExpressFiles::withPath(QStringLiteral("Не удалось создать папку"), file));
    // The key is stored in a hidden HTML comment after the entry, which makes the append
    // repeatable: a replayed record finds its marker and returns. Without a key there is no
    // marker, and each call adds an entry.
    const QString marker = key.isEmpty() ? QString() : QStringLiteral("<!-- answer:") + key + QStringLiteral(" -->");
    if (!marker.isEmpty() && QFileInfo::exists(file)) {
        if (ExpressFiles::readBytes(file).contains(marker.toUtf8()))
            return;
    }
    // Sixteen characters keep the date (10), the "T" and hours with minutes (5), dropping the
    // seconds.
    const QString when = Clock::instance()->now().toLocalTime().toString(Qt::ISODate).left(16);
    const QString entry = QStringLiteral("- ") + when + QStringLiteral(" — ") + question + QStringLiteral("\n  → ")
        + answerText + u'\n' + marker + u'\n';
    // QFile buffers writes, so flush() is part of the test: a full disk may show up there and not
    // in write().
    QFile out(file);
    if (!out.open(QIODevice::Append) || out.write(entry.toUtf8()) < 0 || !out.flush())
        throw ExpressFileError(ExpressFiles::withPath(out.errorString(), file));
    out.close();
}

// ---- Free message and clarification ----

QCoro::Task<bool> ExpressBuild::askAgent(QString textToSend, QString label)
{
    // True means the agent took the text and left no notice. The phase is tested before the first
    // await, so an unapproved plan is refused without further work.
    const CoGuard guard(this);
    if (receiptText(QStringLiteral("phase")) != QLatin1String("building")) {
        message = QStringLiteral("Сначала утвердите план сборки.");
        notifyListeners();
        co_return false;
    }
    auto owning = _verifyManualOwner(true);
    const bool owner = co_await guard(owning);
    if (!owner)
        co_return false;
    message.clear();
    if (number <= 0) {
        message = QStringLiteral("Версия сборки не известна — откройте вкладку «Экспресс» ещё раз");
        notifyListeners();
        co_return false;
    }
    // The agent may be destroyed during any await below, so the pointer is tested again after each
    // one.
    QPointer<ExpressAgent> agent(coding());
    if (!agent) {
        message = QStringLiteral("Чаты агента недоступны.");
        notifyListeners();
        co_return false;
    }
    auto loading = agent->load();
    co_await guard(loading);
    if (!agent || agent->busy()) {
        message = QStringLiteral("Агент сейчас работает — дождитесь конца хода и повторите");
        notifyListeners();
        co_return false;
    }
    auto choosing = _chat();
    const ExpressAgent::Chat chat = co_await guard(choosing);
    if (!agent)
        co_return false;
    auto switching = agent->switchTo(chat.id);
    co_await guard(switching);
    if (!agent)
        co_return false;
    auto sending = agent->send(ExpressPaths::taskText(dir(), textToSend), label, QString(), {});
    co_await guard(sending);
    if (agent && agent->notice().isEmpty())
        co_return true;
    if (agent)
        message = agent->notice();
    notifyListeners();
    co_return false;
}

QCoro::Task<void> ExpressBuild::submitClarification(QString clarification)
{
    // Asks the service for its current version before sending, so a clarification can't land in an
    // edition other than the one open here.
    const CoGuard guard(this);
    auto asking = NolvaApi::express(project.id);
    const QJsonObject state = co_await guard(asking);
    const QJsonValue versionValue = state.value(QLatin1String("version"));
    const QJsonObject version = versionValue.toObject();
    const QString revisionNow = activeRevision();
    // The number must be a JSON number before it is compared, so a missing one can't pass as a
    // match. With version 4 open here and 5 on the service, nothing is sent and the exception
    // below asks for an update; a "fixed" version is refused the same way.
    if (versionValue.isObject() && version.value(QLatin1String("number")).isDouble()
        && json_read::integer(version.value(QLatin1String("number"))) == number && !revisionNow.isEmpty()
        && text(version, "revision") == revisionNow && text(version, "state") != QLatin1String("fixed")) {
        auto adding = NolvaApi::addMessage(project.id, clarification, text(version, "interview_session_id"));
        co_await guard(adding);
        co_return;
    }
    throw ExpressBuildException(QStringLiteral("Редакция изменилась. Обновите проект и выберите нужную версию."));
}
