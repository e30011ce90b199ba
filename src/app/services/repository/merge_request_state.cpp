#include "services/repository/merge_request_state.h"

#include "core/app_settings.h"
#include "core/nolva_theme.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_repo.h"
#include "services/coding/coding_service.h"
#include "services/repository/repo_panel_state.h"

#include <QJsonArray>

namespace {

QString field(const QJsonObject &record, const char *key)
{
    return json_read::text(record.value(QLatin1String(key)));
}

} // namespace

MergeRequestState::MergeRequestState(Project project, int number, bool canLead, QObject *parent)
    : QObject(parent), _project(std::move(project)), _number(number), _canLead(canLead)
{
    const Project p = _project;
    _handOver = [p](QString text, QString label) -> QCoro::Task<void> {
        SendOptions options;
        options.label = std::move(label);
        auto sending = CodingService::of(p)->send(std::move(text), std::move(options));
        co_await std::move(sending);
    };
}

MergeRequestState::~MergeRequestState() = default;

bool MergeRequestState::finished(const QJsonObject &request)
{
    const QString status = field(request, "status");
    return status == QLatin1String("merged") || status == QLatin1String("closed");
}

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

QString MergeRequestState::rowTitle(const QJsonObject &request)
{
    return QStringLiteral("!%1 %2").arg(field(request, "number"), field(request, "title"));
}

QString MergeRequestState::rowSubtitle(const QJsonObject &request)
{
    QString text = QStringLiteral("%1 → %2 · %3")
                       .arg(field(request, "source_branch"), field(request, "target_branch"), field(request, "author"));
    const QString verdict = field(json_read::object(request.value(QStringLiteral("review"))), "verdict");
    if (!verdict.isEmpty())
        text += QStringLiteral(" · ИИ: ") + verdictLabel(verdict);
    return text;
}

QString MergeRequestState::title() const
{
    if (!_request)
        return QStringLiteral("Запрос !") + QString::number(_number);
    return QStringLiteral("!%1 %2").arg(QString::number(_number), field(*_request, "title"));
}

QString MergeRequestState::status() const
{
    return _request ? field(*_request, "status") : QString();
}

bool MergeRequestState::open() const
{
    return _request && !finished(*_request);
}

bool MergeRequestState::author() const
{
    AppSettings *settings = AppSettings::instance();
    const QString me = settings ? settings->userId() : QString();
    return _request && !me.isEmpty() && field(*_request, "author_id") == me;
}

QString MergeRequestState::headLine() const
{
    if (!_request)
        return {};
    return QStringLiteral("%1 → %2 · автор %3 · %4")
        .arg(field(*_request, "source_branch"), field(*_request, "target_branch"), field(*_request, "author"),
             statusLabel(status()));
}

QString MergeRequestState::reviewLine() const
{
    if (!_request)
        return {};
    const QString verdict = field(json_read::object(_request->value(QStringLiteral("review"))), "verdict");
    QString line = QStringLiteral("ИИ-ревью: ") + (verdict.isEmpty() ? QString() : verdictLabel(verdict));
    if (field(*_request, "review_state") == QLatin1String("running"))
        line += QStringLiteral(" (идёт)");
    return line;
}

QStringList MergeRequestState::comments() const
{
    QStringList out;
    if (!_request)
        return out;
    for (const QJsonObject &c : json_read::objects(_request->value(QStringLiteral("comments"))))
        out << QStringLiteral("%1: %2").arg(field(c, "author"), field(c, "body"));
    return out;
}

bool MergeRequestState::offersToAgent() const
{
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

bool MergeRequestState::approveAllowed() const
{
    return !_busy && status() != QLatin1String("approved");
}

QString MergeRequestState::handOverText() const
{
    const QJsonObject r = _request.value_or(QJsonObject());
    QStringList lines;
    for (const QJsonObject &c : json_read::objects(r.value(QStringLiteral("comments"))))
        lines << QStringLiteral("- %1: %2").arg(field(c, "author"), field(c, "body"));
    const QString branch = field(r, "source_branch");
    return QStringLiteral("Ведущий вернул запрос на слияние !%1 «%2» (ветка %3) на доработку. Что изменить:\n%4\n\n"
                          "Исправь это в ветке %3, прогони проверки и закоммить. Задачи, которых касаются замечания, "
                          "верни в работу и закрой снова только по проверке.")
        .arg(QString::number(_number), field(r, "title"), branch, lines.join(QLatin1Char('\n')));
}

void MergeRequestState::startLoad()
{
    detach(load(), this, QStringLiteral("merge request load"));
}

QCoro::Task<void> MergeRequestState::load()
{
    const CoGuard guard(this);
    const quint64 serial = ++_loadSerial;
    try {
        auto reading = NolvaApi::mergeRequest(_project.id, _number);
        QJsonObject record = co_await guard(reading);
        if (serial == _loadSerial)
            _request = record;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        if (serial == _loadSerial)
            _error = errorText(std::current_exception());
    }
    Q_EMIT changed();
}

QCoro::Task<bool> MergeRequestState::act(std::function<QCoro::Task<void>()> step)
{
    const CoGuard guard(this);
    _busy = true;
    Q_EMIT changed();
    bool ok = false;
    try {
        auto running = step();
        co_await guard(running);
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
    if (action == QLatin1String("reject") && comment.isEmpty()) {
        _error = QStringLiteral("Вернуть — с комментарием: что доработать");
        Q_EMIT changed();
        co_return false;
    }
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
    if (!_handOver)
        co_return;
    auto handing = _handOver(handOverText(), QStringLiteral("Доработка !") + QString::number(_number));
    co_await guard(handing);
}
