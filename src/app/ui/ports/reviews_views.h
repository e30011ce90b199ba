#pragma once
// The reviews area's dialogs on other screens: the critic dialog of one
// document, opened from the express brief's critic card and the wizard's
// documents list, and the reason for accepting a release against the
// independent critic, and the project's code-review policy control.
#include "core/ports.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

struct CriticRequest
{
    QString projectId;
    QString documentId;
    bool canEdit = false;
    QString focus; // "" the head, "proposal", "findings"
};

// The latest independent review of one epic or version, for its owner's screen.
struct ReviewPanelRequest
{
    QString projectId;
    QString target;  // "epic" or "release"
    QString subject; // the epic id or the version number
    QString mode;    // the project's code-review mode as the owner knows it
    std::optional<QJsonObject> knownRun;
    bool overrideAllowed = false; // the project's "can_override_code_review"
    // Called with the run, the manual-check result and the override reason
    // ("" without one); none: no acceptance from the panel.
    std::function<QCoro::Task<void>(QJsonObject run, QString manual, QString reason)> accept;
};

class ReviewsViews : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    // Opens the critic dialog; true when something changed in it.
    virtual QCoro::Task<bool> showCritic(QWidget *context, CriticRequest request) = 0;
    // Asks why the user accepts against the independent critic's verdict;
    // none when cancelled.
    virtual QCoro::Task<std::optional<QString>> requestCodeReviewOverride(QWidget *context) = 0;
    // The project's code-review policy (mode "off", "advisory", "required")
    // as a control for the project administration, changeable only when
    // `admin` (the current user administers the project); nullptr where
    // this build has none.
    virtual QWidget *codeReviewPolicyControl(const QString &projectId, QWidget *parent, bool admin = true);
    // The panel of the latest independent review (state, commit, summary,
    // findings, checks, what was not verified; reload and, under
    // "required", the acceptances); nullptr where this build has none. A
    // change of target, subject or mode takes a new panel.
    virtual QWidget *independentReviewPanel(ReviewPanelRequest request, QWidget *parent);
    // Brings a panel of independentReviewPanel up to date in place for the
    // same target, subject and mode: a given known run replaces the shown
    // one, the override permission and the accept action follow `request`.
    virtual void updateIndependentReviewPanel(QWidget *panel, ReviewPanelRequest request);
};
