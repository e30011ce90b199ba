#pragma once
// The questions of the pending actions panel.
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

class QWidget;

namespace PendingActionsDialogs {

// A modal text dialog with the given buttons (object name -> text, the
// first one rejects); answers the name of the pressed button or "".
QCoro::Task<QString> choose(QWidget *parent, QString objectName, QString title, QString text,
                            QList<std::pair<QString, QString>> buttons);
// "express.actions.ask": the answer typed to `question`, trimmed; none when
// cancelled.
QCoro::Task<std::optional<QString>> ask(QWidget *parent, QString question);

} // namespace PendingActionsDialogs
