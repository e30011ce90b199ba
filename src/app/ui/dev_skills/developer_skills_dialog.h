#pragma once
// The dialog "Навыки разработчика": lists, creates, imports, edits and
// deletes developer skills, and backs up or restores the global ones in the
// account's copy. An empty projectDir shows the global skills of this
// computer; a project folder shows its skills with a switch to the global
// ones. Modal over `context`; completes when the dialog is closed.
#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

QCoro::Task<void> showDeveloperSkills(QWidget *context, QString projectDir = {});
