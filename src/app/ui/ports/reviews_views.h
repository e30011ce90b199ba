#pragma once
// The reviews area's dialogs on other screens: the critic dialog of one
// document, opened from the express brief's critic card and the wizard's
// documents list, and the reason for accepting a release against the
// independent critic, and the project's code-review policy control.
#include "core/ports.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

struct CriticRequest
{
    QString projectId;
    QString documentId;
    bool canEdit = false;
    QString focus; // "" the head, "proposal", "findings"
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
};
