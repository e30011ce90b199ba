/*
 * Keeps what the promo tab shows and runs its actions as coroutines on the GUI thread. load()
 * fills the version list, version() picks the chosen one, and the variant, build and file methods
 * work from that choice. Builds run in the project's PromoService, whose changed() is passed on;
 * after a build or an accept the list is loaded again instead of being edited in place. Every
 * coroutine holds a CoGuard and checks it after waiting, before touching members, because the tab
 * may be gone by then. _errorOfLoad records whether the shared error text came from a load.
 */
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

// Any kind other than "pdf" counts as video.
QString artifactKind(const QString &kind)
{
    return kind == QLatin1String("pdf") ? QStringLiteral("promo_pdf") : QStringLiteral("promo_video");
}

// A name from outside as one plain file name: separators, NUL and blanks
// become "_"; dots alone become "_".
QString plainName(QString name)
{
    // Tested on the replaced characters: "../x" becomes ".._x" and is kept, while ".." and an
    // empty name both end as "_".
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
    // Numbers the loads so that only the newest one may write. With loads 1 and 2 under way, the
    // answer to 1 finds _loads at 2 and is dropped, whether it succeeded or failed.
    const quint64 mine = ++_loads;
    try {
        auto fetching = NolvaApi::artifacts(_project.id);
        const QJsonObject answer = co_await guard(fetching);
        if (!guard || mine != _loads)
            co_return;
        QList<PromoVersion> versions;
        for (const QJsonObject &v : json_read::objects(answer.value(QLatin1String("versions"))))
            versions << PromoVersion::fromJson(v);
        _versions = versions;
        // Only an empty choice is filled in. A chosen id that is no longer listed stays, and
        // version() falls back to the first version meanwhile.
        if (_selectedId.isEmpty() && !_versions.isEmpty())
            _selectedId = _versions.first().id;
        // A reload ends only its own failure: a build's or a download's stays.
        if (_errorOfLoad)
            _error.clear();
        _errorOfLoad = false;
    } catch (...) {
        if (!guard || mine != _loads)
            co_return;
        // The versions of the last good load stay on show beside the error.
        _error = errorText(std::current_exception());
        _errorOfLoad = true;
    }
    // Starts as true and is not raised again, so it marks only the time until the first load ends;
    // later reloads run without it.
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
    // Set together with the tools, since an empty _tools before this point says nothing about what
    // is missing; mayBuild() relies on it.
    _toolsChecked = true;
    emit changed();
}

// Returns a copy, so a coroutine can go on using it after a reload has replaced _versions.
std::optional<PromoVersion> PromoScreenState::version() const
{
    if (_versions.isEmpty())
        return std::nullopt;
    for (const PromoVersion &v : _versions)
        if (v.id == _selectedId)
            return v;
    return _versions.first();
}

QString PromoScreenState::versionLabel() const
{
    const std::optional<PromoVersion> v = version();
    return v ? v->label : QString();
}

QList<PromoArtifact> PromoScreenState::variants(const QString &kind) const
{
    QList<PromoArtifact> out;
    const std::optional<PromoVersion> v = version();
    if (!v)
        return out;
    const QString wanted = artifactKind(kind);
    for (const PromoArtifact &a : v->artifacts)
        if (a.kind == wanted)
            out << a;
    // Artifacts without a variant number sort as 0, ahead of the numbered ones, and equal numbers
    // keep the service's order.
    std::stable_sort(out.begin(), out.end(),
                     [](const PromoArtifact &a, const PromoArtifact &b) { return a.variantOr(0) < b.variantOr(0); });
    return out;
}

// Gaps are not reused: with variants 1 and 3 uploaded the search starts at 4, and if the output
// file for 4 is already in the folder the result is 5. With nothing uploaded it starts at 1.
int PromoScreenState::nextVariant(const QString &kind) const
{
    int n = 0;
    for (const PromoArtifact &a : variants(kind))
        n = std::max(n, a.variantOr(0));
    const QString dir = service().projectDir();
    // Without a project folder, or with a label that labelSegment() refuses, there is no path to
    // look at and the uploaded numbers alone decide.
    if (dir.isEmpty() || !PromoService::labelSegment(versionLabel()))
        return n + 1;
    const QString folder = PromoService::folderOf(dir, versionLabel());
    int next = n + 1;
    // exists() follows links and is false for a dangling one, so links are tested separately and
    // their names count as taken.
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
    // A finished run can still be returned by runOf(), so finding one is not enough.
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

QString PromoScreenState::variantText(const PromoArtifact &artifact, const QString &kind)
{
    QString text = QStringLiteral("Вариант ") + artifact.variantText;
    if (kind == QLatin1String("video")) {
        QString title = artifact.title;
        const QString prefix = QStringLiteral("Видео: ");
        // Drops the first "Видео: " wherever it stands in the title: "Видео: Обзор" is shown as
        // "Обзор".
        if (const qsizetype at = title.indexOf(prefix); at >= 0)
            title.remove(at, prefix.size());
        text += QStringLiteral(" · ") + title;
    }
    text += QStringLiteral(" · ") + ArtifactsState::sizeLabel(artifact.size);
    if (artifact.accepted)
        text += QStringLiteral(" · принят");
    const QString note = artifact.note;
    // A note of 90 characters is shown whole; one of 91 is cut to 90 and gets an ellipsis.
    if (!note.isEmpty())
        text += QStringLiteral(" · ") + (note.size() > noteChars ? note.left(noteChars) + QStringLiteral("…") : note);
    return text;
}

PromoBrief PromoScreenState::briefOf(const PromoArtifact &artifact, const QString &note)
{
    PromoBrief brief;
    brief.brief = artifact.brief;
    // Variants without a stored brief use their note in its place.
    if (brief.brief.isEmpty())
        brief.brief = artifact.note;
    const QString purpose = artifact.purpose;
    const QString orientation = artifact.orientation;
    // Empty values are not copied, which leaves the defaults of PromoBrief in force.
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
    const std::optional<PromoVersion> v = version();
    if (!v)
        co_return;
    _error.clear();
    _errorOfLoad = false;
    _notice.clear();
    emit changed();
    // Number and label are fixed before the wait, because the user may choose another version
    // while the build runs; the banner then still names what was built.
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
        // The reason is kept in the run; a run that is gone or has no text gives the general
        // message.
        _error = run ? run->error : QStringLiteral("не получилось");
        if (_error.isEmpty())
            _error = QStringLiteral("не получилось");
        // Marks the failure as the build's own, so that a successful load() below does not clear
        // it.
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

QString PromoScreenState::cacheName(const PromoArtifact &artifact, const QString &kind)
{
    const QString extension = kind == QLatin1String("pdf") ? QStringLiteral(".pdf") : QStringLiteral(".mp4");
    // The id in front keeps artifacts with equal file names apart. For a video, id "a1" with
    // "demo.mov" gives "a1-demo.mov.mp4", while "Demo.MP4" keeps its ending because case is
    // ignored.
    QString name = plainName(artifact.id + QLatin1Char('-') + artifact.fileName);
    if (!name.endsWith(extension, Qt::CaseInsensitive))
        name += extension;
    return name;
}

// Tries the build's output in the project folder, then an earlier download, then the service.
// Links are passed over in both places, so only a regular file at the expected path is returned.
QCoro::Task<QString> PromoScreenState::fileToOpen(PromoArtifact artifact, QString kind)
{
    const CoGuard guard(this);
    const QString dir = service().projectDir();
    const QString label = versionLabel();
    if (!dir.isEmpty() && PromoService::labelSegment(label)) {
        const QString local = PromoService::folderOf(dir, label) + QLatin1Char('/')
            + PromoService::outputName(kind, artifact.variantOr(1));
        if (QFileInfo(local).isFile() && !QFileInfo(local).isSymLink())
            co_return local;
    }
    const QString cache = cacheDir();
    // mkpath() succeeds on an existing folder, so the owner-only permissions are set again on each
    // call that gets this far.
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
    // Clears what an interrupted transfer may have left under this name.
    QFile::remove(partial);
    // QFile::rename() does not replace an existing file, so a link at the target has to go first.
    if (QFileInfo(target).isSymLink())
        QFile::remove(target);
    try {
        auto downloading = NolvaApi::downloadArtifact(_project.id, artifact.id, partial);
        co_await guard(downloading);
    } catch (...) {
        // Works on a local path only and therefore comes before the guard check: the partial file
        // is removed even when the tab has closed.
        QFile::remove(partial);
        if (!guard)
            co_return QString();
        _error = errorText(std::current_exception());
        _errorOfLoad = false;
        emit changed();
        co_return QString();
    }
    // No guard check is needed up to here, as only locals are used; members are touched on failure
    // alone, after the check.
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

QCoro::Task<void> PromoScreenState::toggleAccept(PromoArtifact artifact)
{
    const CoGuard guard(this);
    try {
        // Sends the opposite of the state in the caller's copy; the shown state changes only with
        // the load that follows.
        auto patching = NolvaApi::patchArtifact(_project.id, artifact.id,
                                                QJsonObject{{QStringLiteral("accepted"), !artifact.accepted}});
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
    // Taken before the wait so that the notice names the version that was cleaned, even if another
    // is chosen meanwhile.
    const QString label = versionLabel();
    auto cleaning = service().cleanup(label);
    const bool done = co_await guard(cleaning);
    if (!guard || !done)
        co_return;
    _notice = QStringLiteral("Вспомогательные файлы промо ") + label + QStringLiteral(" убраны с машины");
    emit changed();
}
