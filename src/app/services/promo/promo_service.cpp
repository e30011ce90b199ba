/*
 * Builds promo files of product versions with an agent and uploads them, and looks up the outside
 * programs this needs. build() enters a PromoRun in the service's _runs and hands it to
 * runBuild(), which fetches the task, fills the prompt, waits for the version's folder, starts the
 * agent, checks its output file and sends it up. Services live in one process-wide registry, and
 * each change goes out through notify() to the service's listeners and the shared activity
 * counter. Everything runs on one thread, so state can change under a coroutine just where it
 * awaits; flags are therefore set before an await and checked again after it.
 */
#include "services/promo/promo_service.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/folder_links.h"
#include "core/shell_env.h"
#include "core/state_error.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/agent_runs/agent_runner.h"
#include "services/agents/agent_launch.h"
#include "services/agents/remote_model.h"
#include "services/ai_routing/ai_routing.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_designs.h"
#include "services/api/nolva_api_versions.h"
#include "services/express_common/express_paths.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtEndian>

namespace {

// Allocated on the heap and not deleted, so no service is destroyed during static destruction at
// exit. The unique_ptr elements keep each service at its address when the vector grows, which lets
// of() hand out references.
std::vector<std::unique_ptr<PromoService>> &registry()
{
    static auto *services = new std::vector<std::unique_ptr<PromoService>>();
    return *services;
}

// Label "1.2" and kind "pdf" give "1.2:pdf". cleanup() matches on the part up to the colon, so the
// label has to stay in front.
QString keyOf(const QString &label, const QString &kind)
{
    return label + QLatin1Char(':') + kind;
}

// Cuts the first match wherever it stands: "Upload: Exception: no answer" becomes "Upload: no
// answer". Later matches stay.
QString withoutException(QString text)
{
    const QString prefix = QStringLiteral("Exception: ");
    const qsizetype at = text.indexOf(prefix);
    if (at >= 0)
        text.remove(at, prefix.size());
    return text;
}

// Gives the text that replaces a placeholder in the prompt. Null and undefined give an empty
// string, so their placeholder disappears instead of showing a word.
QString valueText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    // Fifteen significant digits print 3.0 as "3" and 0.1 as "0.1", without binary rounding tails.
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 15);
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isNull() || v.isUndefined())
        return {};
    return json_read::text(v);
}

// Writes a file below the project folder unless a segment on the way leads out.
void writeInside(const QString &projectDir, const QString &relative, const QByteArray &bytes)
{
    const QString path = projectDir + QLatin1Char('/') + relative;
    if (FolderLinks::linkOut(projectDir, relative))
        throw StateError(QStringLiteral("Путь ведёт за пределы папки проекта: ") + path);
    // QSaveFile writes through a symbolic link to its target, so a link at the final name is
    // removed first and a plain file takes its place.
    if (QFileInfo(path).isSymLink() && !QFile::remove(path))
        throw StateError(QStringLiteral("Не удалось заменить ссылку ") + path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw StateError(QStringLiteral("Не удалось записать ") + path + QStringLiteral(": ") + file.errorString());
    // The result of write() needs no check here: QSaveFile remembers a failed write and commit()
    // then returns false, leaving the previous file as it was.
    file.write(bytes);
    if (!file.commit())
        throw StateError(QStringLiteral("Не удалось записать ") + path + QStringLiteral(": ") + file.errorString());
}

// Names the kind for workingNow(). Here, as in the other kind helpers, whatever is not "pdf"
// counts as a video.
QString exitTitle(const QString &kind)
{
    return kind == QLatin1String("pdf") ? QStringLiteral("Презентация-инструкция")
                                        : QStringLiteral("Видео-презентация");
}

QString workingStage(const QString &kind)
{
    return QStringLiteral("агент собирает ")
        + (kind == QLatin1String("pdf") ? QStringLiteral("презентацию") : QStringLiteral("ролик"));
}

// The title handed to the agent runner for this run.
QString runLabel(const QString &kind)
{
    return QStringLiteral("Промо · ")
        + (kind == QLatin1String("pdf") ? QStringLiteral("презентация") : QStringLiteral("ролик"));
}

// Needs the file positioned at its start. The end mark is searched in the last 1024 bytes, since
// bytes may follow it: a file of 5000 bytes is read from 3976, one of 300 bytes from 0.
bool wholePdf(QFile &file)
{
    if (file.read(5) != "%PDF-")
        return false;
    const qint64 size = file.size();
    const qint64 tail = qMin<qint64>(1024, size);
    if (!file.seek(size - tail))
        return false;
    return file.read(tail).contains("%%EOF");
}

// Hops from one top-level box to the next by the size each declares, without reading the contents.
// With "ftyp" of 32 bytes and "moov" of 968 in a file of 1000, at goes 0, 32, 1000 and the file
// passes. A file cut short fails because its last box claims more bytes than are left, and an
// empty one fails because neither box was seen.
bool wholeMp4(QFile &file)
{
    const qint64 size = file.size();
    qint64 at = 0;
    bool ftyp = false;
    bool moov = false;
    while (at < size) {
        if (!file.seek(at))
            return false;
        const QByteArray head = file.read(8);
        if (head.size() < 8)
            return false;
        quint64 boxSize = qFromBigEndian<quint32>(head.constData());
        const QByteArray type = head.mid(4, 4);
        qint64 headSize = 8;
        // A 32-bit size of 1 means that the real size follows the type as a 64-bit number, which
        // makes the header 16 bytes long.
        if (boxSize == 1) {
            const QByteArray large = file.read(8);
            if (large.size() < 8)
                return false;
            boxSize = qFromBigEndian<quint64>(large.constData());
            headSize = 16;
        } else if (boxSize == 0) {
            boxSize = quint64(size - at); // the last box reaches the end
        }
        // The lower bound makes each step move forward, so the loop ends. The upper bound is
        // compared unsigned, so a huge 64-bit size is refused before the cast to qint64 could turn
        // it negative.
        if (boxSize < quint64(headSize) || boxSize > quint64(size - at))
            return false;
        if (type == "ftyp")
            ftyp = true;
        if (type == "moov")
            moov = true;
        at += qint64(boxSize);
    }
    return ftyp && moov && at == size;
}

// Unset means the real folders. A set but empty list is different: which() then looks in no fixed
// folder at all.
std::optional<QStringList> &fixedDirsOverride()
{
    static std::optional<QStringList> dirs;
    return dirs;
}

// Once set, even to an empty string, it keeps which() from asking ShellEnv.
std::optional<QString> &shellPathOverride()
{
    static std::optional<QString> path;
    return path;
}

} // namespace

// ---- PromoRun ----

PromoRun::PromoRun(QString label_, QString kind_, int variant_)
    : label(std::move(label_)), kind(std::move(kind_)), variant(variant_), stage(QStringLiteral("готовлю задание")),
      _runner(std::make_unique<AgentRunner>())
{}

// The handler connected in build() holds a raw pointer to this run, so the signals are cut before
// the _runner member is destroyed.
PromoRun::~PromoRun()
{
    // A runner ending its agent as it goes tells no one about it.
    _runner->disconnect();
}

// With 100 lines and n = 5 the slice starts at 95; with 3 lines the start is held at 0 and all
// three are returned.
QStringList PromoRun::logTail(int n) const
{
    const QStringList lines = _runner->lines();
    return lines.mid(qMax(qsizetype(0), lines.size() - n));
}

// ---- PromoService ----

PromoService::PromoService(QString projectId) : _projectId(std::move(projectId)) {}

// Returns the project's service, creating it on first use. The reference holds until
// resetForTests() clears the registry.
PromoService &PromoService::of(const QString &projectId)
{
    if (PromoService *found = find(projectId))
        return *found;
    // The reset hook is registered once, together with the first service, however many projects
    // follow.
    static bool resetAdded = false;
    if (!resetAdded) {
        resetAdded = true;
        TestResets::add(QStringLiteral("promo services"), [] { resetForTests(); });
    }
    // The constructor is private, so std::make_unique could not call it.
    registry().push_back(std::unique_ptr<PromoService>(new PromoService(projectId)));
    return *registry().back();
}

// Looks without creating, so statusFor() can ask about a project that has had no builds and leave
// the registry as it is.
PromoService *PromoService::find(const QString &projectId)
{
    for (const auto &service : registry())
        if (service->_projectId == projectId)
            return service.get();
    return nullptr;
}

// One notifier for the whole process, separate from the registry: connections to it outlast
// resetForTests().
PromoActivity *PromoService::activity()
{
    static auto *notifier = new PromoActivity();
    return notifier;
}

// Destroys the services with their runs, so references from of() and pointers from find() and
// runOf() end here. A build suspended at that moment leaves through the guard branches of
// runBuild().
void PromoService::resetForTests()
{
    registry().clear();
}

// Call it after the state has changed, because directly connected listeners read the service
// during the emit.
void PromoService::notify()
{
    emit changed();
    activity()->bump();
}

void PromoService::setStage(PromoRun &run, const QString &stage)
{
    run.stage = stage;
    notify();
}

// A run waiting for the folder counts as busy too, since done is set just at the end of
// runBuild().
bool PromoService::busy() const
{
    for (const auto &[key, run] : _runs)
        if (!run->done)
            return true;
    return false;
}

// Reads the setting anew on each call. An empty result means there is no folder to work in, and
// callers stop on it.
QString PromoService::projectDir() const
{
    const AppSettings *s = AppSettings::instance();
    return s ? s->syncDir(_projectId) : QString();
}

// Null when there is no such run. The pointer lasts until a new build of the same label and kind
// replaces the run or cleanup() forgets it.
const PromoRun *PromoService::runOf(const QString &label, const QString &kind) const
{
    const QString key = keyOf(label, kind);
    for (const auto &[k, run] : _runs)
        if (k == key)
            return run.get();
    return nullptr;
}

// The label is checked before it becomes part of a path, so ".." is answered with false instead of
// being looked up.
bool PromoService::hasFolder(const QString &label) const
{
    const QString dir = projectDir();
    if (dir.isEmpty() || !labelSegment(label))
        return false;
    return QFileInfo(folderOf(dir, label)).isDir();
}

// Being woken does not mean that the folder is free: each waiter asks occupant() again and may go
// back to waiting.
void PromoService::wakeWaiters()
{
    for (const auto &[key, run] : _runs)
        if (run->_wake) {
            // The promise serves one wait. It is dropped after finishing, and a run that has to
            // wait again makes a new one.
            run->_wake->finish();
            run->_wake.reset();
        }
}

// Just a run with _inFolder set blocks. When a PDF and a video are both still preparing, neither
// holds up the other, and the first to reach the folder gets it.
const PromoRun *PromoService::occupant(const PromoRun &run) const
{
    const PromoRun *other
        = runOf(run.label, run.kind == QLatin1String("pdf") ? QStringLiteral("video") : QStringLiteral("pdf"));
    return other && other != &run && other->_inFolder && !other->done ? other : nullptr;
}

// The arguments are taken by value because the coroutine can outlive the caller's own objects.
QCoro::Task<std::optional<QJsonObject>> PromoService::build(Project project, PromoVersion version, QString kind,
                                                            int base, QString brief, QString note, QString orientation,
                                                            QString purpose, int variant)
{
    const QString label = version.label;
    const QString key = keyOf(label, kind);
    // One unfinished run per label and kind: a second request is turned away without touching the
    // first. A finished run does not block and is replaced below.
    if (const PromoRun *existing = runOf(label, kind); existing && !existing->done)
        co_return std::nullopt;
    auto fresh = std::make_unique<PromoRun>(label, kind, variant);
    PromoRun *run = fresh.get();
    // A runner that is idle before it has run means nothing, so idle counts as a stop just after
    // running was seen. With `this` as the context object, the connection ends with the service.
    connect(run->runner(), &AgentRunner::changed, this, [this, run] {
        const AgentPhase phase = run->runner()->phase();
        if (phase == AgentPhase::running)
            run->_sawRunning = true;
        else if (phase == AgentPhase::idle && run->_sawRunning)
            run->_stopped = true;
        notify();
    });
    bool replaced = false;
    for (auto &[k, r] : _runs)
        if (k == key) {
            // The assignment destroys the earlier run, so pointers to it from runOf() are no
            // longer valid.
            r = std::move(fresh);
            replaced = true;
            break;
        }
    if (!replaced)
        _runs.emplace_back(key, std::move(fresh));
    // Announced before the work starts, so listeners can already find the run with its first
    // stage.
    notify();
    auto building = runBuild(run, project, version, base, brief, note, orientation, purpose);
    co_return co_await std::move(building);
}

// Failures thrown inside end as run->error and an empty answer. When the service itself is gone,
// the coroutine returns without touching run, which the service owned.
QCoro::Task<std::optional<QJsonObject>> PromoService::runBuild(PromoRun *run, Project project, PromoVersion version,
                                                               int base, QString brief, QString note,
                                                               QString orientation, QString purpose)
{
    // Each await below goes through this guard, because the service, and run with it, may be
    // deleted while the coroutine is suspended.
    CoGuard guard(this);
    const QString kind = run->kind;
    const QString label = run->label;
    const int variant = run->variant;
    std::optional<QJsonObject> answer;
    try {
        // Read once for the whole build, so a settings change halfway cannot split the files
        // between two folders.
        const QString projectFolder = projectDir();
        if (projectFolder.isEmpty())
            throw StateError(QStringLiteral("выберите папку проекта во «Файлах» — промо живёт в ней"));
        if (!labelSegment(label))
            throw StateError(QStringLiteral("Метка версии «") + QString(label).replace(QChar(0), QStringLiteral("\\0"))
                             + QStringLiteral("» не годится для имени папки — промо не собирается"));
        const QString relative = QStringLiteral(".nolva/promo/") + label;
        const QString dir = folderOf(projectFolder, label);
        if (FolderLinks::linkOut(projectFolder, relative))
            throw StateError(QStringLiteral("Папка промо ведёт за пределы папки проекта: ") + dir);
        // The first link check comes before mkpath(), so nothing gets created outside the project;
        // the second looks at the path once its folders exist.
        if (!QDir().mkpath(dir) || FolderLinks::linkOut(projectFolder, relative))
            throw StateError(QStringLiteral("Не удалось создать папку ") + dir);
        ignoreInGit(projectFolder);

        auto asking = NolvaApi::promoTask(project.id, version.id, kind, orientation, purpose);
        const QJsonObject task = co_await guard(asking);

        const AppSettings *s = AppSettings::instance();
        // The user's own prompt for this kind replaces the one in the task. A prompt of nothing
        // but whitespace counts as not set.
        const QString own
            = s ? (kind == QLatin1String("pdf") ? s->promoPdfPrompt() : s->promoVideoPrompt()) : QString();
        const QString prompt = own.trimmed().isEmpty() ? task.value(QLatin1String("prompt")).toString() : own;
        const QString output = outputName(kind, variant);
        const QString trimmedNote = note.trimmed();
        const QString trimmedBrief = brief.trimmed();
        // A base of 0 or less is a first build, and a note, if there is one, goes in as the team's
        // wishes. A positive base is a rework: base 1 with variant 2 of a video names video-v1.mp4
        // as the starting point and video-v2.mp4 as the new file.
        QString refine;
        if (base <= 0) {
            if (!trimmedNote.isEmpty())
                refine = QStringLiteral("Пожелания команды: ") + trimmedNote;
        } else {
            refine = QStringLiteral("ДОРАБОТКА. За основу возьми вариант ") + QString::number(base)
                + QStringLiteral(" — файл `") + outputName(kind, base)
                + QStringLiteral("` и всё, что для него сделано в этой папке (скрипты, кадры). Что поменять: ")
                + (trimmedNote.isEmpty() ? QStringLiteral("улучшить по своему усмотрению") : trimmedNote)
                + QStringLiteral(". Новый вариант — новым файлом `") + output + QStringLiteral("`, прежний не трогай.");
        }
        // Missing or null values are accepted as an empty set; another type that is not an object
        // fails the build before the agent starts.
        const QJsonValue taskValues = task.value(QLatin1String("values"));
        if (!taskValues.isUndefined() && !taskValues.isNull() && !taskValues.isObject())
            throw StateError(QStringLiteral("Задание промо пришло в неверном виде: «values» — не объект"));
        QList<std::pair<QString, QString>> values;
        const QJsonObject given = taskValues.toObject();
        for (auto it = given.begin(); it != given.end(); ++it)
            values.append({it.key(), valueText(it.value())});
        // Overwrites an entry where it stands or appends a new one, so each key stays unique. This
        // matters to fill(): the first pair for a key uses up its placeholders, and a duplicate
        // after it would have no effect.
        const auto put = [&values](const QString &k, const QString &v) {
            for (auto &entry : values)
                if (entry.first == k) {
                    entry.second = v;
                    return;
                }
            values.append({k, v});
        };
        // For the project name the task's value wins over the local one. The keys put after it are
        // set here whatever the task sent.
        put(QStringLiteral("project"),
            given.contains(QLatin1String("project")) ? valueText(given.value(QLatin1String("project"))) : project.name);
        put(QStringLiteral("version"), label);
        put(QStringLiteral("folder"), dir);
        put(QStringLiteral("project_dir"), projectFolder);
        put(QStringLiteral("output"), output);
        put(QStringLiteral("brief"),
            trimmedBrief.isEmpty() ? QStringLiteral("— (команда не уточнила: на твоё усмотрение по материалам)")
                                   : trimmedBrief);
        put(QStringLiteral("refine"), refine);
        const QString filled = fill(prompt, values);

        // The other kind's task and material stay until its build ends.
        while (const PromoRun *other = occupant(*run)) {
            // stopAll() also wakes waiting runs, and the folder may still be occupied then, so the
            // flag is what ends the wait.
            if (run->_stopped)
                break;
            run->_waiting = true;
            run->_wake = std::make_unique<QPromise<void>>();
            run->_wake->start();
            // The future is taken before setStage(), whose listeners run at once and could lead to
            // _wake being finished and reset.
            QFuture<void> woken = run->_wake->future();
            setStage(*run, QStringLiteral("жду: в папке версии собирается ") + kindWord(other->kind));
            // The other run may be replaced or forgotten during this wait, so its pointer is not
            // used afterwards; the loop asks occupant() afresh.
            co_await guard(woken);
        }
        run->_waiting = false;
        // Also catches a stop that came while the task was being fetched, before a file is written
        // or the agent is started.
        if (run->_stopped)
            throw StateError(QStringLiteral("сборка остановлена"));
        // No await stands between the last occupant() check and this line, so the other kind
        // cannot enter in between. An await added here would break that.
        run->_inFolder = true;

        // Both kinds use this same file name, so writing it has to wait until the folder belongs
        // to this run.
        writeInside(projectFolder, relative + QStringLiteral("/MATERIALS.md"),
                    task.value(QLatin1String("material")).toString().toUtf8());
        if (!writePermissions(dir, projectFolder))
            throw StateError(QStringLiteral("Не удалось записать правила агента в ") + dir
                             + QStringLiteral("/.claude"));
        setStage(*run, workingStage(kind));

        AgentRunner::Options options;
        const QString agent = AiRouting::agentFor(QStringLiteral("promo"));
        if (agent == QLatin1String("codex") || agent == QLatin1String("kimi")) {
            options.engine = agent;
        } else if (agent == QLatin1String("nolva") || agent == QLatin1String("remote")) {
            // Both choices use the remote engine with commands switched on and differ in the
            // connection alone.
            options.engine = QStringLiteral("remote");
            options.commands = true;
            options.conn = agent == QLatin1String("nolva") ? RemoteConn::platformConn() : RemoteConn::settings();
        }
        // "claude": the Claude form the user configured (the program or an agent command).
        auto running = run->runner()->run(filled, dir, runLabel(kind), QStringLiteral("promo"), options);
        const bool ok = co_await guard(running);

        const QString outputPath = dir + QLatin1Char('/') + output;
        const QString outputRelative = relative + QLatin1Char('/') + output;
        // isFile() follows links, so a link is ruled out separately: what goes up has to be a
        // regular file inside the version's folder.
        const bool present = QFileInfo(outputPath).isFile() && !QFileInfo(outputPath).isSymLink()
            && !FolderLinks::linkOut(projectFolder, outputRelative);
        if (!ok) {
            // A failed run's file goes up only when whole, never after a stop.
            const QString why = run->runner()->error();
            // An agent that reports failure after finishing its video still gets it uploaded if
            // the boxes add up. Otherwise the runner's own error is the message, then the stop,
            // then a general text.
            if (run->_stopped || !present || !wholeOutput(outputPath, kind))
                throw StateError(why.isEmpty() ? (run->_stopped ? QStringLiteral("сборка остановлена")
                                                                : QStringLiteral("агент не справился"))
                                               : why);
        } else if (!present) {
            throw StateError(QStringLiteral("агент закончил, но не положил ") + output);
        }

        setStage(*run, QStringLiteral("выгружаю в артефакты"));
        ArtifactUploadOptions upload;
        upload.title = titleOf(kind, purpose, orientation);
        upload.variant = variant;
        // For base 1 the note reads "доработка варианта 1: " and the requested change; a first
        // build carries the brief instead.
        upload.note = base > 0
            ? QStringLiteral("доработка варианта ") + QString::number(base) + QStringLiteral(": ") + trimmedNote
            : trimmedBrief;
        QJsonObject meta;
        // Purpose and orientation describe a video alone; titleOf() leaves them out for a PDF as
        // well.
        if (kind == QLatin1String("video")) {
            meta.insert(QStringLiteral("purpose"), purpose);
            meta.insert(QStringLiteral("orientation"), orientation);
        }
        meta.insert(QStringLiteral("brief"), trimmedBrief);
        if (base > 0)
            meta.insert(QStringLiteral("base"), base);
        upload.meta = meta;
        auto sending = NolvaApi::uploadArtifact(
            project.id, version.id, outputPath,
            kind == QLatin1String("pdf") ? QStringLiteral("promo_pdf") : QStringLiteral("promo_video"), upload);
        answer = co_await guard(sending);
    } catch (const ContextGone &) {
        // The service is gone and took run with it, so not even an error may be stored.
        co_return std::nullopt;
    } catch (...) {
        // A different exception can also arrive after the service has gone, so the guard is asked
        // before run is used.
        if (!guard)
            co_return std::nullopt;
        run->error = withoutException(errorText(std::current_exception()));
        answer.reset();
    }
    // Success and failure both come through here, so a waiting run is released either way. The
    // flags change before wakeWaiters(), because a woken run decides by them whether the folder is
    // free.
    run->done = true;
    run->_inFolder = false;
    run->stage.clear();
    wakeWaiters();
    notify();
    co_return answer;
}

QCoro::Task<bool> PromoService::cleanup(QString label)
{
    const QString projectFolder = projectDir();
    if (projectFolder.isEmpty() || !labelSegment(label))
        co_return false;
    // The colon keeps versions with a common beginning apart: "1.2:" does not match "1.20:pdf".
    const QString prefix = label + QLatin1Char(':');
    for (const auto &[key, run] : _runs)
        if (key.startsWith(prefix) && !run->done)
            co_return false;
    const QString relative = QStringLiteral(".nolva/promo/") + label;
    const QString dir = folderOf(projectFolder, label);
    // Checked before the recursive removal, which would otherwise delete files in a folder outside
    // the project.
    if (FolderLinks::linkOut(projectFolder, relative))
        co_return false;
    // A folder that does not exist counts as removed. If removal fails, some files may be gone
    // already, so listeners are told, while the runs are kept.
    if (QFileInfo(dir).isDir() && !QDir(dir).removeRecursively()) {
        notify();
        co_return false;
    }
    // Runs are forgotten after the folder is gone; this destroys them and ends pointers from
    // runOf().
    std::erase_if(_runs, [&prefix](const auto &entry) { return entry.first.startsWith(prefix); });
    notify();
    co_return true;
}

// Joins without checking, so callers pass the label through labelSegment() first. The
// ".nolva/promo/" part is repeated in the relative paths of runBuild() and cleanup(), and the link
// checks there hold just while all of them agree.
QString PromoService::folderOf(const QString &projectDir, const QString &label)
{
    return projectDir + QStringLiteral("/.nolva/promo/") + label;
}

// Dots are refused just when they make up the whole label, so "1.2..3" passes. The label comes
// back unchanged, without trimming.
std::optional<QString> PromoService::labelSegment(const QString &label)
{
    if (label.isEmpty() || label == QLatin1String(".") || label == QLatin1String("..")
        || label.contains(QLatin1Char('/')) || label.contains(QLatin1Char('\\')) || label.contains(QChar(0)))
        return std::nullopt;
    return label;
}

// "pdf" with 3 gives "presentation-v3.pdf". The prompt, the rework text and the check after the
// run all take the name from here, so the agent is told the same name that is looked for later.
QString PromoService::outputName(const QString &kind, int n)
{
    return kind == QLatin1String("pdf") ? QStringLiteral("presentation-v") + QString::number(n) + QStringLiteral(".pdf")
                                        : QStringLiteral("video-v") + QString::number(n) + QStringLiteral(".mp4");
}

// An unknown purpose is passed through as it is, so the title still shows something;
// orientationWord() does the same.
QString PromoService::purposeWord(const QString &purpose)
{
    if (purpose == QLatin1String("training"))
        return QStringLiteral("обучающее");
    if (purpose == QLatin1String("selling"))
        return QStringLiteral("продающее");
    return purpose;
}

QString PromoService::orientationWord(const QString &orientation)
{
    if (orientation == QLatin1String("horizontal"))
        return QStringLiteral("горизонтальное 16:9");
    if (orientation == QLatin1String("vertical"))
        return QStringLiteral("вертикальное 9:16");
    return orientation;
}

QString PromoService::kindWord(const QString &kind)
{
    return kind == QLatin1String("pdf") ? QStringLiteral("презентация") : QStringLiteral("видео");
}

// "training" and "horizontal" give "Видео: обучающее · горизонтальное 16:9".
QString PromoService::titleOf(const QString &kind, const QString &purpose, const QString &orientation)
{
    if (kind == QLatin1String("pdf"))
        return QStringLiteral("Презентация-инструкция");
    return QStringLiteral("Видео: ") + purposeWord(purpose) + QStringLiteral(" · ") + orientationWord(orientation);
}

// Pairs are applied one after another, so a later pair also reaches text that an earlier one put
// in: "{{a}}" with a = "{{b}}" and then b = "1" ends as "1", while the opposite order leaves
// "{{b}}". Placeholders without a pair stay in the text.
QString PromoService::fill(QString text, const QList<std::pair<QString, QString>> &values)
{
    for (const auto &[key, value] : values)
        text.replace(QStringLiteral("{{") + key + QStringLiteral("}}"), value);
    return text;
}

// Writes the Claude Code settings of the promo folder. The agent works in that folder, so the
// project folder is listed as an additional directory. Failure is reported as false, and
// runBuild() turns it into the run's error.
bool PromoService::writePermissions(const QString &promoDir, const QString &projectDir)
{
    const QString folder = promoDir + QStringLiteral("/.claude");
    if (FolderLinks::linkOut(promoDir, QStringLiteral(".claude")) || !QDir().mkpath(folder))
        return false;
    // Formats one list with an item per line and no comma after the last, indented to fit the text
    // assembled below.
    const auto list = [](const QStringList &items) {
        QByteArray out = "[\n";
        for (qsizetype i = 0; i < items.size(); ++i) {
            // One string as JSON text: the array's compact form without its brackets.
            const QByteArray item = QJsonDocument(QJsonArray{items.at(i)}).toJson(QJsonDocument::Compact);
            // Dropping the first and last byte turns ["a"] into "a" with its quotes and escapes
            // intact.
            out += "      " + item.mid(1, item.size() - 2) + (i + 1 < items.size() ? ",\n" : "\n");
        }
        return out + "    ]";
    };
    const QStringList allow{"Bash(bash:*)",      "Bash(sh:*)",    "Bash(python3:*)", "Bash(python:*)",  "Bash(node:*)",
                            "Bash(npx:*)",       "Bash(npm:*)",   "Bash(ffmpeg:*)",  "Bash(ffprobe:*)", "Bash(say:*)",
                            "Bash(espeak-ng:*)", "Bash(mkdir:*)", "Bash(ls:*)",      "Bash(cat:*)",     "Bash(cp:*)",
                            "Bash(mv:*)",        "Bash(curl:*)",  "Bash(which:*)",   "Bash(sleep:*)",   "Bash(lsof:*)"};
    // In Claude Code a deny rule outranks an allow rule, so these stay refused whatever the list
    // above permits.
    const QStringList deny{"Bash(sudo:*)", "Bash(git push:*)", "Bash(git reset --hard:*)", "Bash(rm -rf /:*)",
                           "Bash(rm -rf ~:*)"};
    // Written by hand: the lists keep their order (allow, deny, directories).
    const QByteArray text = "{\n  \"permissions\": {\n    \"allow\": " + list(allow) + ",\n    \"deny\": " + list(deny)
        + ",\n    \"additionalDirectories\": " + list({projectDir}) + "\n  }\n}\n";
    const QString path = folder + QStringLiteral("/settings.local.json");
    // As in writeInside(), a link is removed because QSaveFile would write to its target.
    if (QFileInfo(path).isSymLink() && !QFile::remove(path))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text);
    return file.commit();
}

void PromoService::ignoreInGit(const QString &projectDir)
{
    const QString info = projectDir + QStringLiteral("/.git/info");
    // A project without a repository has no such folder. The same goes for a linked worktree,
    // where .git is a file.
    if (!QFileInfo(info).isDir() || FolderLinks::linkOut(projectDir, QStringLiteral(".git/info/exclude")))
        return;
    const QString path = info + QStringLiteral("/exclude");
    QString text;
    // An exclude file that is absent or cannot be opened is treated as empty text.
    if (QFile file(path); file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.readAll());
    const std::optional<QString> fixed = ExpressPaths::fixIgnore(text);
    // Without a change nothing is written, so repeated builds leave the file alone.
    if (!fixed || *fixed == text)
        return;
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(fixed->toUtf8());
        (void)file.commit();
    }
}

bool PromoService::wholeOutput(const QString &path, const QString &kind)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return kind == QLatin1String("pdf") ? wholePdf(file) : wholeMp4(file);
}

// Joins the unfinished runs with "; ", each like "промо 1.2: видео, вариант 2 — агент собирает
// ролик". Empty when nothing is being built.
QString PromoService::statusFor(const QString &projectId)
{
    const PromoService *service = find(projectId);
    if (!service)
        return {};
    QStringList lines;
    for (const auto &[key, run] : service->_runs) {
        if (run->done)
            continue;
        QString line = QStringLiteral("промо ") + run->label + QStringLiteral(": ") + kindWord(run->kind)
            + QStringLiteral(", вариант ") + QString::number(run->variant);
        if (!run->stage.isEmpty())
            line += QStringLiteral(" — ") + run->stage;
        lines << line;
    }
    return lines.join(QStringLiteral("; "));
}

// Covers the services of all projects, waiting runs included, in order of creation.
QStringList PromoService::workingNow()
{
    QStringList lines;
    for (const auto &service : registry())
        for (const auto &[key, run] : service->_runs)
            if (!run->done)
                lines << QStringLiteral("промо ") + run->label + QStringLiteral(": ") + exitTitle(run->kind);
    return lines;
}

// Works in two passes. The first marks every unfinished run without awaiting, so no waiting build
// can start its agent when another leaves the folder; the second stops the runners one by one.
QCoro::Task<void> PromoService::stopAll()
{
    // Runners are held by guards: a reset may delete a service while we wait.
    QList<QPointer<AgentRunner>> runners;
    for (const auto &service : registry()) {
        bool woke = false;
        for (const auto &[key, run] : service->_runs) {
            if (run->done)
                continue;
            // Set here directly, because a run whose agent has not started gets no phase change
            // that would set it.
            run->_stopped = true;
            woke = woke || run->_waiting;
            runners << QPointer<AgentRunner>(run->runner());
        }
        // Waking comes after the inner loop, when all runs of this service already carry the flag.
        if (woke)
            service->wakeWaiters();
    }
    for (const QPointer<AgentRunner> &runner : runners) {
        // The runner was deleted during an earlier stop, so there is nothing left to end.
        if (!runner)
            continue;
        auto stopping = runner->stop();
        co_await std::move(stopping);
    }
}

// ---- PromoTools ----

void PromoTools::setSearchForTests(std::optional<QStringList> fixedDirs, std::optional<QString> shellPath)
{
    // Both values are replaced on each call, so passing two empty optionals brings the real search
    // back.
    fixedDirsOverride() = std::move(fixedDirs);
    shellPathOverride() = std::move(shellPath);
}

// Returns the first match, or an empty string when there is none. The login shell is asked just
// when the fixed folders have nothing.
QCoro::Task<QString> PromoTools::which(QString name)
{
    const QStringList fixed
        = fixedDirsOverride().value_or(QStringList{QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin")});
    for (const QString &dir : fixed) {
        const QString found = QStandardPaths::findExecutable(name, {dir});
        if (!found.isEmpty())
            co_return found;
    }
    QString path;
    if (shellPathOverride()) {
        path = *shellPathOverride();
    } else {
        auto pathing = ShellEnv::path();
        path = co_await std::move(pathing);
    }
    // Empty parts are dropped, so "/a::/b" gives two folders.
    const QStringList dirs = path.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // With an empty folder list findExecutable() would search the process's own PATH, so that case
    // is answered here.
    co_return dirs.isEmpty() ? QString() : QStandardPaths::findExecutable(name, dirs);
}

namespace {

// The order here is the order missing() keeps. The voice and Python have no kinds, so their
// absence is not reported as blocking a build.
QList<PromoTool> toolList(const QString &agent, const QString &agentPath, const QString &browser, const QString &ffmpeg,
                          const QString &voice, const QString &python)
{
    const QStringList both{QStringLiteral("pdf"), QStringLiteral("video")};
    return {
        PromoTool{QStringLiteral("Агент (") + AgentEngines::label(agent) + QStringLiteral(")"),
                  QStringLiteral("пишет скрипты, снимает экраны и собирает презентацию и ролик"), agentPath,
                  QStringLiteral("Установите Claude Code и укажите путь к claude в «Настройках» → «Агент разработки» "
                                 "(инструкция — Ctrl+Shift+G)."),
                  both},
        PromoTool{QStringLiteral("Google Chrome или Chromium"),
                  QStringLiteral("скриншоты продукта и превращение HTML-слайдов в PDF (headless)"), browser,
                  QStringLiteral("sudo apt install chromium  (или скачайте с https://www.google.com/chrome/)"), both},
        PromoTool{QStringLiteral("ffmpeg"),
                  QStringLiteral("склейка ролика: кадры, титры, голос, проверка итога (ffprobe)"), ffmpeg,
                  QStringLiteral("sudo apt install ffmpeg"), QStringList{QStringLiteral("video")}},
        PromoTool{QStringLiteral("Голос (espeak-ng)"),
                  QStringLiteral("закадровый голос ролика; без него — титры и музыкальная подложка"), voice,
                  QStringLiteral("sudo apt install espeak-ng"), QStringList()},
        PromoTool{QStringLiteral("Python 3"), QStringLiteral("вспомогательные скрипты агента (необязательно)"), python,
                  QStringLiteral("sudo apt install python3"), QStringList()},
    };
}

QString agentPathFor(const QString &agent)
{
    // No local program is needed on this route. The text stands in the path field so that
    // missing() does not count the agent as absent.
    if (AiRouting::nolva(QStringLiteral("promo")))
        return QStringLiteral("модель Nolva (агент Helper)");
    // A short-lived runner, made just to ask for the program's path; it starts nothing.
    AgentRunner runner;
    return agent == QLatin1String("codex") ? runner.codexPath()
        : agent == QLatin1String("kimi")   ? runner.kimiPath()
                                           : runner.binaryPath();
}

// Names in order of preference: check() stops at the first one found.
QStringList browserNames()
{
    return {QStringLiteral("google-chrome"), QStringLiteral("google-chrome-stable"), QStringLiteral("chromium"),
            QStringLiteral("chromium-browser")};
}

} // namespace

QCoro::Task<QList<PromoTool>> PromoTools::check()
{
    const QString routed = AiRouting::agentFor(QStringLiteral("promo"));
    // Codex and Kimi keep their names; other routes are listed under "claude".
    const QString agent
        = routed == QLatin1String("codex") || routed == QLatin1String("kimi") ? routed : QStringLiteral("claude");
    const QString agentPath = agentPathFor(agent);
    QString browser;
    const QStringList names = browserNames();
    // If no name is found, browser holds the empty result of the last lookup, which marks the tool
    // as missing.
    for (const QString &name : names) {
        auto finding = which(name);
        browser = co_await std::move(finding);
        if (!browser.isEmpty())
            break;
    }
    auto ffmpegFinding = which(QStringLiteral("ffmpeg"));
    const QString ffmpeg = co_await std::move(ffmpegFinding);
    auto voiceFinding = which(QStringLiteral("espeak-ng"));
    const QString voice = co_await std::move(voiceFinding);
    auto pythonFinding = which(QStringLiteral("python3"));
    const QString python = co_await std::move(pythonFinding);
    co_return toolList(agent, agentPath, browser, ffmpeg, voice, python);
}

// Without ffmpeg this returns its entry for "video" but not for "pdf", because its kinds hold
// "video" alone.
QList<PromoTool> PromoTools::missing(const QList<PromoTool> &tools, const QString &kind)
{
    QList<PromoTool> out;
    for (const PromoTool &tool : tools)
        if (tool.path.isEmpty() && tool.kinds.contains(kind))
            out << tool;
    return out;
}
