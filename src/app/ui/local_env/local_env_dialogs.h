#pragma once
// The local environment's dialogs: a component with no Dockerfile to build
// from, and the reset of a local database. Each is returned unopened
// (deleted on close); accepted means "Создать заготовку" or "Сбросить".
#include "services/local_env/local_env_state.h"

#include <QString>

class QDialog;
class QWidget;

namespace LocalEnvDialogs {

QDialog *missingDockerfileDialog(const MissingDockerfile &component, QWidget *parent);
QDialog *resetDialog(const QString &name, QWidget *parent);

} // namespace LocalEnvDialogs
