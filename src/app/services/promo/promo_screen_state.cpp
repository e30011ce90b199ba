#include "services/promo/promo_screen_state.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/local_folders.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_versions.h"
#include "services/hosting/artifacts_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>

#include <algorithm>

namespace {

QString artifactKind(const QString &kind)
{
    return kind == QLatin1String("pdf") ? QStringLiteral("promo_pdf") : QStringLiteral("promo_video");
}

int variantOf(const QJsonObject &artifact, int fallback = 0)
{
    const std::optional<double> n = json_read::number(artifact.value(QLatin1String("variant")));
    return n ? int(*n) : fallback;
}

// A name from outside as one plain file name: separators, NUL and blanks
// become "_"; dots alone become "_".
QString plainName(QString name)
{
    bool dotsOnly = true;
    for (QChar &c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0) || c.isSpace() || !c.isPrint())
            c = QLatin1Char('_');
        if (c != QLatin1Char('.'))
            dotsOnly = false;
    }
    return dotsOnly ? QStringLiteral("_") : name;
}

} // namespace

PromoScreenState::PromoScreenState(Project project, QObject *parent) : QObject(parent), _project(std::move(project))
{
    _reload = new ClockTimer(this);
    _reload->setSingleShot(true);
    _reload->setInterval(reloadDelay);
    connect(_reload, &ClockTimer::timeout, this, [this] { detach(load(), this, QStringLiteral("promo reload")); });
    connect(&service(), &PromoService::changed, this, &PromoScreenState::changed);
}

PromoService &PromoScreenState::service() const
{
    return PromoService::of(_project.id);
}

void PromoScreenState::scheduleLoad()
{
    _reload->start();
}

void PromoScreenState::select(const QString &versionId)
{
    if (_selectedId == versionId)
        return;
    _selectedId = versionId;
    emit changed();
}

QCoro::Task<void> PromoScreenState::load()
{
    const CoGuard guard(this);
    const quint64 mine = ++_loads;
    try {
        auto fetching = NolvaApi::artifacts(_project.id);
        const QJsonObject answer = co_await guard(fetching);
        if (!guard || mine != _loads)
            co_return;
        QList<QJsonObject> versions;
        for (const QJsonValue &v : answer.value(QLatin1String("versions")).toArray())
            if (v.isObject())
                versions << v.toObject();
        _versions = versions;
        if (_selectedId.isEmpty() && !_versions.isEmpty())
            _selectedId = ArtifactsState::id(_versions.first());
        // A reload ends only its own failure: a build's or a download's stays.
        if (_errorOfLoad)
            _error.clear();
        _errorOfLoad = false;
    } catch (...) {
        if (!guard || mine != _loads)
            co_return;
        _error = errorText(std::current_exception());
        _errorOfLoad = true;
    }
    _loading = false;
    emit changed();
}

QCoro::Task<void> PromoScreenState::checkTools()
{
    const CoGuard guard(this);
    auto checking = PromoTools::check();
    QList<PromoTool> tools = co_await guard(checking);
    if (!guard)
        co_return;
    _tools = std::move(tools);
    _toolsChecked = true;
    emit changed();
}

std::optional<QJsonObject> PromoScreenState::version() const
{
    if (_versions.isEmpty())
        return std::nullopt;
    for (const QJsonObject &v : _versions)
        if (ArtifactsState::id(v) == _selectedId)
            return v;
    return _versions.first();
}

QString PromoScreenState::versionLabel() const
{
    const std::optional<QJsonObject> v = version();
    return v ? json_read::text(v->value(QLatin1String("label"))) : QString();
}

QList<QJsonObject> PromoScreenState::variants(const QString &kind) const
{
    QList<QJsonObject> out;
    const std::optional<QJsonObject> v = version();
    if (!v)
        return out;
    const QString wanted = artifactKind(kind);
    for (const QJsonValue &a : v->value(QLatin1String("artifacts")).toArray())
        if (a.isObject() && a.toObject().value(QLatin1String("kind")).toString() == wanted)
            out << a.toObject();
    std::stable_sort(out.begin(), out.end(),
                     [](const QJsonObject &a, const QJsonObject &b) { return variantOf(a) < variantOf(b); });
    return out;
}

int PromoScreenState::nextVariant(const QString &kind) const
{
    int n = 0;
    for (const QJsonObject &a : variants(kind))
        n = std::max(n, variantOf(a));
    const QString dir = service().projectDir();
    if (dir.isEmpty() || !PromoService::labelSegment(versionLabel()))
        return n + 1;
    const QString folder = PromoService::folderOf(dir, versionLabel());
    int next = n + 1;
    while (QFileInfo::exists(folder + QLatin1Char('/') + PromoService::outputName(kind, next))
           || QFileInfo(folder + QLatin1Char('/') + PromoService::outputName(kind, next)).isSymLink())
        ++next;
    return next;
}

QList<PromoTool> PromoScreenState::missing(const QString &kind) const
{
    return PromoTools::missing(_tools, kind);
}

bool PromoScreenState::running(const QString &kind) const
{
    const PromoRun *run = service().runOf(versionLabel(), kind);
    return run && !run->done;
}

bool PromoScreenState::mayBuild(const QString &kind) const
{
    return _toolsChecked && !running(kind) && missing(kind).isEmpty();
}

bool PromoScreenState::mayRefine(const QString &kind) const
{
    return mayBuild(kind) && service().hasFolder(versionLabel());
}

QString PromoScreenState::variantText(const QJsonObject &artifact, const QString &kind)
{
    QString text = QStringLiteral("Вариант ") + json_read::text(artifact.value(QLatin1String("variant")));
    if (kind == QLatin1String("video")) {
        QString title = artifact.value(QLatin1String("title")).toString();
        const QString prefix = QStringLiteral("Видео: ");
        if (const qsizetype at = title.indexOf(prefix); at >= 0)
            title.remove(at, prefix.size());
        text += QStringLiteral(" · ") + title;
    }
    text += QStringLiteral(" · ")
        + ArtifactsState::sizeLabel(json_read::number(artifact.value(QLatin1String("size"))).value_or(0));
    if (artifact.value(QLatin1String("accepted")).toBool())
        text += QStringLiteral(" · принят");
    const QString note = artifact.value(QLatin1String("note")).toString();
    if (!note.isEmpty())
        text += QStringLiteral(" · ") + (note.size() > noteChars ? note.left(noteChars) + QStringLiteral("…") : note);
    return text;
}

PromoBrief PromoScreenState::briefOf(const QJsonObject &artifact, const QString &note)
{
    const QJsonObject meta = artifact.value(QLatin1String("meta")).toObject();
    PromoBrief brief;
    brief.brief = meta.value(QLatin1String("brief")).toString();
    if (brief.brief.isEmpty())
        brief.brief = artifact.value(QLatin1String("note")).toString();
    const QString purpose = meta.value(QLatin1String("purpose")).toString();
    const QString orientation = meta.value(QLatin1String("orientation")).toString();
    if (!purpose.isEmpty())
        brief.purpose = purpose;
    if (!orientation.isEmpty())
        brief.orientation = orientation;
    brief.note = note;
    return brief;
}

QCoro::Task<void> PromoScreenState::build(QString kind, PromoBrief brief, int base)
{
    const CoGuard guard(this);
    const std::optional<QJsonObject> v = version();
    if (!v)
        co_return;
    _error.clear();
    _errorOfLoad = false;
    _notice.clear();
    emit changed();
    const int variant = nextVariant(kind);
    const QString label = versionLabel();
    // The service outlives the tab: the build goes on when the tab closes.
    auto building
        = service().build(_project, *v, kind, base, brief.brief, brief.note, brief.orientation, brief.purpose, variant);
    const std::optional<QJsonObject> answer = co_await guard(building);
    if (!guard)
        co_return;
    if (answer) {
        _notice = PromoService::titleOf(kind, brief.purpose, brief.orientation) + QStringLiteral(" — вариант ")
            + QString::number(variant) + QStringLiteral(" готов и лежит в «Артефактах» версии ") + label;
    } else {
        const PromoRun *run = service().runOf(label, kind);
        _error = run ? run->error : QStringLiteral("не получилось");
        if (_error.isEmpty())
            _error = QStringLiteral("не получилось");
        _errorOfLoad = false;
    }
    emit changed();
    auto loading = load();
    co_await guard(loading);
}

QString PromoScreenState::cacheDir()
{
    return LocalFolders::writable(QStandardPaths::CacheLocation) + QStringLiteral("/promo");
}

QString PromoScreenState::cacheName(const QJsonObject &artifact, const QString &kind)
{
    const QString extension = kind == QLatin1String("pdf") ? QStringLiteral(".pdf") : QStringLiteral(".mp4");
    QString name = plainName(ArtifactsState::id(artifact) + QLatin1Char('-')
                             + artifact.value(QLatin1String("file_name")).toString());
    if (!name.endsWith(extension, Qt::CaseInsensitive))
        name += extension;
    return name;
}

QCoro::Task<QString> PromoScreenState::fileToOpen(QJsonObject artifact, QString kind)
{
    const CoGuard guard(this);
    const QString dir = service().projectDir();
    const QString label = versionLabel();
    if (!dir.isEmpty() && PromoService::labelSegment(label)) {
        const QString local = PromoService::folderOf(dir, label) + QLatin1Char('/')
            + PromoService::outputName(kind, variantOf(artifact, 1));
        if (QFileInfo(local).isFile() && !QFileInfo(local).isSymLink())
            co_return local;
    }
    const QString cache = cacheDir();
    if (!QDir().mkpath(cache)
        || !QFile::setPermissions(cache, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        _error = QStringLiteral("Не удалось подготовить папку ") + cache;
        _errorOfLoad = false;
        emit changed();
        co_return QString();
    }
    const QString target = cache + QLatin1Char('/') + cacheName(artifact, kind);
    if (QFileInfo(target).isFile() && !QFileInfo(target).isSymLink())
        co_return target;
    // Downloaded beside, then renamed: a broken transfer leaves no file to reuse.
    const QString partial = target + QStringLiteral(".part");
    QFile::remove(partial);
    if (QFileInfo(target).isSymLink())
        QFile::remove(target);
    try {
        auto downloading = NolvaApi::downloadArtifact(_project.id, ArtifactsState::id(artifact), partial);
        co_await guard(downloading);
    } catch (...) {
        QFile::remove(partial);
        if (!guard)
            co_return QString();
        _error = errorText(std::current_exception());
        _errorOfLoad = false;
        emit changed();
        co_return QString();
    }
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        if (!guard)
            co_return QString();
        _error = QStringLiteral("Не удалось сохранить ") + target;
        _errorOfLoad = false;
        emit changed();
        co_return QString();
    }
    co_return target;
}

QCoro::Task<void> PromoScreenState::toggleAccept(QJsonObject artifact)
{
    const CoGuard guard(this);
    const bool accepted = artifact.value(QLatin1String("accepted")) == QJsonValue(true);
    try {
        auto patching = NolvaApi::patchArtifact(_project.id, ArtifactsState::id(artifact),
                                                QJsonObject{{QStringLiteral("accepted"), !accepted}});
        co_await guard(patching);
    } catch (...) {
        // The list stays as it was.
        co_return;
    }
    if (!guard)
        co_return;
    auto loading = load();
    co_await guard(loading);
}

QCoro::Task<void> PromoScreenState::cleanup()
{
    const CoGuard guard(this);
    const QString label = versionLabel();
    auto cleaning = service().cleanup(label);
    const bool done = co_await guard(cleaning);
    if (!guard || !done)
        co_return;
    _notice = QStringLiteral("Вспомогательные файлы промо ") + label + QStringLiteral(" убраны с машины");
    emit changed();
}
