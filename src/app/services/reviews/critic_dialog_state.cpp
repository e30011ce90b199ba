/*
 * Drives a dialog over one document's critic results. Poll ticks and debounced events end in
 * quietLoad(), requests that change something in run(); both lead to load(), whose answer apply()
 * turns into _detail. _busy ties the two paths together: quiet loads stand back while an action
 * holds it, and run() reloads before releasing it. start() takes effect once; close() is final,
 * and _closed is tested again after awaits because requests may still be under way.
 */
#include "services/reviews/critic_dialog_state.h"

#include "core/async.h"
#include "models/json_read.h"
#include "services/api/api_error.h"
#include "services/api/nolva_api_reviews.h"
#include "services/api/project_sockets.h"

#include <QJsonArray>

CriticDialogState::CriticDialogState(Opening opening, QObject *parent) : QObject(parent), _opening(std::move(opening))
{
    _poll.setInterval(pollInterval);
    // The timer runs from start() to close(), but a tick loads only when the last view reports
    // working(); before the first successful load it does nothing.
    connect(&_poll, &ClockTimer::timeout, this, [this] {
        if (_detail && _detail->working())
            quietLoad();
    });
    _debounce.setSingleShot(true);
    _debounce.setInterval(eventDelay);
    connect(&_debounce, &ClockTimer::timeout, this, [this] { quietLoad(); });
}

CriticDialogState::~CriticDialogState()
{
    close();
}

void CriticDialogState::start()
{
    if (_started || _closed)
        return;
    _started = true;
    detach(load(), this, QStringLiteral("critic load"));
    _poll.start();
    _subscription = ProjectSockets::attach(
        _opening.projectId, [this](const QString &type, const QJsonObject &payload) { onEvent(type, payload); });
}

void CriticDialogState::close()
{
    if (_closed)
        return;
    _closed = true;
    _poll.stop();
    _debounce.stop();
    if (_subscription) {
        _subscription->detach();
        _subscription.reset();
    }
}

void CriticDialogState::onEvent(const QString &type, const QJsonObject &payload)
{
    if (_closed || type != QLatin1String("critic.updated"))
        return;
    const QJsonValue id = payload.value(QLatin1String("document_id"));
    if (id.isUndefined() || id.isNull())
        return;
    const QString text = json_read::text(id);
    if (text.isEmpty() || text != _opening.documentId)
        return;
    // Restarting pushes the load back: events at 0, 200 and 400 ms give one load at 700 ms.
    _debounce.start();
}

void CriticDialogState::quietLoad()
{
    // During an action the load is skipped, because run() loads once more when the action ends.
    if (_closed || !_busy.isEmpty())
        return;
    detach(load(), this, QStringLiteral("critic load"));
}

bool CriticDialogState::canEdit() const
{
    if (_detail && _detail->canEdit)
        return *_detail->canEdit;
    return _opening.canEdit;
}

QString CriticDialogState::subject() const
{
    return _detail && _detail->document.type == QLatin1String("brief") ? QStringLiteral("бриф")
                                                                       : QStringLiteral("документ");
}

QStringList CriticDialogState::chosen() const
{
    QStringList out;
    if (!_detail)
        return out;
    // Walking the findings gives the ids in the order of the view, which the hash set does not
    // keep, and lists a repeated id once.
    for (const CriticFinding &f : _detail->findings)
        if (_selected.contains(f.id) && !out.contains(f.id))
            out << f.id;
    return out;
}

void CriticDialogState::setTicked(const QString &findingId, bool ticked)
{
    if (!_detail)
        return;
    bool selectable = false;
    for (const CriticFinding &f : _detail->selectable())
        selectable = selectable || f.id == findingId;
    if (!selectable || ticked == _selected.contains(findingId))
        return;
    if (ticked)
        _selected.insert(findingId);
    else
        _selected.remove(findingId);
    emit changed();
}

bool CriticDialogState::allTicked() const
{
    if (!_detail)
        return false;
    const QList<CriticFinding> selectable = _detail->selectable();
    // Without this, a view with nothing to tick would count as fully ticked.
    if (selectable.isEmpty())
        return false;
    for (const CriticFinding &f : selectable)
        if (!_selected.contains(f.id))
            return false;
    return true;
}

void CriticDialogState::toggleAll()
{
    if (!_detail)
        return;
    // Read before the clear, because allTicked() looks at _selected. With a and b selectable and
    // only a ticked, both end ticked; a second call clears both.
    const bool all = allTicked();
    _selected.clear();
    if (!all)
        for (const CriticFinding &f : _detail->selectable())
            _selected.insert(f.id);
    emit changed();
}

QList<QPair<QString, QString>> CriticDialogState::keepReasons() const
{
    if (_detail && !_detail->keepReasons.isEmpty())
        return _detail->keepReasons;
    return {{QStringLiteral("disagree"), QStringLiteral("не согласен с замечанием")},
            {QStringLiteral("accept_risk"), QStringLiteral("принимаю риск")},
            {QStringLiteral("later"), QStringLiteral("откладываю исправление")}};
}

QCoro::Task<void> CriticDialogState::load()
{
    const CoGuard guard(this);
    // Each load takes a number and compares it later: if load 2 starts while 1 is waiting, 1 finds
    // _loadSeq at 2 and drops its answer or its error alike.
    const int seq = ++_loadSeq;
    try {
        auto fetching = NolvaApi::critic(_opening.projectId, _opening.documentId);
        const QJsonObject json = co_await guard(fetching);
        if (_closed || seq != _loadSeq)
            co_return;
        apply(json);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        const CaughtError error = CaughtError::fromException(std::current_exception());
        guard.check();
        if (_closed || seq != _loadSeq)
            co_return;
        // _detail stays, so a failed reload leaves the last view in place beside the error; the
        // next apply() clears the error.
        _loadError = error;
        emit changed();
    }
}

void CriticDialogState::apply(const QJsonObject &json)
{
    if (_closed)
        return;
    CriticDetail detail = CriticDetail::fromJson(json);
    // Taken before _detail is replaced, so the focus scroll below happens for the first view and
    // not on reloads.
    const bool first = !_detail;
    QSet<QString> kept;
    // Ticks survive a reload only for findings still selectable: with a and b ticked and b and c
    // now selectable, b stays.
    for (const CriticFinding &f : detail.selectable())
        if (_selected.contains(f.id))
            kept.insert(f.id);
    _detail = std::move(detail);
    _loadError.reset();
    _selected = kept;
    emit changed();
    if (first && !_opening.focus.isEmpty())
        emit scrollRequested(_opening.focus == QLatin1String("proposal") ? QStringLiteral("proposal")
                                                                         : QStringLiteral("findings"));
}

// Runs one action at a time under `key`. A call while another is busy, or after close(), returns
// without running or queueing the action. `action` is held in this coroutine's frame, which keeps
// the captures of the lambda coroutines alive across their awaits.
QCoro::Task<void> CriticDialogState::run(QString key, std::function<QCoro::Task<void>()> action)
{
    const CoGuard guard(this);
    if (_closed || !_busy.isEmpty())
        co_return;
    _busy = key;
    _declined = false;
    _actionError.reset();
    emit changed();
    // Held back until the reload is over, so the error and the cleared _busy reach listeners in
    // the same changed().
    std::optional<CaughtError> error;
    try {
        auto acting = action();
        co_await guard(acting);
        if (!_declined)
            _changed = true;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        error = CaughtError::fromException(std::current_exception());
        guard.check();
    }
    // Reloading after a failure as well shows what the service now holds. load() keeps ordinary
    // errors in _loadError, so they do not replace the action's error.
    auto loading = load();
    co_await guard(loading);
    if (_closed)
        co_return;
    _busy.clear();
    _actionError = error;
    emit changed();
}

QCoro::Task<void> CriticDialogState::reopen(QString findingId)
{
    const QString project = _opening.projectId;
    // The key names the finding, so busy() shows which one is being worked on: finding 12 gives
    // "f:12".
    auto t = run(QStringLiteral("f:") + findingId, [project, findingId]() -> QCoro::Task<void> {
        auto deciding = NolvaApi::criticDecide(project, findingId, QStringLiteral("reopen"));
        co_await std::move(deciding);
    });
    co_await std::move(t);
}

QCoro::Task<void> CriticDialogState::keep(QString findingId, QString reason, QString note)
{
    const QString project = _opening.projectId;
    auto t = run(QStringLiteral("f:") + findingId, [project, findingId, reason, note]() -> QCoro::Task<void> {
        auto deciding = NolvaApi::criticDecide(project, findingId, QStringLiteral("keep"), reason, note);
        co_await std::move(deciding);
    });
    co_await std::move(t);
}

QCoro::Task<void> CriticDialogState::ask(QString findingId, QString question)
{
    const QString trimmed = question.trimmed();
    if (trimmed.isEmpty())
        co_return;
    const QString project = _opening.projectId;
    auto t = run(QStringLiteral("f:") + findingId, [project, findingId, trimmed]() -> QCoro::Task<void> {
        auto deciding = NolvaApi::criticDecide(project, findingId, QStringLiteral("ask"), {}, {}, trimmed);
        co_await std::move(deciding);
    });
    co_await std::move(t);
}

QCoro::Task<void> CriticDialogState::fix(ConfirmLimit confirm)
{
    if (!_detail || !_detail->review || _selected.isEmpty())
        co_return;
    const QString project = _opening.projectId;
    const QString review = _detail->review->id;
    // Ids and review are fixed before run(), since a load already under way may replace _detail or
    // prune _selected while the request or the question is open.
    const QJsonArray ids = QJsonArray::fromStringList(chosen());
    auto t = run(QStringLiteral("fix"), [this, project, review, ids, confirm]() -> QCoro::Task<void> {
        const CoGuard guard(this);
        std::optional<QString> limit;
        try {
            auto fixing = NolvaApi::criticFix(project, review, ids);
            co_await guard(fixing);
        } catch (const ApiError &e) {
            // The limit is only noted here and the question asked after the handler, because C++
            // does not allow co_await inside a catch block. Errors with another code go on to
            // run() and become the action error.
            if (e.code() != QLatin1String("CRITIC_LIMIT"))
                throw;
            limit = CaughtError(e).apiMessage.value_or(QString());
        }
        guard.check();
        if (limit) {
            if (_closed || !confirm) {
                // A refusal is neither an error nor a change: _declined keeps run() from setting
                // _changed, and the ticks stay.
                _declined = true;
                co_return;
            }
            auto asking = confirm(*limit);
            const bool yes = co_await guard(asking);
            if (!yes || _closed) {
                _declined = true;
                co_return;
            }
            auto forcing = NolvaApi::criticFix(project, review, ids, true);
            co_await guard(forcing);
        }
        // Reached only after a request succeeded; a thrown error skips it and leaves the ticks for
        // another try.
        _selected.clear();
    });
    co_await std::move(t);
}

QCoro::Task<void> CriticDialogState::checkFixes()
{
    if (!_detail || !_detail->review || _selected.isEmpty())
        co_return;
    const QString project = _opening.projectId;
    const QString review = _detail->review->id;
    const QJsonArray ids = QJsonArray::fromStringList(chosen());
    auto t = run(QStringLiteral("check"), [this, project, review, ids]() -> QCoro::Task<void> {
        const CoGuard guard(this);
        auto checking = NolvaApi::criticCheck(project, review, ids);
        co_await guard(checking);
        _selected.clear();
    });
    co_await std::move(t);
}

QCoro::Task<void> CriticDialogState::accept(QString proposalId)
{
    const CoGuard guard(this);
    const QString project = _opening.projectId;
    auto t = run(QStringLiteral("accept"), [project, proposalId]() -> QCoro::Task<void> {
        auto accepting = NolvaApi::criticAccept(project, proposalId);
        co_await std::move(accepting);
    });
    co_await guard(t);
    // An outdated proposal: the stale block alone tells what happened.
    if (_closed || !_actionError || _actionError->apiCode != QLatin1String("CRITIC_STALE"))
        co_return;
    // Counts as a change, although the failed action did not set it in run().
    _changed = true;
    // The error goes only when the view shows the proposal as stale; if the view does not say so,
    // the error stays.
    if (_detail && _detail->proposal && _detail->proposal->stale())
        _actionError.reset();
    emit changed();
}

QCoro::Task<void> CriticDialogState::reject(QString proposalId)
{
    const QString project = _opening.projectId;
    auto t = run(QStringLiteral("reject"), [project, proposalId]() -> QCoro::Task<void> {
        auto rejecting = NolvaApi::criticReject(project, proposalId);
        co_await std::move(rejecting);
    });
    co_await std::move(t);
}

QCoro::Task<void> CriticDialogState::next()
{
    const CoGuard guard(this);
    if (!_detail)
        co_return;
    const CriticNext step = _detail->next();
    const QString project = _opening.projectId;
    const QString document = _opening.documentId;
    if (step.action == QLatin1String("review")) {
        auto t = run(QStringLiteral("next"), [project, document]() -> QCoro::Task<void> {
            auto reviewing = NolvaApi::criticReview(project, document);
            co_await std::move(reviewing);
        });
        co_await guard(t);
    } else if (step.action == QLatin1String("check")) {
        if (!_detail->review)
            co_return;
        const QString review = _detail->review->id;
        // The ids come from the step and not from the ticks, yet success clears the ticks as in
        // checkFixes().
        const QJsonArray ids = QJsonArray::fromStringList(step.checkIds);
        auto t = run(QStringLiteral("next"), [this, project, review, ids]() -> QCoro::Task<void> {
            const CoGuard guard(this);
            auto checking = NolvaApi::criticCheck(project, review, ids);
            co_await guard(checking);
            _selected.clear();
        });
        co_await guard(t);
    } else if (step.action == QLatin1String("proposal")) {
        // Scrolling goes around run(): nothing turns busy and nothing is reloaded. An action with
        // no branch here does nothing.
        emit scrollRequested(QStringLiteral("proposal"));
    } else if (step.action == QLatin1String("decide")) {
        emit scrollRequested(QStringLiteral("findings"));
    }
}

QCoro::Task<void> CriticDialogState::fullReview()
{
    const QString project = _opening.projectId;
    const QString document = _opening.documentId;
    auto t = run(QStringLiteral("full"), [project, document]() -> QCoro::Task<void> {
        auto reviewing = NolvaApi::criticReview(project, document, true);
        co_await std::move(reviewing);
    });
    co_await std::move(t);
}

QString CriticDialogState::stamp(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    return time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}
