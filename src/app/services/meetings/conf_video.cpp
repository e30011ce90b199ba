/*
 * Records the screen and sound of a conference through an ffmpeg child process, and reads, lists
 * and removes the resulting files. start(), stop() and switchSource() share one coroutine lock;
 * new parts begin in launch() and running ones end in closeCurrent(). Each part is an .mp4 with a
 * .json sidecar, written at launch with duration 0 and again at closing with the real one.
 * _process is the central state: while it is set a recording runs, and the handlers of a child act
 * only if it is still the current one. The ffmpeg path and the sound sources are looked up once
 * and kept until resetForTests().
 */
#include "services/meetings/conf_video.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "core/desktop_portal.h"
#include "core/folder_links.h"
#include "core/local_store.h"
#include "core/shell_env.h"
#include "core/test_resets.h"
#include "models/json_read.h"
#include "services/meetings/meeting_wake.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <csignal>

namespace {

// Returns a reference to the pointer, so that instance() and resetForTests() change the same
// variable.
ConfVideo *&shared()
{
    static ConfVideo *video = nullptr;
    return video;
}

// The optionals tell "not looked up yet" from "looked up and nothing found": an empty ffmpeg path
// is a remembered answer too.
struct Caches
{
    std::optional<QString> ffmpeg;
    std::optional<CaptureInputs> inputs;
};

Caches &caches()
{
    static Caches c;
    return c;
}

// Genitive forms, as Russian uses them after the day number; month 1 is at index 0.
const char *const kMonths[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                               "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

QString two(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// A sidecar number: a JSON number cut to an integer, or a text holding one
// (hand-edited sidecars); anything else gives the fallback.
int sidecarNumber(const QJsonValue &value, int fallback)
{
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        number = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            return fallback;
    } else {
        return fallback;
    }
    // NaN and infinity are refused, and the limit keeps the value inside the range of int, where
    // the cast is defined. "12.9" gives 12, and 5e9 gives the fallback.
    if (!std::isfinite(number) || std::abs(number) > 1e9)
        return fallback;
    return static_cast<int>(std::trunc(number));
}

// The text is wrapped in a one-element array to borrow the writer's escaping, then the two
// brackets are cut off. What remains is the quoted JSON string.
QString jsonText(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// A missing DISPLAY is treated like Wayland, since x11grab has no X server to read from in either
// case.
bool waylandSession()
{
    return DesktopPortal::waylandSession() || qEnvironmentVariableIsEmpty("DISPLAY");
}

// Waits until the process has ended or the limit on the clock has passed;
// true when it has ended.
QCoro::Task<bool> waitEnd(QPointer<ChildProcess> process, std::chrono::milliseconds limit)
{
    if (!process || !process->running())
        co_return true;
    // The end of the process and the timer both fire the same wake object, and whichever comes
    // first resumes the wait. Nothing suspends between the running() test above and the
    // connection, so an end cannot slip through in between.
    MeetingWake wake;
    ClockTimer timer;
    timer.setSingleShot(true);
    QObject::connect(process.data(), &ChildProcess::finished, &wake, &MeetingWake::fire);
    QObject::connect(&timer, &ClockTimer::timeout, &wake, &MeetingWake::fire);
    timer.start(limit);
    auto waiting = qCoro(&wake, &MeetingWake::woke);
    co_await std::move(waiting);
    // Looks at the process itself and not at which signal came, so an end right at the limit still
    // counts. A handle deleted during the wait counts as ended.
    co_return !process || !process->running();
}

} // namespace

// ---- Labels ----

QString ConfRecording::partLabel() const
{
    // The first part carries no label; numbering shows from "часть 2" on.
    return part < 2 ? QString() : QStringLiteral("часть %1").arg(part);
}

// Uses units of 1024: 5242880 bytes give "5 МБ" and 1610612736 give "1.5 ГБ". Only gigabytes get a
// decimal.
QString ConfRecording::sizeLabel() const
{
    const double bytes = double(sizeBytes);
    if (sizeBytes < 1048576)
        return QStringLiteral("%1 КБ").arg(qRound64(bytes / 1024.0));
    if (sizeBytes >= 1073741824)
        return QStringLiteral("%1 ГБ").arg(bytes / 1073741824.0, 0, 'f', 1);
    return QStringLiteral("%1 МБ").arg(qRound64(bytes / 1048576.0));
}

// Minutes are not split into hours: 125 gives "2:05" and 3725 gives "62:05". Zero, as in the
// sidecar of a recording that was never closed, gives an empty label.
QString ConfRecording::durationLabel() const
{
    if (durationS < 1)
        return {};
    return QStringLiteral("%1:%2").arg(QString::number(durationS / 60), two(durationS % 60));
}

QString ConfRecording::whenLabel() const
{
    const QDate day = startedAt.date();
    const QTime time = startedAt.time();
    return QStringLiteral("%1 %2, %3:%4")
        .arg(QString::number(day.day()), monthGenitive(day.month()), two(time.hour()), two(time.minute()));
}

QString ConfRecording::monthGenitive(int month)
{
    // An invalid QDate reports month 0, which would otherwise index before the table.
    if (month < 1 || month > 12)
        return {};
    return QString::fromUtf8(kMonths[month - 1]);
}

// ---- The shared recorder ----

ConfVideo *ConfVideo::instance()
{
    ConfVideo *&video = shared();
    // The reset is registered together with each new recorder, as resetForTests() deletes the old
    // one.
    if (!video) {
        video = new ConfVideo;
        TestResets::add(QStringLiteral("ConfVideo"), [] { ConfVideo::resetForTests(); });
    }
    return video;
}

void ConfVideo::resetForTests()
{
    ConfVideo *&video = shared();
    delete video; // a running ffmpeg goes with its handle
    video = nullptr;
    caches() = {};
}

qint64 ConfVideo::processId() const
{
    return _process ? _process->pid() : 0;
}

std::chrono::milliseconds ConfVideo::elapsed() const
{
    if (!_process)
        return std::chrono::milliseconds(0);
    // The steady clock keeps the displayed time right when the system time is changed during a
    // recording.
    return Clock::instance()->steady() - _startedSteady;
}

QCoro::Task<void> ConfVideo::lock()
{
    const CoGuard guard(this);
    // A loop and not a single test: idle() wakes every waiter, the first to resume sets _busy
    // again, and the rest have to go on waiting. Nothing suspends between the last test and the
    // assignment, so only one caller gets through.
    while (_busy) {
        auto waiting = qCoro(this, &ConfVideo::idle);
        co_await guard(waiting);
    }
    _busy = true;
}

void ConfVideo::unlock()
{
    // Cleared before the signal, because a waiter may resume inside the emit and must find the
    // lock free.
    _busy = false;
    Q_EMIT idle();
}

// Returns true when a recording already runs and leaves it as it is, title and conference
// included. Each return after lock() has its own unlock(); one without it would leave all later
// calls waiting.
QCoro::Task<bool> ConfVideo::start(QString conferenceId, QString projectId, QString title, bool wholeScreen)
{
    const CoGuard guard(this);
    auto locking = lock();
    co_await guard(locking);
    if (_process) {
        unlock();
        co_return true;
    }
    _error.clear();
    if (ffmpegPath().isEmpty()) {
        fail(QStringLiteral("Нет ffmpeg — записывать нечем. Поставьте: sudo apt install ffmpeg"));
        unlock();
        co_return false;
    }
    if (waylandSession()) {
        fail(QStringLiteral("Запись экрана работает только в сеансе X11"));
        unlock();
        co_return false;
    }
    // Set only after the checks, so a refused start does not overwrite the data of the previous
    // recording.
    _projectId = projectId;
    _conferenceId = conferenceId;
    _title = title;
    _wholeScreen = wholeScreen;
    _part = 1;
    auto launching = launch(Clock::instance()->now());
    const bool started = co_await guard(launching);
    unlock();
    co_return started;
}

// Gives nullopt and emits nothing when no recording runs.
QCoro::Task<std::optional<QString>> ConfVideo::stop()
{
    const CoGuard guard(this);
    auto locking = lock();
    co_await guard(locking);
    auto closing = closeCurrent();
    const std::optional<QString> file = co_await guard(closing);
    if (file) {
        // Reset only after closeCurrent(), which writes the part number into the sidecar.
        _part = 1;
        Q_EMIT changed();
    }
    unlock();
    co_return file;
}

// A running ffmpeg keeps the source it was started with, so a switch closes the current file and
// begins another as the next part. With no recording running only the choice changes.
QCoro::Task<void> ConfVideo::switchSource(bool wholeScreen)
{
    const CoGuard guard(this);
    auto locking = lock();
    co_await guard(locking);
    if (wholeScreen == _wholeScreen) {
        unlock();
        co_return;
    }
    _wholeScreen = wholeScreen;
    if (!_process) {
        Q_EMIT changed();
        unlock();
        co_return;
    }
    auto closing = closeCurrent();
    co_await guard(closing);
    // Raised between closing and launching: the closed file keeps its number in the sidecar, and
    // the new one gets the next.
    _part += 1;
    auto launching = launch(Clock::instance()->now());
    co_await guard(launching);
    unlock();
}

void ConfVideo::fail(const QString &text)
{
    _error = text;
    Q_EMIT changed();
}

// Forgets the process without ending it; that is up to the caller. The conference, title and part
// number stay because the next part of a switch needs them, and _error stays so it can be shown.
void ConfVideo::clearState()
{
    _process = nullptr;
    _file.clear();
    _startedAt = {};
    _lines.clear();
    if (_ticker) {
        _ticker->stop();
        _ticker->deleteLater();
        _ticker = nullptr;
    }
}

// Starts one ffmpeg for the current title, part and source. Both callers hold the lock. Ordinary
// failures are shown through fail() and give false.
QCoro::Task<bool> ConfVideo::launch(QDateTime startedAt)
{
    const CoGuard guard(this);
    QString claimed;
    QPointer<ChildProcess> started;
    try {
        auto folder = confDir(_projectId);
        const QString dir = co_await guard(folder);
        // This creates an empty file to reserve the name, so the error path below has to remove it
        // again.
        claimed = claimName(dir, startedAt);
        std::optional<AppWindowFrame> frame;
        // The window's frame is asked for once per part; the recorded area is fixed when ffmpeg
        // starts and does not follow the window.
        if (!_wholeScreen) {
            auto asking = ScreenCapturePermission::windowFrame();
            frame = co_await guard(asking);
        }
        auto probing = inputs();
        const CaptureInputs in = co_await guard(probing);
        auto environment = ShellEnv::processEnvironment();
        const QProcessEnvironment env = co_await guard(environment);

        ProcessSpec spec;
        spec.program = ffmpegPath();
        spec.arguments = captureArgs(claimed, in, frame);
        spec.environment = env;
        auto starting = ChildProcess::start(spec, this);
        ChildProcess *process = co_await guard(starting);
        started = process;
        // Has to be set before the handlers are connected, since they ignore a process that is not
        // the current one.
        _process = process;
        _file = claimed;
        _startedAt = startedAt;
        _partWholeScreen = _wholeScreen;
        _startedSteady = Clock::instance()->steady();
        _lines.clear();

        // Holds an unfinished line between chunks: "err" followed by "or\n" becomes the one line
        // "error". It is shared because the end handler also needs what is left in it.
        auto tail = std::make_shared<QByteArray>();
        connect(process, &ChildProcess::errorOutput, this, [this, process, tail](const QByteArray &bytes) {
            // After closeCurrent() has let go of the process, or a new part has begun, late output
            // of the old one must not mix into the new lines.
            if (process != _process)
                return;
            tail->append(bytes);
            qsizetype end = -1;
            while ((end = tail->indexOf('\n')) >= 0) {
                const QByteArray line = tail->left(end);
                tail->remove(0, end + 1);
                // Stops collecting at 40 lines, so a long recording with many warnings does not
                // grow the list without limit.
                if (_lines.size() < 40)
                    _lines << QString::fromUtf8(line);
            }
        });
        const auto ended = [this, process, tail](int code) {
            if (process != _process)
                return;
            // A last message without a line break would otherwise be lost, and it may be the one
            // that explains the failure.
            if (!tail->isEmpty() && _lines.size() < 40)
                _lines << QString::fromUtf8(*tail);
            // Copied first because clearState() empties _lines before the reason is worked out.
            const QStringList lines = _lines;
            clearState();
            process->deleteLater();
            if (code != 0)
                _error = QStringLiteral("Запись остановилась: %1").arg(reason(lines));
            Q_EMIT changed();
        };
        connect(process, &ChildProcess::finished, this, ended);

        // Written at the start with duration 0, so that a recording cut off by a crash still has
        // its title, part and start time.
        writeSidecar(claimed, _conferenceId, _part, startedAt, _title, _wholeScreen, 0);
        _ticker = new ClockTimer(this);
        _ticker->setInterval(std::chrono::seconds(1));
        connect(_ticker, &ClockTimer::timeout, this, &ConfVideo::changed);
        _ticker->start();
        // The process may have ended before the finished signal was connected, and nobody would
        // then hear of it. The handler is called directly, with an unknown exit code taken as a
        // failure. Should the signal come as well, the handler returns early since _process is
        // already cleared.
        if (!process->running())
            ended(process->exitCode().value_or(1));
        else
            Q_EMIT changed();
        co_return _process != nullptr;
    } catch (const ContextGone &) {
        // Passed on ahead of the general handler, which works on members and would report this as
        // a failed recording.
        throw;
    } catch (const std::exception &e) {
        if (started)
            started->kill();
        // Only an empty file, the one claimName() made, is removed; anything ffmpeg has already
        // written is kept.
        if (!claimed.isEmpty() && QFileInfo(claimed).size() == 0 && !QFileInfo(claimed).isSymLink())
            QFile::remove(claimed);
        clearState();
        fail(QStringLiteral("Запись не началась: %1").arg(QString::fromUtf8(e.what())));
        co_return false;
    }
}

QCoro::Task<std::optional<QString>> ConfVideo::closeCurrent()
{
    const CoGuard guard(this);
    if (!_process)
        co_return std::nullopt;
    // What the sidecar needs is copied before the first wait, and the process is held weakly
    // because its handle may be deleted while waiting.
    QPointer<ChildProcess> process = _process.data();
    const QString file = _file;
    const QDateTime startedAt = _startedAt;
    const bool wholeScreen = _partWholeScreen;
    _process = nullptr; // its end no longer counts as a failure
    if (_ticker)
        _ticker->stop();

    // "q" on its input is ffmpeg's regular way to quit and lets it finish the file. An interrupt
    // follows if that takes too long, and a kill comes last. The handle is tested again after each
    // wait.
    process->write("q");
    auto quitting = waitEnd(process, quitWait);
    bool ended = co_await guard(quitting);
    if (!ended && process) {
        process->sendSignal(SIGINT);
        auto interrupting = waitEnd(process, interruptWait);
        ended = co_await guard(interrupting);
        if (!ended && process)
            process->kill();
    }
    if (process)
        process->deleteLater();

    // Taken from the wall clock, which may have been set back meanwhile; a negative difference is
    // written as 0.
    const qint64 seconds = startedAt.isValid() ? startedAt.secsTo(Clock::instance()->now()) : 0;
    // The part's own source: a switch has already set the next one.
    writeSidecar(file, _conferenceId, _part, startedAt, _title, wholeScreen, int(std::max<qint64>(0, seconds)));
    clearState();
    co_return file;
}

// ---- Files ----

QCoro::Task<QString> ConfVideo::confDir(QString projectId)
{
    // Failures are thrown: launch() turns them into its error text, while list() lets them pass to
    // its caller.
    auto asking = LocalStore::dirFor(projectId);
    const QString store = co_await std::move(asking);
    if (FolderLinks::linkOut(store, QStringLiteral("conf")))
        throw std::runtime_error("папка записей ведёт за пределы папки проекта");
    const QString dir = store + QStringLiteral("/conf");
    if (!QDir().mkpath(dir))
        throw std::runtime_error(QStringLiteral("не создаётся папка %1").arg(dir).toStdString());
    co_return dir;
}

QString ConfVideo::recordingName(const QDateTime &startedAt)
{
    return QStringLiteral("conf-") + startedAt.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".mp4");
}

// Reserves a name by creating the file with NewOnly, which fails if it exists. A second part begun
// within the same second thus gets the suffix "-2", the next "-3", up to "-999".
QString ConfVideo::claimName(const QString &dir, const QDateTime &startedAt)
{
    const QString base = recordingName(startedAt).chopped(4);
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? base : QStringLiteral("%1-%2").arg(base, QString::number(n));
        const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".mp4");
        // A sidecar left without its video also blocks the name, or the new recording would
        // overwrite its data. The link test is there because exists() is false for a dangling
        // link.
        const QFileInfo sidecar(path + QStringLiteral(".json"));
        if (sidecar.exists() || sidecar.isSymLink())
            continue;
        QFile video(path);
        if (video.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
    }
    throw std::runtime_error("нет свободного имени для записи");
}

// A missing, oversized, unreadable or malformed sidecar gives an empty object, for which read()
// has a default for every field.
QJsonObject ConfVideo::readSidecar(const QString &videoFile)
{
    QFile file(videoFile + QStringLiteral(".json"));
    if (!file.exists() || file.size() > 1024 * 1024 || !file.open(QIODevice::ReadOnly))
        return {};
    return json_read::parseObject(QString::fromUtf8(file.readAll())).value_or(QJsonObject());
}

// All texts go into a single arg() call, which fills the places at once; with chained calls a
// title containing "%3" would be filled in itself. A failed write is silent and does not stop the
// recording, as read() can do without a sidecar.
void ConfVideo::writeSidecar(const QString &videoFile, const QString &conferenceId, int part,
                             const QDateTime &startedAt, const QString &title, bool wholeScreen, int durationS)
{
    // The keys in their fixed order, which QJsonObject would sort.
    const QString text
        = QStringLiteral("{\"conference_id\":%1,\"title\":%2,\"started_at\":%3,\"duration_s\":%4,"
                         "\"part\":%5,\"whole_screen\":%6}\n")
              .arg(jsonText(conferenceId), jsonText(title),
                   jsonText(startedAt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))), QString::number(durationS),
                   QString::number(part), wholeScreen ? QStringLiteral("true") : QStringLiteral("false"));
    // The earlier sidecar stays whole until commit() replaces it.
    QSaveFile file(videoFile + QStringLiteral(".json"));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(text.toUtf8());
    file.commit();
}

ConfRecording ConfVideo::read(const QString &videoFile)
{
    const QFileInfo info(videoFile);
    const QJsonObject sidecar = readSidecar(videoFile);
    ConfRecording r;
    r.file = info.absoluteFilePath();
    r.title = json_read::text(sidecar.value(QLatin1String("title")));
    // The stored time has no zone and is read as local time. If it is missing or damaged, the
    // file's last change stands in for it below.
    r.startedAt = QDateTime::fromString(json_read::text(sidecar.value(QLatin1String("started_at"))), Qt::ISODateWithMs);
    if (!r.startedAt.isValid())
        r.startedAt = info.lastModified();
    r.durationS = std::max(0, sidecarNumber(sidecar.value(QLatin1String("duration_s")), 0));
    r.sizeBytes = info.size();
    r.part = std::max(1, sidecarNumber(sidecar.value(QLatin1String("part")), 1));
    const QJsonValue whole = sidecar.value(QLatin1String("whole_screen"));
    // Only a real JSON false means a window recording; a missing value or another type counts as
    // the whole screen.
    r.wholeScreen = !(whole.isBool() && !whole.toBool());
    return r;
}

QCoro::Task<QList<ConfRecording>> ConfVideo::list(QString projectId)
{
    auto folder = confDir(projectId);
    const QString dir = co_await std::move(folder);
    QList<ConfRecording> out;
    // Links are skipped, so a listed file is really in this folder. Sidecars end in ".mp4.json"
    // and fail the suffix test below.
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo &entry : entries)
        if (entry.fileName().endsWith(QLatin1String(".mp4")))
            out << read(entry.absoluteFilePath());
    // Newest first; the stable sort keeps recordings with equal start times in folder order.
    std::stable_sort(out.begin(), out.end(),
                     [](const ConfRecording &a, const ConfRecording &b) { return a.startedAt > b.startedAt; });
    co_return out;
}

void ConfVideo::remove(const ConfRecording &recording)
{
    QFile::remove(recording.file);
    const QString sidecar = recording.file + QStringLiteral(".json");
    // exists() follows links, so the second test is needed to remove a dangling one as well.
    if (QFileInfo(sidecar).exists() || QFileInfo(sidecar).isSymLink())
        QFile::remove(sidecar);
}

// ---- ffmpeg and its inputs ----

QString ConfVideo::ffmpegPath()
{
    Caches &c = caches();
    if (c.ffmpeg)
        return *c.ffmpeg;
    // The folders of the search path come first, then the usual places, which a narrow search path
    // may lack. The first executable file wins.
    QStringList dirs;
    for (const QString &entry : ShellEnv::cached().split(QLatin1Char(':')))
        dirs << entry.trimmed();
    dirs << QStringLiteral("/usr/local/bin") << QStringLiteral("/usr/bin") << QStringLiteral("/snap/bin");
    QString found;
    for (const QString &dir : std::as_const(dirs)) {
        // An empty entry would turn into "/ffmpeg" in the root folder.
        if (dir.isEmpty())
            continue;
        const QFileInfo program(dir + QStringLiteral("/ffmpeg"));
        if (program.isFile() && program.isExecutable()) {
            found = program.filePath();
            break;
        }
    }
    c.ffmpeg = found;
    return found;
}

// Picks from ffmpeg's source list: the wanted source if listed, else the default marked with "*",
// else the first, else none. For "* mic1 [USB]" and "  mic2 [Line]" with nothing wanted it gives
// "mic1". Monitors are passed over because they carry what the speakers play; a default that is a
// monitor therefore gives way to the first other source.
QString ConfVideo::preferredAudioSource(const QString &listing, const QString &wanted)
{
    QStringList sources;
    QString preferred;
    for (const QString &raw : listing.split(QLatin1Char('\n'))) {
        const bool isDefault = raw.startsWith(QLatin1Char('*'));
        if (!isDefault && !raw.startsWith(QLatin1Char(' ')))
            continue; // the heading and other lines
        const QString line = raw.mid(isDefault ? 1 : 0).trimmed();
        const QString name = line.section(QLatin1Char(' '), 0, 0);
        if (name.isEmpty())
            continue;
        const QString rest = line.mid(name.size()).trimmed();
        if (name.endsWith(QLatin1String(".monitor")) || rest.startsWith(QLatin1String("[Monitor of")))
            continue;
        sources << name;
        if (isDefault && preferred.isEmpty())
            preferred = name;
    }
    if (!wanted.isEmpty() && sources.contains(wanted))
        return wanted;
    if (!preferred.isEmpty())
        return preferred;
    // value() gives an empty text for an empty list, and captureArgs() then records without sound.
    return sources.value(0);
}

QCoro::Task<CaptureInputs> ConfVideo::inputs()
{
    // The screens are read afresh (a monitor may come or go); the sound
    // sources once per run.
    QList<QRect> screens;
    // Without a graphical application there are no screens to ask; the list stays empty and
    // captureArgs() leaves the size out.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        for (const QScreen *screen : QGuiApplication::screens()) {
            // Qt reports the size in logical pixels while x11grab counts device pixels: 1280x720
            // at a ratio of 1.5 becomes 1920x1080.
            const QRect g = screen->geometry();
            const double ratio = screen->devicePixelRatio();
            screens << QRect(qRound(g.x() * ratio), qRound(g.y() * ratio), qRound(g.width() * ratio),
                             qRound(g.height() * ratio));
        }
    }
    if (caches().inputs) {
        CaptureInputs in = *caches().inputs;
        in.display = qEnvironmentVariable("DISPLAY");
        in.screens = screens;
        co_return in;
    }
    CaptureInputs in;
    in.display = qEnvironmentVariable("DISPLAY");
    in.screens = screens;
    const QString program = ffmpegPath();
    if (!program.isEmpty()) {
        auto environment = ShellEnv::processEnvironment();
        ProcessSpec spec;
        spec.program = program;
        spec.arguments = {QStringLiteral("-hide_banner"), QStringLiteral("-sources"), QStringLiteral("pulse")};
        spec.environment = co_await std::move(environment);
        spec.timeout = std::chrono::seconds(15);
        auto running = ChildProcess::run(spec);
        const ProcessOutcome outcome = co_await std::move(running);
        // Both outputs are joined, so the list is found whichever one it was printed to. The exit
        // code is not looked at; only a program that never started leaves the listing empty.
        if (outcome.kind != ProcessOutcome::StartFailed)
            in.listing = outcome.stdoutText() + outcome.stderrText();
    }
    const QString wanted = AppSettings::instance() ? AppSettings::instance()->mainDevice() : QString();
    in.audio = preferredAudioSource(in.listing, wanted);
    caches().inputs = in;
    co_return in;
}

QStringList ConfVideo::captureArgs(const QString &output, const CaptureInputs &inputs,
                                   const std::optional<AppWindowFrame> &frame)
{
    // A frame without width or height is treated like no frame, and the whole screen is taken.
    const bool crop = frame && frame->width > 0 && frame->height > 0;
    const int index = crop ? frame->display : 0;
    // An unknown display number falls back to the first screen, and with no screens at all to an
    // empty rectangle.
    const QRect screen = inputs.screens.value(index, inputs.screens.value(0));
    QRect region = screen;
    if (crop) {
        // The frame is relative to its own screen: x 100 on a screen that begins at 1920 gives
        // 2020. Cutting to the screen is needed because x11grab refuses an area beyond the
        // display; a 1900 wide window at 100 on a 1920 wide screen keeps 1820.
        region = QRect(screen.x() + frame->x, screen.y() + frame->y, frame->width, frame->height);
        if (!screen.isEmpty())
            region = region.intersected(screen);
    }
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),   QStringLiteral("warning"),
                     QStringLiteral("-f"),           QStringLiteral("x11grab"),     QStringLiteral("-framerate"),
                     QStringLiteral("15"),           QStringLiteral("-draw_mouse"), QStringLiteral("1")};
    // libx264 with yuv420p accepts only even sizes, which is why both numbers go through even().
    if (!region.isEmpty())
        args << QStringLiteral("-video_size")
             << QStringLiteral("%1x%2").arg(QString::number(even(region.width())),
                                            QString::number(even(region.height())));
    // Gives for example ":0+2020,50", the display and the top left corner. Options before -i
    // belong to that input, so the size has to come earlier.
    args << QStringLiteral("-i")
         << QStringLiteral("%1+%2,%3").arg(inputs.display, QString::number(region.x()), QString::number(region.y()));
    if (!inputs.audio.isEmpty())
        args << QStringLiteral("-f") << QStringLiteral("pulse") << QStringLiteral("-i") << inputs.audio;
    // At 15 frames a second, a key frame at least every 30 frames means one every two seconds. The
    // fragments below begin at key frames, so this also bounds how much an interrupted recording
    // loses.
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
         << QStringLiteral("veryfast") << QStringLiteral("-crf") << QStringLiteral("28") << QStringLiteral("-pix_fmt")
         << QStringLiteral("yuv420p") << QStringLiteral("-g") << QStringLiteral("30");
    if (!inputs.audio.isEmpty())
        args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("128k");
    // The header is written at the start and the data in fragments, so the file can be played even
    // if ffmpeg is killed before closing it. -y is required because claimName() has already
    // created the output file.
    args << QStringLiteral("-movflags") << QStringLiteral("+frag_keyframe+empty_moov+default_base_moof")
         << QStringLiteral("-flush_packets") << QStringLiteral("1") << QStringLiteral("-y") << output;
    return args;
}

// Searches from the end, since the last message usually names the cause, and passes over empty
// lines and "frame=" progress. The text is cut to 160 characters to fit a short notice.
QString ConfVideo::reason(const QStringList &lines)
{
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("frame=")))
            continue;
        return line.size() > 160 ? line.left(160) + QStringLiteral("…") : line;
    }
    return QStringLiteral("ffmpeg завершился с ошибкой");
}
