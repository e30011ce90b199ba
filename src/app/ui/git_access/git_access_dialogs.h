#pragma once
// The two questions git synchronisation may put to the user: an access (login
// and token) for the host of an external repository, and whether a folder
// whose git points elsewhere should work with the project's repository.
// Any screen opens them with itself as the context.
#include <QCoro/QCoroTask>
#include <QString>

class GitForeignOrigin;
class QWidget;

namespace GitAccessDialogs {

// "Доступ к <host>": true when an access was saved (not on cancel, forget or
// close). `problem` is a red line at the top saying why access is asked for.
QCoro::Task<bool> showGitAccessDialog(QWidget *context, QString url, QString problem = {});

// "Сделать рабочим репозиторий Nolva?": on yes switches the folder's origin
// to the project's repository (the old one stays as "before-nolva"); true
// when the user agreed and the switch succeeded.
QCoro::Task<bool> confirmSwitchOrigin(QWidget *context, const GitForeignOrigin &origin, QString folder);

// The host an access is kept for: the address's host in lower case, also
// for scp-like "user@host:path" addresses; "" when there is none.
QString hostOf(const QString &url);

} // namespace GitAccessDialogs
