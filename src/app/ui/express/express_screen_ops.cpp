/*
 * Turns pressed action cards, fix requests and scope reviews into work on the express tab's state,
 * with dialogs opened over the tab widget. focusAction is the dispatcher: a card key either leads
 * to an immediate action that ends the call, or becomes a follow-up handed to focusStep together
 * with the key. Longer work runs as detached coroutines, so the state and widgets are held through
 * QPointer and checked again after a wait, since the tab may be closed meanwhile.
 */
#include "ui/express/express_screen_ops.h"

#include "core/async.h"
#include "core/ports.h"
#include "services/critic/critic_records.h"
#include "services/express_screens/express_build_view_state.h"
#include "services/express_screens/express_view_state.h"
#include "ui/express/express_clarification.h"
#include "ui/express/express_fix.h"
#include "ui/express/express_plan_tiles.h"
#include "ui/express/express_start.h"
#include "ui/ports/reviews_views.h"

#include <QApplication>
#include <QPointer>

namespace ExpressScreenOps {

// The walk starts at `context` itself, so the tab passed in directly is returned as is. A null
// `context` skips the loop and comes back as null.
QWidget *dialogHost(QWidget *context)
{
    for (QWidget *w = context; w; w = w->parentWidget())
        if (w->objectName() == QLatin1String("express.screen"))
            return w;
    return context;
}

void fix(ExpressScreenState &state, QWidget *context)
{
    state.fix(ExpressFix::questionsFor(dialogHost(context)));
}

void reviewPlanScope(ExpressScreenState &state, QWidget *context)
{
    // Starts nothing while another action is running or the tab is not mounted; the call then ends
    // silently.
    if (!state.mounted() || !state.busy().isEmpty() || !ExpressPlanTiles::canReviewScope(state))
        return;
    const std::optional<ScopeDifference> difference = ExpressPlanTiles::scopeDifference(state);
    const QStringList missing = difference ? difference->missing : QStringList();
    // The action outlives this call, so it gets guarded pointers and its own copies of the version
    // and the missing items instead of references into the state.
    QPointer<QWidget> owner(dialogHost(context));
    QPointer<ExpressBuildViewState> b(state.build());
    const QJsonObject v = state.version();
    detach(state.act(QStringLiteral("review-plan-scope"),
                     [owner, b, v, missing]() -> QCoro::Task<void> {
                         auto decide = decideExpressChange(owner, b, ExpressChangeRecord(), v, missing);
                         co_await std::move(decide);
                     }),
           &state, QStringLiteral("express scope review"));
}

QCoro::Task<void> openCritic(QPointer<ExpressScreenState> state, QPointer<QWidget> context, CriticSummary summary,
                             QString focus)
{
    ReviewsViews *views = Ports::get<ReviewsViews>();
    if (!views || !state)
        co_return;
    CriticRequest request;
    request.projectId = state->project().id;
    request.documentId = summary.documentId;
    // A summary that does not say whether editing is allowed counts as editable.
    request.canEdit = summary.canEdit.value_or(true);
    request.focus = focus;
    auto showing = views->showCritic(context, request);
    const bool changed = co_await std::move(showing);
    // The state is reloaded only if the dialog reported a change and the tab is still there to
    // show it.
    if (changed && state && state->mounted()) {
        auto reloading = state->load();
        co_await std::move(reloading);
    }
}

void focusAction(ExpressScreenState &state, const QString &key)
{
    if (!state.mounted())
        return;
    const QString folderPath = state.folder();
    // Branch order matters: the branches up to the build one return on their own, and a key that
    // fails their conditions falls through to focusStep at the end.
    if (key == QLatin1String("run/scenario") && state.versionState() == QLatin1String("ready")) {
        if (!state.busy().isEmpty())
            return;
        if (folderPath.isEmpty()) {
            if (state.callbacks().openFiles)
                state.callbacks().openFiles();
            return;
        }
        fix(state, QApplication::activeWindow());
        return;
    }
    // A take-over refused for want of a folder: the folder is chosen in «Файлы».
    if (key == QLatin1String("stage/takeover") && folderPath.isEmpty() && state.callbacks().openFiles) {
        state.callbacks().openFiles();
        return;
    }
    if (key == QLatin1String("build/incomplete") && ExpressPlanTiles::canReviewScope(state)
        && ExpressPlanTiles::scopeDifference(state)) {
        reviewPlanScope(state, QApplication::activeWindow());
        return;
    }
    // The build starts from the card only when it is the next step, no plan awaits approval and
    // this card is not completed; otherwise the card merely unfolds its step.
    if ((key == QLatin1String("stage/build") || key == QLatin1String("plan")) && state.next() == QLatin1String("build")
        && !state.awaitingPlanApproval() && !ExpressScreenState::cardCompleted(key, state.version())) {
        ExpressBuildViewState *b = state.build();
        if (!state.busy().isEmpty() || b->planning())
            return;
        if (folderPath.isEmpty()) {
            if (state.callbacks().openFiles)
                state.callbacks().openFiles();
            return;
        }
        ExpressStart::startOrRetry(state);
        return;
    }
    std::function<void()> then;
    QPointer<ExpressScreenState> self(&state);
    // The part after the six characters of "setup/" is the work key: "setup/express_build" gives
    // "express_build", the form in which agentReady raises the card.
    if (key.startsWith(QLatin1String("setup/"))) {
        const QString work = key.mid(6);
        then = [self, work] {
            if (self)
                detach(ExpressStart::agentReady(self, work), self, QStringLiteral("express agent ready"));
        };
    } else if (key == QLatin1String("critic")) {
        // The critic record is parsed when the follow-up runs, not when the card is pressed, so it
        // reflects the record at that moment. An unparsable record opens nothing.
        then = [self] {
            if (!self)
                return;
            const std::optional<CriticSummary> summary = CriticSummary::parse(self->record().critic);
            if (summary)
                detach(openCritic(self, dialogHost(QApplication::activeWindow()), *summary, QString()), self,
                       QStringLiteral("express critic"));
        };
    } else if (key == QLatin1String("run/environment")) {
        then = [self] {
            if (self)
                self->startLaunch();
        };
    }
    state.focusStep(key, then);
}

} // namespace ExpressScreenOps
