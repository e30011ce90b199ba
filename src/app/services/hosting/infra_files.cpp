/*
 * Keeps the folder shown on the project's data volume and its last listing, and runs the actions
 * on its entries. Navigation sets the folder first and then reads it with load(); upload and
 * remove send their request and call load() inside the same run, so the card ends up with the
 * volume as it is after the change. These go through InfraState::run under the key "files", which
 * supplies the busy key, the note and the error, while load() itself turns a failed read into a
 * listing that carries the error. Downloads bypass run() and are handed to PodDownloads.
 */
#include "services/hosting/infra_files.h"

#include "core/async.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_data_files.h"
#include "services/hosting/infra_state.h"
#include "services/hosting/pod_downloads.h"

#include <QDir>

// The state is also the QObject parent, so this object is deleted together with it.
InfraFiles::InfraFiles(InfraState *state) : QObject(state), _state(state) {}

bool InfraFiles::available() const
{
    return _files.available;
}

bool InfraFiles::truncated() const
{
    return _files.truncated;
}

QString InfraFiles::listError() const
{
    // The error is empty when the listing was read but the volume is unavailable, so a general
    // text stands in.
    const QString &error = _files.error;
    return error.isEmpty() ? QStringLiteral("Список недоступен") : error;
}

QString InfraFiles::entryPath(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

QString InfraFiles::sizeText(qint64 n)
{
    // The unit is chosen before rounding, so 1048575 bytes read "1024.0 КБ" and one byte more
    // reads "1.0 МБ".
    if (n < 1)
        return {};
    if (n < 1024)
        return QString::number(n) + QStringLiteral(" Б");
    if (n < 1048576)
        return QString::number(double(n) / 1024, 'f', 1) + QStringLiteral(" КБ");
    if (n < 1073741824)
        return QString::number(double(n) / 1048576, 'f', 1) + QStringLiteral(" МБ");
    return QString::number(double(n) / 1073741824, 'f', 1) + QStringLiteral(" ГБ");
}

QCoro::Task<void> InfraFiles::load()
{
    const CoGuard guard(this);
    // Opening a folder and going up at once leaves two reads in flight; the number lets the later
    // one win whichever answers first.
    const quint64 begun = ++_begun;
    VolumeListing next;
    try {
        auto reading = NolvaApi::dataFiles(_state->project().id, _state->env(), _path);
        const QJsonObject answer = co_await guard(reading);
        next = VolumeListing::fromJson(answer);
    } catch (...) {
        // A failure replaces the whole record, so the entries of the previous folder do not stay
        // under the new path.
        next = VolumeListing{};
        next.error = errorText(std::current_exception());
    }
    if (guard && begun == _begun)
        _files = next;
}

QCoro::Task<void> InfraFiles::showFolder(QString path)
{
    // The path must change before load() starts, because load() takes it from the member. Until
    // the answer comes, _files still holds the previous folder's listing.
    _path = path;
    Q_EMIT _state->changed();
    auto running = _state->run(QStringLiteral("files"), [this]() { return load(); });
    co_await std::move(running);
}

QCoro::Task<void> InfraFiles::up()
{
    if (_path.isEmpty())
        co_return;
    const qsizetype slash = _path.lastIndexOf(QLatin1Char('/'));
    // "logs/old" leads to "logs", and "logs", which has no slash, leads to "", the root.
    auto showing = showFolder(slash < 0 ? QString() : _path.left(slash));
    co_await std::move(showing);
}

QCoro::Task<void> InfraFiles::open(QString name)
{
    auto showing = showFolder(entryPath(_path, name));
    co_await std::move(showing);
}

QCoro::Task<void> InfraFiles::upload(QString file)
{
    // The part after the last slash names the remote file; a path that ends in a slash gives no
    // name and nothing is sent.
    const QString name = file.section(QLatin1Char('/'), -1);
    if (name.isEmpty())
        co_return;
    // Project, section and target are fixed before the run, so changing the folder meanwhile does
    // not redirect the upload. The load() that follows reads whichever folder is shown by then.
    const QString project = _state->project().id;
    const QString env = _state->env();
    const QString target = entryPath(_path, name);
    auto running = _state->run(
        QStringLiteral("files"),
        [this, project, env, file, target]() -> QCoro::Task<void> {
            const CoGuard guard(this);
            auto sending = NolvaApi::uploadDataFile(project, file, target, env);
            co_await guard(sending);
            auto reading = load();
            co_await guard(reading);
        },
        QStringLiteral("Загружено: ") + name);
    co_await std::move(running);
}

QCoro::Task<void> InfraFiles::remove(QString name)
{
    const QString project = _state->project().id;
    const QString env = _state->env();
    const QString target = entryPath(_path, name);
    auto running = _state->run(
        QStringLiteral("files"),
        [this, project, env, target]() -> QCoro::Task<void> {
            const CoGuard guard(this);
            auto deleting = NolvaApi::deleteDataFile(project, target, env);
            co_await guard(deleting);
            auto reading = load();
            co_await guard(reading);
        },
        QStringLiteral("Удалено: ") + name);
    co_await std::move(running);
}

void InfraFiles::download(const QString &name)
{
    const QString project = _state->project().id;
    const QString env = _state->env();
    const QString path = entryPath(_path, name);
    PodDownloads *downloads = PodDownloads::instance();
    // A download of the same file that is still in progress is only reported again; a finished one
    // does not stop a new start.
    if (const auto running = downloads->of(project, env, path); running && running->inProgress()) {
        _state->showNote(QStringLiteral("Скачиваю в ") + running->localPath);
        return;
    }
    const QString folder = PodDownloads::downloadsFolder();
    // mkpath() also succeeds when the folder already exists, so a false result means it could not
    // be created.
    if (!QDir().mkpath(folder)) {
        _state->showError(QStringLiteral("Не удалось создать папку %1.").arg(folder));
        return;
    }
    const QString local = downloads->localFileFor(folder, project, env, path);
    if (local.isEmpty()) {
        _state->showError(QStringLiteral("Файл «%1» не скачать: у него нет годного имени.").arg(name));
        return;
    }
    const PodDownload record = downloads->start(env, path, project, local);
    _state->showNote(QStringLiteral("Скачиваю в ") + record.localPath);
}
