/*
 * Plugs the interview feature into the application: install() puts the service and the view
 * factory behind their ports and registers a factory for each of the two tabs. Other screens reach
 * the dialog and the bar through the InterviewsViews port, and the tab registry builds the screens
 * from a context.
 */
#include "ui/interviews/interviews_area.h"

#include "core/test_resets.h"
#include "services/interviews/interviews_service.h"
#include "services/navigation/project_navigation.h"
#include "ui/interviews/conference_interview_bar.h"
#include "ui/interviews/interview_answer_dialog.h"
#include "ui/interviews/interview_screen.h"
#include "ui/interviews/kelra_interview_screen.h"
#include "ui/ports/interviews_views.h"
#include "ui/project_tabs/project_tab_registry.h"

namespace {

// Makes install() run once; a test reset clears it so that the next call installs again.
bool installed = false;

class InterviewDialogs final : public InterviewsViews
{
public:
    QCoro::Task<std::optional<bool>> showInterviewAnswer(QWidget *context, QString projectId, QString questionId,
                                                         QString title, QString rationale, bool attachmentOnly) override
    {
        // The leading :: is needed: without it the name would find this method itself and recurse.
        return ::showInterviewAnswer(context, std::move(projectId), std::move(questionId), std::move(title),
                                     std::move(rationale), attachmentOnly);
    }

    // May return null, also for a project without an id, so callers must check.
    QWidget *conferenceInterviewBar(QWidget *parent, const Project &project) override
    {
        // The project's customer records no interview of their own.
        if (project.id.isEmpty() || project.isClient())
            return nullptr;
        return new ConferenceInterviewBar(project, parent);
    }
};

} // namespace

namespace InterviewsArea {

void install()
{
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("interviews area"), [] { installed = false; });
    Ports::install<Interviews>(std::make_unique<InterviewsService>());
    Ports::install<InterviewsViews>(std::make_unique<InterviewDialogs>());
    ProjectTabRegistry::registerTab(ProjectTabId::Interview, [](const ProjectTabContext &context, QWidget *parent) {
        std::function<void()> documents;
        // `documents` stays empty when the context cannot open routes. The opener is copied into
        // the lambda, because `context` is only a reference passed to this factory.
        if (context.open)
            documents = [open = context.open] { open(ProjectRoutes::documents()); };
        // A client gets the ordinary texts even in an express project.
        return new InterviewScreen(context.project, std::move(documents), context.express && !context.client, parent);
    });
    ProjectTabRegistry::registerTab(ProjectTabId::KelraInterview,
                                    [](const ProjectTabContext &context, QWidget *parent) {
                                        return new KelraInterviewScreen(context.project, parent);
                                    });
}

} // namespace InterviewsArea
