// Files in a hosted environment's data folder, and the deployable components.
#include "services/api/nolva_api_data_files.h"
#include "services/api/nolva_api_internal.h"

using namespace api_detail;

namespace {
// Gives the file calls below one way to address a file, so listing, deleting, uploading and
// downloading agree on the keys "env" and "path". It takes the environment first, while several
// callers take the path first; as both are QStrings, a mix-up compiles.
Query place(const QString &environment, const QString &path)
{
    return Query{{QStringLiteral("env"), environment}, {QStringLiteral("path"), path}};
}
} // namespace

QCoro::Task<QJsonObject> NolvaApi::dataFiles(QString project, QString environment, QString path)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/files"), place(environment, path)));
}

QCoro::Task<QJsonValue> NolvaApi::deleteDataFile(QString project, QString path, QString environment)
{
    auto request = ApiRequest::del(P(project) + QStringLiteral("/files"));
    // The location goes into the query, as in the other file calls, so it is set on the finished
    // request.
    request.query = place(environment, path);
    return RequestPath::json(request);
}

// Here `file` is the local source and `path` the destination in the environment. As a coroutine,
// it keeps the request and the file name alive in its frame until the transfer has ended.
QCoro::Task<void> NolvaApi::uploadDataFile(QString project, QString file, QString path, QString environment)
{
    auto request = ApiRequest::post(P(project) + QStringLiteral("/files/content"));
    request.query = place(environment, path);
    auto task = RequestPath::upload(request, file);
    co_await std::move(task);
}

// Reads from the same address that uploadDataFile posts to; the verb decides the direction.
QCoro::Task<void> NolvaApi::downloadDataFile(QString project, QString path, QString targetFile, QString environment,
                                             TransferProgress progress)
{
    return RequestPath::resumableDownload(
        ApiRequest::get(P(project) + QStringLiteral("/files/content"), place(environment, path)), targetFile, progress);
}

QCoro::Task<QJsonObject> NolvaApi::components(QString project)
{
    return RequestPath::map(ApiRequest::getWithRetry(P(project) + QStringLiteral("/components")));
}

// The array is wrapped in an object under "components". It is sent as given, so an empty array
// goes out as an empty list and isn't skipped.
QCoro::Task<QJsonObject> NolvaApi::saveComponents(QString project, QJsonArray components)
{
    return RequestPath::map(
        ApiRequest::put(P(project) + QStringLiteral("/components"), {{QStringLiteral("components"), components}}));
}

// "refresh" is fixed to false, so callers of this method have no way to ask for a refresh.
QCoro::Task<QJsonObject> NolvaApi::starterDockerfile(QString project, QString component)
{
    return RequestPath::map(longWork(
        ApiRequest::post(P(project) + QStringLiteral("/components/") + S(component) + QStringLiteral("/dockerfile"),
                         {{QStringLiteral("refresh"), false}})));
}
