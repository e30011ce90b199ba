// The epic flow of the project and the epic commands.
#include "services/coding/coding_service.h"

QCoro::Task<void> CodingService::loadFlow()
{
    co_return;
}

QCoro::Task<void> CodingService::refreshFlow(QString)
{
    co_return;
}

QList<QJsonObject> CodingService::epics() const
{
    return {};
}

std::optional<QJsonObject> CodingService::currentEpic() const
{
    return std::nullopt;
}

QStringList CodingService::myComponents() const
{
    return {};
}

bool CodingService::isMine(const QJsonObject &) const
{
    return true;
}

QCoro::Task<void> CodingService::runCommand(QString, QJsonObject, QString)
{
    co_return;
}

QCoro::Task<QString> CodingService::syncFolder(QString)
{
    co_return QString();
}

QCoro::Task<QString> CodingService::syncFolderDirect(QString)
{
    co_return QString();
}

QCoro::Task<QString> CodingService::head(QString)
{
    co_return QString();
}

QCoro::Task<QJsonObject> CodingService::requestMerge(QString)
{
    co_return QJsonObject();
}

QCoro::Task<QStringList> CodingService::pullMain()
{
    co_return QStringList();
}
