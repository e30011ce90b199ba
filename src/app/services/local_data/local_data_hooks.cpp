// Connects the local store and the project paths to the service: document
// downloads, recording uploads and the project's design ids.
#include "core/local_store.h"
#include "core/project_paths.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/api/nolva_api_designs.h"
#include "services/api/nolva_api_documents.h"
#include "services/api/nolva_api_interviews.h"
#include "services/local_data/local_data_area.h"

namespace {

// The arguments are taken by value because the coroutine needs them after the caller's strings may
// be gone.
QCoro::Task<void> downloadDocument(QString project, QString document, QString target)
{
    auto t = NolvaApi::downloadDocument(project, document, target);
    co_await std::move(t);
}

QCoro::Task<QJsonObject> uploadRecording(QString project, QString file, QString kind, bool apply)
{
    RecordingUploadOptions options;
    options.apply = apply;
    auto t = NolvaApi::uploadRecording(project, file, kind, options);
    QJsonObject answer = co_await std::move(t);
    co_return answer;
}

// Reduces the design objects to their ids, in the order the service gave them.
QCoro::Task<QStringList> designIds(QString project)
{
    auto t = NolvaApi::designs(project);
    const QList<QJsonObject> designs = co_await std::move(t);
    QStringList ids;
    for (const QJsonObject &design : designs)
        ids << json_read::text(design.value(QLatin1String("id")));
    co_return ids;
}

// Process-wide, so repeated calls of install() register one set of hooks until a reset clears it.
bool installed = false;

} // namespace

void LocalDataArea::install()
{
    if (installed)
        return;
    installed = true;
    // The reset undoes all three effects together: were the flag left set, the next install()
    // would return early and the store and the paths would stay without their hooks.
    TestResets::add(QStringLiteral("local data area"), [] {
        installed = false;
        LocalStore::setTransfers({});
        ProjectPaths::setDesignIdsSource({});
    });
    LocalStore::setTransfers({downloadDocument, uploadRecording});
    ProjectPaths::setDesignIdsSource(designIds);
}
