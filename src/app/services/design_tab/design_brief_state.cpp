/*
 * Holds what a user edits in a component's design brief and moves it to and from the service.
 * load() fills the fields from the stored brief, the setters and propose() change them, and save()
 * sends what saveBody() builds from them. The source component is the main switch: while it is set
 * the brief is borrowed, so the middle steps disappear and the texts and tokens stay out of the
 * saved body. The coroutines that change this state wait through a CoGuard and let ContextGone
 * pass.
 */
#include "services/design_tab/design_brief_state.h"

#include "core/async.h"
#include "core/local_folders.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api.h"
#include "services/designs/design_service.h"
#include "services/screen_shot/screen_shot.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString text(const QJsonObject &o, const char *key)
{
    return json_read::text(o.value(QLatin1String(key)));
}

// A folder only the user may enter; empty when it cannot be made so.
QString privateFolder(const QString &name)
{
    const QString root = LocalFolders::writable(QStandardPaths::CacheLocation);
    const QString path = root + QLatin1Char('/') + name;
    // The result of mkpath() is not needed, since the check below covers a folder that could not
    // be made. isDir() follows links, so a link is asked about separately and refused before the
    // permissions are set, which would otherwise change the link's target.
    QDir().mkpath(path);
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        return {};
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

// Nothing is fetched here; the state counts as loading until load() has an answer or an error.
DesignBriefState::DesignBriefState(Project project, QString componentId, QString componentName,
                                   QList<DesignComponent> others, QObject *parent)
    : QObject(parent), _project(std::move(project)), _componentId(std::move(componentId)),
      _componentName(std::move(componentName)), _others(std::move(others))
{}

bool DesignBriefState::hasDesign(const QString &componentId) const
{
    // value() gives a default entry for an unknown component and adds nothing to the hash.
    return _briefs.value(componentId).hasDesign;
}

const QList<BriefStep> &DesignBriefState::allSteps()
{
    // steps() picks entries by index while _step stores ids, so order and ids must stay in line:
    // index 3 has to remain the summary.
    static const QList<BriefStep> list{
        {0, QStringLiteral("Словами"), QStringLiteral("words")},
        {1, QStringLiteral("Примеры"), QStringLiteral("examples")},
        {2, QStringLiteral("Палитра и шрифты"), QStringLiteral("palette")},
        {3, QStringLiteral("Итог"), QStringLiteral("summary")},
    };
    return list;
}

// With a source set only the first and the last step are offered, as the examples and the palette
// belong to a brief of one's own.
QList<BriefStep> DesignBriefState::steps() const
{
    if (_source.isEmpty())
        return allSteps();
    return {allSteps().at(0), allSteps().at(3)};
}

// _step may name a step that is no longer offered. With _step 2 and a source just set, the offered
// ids are 0 and 3, so the position is 0 and next() then moves to id 3.
int DesignBriefState::position() const
{
    const QList<BriefStep> offered = steps();
    for (int i = 0; i < offered.size(); ++i)
        if (offered.at(i).id == _step)
            return i;
    return 0;
}

void DesignBriefState::next()
{
    const QList<BriefStep> offered = steps();
    const int at = position();
    if (at + 1 < offered.size()) {
        _step = offered.at(at + 1).id;
        emit changed();
    }
}

void DesignBriefState::back()
{
    const QList<BriefStep> offered = steps();
    const int at = position();
    if (at > 0) {
        _step = offered.at(at - 1).id;
        emit changed();
    }
}

// With a source set and _step 3 this gives "2 / 2 · Итог".
QString DesignBriefState::stepLine() const
{
    const QList<BriefStep> offered = steps();
    const int at = position();
    return QStringLiteral("%1 / %2 · %3")
        .arg(QString::number(at + 1), QString::number(offered.size()), offered.at(at).title);
}

// Like the setters below, emits nothing for an unchanged value, so a text field that writes back
// what it was just given does not set off another round of changed().
void DesignBriefState::setDescription(const QString &text)
{
    if (text == _description)
        return;
    _description = text;
    emit changed();
}

void DesignBriefState::setBriefText(const QString &text)
{
    if (text == _briefText)
        return;
    _briefText = text;
    emit changed();
}

// The typed texts, the tokens and _step are left alone, so clearing the source again brings them
// back into use.
void DesignBriefState::setSource(const QString &componentId)
{
    if (componentId == _source)
        return;
    _source = componentId;
    emit changed();
}

void DesignBriefState::setClientReview(bool on)
{
    if (on == _clientReview)
        return;
    _clientReview = on;
    emit changed();
}

DesignLook DesignBriefState::look() const
{
    return DesignLook::fromJson(_tokens.toJson());
}

void DesignBriefState::applyPalette(const BriefPalette &palette)
{
    _tokens.apply(palette.tokens);
    emit changed();
}

// Until the list of briefs has arrived every other component is offered. Afterwards only those
// with a design stay, plus the current source, so that the drop-down can still show a choice that
// has no design.
QList<DesignComponent> DesignBriefState::sources() const
{
    QList<DesignComponent> out;
    for (const DesignComponent &c : _others)
        if (!_briefsReceived || hasDesign(c.id) || (!_source.isEmpty() && c.id == _source))
            out << c;
    return out;
}

QString DesignBriefState::sourceLabel(const DesignComponent &component) const
{
    QString label = QStringLiteral("Как у компонента «%1»").arg(component.name);
    if (_briefsReceived && !hasDesign(component.id))
        label += QStringLiteral(" — своего брифа у него нет");
    return label;
}

// Falls back to the bare id when the source is not among the other components.
QString DesignBriefState::sourceName() const
{
    for (const DesignComponent &c : _others)
        if (c.id == _source)
            return c.name;
    return _source;
}

// A source blocks saving only when the briefs are known and it has no design; if their list did
// not load, saving stays possible.
bool DesignBriefState::saveEnabled() const
{
    if (_busy)
        return false;
    return _source.isEmpty() || !_briefsReceived || hasDesign(_source);
}

QString DesignBriefState::kindTitle(const QString &kind)
{
    if (kind == QLatin1String("logo"))
        return QStringLiteral("Логотип");
    if (kind == QLatin1String("generated"))
        return QStringLiteral("Картинка для макета");
    return QStringLiteral("Пример");
}

QString DesignBriefState::thumbsDir()
{
    return privateFolder(QStringLiteral("nolva-design-refs"));
}

QString DesignBriefState::shotsDir()
{
    return privateFolder(QStringLiteral("nolva-design-shots"));
}

// The id in front keeps two references with the same file name apart. Separators go first, then
// double dots: id "7" with "a/../b.png" becomes "7-a_.._b.png" and then "7-a____b.png".
QString DesignBriefState::thumbName(const QString &refId, const QString &fileName)
{
    QString name = refId + QLatin1Char('-') + fileName;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    name.replace(QLatin1Char('\0'), QLatin1Char('_'));
    name.replace(QStringLiteral(".."), QStringLiteral("__"));
    return name;
}

// ---- loading ----

QCoro::Task<void> DesignBriefState::load()
{
    // The component's own brief is required, so a failure here ends the load with an error text
    // and leaves the fields untouched.
    CoGuard guard(this);
    QJsonObject brief;
    try {
        auto fetching = NolvaApi::designBrief(_project.id, _componentId);
        brief = co_await guard(fetching);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _error = errorText(std::current_exception());
        _loading = false;
        emit changed();
        co_return;
    }
    // The project's list only serves to judge possible sources, so its failure is passed over:
    // _briefsReceived stays false and the dialog still opens.
    try {
        auto listing = NolvaApi::designBriefs(_project.id);
        const QList<QJsonObject> all = co_await guard(listing);
        for (const QJsonObject &b : all) {
            const DesignBriefEntry entry = DesignBriefEntry::fromJson(b);
            _briefs.insert(entry.componentId, entry);
        }
        _briefsReceived = true;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
    }
    _brief = DesignBrief::fromJson(brief);
    _loading = false;
    _source = _brief.sameAs;
    // A borrowed brief leaves the texts and tokens as they were; the client review switch is taken
    // in both cases.
    if (_source.isEmpty()) {
        _description = _brief.description;
        _briefText = _brief.briefMd;
        _tokens.apply(_brief.tokens);
    }
    _clientReview = _brief.clientReview;
    emit changed();
    // Thumbnails come after changed(), so the dialog can be drawn without waiting for downloads.
    auto thumbs = _loadThumbs();
    co_await guard(thumbs);
}

QCoro::Task<void> DesignBriefState::_loadThumbs()
{
    CoGuard guard(this);
    // One pass at a time, so that two of them do not download into the same file.
    if (_thumbsRunning)
        co_return;
    _thumbsRunning = true;
    const QString folder = thumbsDir();
    // refs() returns a copy, so _refetch() may replace _brief during a download without disturbing
    // this loop.
    for (const DesignRef &ref : refs()) {
        const QString id = ref.id;
        if (id.isEmpty() || _thumbs.contains(id) || folder.isEmpty())
            continue;
        const QString file = folder + QLatin1Char('/') + thumbName(id, ref.fileName);
        try {
            // A file left by an earlier dialog is used as it is, without a download.
            if (!QFileInfo(file).isFile()) {
                auto downloading = NolvaApi::downloadDesignRef(_project.id, id, file);
                co_await guard(downloading);
            }
            _thumbs.insert(id, file);
            emit changed();
        } catch (const ContextGone &) {
            throw;
        } catch (...) {
            guard.check();
        }
    }
    _thumbsRunning = false;
}

QCoro::Task<void> DesignBriefState::_refetch()
{
    // Replaces only _brief. The texts, the source and the tokens may hold unsaved edits and must
    // not be overwritten here. A failure goes on to the caller, which turns it into the error
    // text.
    CoGuard guard(this);
    auto fetching = NolvaApi::designBrief(_project.id, _componentId);
    const QJsonObject brief = co_await guard(fetching);
    _brief = DesignBrief::fromJson(brief);
    emit changed();
}

// ---- references ----

QCoro::Task<std::optional<QString>> DesignBriefState::screenshot()
{
    const QString folder = shotsDir();
    if (folder.isEmpty())
        co_return std::nullopt;
    auto taking = ScreenShot::captureScreen(folder);
    co_return co_await std::move(taking);
}

QCoro::Task<void> DesignBriefState::addRef(QString file, QString kind, QString note)
{
    CoGuard guard(this);
    // _busy also holds off save() until the reference is stored and the brief is read again.
    _busy = true;
    _error.clear();
    emit changed();
    try {
        auto adding = NolvaApi::addDesignRef(_project.id, _componentId, file, kind, note.trimmed());
        co_await guard(adding);
        auto again = _refetch();
        co_await guard(again);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _error = errorText(std::current_exception());
    }
    _busy = false;
    emit changed();
    // Runs after a failure too; pictures already in _thumbs are skipped, so only the absent ones
    // cost a download.
    auto thumbs = _loadThumbs();
    co_await guard(thumbs);
}

QCoro::Task<void> DesignBriefState::deleteRef(QString refId)
{
    CoGuard guard(this);
    _busy = true;
    _error.clear();
    emit changed();
    try {
        auto deleting = NolvaApi::deleteDesignRef(_project.id, refId);
        co_await guard(deleting);
        auto again = _refetch();
        co_await guard(again);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _error = errorText(std::current_exception());
    }
    // No thumbnail pass follows, since a deletion brings no new picture.
    _busy = false;
    emit changed();
}

// ---- proposal and saving ----

QCoro::Task<void> DesignBriefState::propose()
{
    CoGuard guard(this);
    if (_proposing)
        co_return;
    // One source of content is enough: a typed description, a reference or the project's material.
    // Spaces alone do not count as text.
    if (_description.trimmed().isEmpty() && refs().isEmpty() && _brief.material.trimmed().isEmpty()) {
        _error
            = QStringLiteral("В проекте пока нет материалов, а описания и примеров нет — ИИ не из чего составить бриф");
        emit changed();
        co_return;
    }
    _proposing = true;
    _error.clear();
    _note.clear();
    emit changed();
    try {
        auto asking = DesignService::proposeBrief(_project, _componentId, _brief.asSent, _description.trimmed());
        const QJsonObject answer = co_await guard(asking);
        bool filled = false;
        const QString description = text(answer, "description").trimmed();
        // Checked after the wait, so a description typed in the meantime is kept and only a blank
        // one is filled.
        if (_description.trimmed().isEmpty() && !description.isEmpty()) {
            _description = description;
            filled = true;
        }
        // A blank brief in the answer keeps the present text; any other replaces it, edited or
        // not.
        const QString md = text(answer, "brief_md");
        if (!md.trimmed().isEmpty())
            _briefText = md;
        _palettes.clear();
        for (const QJsonObject &p : json_read::objects(answer.value(QLatin1String("palettes"))))
            _palettes << BriefPalette::fromJson(p);
        // The first palette is applied at once as a starting point. With no palettes in the answer
        // the tokens stay as they were.
        if (!_palettes.isEmpty())
            _tokens.apply(_palettes.constFirst().tokens);
        _note = (filled ? QStringLiteral("Описание составлено по материалам проекта — поправьте его. ") : QString())
            + QStringLiteral("Бриф и палитры (%1) — на шаге «Палитра и шрифты».").arg(_palettes.size());
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _error = QStringLiteral("ИИ не предложил: ") + errorText(std::current_exception());
    }
    _proposing = false;
    emit changed();
}

// With a source the body has just two keys, same_as and client_review. Without one, same_as goes
// out empty and the trimmed texts and the tokens are added.
QJsonObject DesignBriefState::saveBody() const
{
    QJsonObject body{{QStringLiteral("same_as"), _source}, {QStringLiteral("client_review"), _clientReview}};
    if (_source.isEmpty()) {
        body.insert(QStringLiteral("description"), _description.trimmed());
        body.insert(QStringLiteral("brief_md"), _briefText.trimmed());
        body.insert(QStringLiteral("tokens"), _tokens.toJson());
    }
    return body;
}

QCoro::Task<bool> DesignBriefState::save()
{
    CoGuard guard(this);
    // A second call during a save or a reference change returns false without touching the error
    // text.
    if (_busy)
        co_return false;
    _busy = true;
    _error.clear();
    emit changed();
    bool saved = false;
    try {
        auto saving = NolvaApi::saveDesignBrief(_project.id, saveBody(), _componentId);
        co_await guard(saving);
        saved = true;
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        guard.check();
        _error = errorText(std::current_exception());
    }
    _busy = false;
    emit changed();
    co_return saved;
}
