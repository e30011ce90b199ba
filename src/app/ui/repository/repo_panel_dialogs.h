#pragma once
// The repository panel's dialogs, each returned unopened, deleted on close
// and parented to `parent`'s window; accepted is the user's yes.
#include "models/repo_records.h"

#include <QList>
#include <QString>

class QDialog;
class QWidget;

namespace RepoPanelDialogs {

// "Да" / "Отмена" for an action on the repository.
QDialog *confirmDialog(const QString &title, const QString &text, QWidget *parent);
// The release to put in prod; its property "picked" is the index chosen.
QDialog *releasePickDialog(const QList<RepoRelease> &candidates, QWidget *parent);
// A new branch's name (field "branch-new.name"), under `prefix` when one is given.
QDialog *branchDialog(const QString &prefix, QWidget *parent);
// A commit's message (field "commit-new.message").
QDialog *commitDialog(int files, const QString &suggestion, QWidget *parent);
// A merge request's title (field "merge-request-new.title").
QDialog *requestDialog(const QString &heading, QWidget *parent);

} // namespace RepoPanelDialogs
