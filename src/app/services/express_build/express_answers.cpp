// The agent's open questions and the user's answers: the keys shared with
// the service, the answer-delivery records kept in step with it, the
// answers file the agent reads, and the free message and clarification.
#include "services/express_build/express_answers.h"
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

// A missing key and an explicit null become the same value, so a scope or key does not depend on
// which of the two the status holds.
QJsonValue defined(const QJsonValue &value)
{
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

// Encoding the pair as a JSON array keeps the border between scope and question unambiguous,
// whatever quotes or brackets the question contains.
QString sendingMark(const QString &scope, const QString &question)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{scope, question}).toJson(QJsonDocument::Compact));
}

} // namespace

// A fingerprint of the moment a question belongs to, compared as a string. Callers take it before
// waiting and compare it afterwards: when the tick goes from 4 to 5, the string differs, and
// records and answers gathered under tick 4 no longer apply.
QString ExpressAnswers::questionScope() const
{
    const QString folder = _build.dir();
    const QJsonValue attempt = folder.isEmpty() ? QJsonValue(QJsonValue::Null) : [&] {
        try {
            return defined(_build.delivery().state().value(QLatin1String("attempt_id")));
        } catch (const StateError &) {
            // A delivery state that raises this error counts as having no attempt, so listing
            // questions still works.
            return QJsonValue(QJsonValue::Null);
        }
    }();
    const QJsonArray scope{folder,
                           _build.number(),
                           _build.activeRevision(),
                           attempt,
                           defined(_build.status().value(QLatin1String("tick"))),
                           defined(_build.status().value(QLatin1String("current")))};
    return QString::fromUtf8(QJsonDocument(scope).toJson(QJsonDocument::Compact));
}

QList<QJsonObject> ExpressAnswers::questions() const
{
    QList<QJsonObject> open;
    const QString state = json_read::text(_build.status().value(QLatin1String("state")));
    if (state != QLatin1String("building") && state != QLatin1String("blocked"))
        return open;
    // Answered texts hide a question only within the scope they were given in, so the same wording
    // asked in a later tick is open again.
    const bool sameScope = _answeredScope == questionScope();
    for (const QJsonValue &entry : _build.status().value(QLatin1String("questions")).toArray()) {
        const QJsonValue text = entry.toObject().value(QLatin1String("text"));
        if (!entry.isObject() || !text.isString() || text.toString().trimmed().isEmpty())
            continue;
        if (sameScope && _answeredQuestions.contains(text.toString()))
            continue;
        open.append(entry.toObject());
    }
    return open;
}

QString ExpressAnswers::answersFile() const
{
    const QString folder = _build.dir();
    return folder.isEmpty() ? QString() : ExpressPaths::path(folder, QStringLiteral("answers.md"));
}

// The key is a hash over the exact text of a four-element list: revision, tick, current and
// question, separated by a comma and a space. Any change to the order, the spacing or the null for
// a missing value gives another hash, and canAnswer() would no longer find the service's record.
QString ExpressAnswers::taskQuestionKey(const QString &revision, const QJsonObject &s, const QString &question)
{
    const QString joined = u'[' + json_text::write(revision) + QStringLiteral(", ")
        + json_text::write(defined(s.value(QLatin1String("tick")))) + QStringLiteral(", ")
        + json_text::write(defined(s.value(QLatin1String("current")))) + QStringLiteral(", ")
        + json_text::write(question) + u']';
    return ExpressFiles::sha256(joined.toUtf8());
}

// ---- Refresh ----

QCoro::Task<void> ExpressAnswers::refreshTaskQuestions()
{
    // One load serves everyone who asks while it runs. Its failure is not thrown to those waiting
    // but ends up in _taskQuestionsError, so returning from here does not mean that the records
    // arrived.
    if (!_taskQuestionsLoad) {
        const Completion run;
        _taskQuestionsLoad = run;
        detach(_refreshQuestions(run), &_build, QStringLiteral("task questions"));
    }
    auto waiting = _taskQuestionsLoad->wait();
    co_await std::move(waiting);
}

QCoro::Task<void> ExpressAnswers::_refreshQuestions(Completion run)
{
    const CoGuard guard(&_build);
    const QString revisionNow = _build.activeRevision();
    // Without an active revision there are no service records to match, and answers go straight to
    // the file.
    if (revisionNow.isEmpty()) {
        _taskQuestionsLoad.reset();
        run.complete();
        co_return;
    }
    // Both values are taken before the request, because the build can move on while it is under
    // way. A reply or a failure that comes back under another scope changes nothing here.
    const QString scope = questionScope();
    const QString attempt = _build.receiptText(QStringLiteral("attempt_id"));
    std::exception_ptr failure;
    try {
        auto fetching = NolvaApi::expressTaskAnswerDelivery(_build.project().id, _build.number());
        const ExpressAnswerDelivery records = co_await guard(fetching);
        if (questionScope() == scope) {
            _taskAnswersScope = scope;
            _taskAnswers.clear();
            for (const QJsonObject &record : records.rows) {
                // Rows of another revision or attempt are skipped; if two rows share a key, the
                // later one wins.
                if (text(record, "revision") == revisionNow && text(record, "attempt_id") == attempt)
                    _taskAnswers.insert(text(record, "key"), record);
            }
            if (records.duringBuild || text(_build.status(), "state") != QLatin1String("building"))
                _taskQuestionsError.clear();
            else
                _taskQuestionsError = QStringLiteral("Этот сервер принимает ответы после остановки агента на "
                                                     "вопросе. Чтобы отвечать во время сборки, обновите сервер Nolva.");
            // The loop walks a copy because it removes entries from the original.
            const QMap<QString, QJsonObject> kept = _taskAnswers;
            for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
                // A record that already holds an answer needs no sending, only writing to the
                // agent's file. Records without one stay in the map and are what canAnswer() looks
                // for.
                const QJsonValue held = it->value(QLatin1String("answer"));
                if (!held.isString() || held.toString().isEmpty())
                    continue;
                const QString question = text(*it, "text");
                bool open = false;
                for (const QJsonObject &q : questions())
                    open = open || q.value(QLatin1String("text")).toString() == question;
                // An answer to a question still open in this tick also hides it and may wake the
                // build. With any other key, such as the same text from an earlier tick, the
                // answer is only added to the file.
                if (open && taskQuestionKey(revisionNow, _build.status(), question) == it.key())
                    _recordAnswer(question, held.toString(), it.key());
                else
                    _appendAnswer(question, held.toString(), it.key());
                // Removed only after the write succeeded. If the write throws, the failure branch
                // clears the whole map, and a later refresh can process the record again; the
                // marker in the file prevents a second entry.
                _taskAnswers.remove(it.key());
            }
            _build.notifyListeners();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // With the build gone no member may be touched, but the run is a copy held by this coroutine
    // and must still complete, or those waiting on it would never continue.
    if (!guard) {
        run.complete();
        co_return;
    }
    // Clearing the records makes canAnswer() refuse until a refresh succeeds, so nothing is sent
    // on the basis of an outdated list.
    if (failure && questionScope() == scope) {
        _taskAnswers.clear();
        try {
            std::rethrow_exception(failure);
        } catch (const ExpressFileError &) {
            _taskQuestionsError = QStringLiteral("Проверьте свободное место и доступ на запись в папку проекта, затем "
                                                 "синхронизируйте ответы.");
        } catch (const ApiError &e) {
            _taskQuestionsError = e.status() == 403
                ? QStringLiteral("Для ответа нужен доступ к проекту. Обратитесь к его владельцу.")
                : QStringLiteral("Проверьте подключение к платформе. Helper повторит синхронизацию автоматически.");
        } catch (...) {
            _taskQuestionsError
                = QStringLiteral("Проверьте подключение к платформе. Helper повторит синхронизацию автоматически.");
        }
        _build.notifyListeners();
    }
    // Reset before completing: a waiter that resumes and asks for another refresh must start a new
    // load, not join the finished one.
    _taskQuestionsLoad.reset();
    run.complete();
}

// ---- Answers ----

bool ExpressAnswers::canAnswer(const QString &question) const
{
    // A build without a revision takes answers locally and needs no record from the service.
    const QString revisionNow = _build.activeRevision();
    if (revisionNow.isEmpty())
        return true;
    if (_taskAnswersScope != questionScope())
        return false;
    return _taskAnswers.contains(taskQuestionKey(revisionNow, _build.status(), question));
}

bool ExpressAnswers::answering(const QString &question) const
{
    return _answeringKeys.contains(sendingMark(questionScope(), question));
}

// Without a revision the answer goes directly to the file. With one, the service must accept it
// first, and only then is it written locally, so the agent does not read an answer the service
// refused.
QCoro::Task<void> ExpressAnswers::answer(QString question, QString answerText)
{
    const CoGuard guard(&_build);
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
    // Blocks a second send of the same question in the same scope; different questions can be
    // under way together.
    if (_answeringKeys.contains(mark))
        co_return;
    _answeringKeys.insert(mark);
    std::exception_ptr failure;
    try {
        const QString revisionNow = _build.activeRevision();
        if (revisionNow.isEmpty()) {
            _recordAnswer(question, trimmed);
            detach(_build.check(), &_build, QStringLiteral("express tick"));
        } else {
            const QString key = taskQuestionKey(revisionNow, _build.status(), question);
            std::optional<QJsonObject> record;
            if (_taskAnswersScope == scope && _taskAnswers.contains(key))
                record = _taskAnswers.value(key);
            // Without a record of this scope there is nothing to answer to, so this call only
            // reloads the records and neither sends nor writes the text.
            if (!record) {
                auto refreshing = refreshTaskQuestions();
                co_await guard(refreshing);
            } else {
                // The mark is already set, so listeners that ask answering() now see the send in
                // progress.
                _build.notifyListeners();
                bool conflict = false;
                try {
                    auto sending = NolvaApi::answerExpressTask(_build.project().id, _build.number(), *record, trimmed);
                    co_await guard(sending);
                } catch (const ApiError &e) {
                    // A conflict means that our record is out of date, not that the send failed.
                    // It is only noted here, because C++ forbids co_await inside a catch handler.
                    if (e.status() != 409)
                        throw;
                    conflict = true;
                }
                if (conflict) {
                    if (questionScope() == scope) {
                        // The outdated record is dropped and the list reloaded; if the service's
                        // record now holds an answer, the refresh writes that one.
                        _taskAnswers.remove(key);
                        auto refreshing = refreshTaskQuestions();
                        co_await guard(refreshing);
                    }
                } else if (questionScope() == scope) {
                    _recordAnswer(question, trimmed, key);
                    _taskAnswers.remove(key);
                    detach(_build.check(), &_build, QStringLiteral("express tick"));
                }
            }
        }
    } catch (const ContextGone &) {
        // Passed on at once, since the cleanup below uses members that may no longer exist.
        throw;
    } catch (...) {
        // Held back so that the mark is removed and listeners are told before the caller sees the
        // error; otherwise the question would stay in the sending state.
        failure = std::current_exception();
    }
    // The mark was built from the scope at the start, so it is found even when the scope has
    // changed since.
    _answeringKeys.remove(mark);
    _build.notifyListeners();
    if (failure)
        std::rethrow_exception(failure);
}

void ExpressAnswers::_recordAnswer(const QString &question, const QString &answerText, const QString &key)
{
    // The file comes first: if writing throws, the question is not marked as answered and stays
    // open.
    _appendAnswer(question, answerText, key);
    const QString scope = questionScope();
    if (_answeredScope != scope)
        _answeredQuestions.clear();
    _answeredScope = scope;
    _answeredQuestions.insert(question);
    // questions() already leaves out the text inserted just above, so a blocked build without
    // lanes wakes on its last answer. With two open questions the first answer leaves one and
    // wakes nothing; the second empties the list.
    if (_build.running() && !_build.lanes() && text(_build.status(), "state") == QLatin1String("blocked")
        && questions().isEmpty()) {
        _build.ticks().allowBlockedWake();
        detach(_build.check(), &_build, QStringLiteral("express tick"));
    }
    _build.notifyListeners();
}

void ExpressAnswers::_appendAnswer(const QString &question, const QString &answerText, const QString &key)
{
    const QString file = answersFile();
    if (file.isEmpty())
        throw ExpressFileError(QStringLiteral("Папка проекта не выбрана."));
    // Runs before the folder is created or the file opened, so a refusal leaves the disk as it
    // was.
    ExpressFiles::refuseLinkOut(file);
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        throw ExpressFileError(ExpressFiles::withPath(QStringLiteral("Не удалось создать папку"), file));
    // The key travels in an HTML comment, which rendered Markdown does not show. Finding it in the
    // file means that this answer was written before, so repeated refreshes add it once; an answer
    // without a key has no such check and is appended on every call.
    const QString marker = key.isEmpty() ? QString() : QStringLiteral("<!-- answer:") + key + QStringLiteral(" -->");
    if (!marker.isEmpty() && QFileInfo::exists(file)) {
        if (ExpressFiles::readBytes(file).contains(marker.toUtf8()))
            return;
    }
    // Cuts the ISO time to minutes: 2024-05-01T14:30:05 becomes 2024-05-01T14:30.
    const QString when = Clock::instance()->now().toLocalTime().toString(Qt::ISODate).left(16);
    const QString entry = QStringLiteral("- ") + when + QStringLiteral(" — ") + question + QStringLiteral("\n  → ")
        + answerText + u'\n' + marker + u'\n';
    QFile out(file);
    // The explicit flush brings out errors of the buffered write, such as a full disk, while they
    // can still be reported.
    if (!out.open(QIODevice::Append) || out.write(entry.toUtf8()) < 0 || !out.flush())
        throw ExpressFileError(ExpressFiles::withPath(out.errorString(), file));
    out.close();
}

// ---- Free message and clarification ----

QCoro::Task<bool> ExpressAnswers::askAgent(QString textToSend, QString label)
{
    const CoGuard guard(&_build);
    if (_build.receiptText(QStringLiteral("phase")) != QLatin1String("building")) {
        _build.setMessage(QStringLiteral("Сначала утвердите план сборки."));
        _build.notifyListeners();
        co_return false;
    }
    auto owning = _build.launcher().verifyManualOwner(true);
    const bool owner = co_await guard(owning);
    if (!owner)
        co_return false;
    _build.setMessage({});
    if (_build.number() <= 0) {
        _build.setMessage(QStringLiteral("Версия сборки не известна — откройте вкладку «Экспресс» ещё раз"));
        _build.notifyListeners();
        co_return false;
    }
    // The agent can be destroyed during any of the waits below, so the pointer is tested again
    // after each one before it is used.
    QPointer<ExpressAgent> agent(_build.coding());
    if (!agent) {
        _build.setMessage(QStringLiteral("Чаты агента недоступны."));
        _build.notifyListeners();
        co_return false;
    }
    auto loading = agent->load();
    co_await guard(loading);
    if (!agent || agent->busy()) {
        _build.setMessage(QStringLiteral("Агент сейчас работает — дождитесь конца хода и повторите"));
        _build.notifyListeners();
        co_return false;
    }
    auto choosing = _build.buildChat();
    const ExpressAgent::Chat chat = co_await guard(choosing);
    if (!agent)
        co_return false;
    auto switching = agent->switchTo(chat.id);
    co_await guard(switching);
    if (!agent)
        co_return false;
    // A refusal does not throw but shows up as the agent's notice, so an empty notice afterwards
    // is what counts as sent.
    auto sending = agent->send(ExpressPaths::taskText(_build.dir(), textToSend), label, QString(), {});
    co_await guard(sending);
    if (agent && agent->notice().isEmpty())
        co_return true;
    if (agent)
        _build.setMessage(agent->notice());
    _build.notifyListeners();
    co_return false;
}

QCoro::Task<void> ExpressAnswers::submitClarification(QString clarification)
{
    // The service is asked afresh, because the local number and revision may be behind it.
    const CoGuard guard(&_build);
    auto asking = NolvaApi::express(_build.project().id);
    const QJsonObject state = co_await guard(asking);
    const QJsonValue versionValue = state.value(QLatin1String("version"));
    const QJsonObject version = versionValue.toObject();
    const QString revisionNow = _build.activeRevision();
    // Number and revision must both match and the version must not be fixed. If the build is on
    // revision r2 and the service already on r3, nothing is posted and the exception below is
    // thrown. The test for an empty revision keeps two missing values from passing as equal.
    if (versionValue.isObject() && version.value(QLatin1String("number")).isDouble()
        && json_read::integer(version.value(QLatin1String("number"))) == _build.number() && !revisionNow.isEmpty()
        && text(version, "revision") == revisionNow && text(version, "state") != QLatin1String("fixed")) {
        auto adding = NolvaApi::addMessage(_build.project().id, clarification, text(version, "interview_session_id"));
        co_await guard(adding);
        co_return;
    }
    throw ExpressBuildException(QStringLiteral("Редакция изменилась. Обновите проект и выберите нужную версию."));
}
