#include "services/files/files_screen_state.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/local_store.h"
#include "models/json_read.h"
#include "models/record_fields.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api.h"
#include "services/api/request_path.h"
#include "services/doc_ai/doc_ai.h"
#include "services/documents/code_copy.h"
#include "services/documents/code_docs_run.h"
#include "services/documents/document_loads.h"
#include "services/git_sync/auto_sync.h"
#include "services/ports/documents.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <exception>

using namespace std::chrono_literals;

namespace {
QString caughtText()
{
    return errorText(std::current_exception());
}

// A documents answer read into records and the list they show.
struct ReadDocs
{
    QList<FileDoc> docs;
    FilesDocs::ListView view;
    std::exception_ptr failure;
};

// A record equal to the one shown before is kept as that one: the list's
// rows then compare equal at a glance.
ReadDocs readDocs(const ServiceAnswer &answer, const QList<FileDoc> &before, bool showArchive, const QString &folder)
{
    ReadDocs read;
    try {
        for (const QJsonObject &item : RequestPath::itemsOf(answer, true))
            read.docs << FileDoc::fromJson(item);
        QHash<QString, qsizetype> at;
        at.reserve(before.size());
        for (qsizetype i = 0; i < before.size(); ++i)
            at.insert(before.at(i).id, i);
        for (FileDoc &doc : read.docs) {
            const auto it = at.constFind(doc.id);
            if (it != at.constEnd() && before.at(*it) == doc)
                doc = before.at(*it);
        }
        read.view = FilesDocs::listView(read.docs, showArchive, folder);
    } catch (...) {
        read.failure = std::current_exception();
    }
    return read;
}

// The ids of the documents whose copy lies in the store's folder.
QSet<QString> storedCopies(const QString &dir, const QList<FileDoc> &docs)
{
    QSet<QString> out;
    for (const FileDoc &doc : docs)
        if (QFileInfo(dir + QLatin1Char('/') + LocalStore::cacheName(doc.asSent)).isFile())
            out.insert(doc.id);
    return out;
}
} // namespace

FilesScreenState::FilesScreenState(Project project, QObject *parent) : QObject(parent), _project(std::move(project))
{
    followAutoSync();
    followCodeRun();
}

FilesScreenState::~FilesScreenState() = default;

QString FilesScreenState::syncDir() const
{
    auto *settings = AppSettings::instance();
    return settings ? settings->syncDir(_project.id) : QString();
}

bool FilesScreenState::generatingWatch() const
{
    return _generatingTimer && _generatingTimer->isActive();
}

bool FilesScreenState::hasMaterials() const
{
    return _materials && _materials->any;
}

void FilesScreenState::relist()
{
    _view = FilesDocs::listView(_docs.value_or(QList<FileDoc>{}), _showArchive, _folder);
}

bool FilesScreenState::noMainDocument() const
{
    return std::none_of(_view.listed.begin(), _view.listed.end(), &FilesDocs::isMainDoc);
}

bool FilesScreenState::canGenerate() const
{
    return _project.func == QLatin1String("ba") || _project.func == QLatin1String("admin")
        || _project.wgRole == QLatin1String("owner") || _project.wgRole == QLatin1String("admin");
}

bool FilesScreenState::canImportRepo() const
{
    return _project.wgRole == QLatin1String("owner") || _project.wgRole == QLatin1String("admin")
        || _project.func == QLatin1String("admin");
}

void FilesScreenState::chooseFolder(const QString &folder)
{
    _folder = _folder == folder ? QString() : folder;
    relist();
    Q_EMIT changed();
}

void FilesScreenState::setShowArchive(bool on)
{
    if (_showArchive == on)
        return;
    _showArchive = on;
    relist();
    Q_EMIT changed();
}

void FilesScreenState::setRepoView(bool on)
{
    if (_repoView == on)
        return;
    _repoView = on;
    Q_EMIT changed();
}

void FilesScreenState::setDragOver(bool on)
{
    if (_dragOver == on)
        return;
    _dragOver = on;
    Q_EMIT changed();
}

void FilesScreenState::setCodeDocsShown(bool shown)
{
    _codeDocsShown = shown;
}

void FilesScreenState::setUploadLabel(const QString &label)
{
    if (_uploadLabel == label)
        return;
    _uploadLabel = label;
    Q_EMIT changed();
}

void FilesScreenState::setImporting(bool importing)
{
    if (_importing == importing)
        return;
    _importing = importing;
    Q_EMIT changed();
}

void FilesScreenState::setSyncStep(const QString &step)
{
    if (_syncStep == step)
        return;
    _syncStep = step;
    Q_EMIT changed();
}

void FilesScreenState::syncFinished(const QList<DocChange> &changes)
{
    ++_treeRevision;
    if (!changes.isEmpty())
        _changes = changes;
    Q_EMIT changed();
}

QCoro::Task<bool> FilesScreenState::checkCode(QString folder)
{
    const CoGuard guard(this);
    if (folder.isEmpty())
        co_return false;
    if (const auto it = _hasCodeCache.constFind(folder); it != _hasCodeCache.constEnd())
        co_return *it;
    _codeAsked.insert(folder);
    ++_codeChecks;
    auto t = CodeCopies::looksLikeCode(folder);
    const bool code = co_await guard(t);
    _hasCodeCache.insert(folder, code);
    Q_EMIT changed();
    co_return code;
}

bool FilesScreenState::hasCode(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    if (const auto it = _hasCodeCache.constFind(folder); it != _hasCodeCache.constEnd())
        return *it;
    if (!_codeAsked.contains(folder)) {
        _codeAsked.insert(folder);
        ++_codeChecks;
        auto check = [](FilesScreenState *self, QString path) -> QCoro::Task<void> {
            const CoGuard guard(self);
            auto t = CodeCopies::looksLikeCode(path);
            const bool code = co_await guard(t);
            self->_hasCodeCache.insert(path, code);
            Q_EMIT self->changed();
        };
        detach(check(this, folder), this, QStringLiteral("files: code check"));
    }
    return false;
}

void FilesScreenState::dismissChanges()
{
    _changes.clear();
    Q_EMIT changed();
}

void FilesScreenState::setBusy(bool busy)
{
    if (_busy == busy)
        return;
    _busy = busy;
    Q_EMIT changed();
}

void FilesScreenState::say(const QString &text, int durationMs)
{
    Q_EMIT notice(text, durationMs);
}

void FilesScreenState::followAutoSync()
{
    auto *sync = AutoSync::instance();
    _autoSyncRevision = sync->revisionFor(_project.id);
    connect(sync, &AutoSync::changed, this, [this, sync] {
        const int revision = sync->revisionFor(_project.id);
        if (revision != _autoSyncRevision) {
            _autoSyncRevision = revision;
            ++_treeRevision;
            detach(load(), this, QStringLiteral("files: load"));
        }
        Q_EMIT changed();
    });
}

void FilesScreenState::followCodeRun()
{
    CodeDocsRun *run = CodeDocsRuns::of(_project.id);
    if (!run)
        return;
    _codeRunStage = run->stage();
    _codeRunActive = _codeRunStage != CodeDocsStage::idle;
    connect(run, &CodeDocsRun::changed, this, [this, run] {
        const CodeDocsStage stage = run->stage();
        if (stage != _codeRunStage && !_codeDocsShown) {
            QString text;
            if (stage == CodeDocsStage::review)
                text = QStringLiteral("Документы из кода: агент закончил — посмотрите и отметьте, что записать");
            else if (stage == CodeDocsStage::failed)
                text = QStringLiteral("Документы из кода: ") + run->stageText().toLower();
            else if (stage == CodeDocsStage::saved)
                text = QStringLiteral("Документы из кода: записано в проект — посмотрите итог");
            if (!text.isEmpty())
                Q_EMIT codeRunNotice(text);
        }
        _codeRunStage = stage;
        const bool active = stage != CodeDocsStage::idle;
        if (active != _codeRunActive) {
            _codeRunActive = active;
            Q_EMIT changed();
        }
    });
}

QCoro::Task<void> FilesScreenState::load()
{
    const CoGuard guard(this);
    const quint64 mine = ++_loadsBegun;
    ++_loadsRunning;
    _error.clear();
    Q_EMIT changed();
    const bool showArchive = _showArchive;
    const QString folder = _folder;
    ReadDocs read;
    try {
        auto t = NolvaApi::documentsAnswer(_project.id);
        const ServiceAnswer answer = co_await guard(t);
        // A big project's list is read on a worker: the window never waits for it.
        QFuture<ReadDocs> reading
            = QtConcurrent::run(readDocs, answer, _docs.value_or(QList<FileDoc>{}), showArchive, folder);
        read = co_await guard(reading);
        if (read.failure)
            std::rethrow_exception(read.failure);
    } catch (...) {
        const QString text = caughtText();
        if (!guard)
            co_return;
        --_loadsRunning;
        if (mine != _loadsBegun) {
            Q_EMIT changed();
            co_return;
        }
        _error = text;
        Q_EMIT changed();
        co_return;
    }
    if (!guard)
        co_return;
    --_loadsRunning;
    // A slower, older answer never puts back the list a newer load brings.
    if (mine != _loadsBegun) {
        Q_EMIT changed();
        co_return;
    }
    _docs = std::move(read.docs);
    if (showArchive == _showArchive && folder == _folder)
        _view = std::move(read.view);
    else
        relist();
    Q_EMIT changed();
    detach(refreshCached(*_docs), this, QStringLiteral("files: stored copies"));
    detach(FilesUploads::uploadPending(_project.id), nullptr, QStringLiteral("files: pending recordings"));
    watchGenerating();
    detach(loadMaterials(), this, QStringLiteral("files: materials"));
}

QCoro::Task<void> FilesScreenState::loadMaterials()
{
    const CoGuard guard(this);
    if (_project.isClient())
        co_return;
    try {
        auto t = NolvaApi::materials(_project.id);
        const QJsonObject answer = co_await guard(t);
        if (!guard)
            co_return;
        _materials = MaterialsStatus::fromJson(answer);
        Q_EMIT changed();
    } catch (...) {
    }
}

QCoro::Task<void> FilesScreenState::refreshDocs()
{
    const CoGuard guard(this);
    const QString dir = syncDir();
    auto *documents = Ports::get<Documents>();
    if (dir.isEmpty() || !documents)
        co_return;
    try {
        auto t = documents->sync(_project.id, dir);
        const QList<DocChange> fresh = co_await guard(t);
        if (!guard || fresh.isEmpty())
            co_return;
        QSet<QString> paths;
        for (const DocChange &c : fresh)
            paths.insert(c.path);
        QList<DocChange> kept;
        for (const DocChange &c : std::as_const(_changes))
            if (!paths.contains(c.path))
                kept.append(c);
        kept.append(fresh);
        _changes = kept;
        ++_treeRevision;
        Q_EMIT changed();
    } catch (...) {
    }
}

void FilesScreenState::watchGenerating()
{
    const auto &list = *_docs;
    const bool any = std::any_of(list.begin(), list.end(), [](const FileDoc &d) { return d.generating; });
    if (!any) {
        delete _generatingTimer;
        _generatingTimer = nullptr;
        return;
    }
    if (_generatingTimer)
        return;
    _generatingTimer = new ClockTimer(this);
    _generatingTimer->setInterval(10s);
    connect(_generatingTimer, &ClockTimer::timeout, this,
            [this] { detach(load(), this, QStringLiteral("files: load")); });
    _generatingTimer->start();
}

QCoro::Task<void> FilesScreenState::refreshCached(QList<FileDoc> docs)
{
    const CoGuard guard(this);
    // One look at the store for the whole list; its files are looked up on a worker.
    QHash<QString, bool> fresh;
    try {
        auto dirTask = LocalStore::filesDir(_project.id);
        const QString dir = co_await guard(dirTask);
        QFuture<QSet<QString>> looking = QtConcurrent::run(storedCopies, dir, docs);
        const QSet<QString> stored = co_await guard(looking);
        QJsonObject idx;
        if (!stored.isEmpty()) {
            auto indexTask = LocalStore::index(_project.id);
            idx = co_await guard(indexTask);
        }
        for (const FileDoc &doc : docs) {
            const QString id = doc.id;
            const QJsonObject entry = json_read::object(idx.value(id));
            fresh.insert(id,
                         stored.contains(id)
                             && json_read::text(entry.value(QLatin1String("stamp"))) == LocalStore::stamp(doc.asSent));
        }
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        for (const FileDoc &doc : docs)
            fresh.insert(doc.id, false);
    }
    bool differs = false;
    for (auto it = fresh.cbegin(); it != fresh.cend(); ++it) {
        differs = differs || _cached.value(it.key()) != it.value();
        _cached.insert(it.key(), it.value());
    }
    if (differs)
        Q_EMIT changed();
}

QCoro::Task<void> FilesScreenState::toggleVisibility(FileDoc doc)
{
    const CoGuard guard(this);
    const bool visible = doc.clientVisible;
    try {
        auto t = NolvaApi::setDocVisibility(_project.id, doc.id, !visible);
        co_await guard(t);
        auto reload = load();
        co_await guard(reload);
        say(visible ? QStringLiteral("Файл закрыт от заказчика") : QStringLiteral("Файл открыт заказчику"));
    } catch (...) {
        const QString text = caughtText();
        if (guard)
            say(text);
    }
}

QCoro::Task<void> FilesScreenState::restore(FileDoc doc)
{
    const CoGuard guard(this);
    try {
        auto t = NolvaApi::restoreMaterial(_project.id, doc.id);
        co_await guard(t);
        say(QStringLiteral("«%1» вернулся из архива: модель снова читает его целиком").arg(doc.title));
        auto reload = load();
        co_await guard(reload);
    } catch (...) {
        const QString text = caughtText();
        if (guard)
            say(text);
    }
}

QCoro::Task<void> FilesScreenState::cacheFile(FileDoc doc)
{
    const CoGuard guard(this);
    setBusy(true);
    try {
        auto t = LocalStore::ensure(_project.id, doc.asSent, true);
        co_await guard(t);
        _cached.insert(doc.id, true);
    } catch (...) {
        const QString text = caughtText();
        if (guard)
            say(QStringLiteral("Не скачалось: ") + text);
    }
    if (guard)
        setBusy(false);
}

QCoro::Task<void> FilesScreenState::applyDocAction(FileDoc doc, QString key)
{
    const CoGuard guard(this);
    setBusy(true);
    const bool final = key == QLatin1String("sign") || key == QLatin1String("approved");
    try {
        if (key == QLatin1String("sign")) {
            auto t = NolvaApi::signDocument(_project.id, doc.id);
            co_await guard(t);
        } else {
            auto t = NolvaApi::setDocStatus(_project.id, doc.id, key);
            co_await guard(t);
        }
        guard.check();
        auto reload = load();
        co_await guard(reload);
        say(final ? QStringLiteral("Готово. Документ уедет в репозиторий при синхронизации")
                  : QStringLiteral("Статус документа изменён"));
    } catch (...) {
        const QString text = caughtText();
        if (guard)
            say(text);
    }
    if (guard)
        setBusy(false);
}

QCoro::Task<void> FilesScreenState::saveTo(FileDoc doc, QString folder, QString name)
{
    const CoGuard guard(this);
    try {
        if (!QDir().mkpath(folder))
            throw std::runtime_error(QStringLiteral("Папка «%1» не создаётся").arg(folder).toStdString());
        const QString target = QDir(folder).filePath(FilesDocs::plainFileName(name));
        if (doc.uploaded()) {
            // Into "<target>.part" first: a failed download leaves the file there.
            auto t = NolvaApi::downloadDocument(_project.id, doc.id, target);
            co_await guard(t);
        } else {
            auto t = NolvaApi::document(_project.id, doc.id);
            const QJsonObject full = co_await guard(t);
            const QJsonValue md = full.value(QLatin1String("content_md"));
            QSaveFile file(target);
            if (!file.open(QIODevice::WriteOnly) || file.write((md.isString() ? md.toString() : QString()).toUtf8()) < 0
                || !file.commit())
                throw std::runtime_error(
                    QStringLiteral("Файл «%1» не записался: %2").arg(target, file.errorString()).toStdString());
        }
        guard.check();
        say(QStringLiteral("Сохранено: ") + target);
    } catch (...) {
        const QString text = caughtText();
        if (guard)
            say(text);
    }
}

QCoro::Task<void> FilesScreenState::generate(QString kind)
{
    const CoGuard guard(this);
    setBusy(true);
    try {
        auto t = DocAi::generate(_project.id, kind);
        co_await guard(t);
        auto reload = load();
        co_await guard(reload);
        say(QStringLiteral("Документ собирается — текст появится через минуту"), 4000);
    } catch (...) {
        const QString text = caughtText();
        if (guard)
            say(text);
    }
    if (guard)
        setBusy(false);
}

QCoro::Task<DocumentPreview> FilesScreenState::fullDocument(FileDoc doc)
{
    const CoGuard guard(this);
    auto reading = NolvaApi::document(_project.id, doc.id);
    const QJsonObject full = co_await guard(reading);
    const FileDoc whole = FileDoc::fromJson(full);
    DocumentPreview p;
    p.mockupId
        = json_read::text(json_read::object(full.value(QLatin1String("interface"))).value(QLatin1String("mockup_id")));
    QString status = whole.status;
    if (status.isEmpty())
        status = doc.status;
    const QString label = FilesDocs::statusLabel(status);
    const QJsonValue fullVersion = full.value(QLatin1String("version"));
    const QString version = fullVersion.isUndefined() || fullVersion.isNull() ? doc.version : whole.version;
    p.subtitle = (label.isEmpty() ? whole.status : label) + QStringLiteral(" · v") + version;
    const QJsonValue md = full.value(QLatin1String("content_md"));
    p.markdown = md.isString() ? md.toString() : QString();
    if (full.value(QLatin1String("audio")).isObject()) {
        const QJsonObject audio = full.value(QLatin1String("audio")).toObject();
        p.audio = true;
        p.audioUrl = json_read::text(audio.value(QLatin1String("url")));
        p.audioSeconds = std::max(0, record_fields::integer(audio.value(QLatin1String("duration_s")), 0));
    }
    p.editable = DocumentKinds::canEditText(full);
    p.asSent = full;
    co_return p;
}

QString FilesScreenState::savedNote(const QJsonObject &saved)
{
    return QStringLiteral("Сохранено: v") + json_read::text(saved.value(QLatin1String("version")));
}

QJsonObject FilesScreenState::withSaved(QJsonObject full, const QJsonObject &saved)
{
    for (auto it = saved.begin(); it != saved.end(); ++it)
        full.insert(it.key(), it.value());
    return full;
}

namespace {
QString sectionNames(const QJsonValue &list)
{
    QStringList out;
    for (const QJsonValue &item : list.toArray())
        out << (item.isObject() ? json_read::text(item.toObject().value(QLatin1String("section")))
                                : json_read::text(item));
    return out.join(QStringLiteral(", "));
}
} // namespace

QCoro::Task<DocChangeLines> FilesScreenState::changeLines(DocChange change)
{
    const CoGuard guard(this);
    DocChangeLines out;
    QJsonObject answer;
    try {
        auto t = NolvaApi::docsChanges(_project.id, change.documentId, change.fromVersion);
        answer = co_await guard(t);
    } catch (...) {
        out.lines << caughtText();
        co_return out;
    }
    const QJsonObject diff = json_read::object(answer.value(QLatin1String("diff")));
    const auto add = [&](const QString &label, const char *key) {
        const QString names = sectionNames(diff.value(QLatin1String(key)));
        if (!names.isEmpty())
            out.lines << label + names;
    };
    add(QStringLiteral("Изменены разделы: "), "sections_changed");
    add(QStringLiteral("Добавлены: "), "sections_added");
    add(QStringLiteral("Удалены: "), "sections_removed");
    out.small = QStringLiteral("Строк: +%1 / −%2. Файл уже обновлён в docs/ — агент увидит новую редакцию.")
                    .arg(QString::number(json_read::count(diff.value(QLatin1String("lines_added")))),
                         QString::number(json_read::count(diff.value(QLatin1String("lines_removed")))));
    co_return out;
}

QCoro::Task<SampleUpload> FilesScreenState::uploadSample(QString path, QString name)
{
    const CoGuard guard(this);
    SampleUpload out;
    try {
        DocumentUploadOptions options;
        options.type = QStringLiteral("example");
        auto t = NolvaApi::uploadDocument(_project.id, path, name, options);
        const QJsonObject answer = co_await guard(t);
        out.id = json_read::text(answer.value(QLatin1String("id")));
    } catch (...) {
        out.failure = caughtText();
    }
    co_return out;
}

QCoro::Task<void> FilesScreenState::reportUpload(QString name)
{
    const CoGuard guard(this);
    try {
        auto event = NolvaApi::appEvent(_project.id, QStringLiteral("app.file.upload"), name);
        co_await guard(event);
    } catch (...) {
    }
}

namespace FilesUploads {

namespace {
struct Run
{
    bool again = false;
};
QHash<QString, Run> &runs()
{
    static QHash<QString, Run> r;
    return r;
}
} // namespace

bool running(const QString &projectId)
{
    return runs().contains(projectId);
}

QCoro::Task<void> uploadPending(QString projectId)
{
    if (runs().contains(projectId)) {
        runs()[projectId].again = true;
        co_return;
    }
    runs().insert(projectId, Run{});
    for (;;) {
        try {
            auto t = LocalStore::uploadPending(projectId);
            co_await std::move(t);
        } catch (...) {
        }
        if (!runs().value(projectId).again)
            break;
        runs()[projectId].again = false;
    }
    runs().remove(projectId);
}

} // namespace FilesUploads
