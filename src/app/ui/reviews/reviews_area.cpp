/*
 * Connects the review services and dialogs to the rest of the program through ports. install()
 * registers the service, the view factory and a check for running work; callers then reach the
 * dialogs and panels through the ReviewsViews interface and need not know their classes.
 */
#include "ui/reviews/reviews_area.h"

#include "core/exit_guard.h"
#include "core/test_resets.h"
#include "services/reviews/full_review.h"
#include "services/reviews/reviews_service.h"
#include "ui/ports/reviews_views.h"
#include "ui/reviews/code_review_policy_control.h"
#include "ui/reviews/critic_dialog.h"
#include "ui/reviews/independent_review_panel.h"
#include "ui/reviews/review_reason_dialog.h"

namespace {

// Makes a repeated install() do nothing; the registered test reset clears it so that the next
// install() registers everything again.
bool installed = false;

class ReviewsDialogs final : public ReviewsViews
{
public:
    QCoro::Task<bool> showCritic(QWidget *context, CriticRequest request) override
    {
        CriticDialogState::Opening opening;
        opening.projectId = request.projectId;
        opening.documentId = request.documentId;
        opening.canEdit = request.canEdit;
        opening.focus = request.focus;
        auto showing = CriticDialog::open(context, std::move(opening));
        co_return co_await std::move(showing);
    }
    // Asks only for the reason, without the manual check question that the panel's own override
    // asks first.
    QCoro::Task<std::optional<QString>> requestCodeReviewOverride(QWidget *context) override
    {
        auto asking = ReviewReasonDialog::overrideReason(context);
        co_return co_await std::move(asking);
    }
    QWidget *codeReviewPolicyControl(const QString &projectId, QWidget *parent, bool admin) override
    {
        return new CodeReviewPolicyControl(projectId, admin, parent);
    }
    QWidget *independentReviewPanel(ReviewPanelRequest request, QWidget *parent) override
    {
        return new IndependentReviewPanel(std::move(request), parent);
    }
    // A null pointer or a widget of another class fails the cast and is ignored.
    void updateIndependentReviewPanel(QWidget *panel, ReviewPanelRequest request) override
    {
        if (auto *shown = qobject_cast<IndependentReviewPanel *>(panel))
            shown->setRequest(std::move(request));
    }
};

} // namespace

void ReviewsArea::install()
{
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("reviews area"), [] { installed = false; });
    Ports::install<Reviews>(std::make_unique<ReviewsService>());
    Ports::install<ReviewsViews>(std::make_unique<ReviewsDialogs>());
    // The lambda asks for the state each time it is called: one line of text while a full review
    // runs, an empty list otherwise.
    ExitGuard::instance()->registerWork(ExitGuard::FullReview, [] {
        return FullReview::instance()->running() ? QStringList{QStringLiteral("Полная сверка кода с требованиями")}
                                                 : QStringList();
    });
}
