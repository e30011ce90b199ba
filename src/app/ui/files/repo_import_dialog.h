#pragma once
// "Код из своего репозитория": the clone address of the customer's
// repository and, for a private one, a login and a read token; the service
// imports it into the project's repository.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

class QWidget;

namespace RepoImportDialogs {
// The service's answer, or none when the dialog closed without an import.
QCoro::Task<std::optional<QJsonObject>> show(QWidget *context, QString projectId);
} // namespace RepoImportDialogs
