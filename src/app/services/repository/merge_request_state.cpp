/*
 * Holds one merge request for display and carries out the user's actions on it. load() fetches the
 * record, the getters derive texts and permitted actions from it, and changed() tells the view to
 * read them again. Decisions and comments go through act(), which marks the state busy, runs the
 * step and then reloads, so what is shown comes from the service and not from a local guess.
 * Before the first successful load the getters work without a record.
 */
#include "services/repository/merge_request_state.h"

#include "core/app_settings.h"
#include "core/nolva_theme.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_repo.h"
#include "services/coding/coding_service.h"
#include "services/repository/repo_panel_state.h"

MergeRequestState::MergeRequestState(Project project, int number, bool canLead, QObject *parent)
    : QObject(parent), _project(std::move(project)), _number(number), _canLead(canLead)
{
    // Copied from the member because the parameter has already been moved from. The lambda
    // captures this copy and not `this`, so handing over does not depend on the object's lifetime.
    const Project p = _project;
    _handOver = [p](QString text, QString label) -> QCoro::Task<void> {
        SendOptions options;
        options.label = std::move(label);
        auto sending = CodingService::of(p)->send(std::move(text), std::move(options));
        co_await std::move(sending);
    };
}

MergeRequestState::~MergeRequestState() = default;

QString MergeRequestState::statusLabel(const QString &status)
{
    if (status == QLatin1String("open"))
        return QStringLiteral("ждёт ведущего");
    if (status == QLatin1String("rework"))
        return QStringLiteral("на доработке");
    if (status == QLatin1String("approved"))
        return QStringLiteral("одобрено, сливается");
    if (status == QLatin1String("conflict"))
        return QStringLiteral("конфликт");
    if (status == QLatin1String("merged"))
        return QStringLiteral("слито");
    if (status == QLatin1String("closed"))
        return QStringLiteral("закрыто");
    // A status unknown here is shown as received, so a new one stays visible; statusColor() gives
    // it grey.
    return status;
}

QColor MergeRequestState::statusColor(const QString &status)
{
    if (status == QLatin1String("open"))
        return NolvaTokens::blue();
    if (status == QLatin1String("rework"))
        return NolvaTokens::amber();
    if (status == QLatin1String("approved") || status == QLatin1String("merged"))
        return NolvaTokens::green();
    if (status == QLatin1String("conflict"))
        return NolvaTokens::red();
    return NolvaTokens::grey();
}

QString MergeRequestState::verdictLabel(const QString &verdict)
{
    if (verdict == QLatin1String("ok"))
        return QStringLiteral("замечаний нет");
    if (verdict == QLatin1String("warnings"))
        return QStringLiteral("есть замечания");
    if (verdict == QLatin1String("concerns"))
        return QStringLiteral("расхождение с требованиями");
    if (verdict == QLatin1String("unavailable"))
        return QStringLiteral("ревью не выполнено");
    return verdict;
}

// Static, like rowSubtitle(), so a list can show rows without creating a state object for each
// request.
QString MergeRequestState::rowTitle(const RepoMergeRequest &request)
{
    return QStringLiteral("!%1 %2").arg(request.number, request.title);
}

QString MergeRequestState::rowSubtitle(const RepoMergeRequest &request)
{
    QString text = QStringLiteral("%1 → %2 · %3").arg(request.sourceBranch, request.targetBranch, request.author);
    const QString &verdict = request.reviewVerdict;
    // Without a verdict the whole suffix is left out. With "ok" the row ends in " · ИИ: замечаний
    // нет".
    if (!verdict.isEmpty())
        text += QStringLiteral(" · ИИ: ") + verdictLabel(verdict);
    return text;
}

QString MergeRequestState::title() const
{
    // Until the record arrives only the number is known, so request 12 is titled "Запрос !12".
    if (!_request)
        return QStringLiteral("Запрос !") + QString::number(_number);
    return QStringLiteral("!%1 %2").arg(QString::number(_number), _request->title);
}

QString MergeRequestState::status() const
{
    return _request ? _request->status : QString();
}

bool MergeRequestState::open() const
{
    // False both for a finished request and before loading, which keeps the actions hidden until
    // there is a record.
    return _request && !_request->finished();
}

bool MergeRequestState::author() const
{
    AppSettings *settings = AppSettings::instance();
    const QString me = settings ? settings->userId() : QString();
    // The test for an empty id matters: without it a user who is not signed in would match a
    // record whose authorId is empty.
    return _request && !me.isEmpty() && _request->authorId == me;
}

QString MergeRequestState::headLine() const
{
    if (!_request)
        return {};
    return QStringLiteral("%1 → %2 · автор %3 · %4")
        .arg(_request->sourceBranch, _request->targetBranch, _request->author, statusLabel(status()));
}

QString MergeRequestState::reviewLine() const
{
    if (!_request)
        return {};
    const QString &verdict = _request->reviewVerdict;
    QString line = QStringLiteral("ИИ-ревью: ") + (verdict.isEmpty() ? QString() : verdictLabel(verdict));
    // The running mark is added to the verdict and does not replace it, so an earlier verdict
    // stays visible while a new review runs.
    if (_request->reviewState == QLatin1String("running"))
        line += QStringLiteral(" (идёт)");
    return line;
}

QStringList MergeRequestState::comments() const
{
    QStringList out;
    if (!_request)
        return out;
    for (const MergeComment &c : _request->comments)
        out << QStringLiteral("%1: %2").arg(c.author, c.body);
    return out;
}

bool MergeRequestState::offersToAgent() const
{
    // Leading the project is not enough here: the rework belongs to the author's own agent.
    return author() && status() == QLatin1String("rework");
}

bool MergeRequestState::offersClose() const
{
    return open() && (author() || _canLead);
}

bool MergeRequestState::offersDecisions() const
{
    return open() && _canLead;
}

// Checks neither the role nor whether a record is loaded, so it has to be combined with
// offersDecisions().
bool MergeRequestState::approveAllowed() const
{
    return !_busy && status() != QLatin1String("approved");
}

QString MergeRequestState::handOverText() const
{
    // Without a record a default one is used, so the text can still be built, with an empty title,
    // branch and list.
    const RepoMergeRequest r = _request.value_or(RepoMergeRequest());
    QStringList lines;
    for (const MergeComment &c : r.comments)
        lines << QStringLiteral("- %1: %2").arg(c.author, c.body);
    const QString branch = r.sourceBranch;
    // %3 occurs twice and both places get the branch. The four values are replaced in one pass, so
    // a "%1" typed in a comment stays as written.
    return QStringLiteral("Ведущий вернул запрос на слияние !%1 «%2» (ветка %3) на доработку. Что изменить:\n%4\n\n"
                          "Исправь это в ветке %3, прогони проверки и закоммить. Задачи, которых касаются замечания, "
                          "верни в работу и закрой снова только по проверке.")
        .arg(QString::number(_number), r.title, branch, lines.join(QLatin1Char('\n')));
}

void MergeRequestState::startLoad()
{
    detach(load(), this, QStringLiteral("merge request load"));
}

QCoro::Task<void> MergeRequestState::load()
{
    const CoGuard guard(this);
    // Numbers the loads so that a late answer cannot overwrite a newer one. If loads 1 and 2
    // overlap, _loadSerial is 2, and the answer to load 1 is dropped because 1 differs from 2.
    const quint64 serial = ++_loadSerial;
    try {
        auto reading = NolvaApi::mergeRequest(_project.id, _number);
        const QJsonObject record = co_await guard(reading);
        if (serial == _loadSerial)
            _request = RepoMergeRequest::fromJson(record);
    } catch (const ContextGone &) {
        // Must come before the general handler, which writes to members that no longer exist in
        // this case.
        throw;
    } catch (...) {
        // The request may fail after the object is gone, so this is checked before _loadSerial and
        // _error are touched.
        guard.check();
        if (serial == _loadSerial)
            _error = errorText(std::current_exception());
    }
    Q_EMIT changed();
}

// Takes the step by value so that the callable, with the captures its coroutine reads, stays alive
// in this frame until the step has finished.
QCoro::Task<bool> MergeRequestState::act(std::function<QCoro::Task<void>()> step)
{
    const CoGuard guard(this);
    _busy = true;
    Q_EMIT changed();
    bool ok = false;
    try {
        auto running = step();
        co_await guard(running);
        // Set before the reload, so the result tells whether the action itself succeeded. load()
        // records its own failure in _error and does not turn this into false.
        ok = true;
        auto reloading = load();
        co_await guard(reloading);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _error = RepoPanelState::withoutException(errorText(std::current_exception()));
    }
    guard.check();
    _busy = false;
    Q_EMIT changed();
    co_return ok;
}

QCoro::Task<bool> MergeRequestState::decide(QString action, QString comment)
{
    comment = comment.trimmed();
    // Comes after trimming, so a comment of spaces counts as none. Other actions may go without a
    // comment.
    if (action == QLatin1String("reject") && comment.isEmpty()) {
        _error = QStringLiteral("Вернуть — с комментарием: что доработать");
        Q_EMIT changed();
        co_return false;
    }
    // The id, number and texts are copied into the closure, so the request does not read this
    // object while it runs.
    const QString id = _project.id;
    const int number = _number;
    auto acting = act([id, number, action, comment]() -> QCoro::Task<void> {
        auto deciding = NolvaApi::decideMergeRequest(id, number, action, comment);
        co_await std::move(deciding);
    });
    co_return co_await std::move(acting);
}

QCoro::Task<bool> MergeRequestState::comment(QString text)
{
    text = text.trimmed();
    // Blank text is ignored quietly: unlike a rejection without a comment, it sets no error and
    // emits no signal.
    if (text.isEmpty())
        co_return false;
    const QString id = _project.id;
    const int number = _number;
    auto acting = act([id, number, text]() -> QCoro::Task<void> {
        auto sending = NolvaApi::commentMergeRequest(id, number, text);
        co_await std::move(sending);
    });
    co_return co_await std::move(acting);
}

QCoro::Task<void> MergeRequestState::toAgent()
{
    const CoGuard guard(this);
    // An empty std::function would throw when called, so without a handler this does nothing.
    if (!_handOver)
        co_return;
    // The text is built from the record as it is now. There is no handler here, so a failure to
    // send reaches the caller and _error is not set.
    auto handing = _handOver(handOverText(), QStringLiteral("Доработка !") + QString::number(_number));
    co_await guard(handing);
}
