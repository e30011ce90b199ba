/*
 * Shows the critic's summary as one card and runs what the card asks for. The JSON given to update
 * is parsed, and rebuild makes the card anew with only those callbacks that can run at the moment.
 * Reviews and checks go through act, which marks the screen busy, awaits the request, reloads and
 * then draws the outcome; proposals and findings open in the dialog of the ReviewsViews port.
 * Since act can outlive the block, it copies the host's callbacks first and tests its guard before
 * touching members again.
 */
#include "ui/express/express_audit_critic.h"

#include "core/async.h"
#include "services/express_screens/express_steps_view_state.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/error_notice.h"
#include "ui/critic/critic_card.h"
#include "ui/ports/reviews_views.h"

#include <QPointer>

#include <QVBoxLayout>

namespace {

// The arguments are taken by value so that they live in the coroutine's frame; references could
// dangle once it suspends.
QCoro::Task<void> review(QString project, QString document, bool force)
{
    auto t = ExpressStepsViewState::of(project)->criticReview(document, force);
    co_await std::move(t);
}

QCoro::Task<void> check(QString project, QString review, QStringList findings)
{
    auto t = ExpressStepsViewState::of(project)->criticCheck(review, findings);
    co_await std::move(t);
}

} // namespace

ExpressCriticBlock::ExpressCriticBlock(Host host, QWidget *parent) : QWidget(parent), _host(std::move(host))
{
    setObjectName(QStringLiteral("express.critic"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    setVisible(false);
    // The dialog's arrival makes the card tappable.
    Ports::watch<ReviewsViews>(this, [this] {
        if (_updated)
            rebuild();
    });
}

// _error is not among the compared inputs and is not cleared here, so a failure message outlasts
// the reload that follows it.
void ExpressCriticBlock::update(const QJsonValue &critic, const QString &busy)
{
    // The same inputs keep the card (and a press on its buttons).
    if (_updated && critic == _critic && busy == _busy)
        return;
    _updated = true;
    _critic = critic;
    _summary = CriticSummary::parse(critic);
    // A summary without a document is dropped, which hides the block; the requests below can thus
    // count on a document id.
    if (_summary && _summary->documentId.isEmpty())
        _summary.reset();
    _busy = busy;
    rebuild();
}

void ExpressCriticBlock::rebuild()
{
    if (_card) {
        _card->hide();
        _card->deleteLater();
        _card = nullptr;
    }
    setVisible(_summary.has_value());
    if (!_summary)
        return;
    // The callbacks hold their own copy, as a later update replaces _summary while a queued press
    // may still be waiting.
    const CriticSummary summary = *_summary;
    const QString action = summary.next().action;
    const bool opensDialog = action == QLatin1String("proposal") || action == QLatin1String("decide");
    const bool hasDialog = Ports::get<ReviewsViews>() != nullptr;
    CriticCard::Actions actions;
    if (hasDialog)
        actions.open = Telemetry::on(QStringLiteral("express.critic.open"), [this, summary] {
            QMetaObject::invokeMethod(
                this, [this, summary] { openCritic(summary, QString()); }, Qt::QueuedConnection);
        });
    // Without the dialog port a next step of "review" or "check" still gets its callback, while
    // "proposal" and "decide" do not, since they only open the dialog. Opening the card stays
    // possible during an operation.
    if (_busy.isEmpty() && (!opensDialog || hasDialog))
        actions.next = [this, summary](QString a) {
            Telemetry::tap(QStringLiteral("express.critic.") + a);
            // The card's button belongs to the card a reload replaces.
            QMetaObject::invokeMethod(
                this, [this, summary, a] { next(summary, a); }, Qt::QueuedConnection);
        };
    if (_busy.isEmpty())
        actions.fullReview = Telemetry::on(QStringLiteral("express.critic.full-review"), [this, summary] {
            QMetaObject::invokeMethod(
                this, [this, summary] { fullReview(summary); }, Qt::QueuedConnection);
        });
    // Only the block's own operation is passed on as progress; any other _busy value just takes
    // away the request callbacks.
    _card = new CriticCard(summary, QStringLiteral("бриф"), _busy == QLatin1String("critic"), _error, actions);
    _column->addWidget(_card);
    _card->show();
}

// Review and check send a request, proposal and decide open the dialog with the matching part in
// focus. Any other action does nothing.
void ExpressCriticBlock::next(const CriticSummary &summary, const QString &action)
{
    const QString project = _host.project;
    if (action == QLatin1String("review")) {
        const QString document = summary.documentId;
        detach(act([project, document] { return review(project, document, false); }), this,
               QStringLiteral("critic review"));
    } else if (action == QLatin1String("check")) {
        // A check is made against an existing review, so without one there is no id to send.
        if (!summary.review)
            return;
        const QString reviewId = summary.review->id;
        const QStringList ids = summary.next().checkIds;
        detach(act([project, reviewId, ids] { return check(project, reviewId, ids); }), this,
               QStringLiteral("critic check"));
    } else if (action == QLatin1String("proposal") || action == QLatin1String("decide")) {
        openCritic(summary,
                   action == QLatin1String("proposal") ? QStringLiteral("proposal") : QStringLiteral("findings"));
    }
}

void ExpressCriticBlock::openCritic(const CriticSummary &summary, const QString &focus)
{
    if (!Ports::get<ReviewsViews>())
        return;
    _error.clear();
    detach(showCritic(summary, focus), this, QStringLiteral("critic dialog"));
}

QCoro::Task<void> ExpressCriticBlock::showCritic(CriticSummary summary, QString focus)
{
    const CoGuard guard(this);
    QPointer<ReviewsViews> views = Ports::get<ReviewsViews>();
    // The reload belongs to the screen: it follows the dialog also when the
    // block went meanwhile.
    const auto reload = _host.reload;
    CriticRequest request;
    request.projectId = _host.project;
    request.documentId = summary.documentId;
    request.canEdit = true;
    request.focus = focus;
    auto showing = views->showCritic(this, request);
    const bool changed = co_await guard(showing);
    // Closing the dialog without changes costs no reload.
    if (changed && reload) {
        auto reloading = reload();
        co_await guard(reloading);
    }
}

void ExpressCriticBlock::fullReview(const CriticSummary &summary)
{
    detach(confirmAndReview(summary), this, QStringLiteral("critic full review"));
}

QCoro::Task<void> ExpressCriticBlock::confirmAndReview(CriticSummary summary)
{
    const CoGuard guard(this);
    auto asking = confirmCriticFullReview(this, QStringLiteral("бриф"));
    const bool yes = co_await guard(asking);
    if (!yes)
        co_return;
    const QString project = _host.project;
    const QString document = summary.documentId;
    // The forced variant of the request, sent only after the user confirmed; the card's ordinary
    // review step passes false.
    auto running = act([project, document] { return review(project, document, true); });
    co_await guard(running);
}

QCoro::Task<void> ExpressCriticBlock::act(std::function<QCoro::Task<void>()> operation)
{
    const CoGuard guard(this);
    // The busy mark and the reload belong to the screen: they end with the
    // request, also when the block went meanwhile (its step folded).
    const auto setBusy = _host.setBusy;
    const auto reload = _host.reload;
    _error.clear();
    _busy = QStringLiteral("critic");
    if (setBusy)
        setBusy(_busy);
    // Needed even if the host answers setBusy with an update: _busy already holds "critic", so
    // that update counts as unchanged and draws nothing.
    rebuild();
    QString error;
    try {
        auto t = operation();
        co_await guard(t);
    } catch (...) {
        // The failure is kept as text and handled after the block, because the reload and the end
        // of the busy mark must follow a failed request too.
        error = CaughtError::fromException(std::current_exception()).text;
    }
    // Stored before the reload, so a card rebuilt by the reload's update already shows the
    // message.
    if (guard)
        _error = error;
    if (reload) {
        try {
            auto t = reload();
            co_await guard(t);
        } catch (...) {
            // A failed reload shows on the screen's own state.
        }
    }
    // Cleared only after the reload, so the screen stays busy until the fresh record had its
    // chance to arrive.
    if (setBusy)
        setBusy(QString());
    if (!guard)
        co_return;
    _busy.clear();
    // Draws the error even when the reload brought the same summary, which update alone would
    // skip.
    rebuild();
}
