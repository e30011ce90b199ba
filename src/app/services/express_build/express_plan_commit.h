#pragma once
// The local commit of the checked PLAN.md on the build branch, made with
// git in the project folder before the agent gets its plan, and the
// refusals that tell the user what to do when the folder is not in a state
// where such a commit is the approved plan. Nothing is pushed. Stateless;
// every call reads the folder anew.
#include "core/state_error.h"

#include <QCoro/QCoroTask>
#include <QString>

class ExpressPlanCommitError : public StateError
{
public:
    using StateError::StateError;
};

struct ExpressGitResult;

namespace ExpressPlanCommit {

// The author e-mail when the user's is empty.
inline constexpr char16_t fallbackEmail[] = u"helper@nolva.invalid";

// The commit that holds the plan text: the pinned one, HEAD when it already
// holds it, or a new "Сохранить план v<N>" commit of the plan file alone
// (and the layout marker). Throws ExpressPlanCommitError.
QCoro::Task<QString> save(QString folder, QString email, QString branch, QString pinned, QString plan, int version);
// The folder is on the build branch (an empty branch: any).
QCoro::Task<void> verifyBranch(QString folder, QString branch);
// The repository path of PLAN.md in the folder.
QString pathIn(const QString &folder);
// The message of a failed git step, with advice chosen on git's output.
ExpressPlanCommitError _failure(const ExpressGitResult &result);
// CR LF read as LF.
QString normalize(QString text);

} // namespace ExpressPlanCommit
