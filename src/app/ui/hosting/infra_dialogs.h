#pragma once
// The dialogs of the infrastructure tab: a component's log, the cards'
// confirmation and the job editor.
#include "models/infra_records.h"
#include "services/hosting/infra_state.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

class QDialog;
class QWidget;

namespace InfraDialogs {

// The component's last log lines, opened (deleted when closed).
QDialog *showComponentLog(QWidget *parent, const QString &project, const QString &environment,
                          const QString &component);
// "Отмена" / "Продолжить": true only for "Продолжить".
QCoro::Task<bool> confirm(QWidget *parent, QString title, QString body);
// The editor of a declared job (`job` empty for a new one, its component
// picked from `components`): the fields as typed when saved, nothing when
// cancelled. A command that does not read as words is refused in place.
QCoro::Task<std::optional<InfraState::JobDraft>> editJob(QWidget *parent, InfraJob job, bool isNew,
                                                         QStringList components);

} // namespace InfraDialogs
