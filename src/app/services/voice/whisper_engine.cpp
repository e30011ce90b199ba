/*
 * Finds, installs and runs a local Whisper program with a ggml model. One shared Whisper object
 * holds the remembered program, the home folder, and the setup's phase, progress, error and log;
 * changes to the setup state are announced through changed(). The path getters also start a
 * warm-up that asks the shell for its search path, and isAvailable() waits for it before
 * answering. transcribe() prepares the recording and hands it to a child process, while install()
 * works through program, probe, settings and model in that order. Failures travel as
 * WhisperException with text for the user, and install() turns them into the failed phase.
 */
#include "services/voice/whisper_engine.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "core/project_paths.h"
#include "core/shell_env.h"
#include "core/signal_wait.h"
#include "core/test_resets.h"
#include "services/voice/wav_tools.h"
#include "services/voice/whisper_text.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;

namespace {

Whisper *g_whisper = nullptr;

// An empty address or a size of 0 leaves the real value in force. The brew list is optional
// instead, because an empty list is a meaningful override: no brew anywhere.
struct TestOverrides
{
    std::optional<QStringList> brewLocations;
    QString modelUrl;
    qint64 modelSize = 0;
};

TestOverrides &overrides()
{
    static TestOverrides o;
    return o;
}

const QString manualText
    = QStringLiteral("Можно поставить вручную: укажите в настройках путь к whisper-cli и к файлу модели ggml-*.bin");
const QString runFailed = QStringLiteral("Расшифровка не получилась");
const QString notRecognised = QStringLiteral("Речь в записи не распознана");

// The setup log keeps this many lines.
constexpr int logLimit = 40;
// A failed run quotes at most this many of its last diagnostic lines.
constexpr int keptErrorLines = 8;
// A kept diagnostic line longer than this is cut for display.
constexpr qsizetype shownLineLimit = 2000;
// ggml's file magic 0x67676d6c as written on disk.
constexpr char ggmlMagic[] = "lmgg";

QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

bool isFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

AppSettings *settings()
{
    return AppSettings::instance();
}

// The last non-blank line of the error output, else of the output, else
// "exit <code>".
QString lastLineOf(const QByteArray &out, const QByteArray &err, int code)
{
    for (const QByteArray *stream : {&err, &out}) {
        const QStringList lines = QString::fromUtf8(*stream).split(QLatin1Char('\n'));
        for (auto it = lines.crbegin(); it != lines.crend(); ++it)
            if (!it->trimmed().isEmpty())
                return it->trimmed();
    }
    return QStringLiteral("exit ") + QString::number(code);
}

QString shortened(const QString &line)
{
    return line.size() > shownLineLimit ? line.left(shownLineLimit) + QStringLiteral("…") : line;
}

WhisperException incompleteModel(qint64 received, qint64 expected)
{
    return WhisperException(QStringLiteral("Модель скачалась не полностью: ") + QString::number(received)
                            + QStringLiteral(" / ") + QString::number(expected));
}

// Removes a file when the scope ends, however it ends.
class RemoveAtEnd
{
public:
    // An empty path means nothing to remove, so a recording without a padded copy needs no special
    // case. Copying is forbidden because the first copy to end would delete the file under the
    // other.
    explicit RemoveAtEnd(QString path) : _path(std::move(path)) {}
    ~RemoveAtEnd()
    {
        if (!_path.isEmpty())
            QFile::remove(_path);
    }
    // Gives up the removal, for a file that has reached its final place.
    void keep() { _path.clear(); }
    RemoveAtEnd(const RemoveAtEnd &) = delete;
    RemoveAtEnd &operator=(const RemoveAtEnd &) = delete;

private:
    QString _path;
};

} // namespace

WhisperException::WhisperException(QString message) : _message(std::move(message)), _what(_message.toUtf8()) {}

Whisper *Whisper::instance()
{
    if (!g_whisper) {
        g_whisper = new Whisper;
        // The reset also drops the overrides, so one test's addresses do not leak into the next.
        TestResets::add(QStringLiteral("whisper"), [] {
            delete g_whisper;
            g_whisper = nullptr;
            overrides() = TestOverrides();
        });
    }
    return g_whisper;
}

QStringList Whisper::brewLocations()
{
    if (overrides().brewLocations)
        return *overrides().brewLocations;
    return {QStringLiteral("/home/linuxbrew/.linuxbrew/bin/brew"),
            joinPath(QDir::homePath(), QStringLiteral(".linuxbrew/bin/brew"))};
}

QString Whisper::modelUrl()
{
    if (!overrides().modelUrl.isEmpty())
        return overrides().modelUrl;
    return QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/") + defaultModelName;
}

void Whisper::setBrewLocationsForTests(const QStringList &locations)
{
    // Creating the instance registers the reset that later clears the override set here.
    instance();
    overrides().brewLocations = locations;
}

void Whisper::setModelSourceForTests(const QString &url, qint64 size)
{
    instance();
    overrides().modelUrl = url;
    overrides().modelSize = size;
}

// ---- Finding the program and the model ----

void Whisper::startWarmUp()
{
    if (_warmUp != WarmUp::notStarted)
        return;
    // Set before the task starts: its changed() may lead a listener back into binaryPath() and so
    // here, where a second warm-up must not begin.
    _warmUp = WarmUp::running;
    detach(warmUp(), this, QStringLiteral("looking for Whisper"));
}

// Runs once per object. Until it is done, a program reachable only through the shell's search path
// may not be found.
QCoro::Task<void> Whisper::warmUp()
{
    const CoGuard guard(this);
    ensureHome();
    auto asking = ShellEnv::path();
    try {
        co_await guard(asking);
    } catch (...) {
        // The application's own search path stays.
    }
    // The catch above also swallows the exception for a vanished object, so the guard is asked
    // before any member is touched.
    if (!guard)
        co_return;
    // Done is set ahead of the signals, so a slot that calls isAvailable() gets its answer without
    // waiting for a signal already sent.
    _warmUp = WarmUp::done;
    Q_EMIT changed();
    Q_EMIT discovered();
}

// An empty support path is not remembered; the next call asks again. Once found, the folder stays
// fixed for the life of the object.
QString Whisper::ensureHome()
{
    if (_home.isEmpty()) {
        const QString support = ProjectPaths::supportPath();
        if (!support.isEmpty())
            _home = joinPath(support, QStringLiteral("whisper"));
    }
    return _home;
}

// Looks through all subfolders, hidden files included, and leaves the choice among the files to
// pickWhisperBinary().
QString Whisper::searchHome() const
{
    if (_home.isEmpty() || !QFileInfo(_home).isDir())
        return {};
    QStringList files;
    QDirIterator it(_home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return WhisperText::pickWhisperBinary(files);
}

QString Whisper::searchPath() const
{
    static const QStringList names{QStringLiteral("whisper-cli"), QStringLiteral("whisper-cli.exe"),
                                   QStringLiteral("whisper-cpp"), QStringLiteral("whisper-cpp.exe")};
    // Uses only the search path known so far and does not wait for the shell. Folders go before
    // names: whisper-cpp in the first folder beats whisper-cli in the second.
    for (const QString &raw : ShellEnv::cached().split(QLatin1Char(':'))) {
        const QString folder = raw.trimmed();
        if (folder.isEmpty())
            continue;
        for (const QString &name : names) {
            const QString path = joinPath(folder, name);
            if (isFile(path))
                return path;
        }
    }
    return {};
}

// Tries the setting, the remembered program, the one shipped beside the application, the home
// folder and the search path, in that order. A setting with a deprecated name is passed over at
// first and used only when nothing else turns up.
QString Whisper::binaryPath()
{
    startWarmUp();
    const QString setting = settings() ? settings()->whisperPath() : QString();
    const bool deprecated = !setting.isEmpty() && WhisperText::isDeprecatedWhisperName(setting);
    if (!setting.isEmpty() && !deprecated && isFile(setting))
        return setting;
    // Checked on disk at each call, so a program deleted meanwhile leads to a new search.
    if (isFile(_rememberedBinary))
        return _rememberedBinary;
    // The one a release carries beside the program.
    const QDir bin(QCoreApplication::applicationDirPath());
    QString found;
    // The file bundle.json one folder up marks a release; without it a whisper-cli beside the
    // application is not taken by this step.
    if (!QCoreApplication::applicationDirPath().isEmpty()
        && isFile(bin.absoluteFilePath(QStringLiteral("../bundle.json"))))
        if (const QString bundled = bin.absoluteFilePath(QStringLiteral("whisper-cli")); isFile(bundled))
            found = bundled;
    if (found.isEmpty())
        found = searchHome();
    if (found.isEmpty())
        found = searchPath();
    // The deprecated fallback is not remembered, so a later call searches again and can still find
    // a better program.
    if (found.isEmpty())
        return deprecated && isFile(setting) ? setting : QString();
    _rememberedBinary = found;
    // The setting is rewritten in the background; the caller gets the new path without waiting for
    // the write.
    if (deprecated && found != setting && settings())
        detach(settings()->setWhisperPath(found), this, QStringLiteral("replacing a deprecated whisper path"));
    return found;
}

// Tries the setting, the default name in the home folder, then a ggml-*.bin file lying directly
// there. An unfinished download ends in .part and so does not match.
QString Whisper::modelPath()
{
    startWarmUp();
    const QString setting = settings() ? settings()->whisperModel() : QString();
    if (isFile(setting))
        return setting;
    if (_home.isEmpty())
        return {};
    const QString preferred = joinPath(_home, defaultModelName);
    if (isFile(preferred))
        return preferred;
    QDirIterator it(_home, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (name.startsWith(QLatin1String("ggml-")) && name.endsWith(QLatin1String(".bin")))
            return path;
    }
    return {};
}

bool Whisper::installed()
{
    return !binaryPath().isEmpty() && !modelPath().isEmpty();
}

QCoro::Task<bool> Whisper::isAvailable()
{
    const CoGuard guard(this);
    startWarmUp();
    // An answer given before the warm-up ends could report a program as missing when only the
    // search path was not known yet.
    if (_warmUp != WarmUp::done) {
        auto waiting = waitForSignal(this, &Whisper::discovered, 24h);
        co_await guard(waiting);
    }
    co_return installed();
}

// ---- Transcription ----

QCoro::Task<QString> Whisper::transcribe(QString file, QString language, std::function<void(double)> progress)
{
    // Both paths are settled before the recording is touched, so a missing program costs no
    // preparation.
    const CoGuard guard(this);
    const QString program = binaryPath();
    const QString model = modelPath();
    if (program.isEmpty() || model.isEmpty())
        throw WhisperException(QStringLiteral("Программа whisper не найдена. ") + manualText);
    if (!QFileInfo::exists(file))
        throw WhisperException(runFailed + QStringLiteral(": ") + file);
    auto preparing = Wav::prepareRecordingInBackground(file);
    const Wav::Prepared prepared = co_await guard(preparing);
    // Stands ahead of the check below, so the padded copy is removed even when that check throws,
    // and equally after a failed or successful run.
    const RemoveAtEnd padded(prepared.paddedCopy);
    guard.check();
    // Stops before any process starts. A recording whose peak could not be measured passes.
    if (prepared.peak && *prepared.peak < Wav::silentPeak)
        throw WhisperException(QStringLiteral("Запись беззвучная — микрофон ничего не записал. Проверьте устройство "
                                              "записи и уровень входа, потом запишите заново."));
    const QString input = prepared.paddedCopy.isEmpty() ? file : prepared.paddedCopy;
    // The program reads the padded copy, but messages name the user's own file.
    auto running = run(program, model, language, input, file, std::move(progress));
    QString text = co_await guard(running);
    co_return text;
}

// Returns the cleaned transcript or throws: for a program that does not start, a non-zero exit
// code, or a transcript that ends up empty.
QCoro::Task<QString> Whisper::run(QString program, QString model, QString language, QString input, QString shownInput,
                                  std::function<void(double)> progress)
{
    const CoGuard guard(this);
    const int threads = WhisperText::whisperThreads();
    const QStringList args = WhisperText::whisperArgs(language, model, threads, input);
    // The command line for messages, built from the same arguments except for the file name.
    const QString shown = program + QLatin1Char(' ')
        + WhisperText::whisperArgs(language, model, threads, shownInput).join(QLatin1Char(' '));

    auto environment = ShellEnv::processEnvironment();
    ProcessSpec spec;
    spec.program = program;
    spec.arguments = args;
    spec.environment = co_await guard(environment);
    // The process belongs to this frame: it lives exactly as long as the run.
    auto holder = std::make_unique<QObject>();
    ChildProcess *process = nullptr;
    try {
        auto starting = ChildProcess::start(std::move(spec), holder.get());
        process = co_await guard(starting);
    } catch (const ProcessStartError &e) {
        // Other exceptions pass through; only a failed start is reworded, with the command that
        // was tried.
        throw WhisperException(runFailed + QStringLiteral("\n\n") + shown + QStringLiteral("\n\n") + e.message());
    }

    struct Streams
    {
        QByteArray out;
        QByteArray pendingErr;
        QStringList kept;
    };
    // Shared by the slots and this coroutine, which reads it after the process has ended.
    auto streams = std::make_shared<Streams>();
    auto takeLine = [streams, progress](const QByteArray &bytes) {
        // Decoded leniently: a stray byte must not cost the whole text.
        const QString line = QString::fromUtf8(bytes);
        // Progress lines go to the callback and are not kept, so they cannot push real diagnostics
        // out of the few kept lines.
        if (const std::optional<double> fraction = WhisperText::parseWhisperProgress(line)) {
            if (progress)
                progress(*fraction);
            return;
        }
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            return;
        streams->kept << shortened(trimmed);
        if (streams->kept.size() > keptErrorLines)
            streams->kept.removeFirst();
    };
    // These two connections have to come before the wait below: output emitted with no slot
    // connected would be lost.
    QObject::connect(process, &ChildProcess::output, holder.get(),
                     [streams](const QByteArray &bytes) { streams->out.append(bytes); });
    QObject::connect(process, &ChildProcess::errorOutput, holder.get(), [streams, takeLine](const QByteArray &bytes) {
        // Output arrives in arbitrary pieces, so only complete lines are handed on and the rest
        // waits. From "ab\ncd" the line "ab" is taken and "cd" stays; a following "e\n" completes
        // "cde". Decoding whole lines also keeps a character split between two pieces intact.
        streams->pendingErr.append(bytes);
        qsizetype start = 0;
        for (qsizetype end = streams->pendingErr.indexOf('\n'); end >= 0;
             end = streams->pendingErr.indexOf('\n', start)) {
            takeLine(streams->pendingErr.mid(start, end - start));
            start = end + 1;
        }
        streams->pendingErr.remove(0, start);
    });
    // A process that has already ended will not send finished again, so waiting then would hang
    // for up to a day.
    if (process->running()) {
        auto waiting = waitForSignal(process, &ChildProcess::finished, 24h);
        co_await guard(waiting);
    }
    // The last line may come without a line break and would otherwise be missing from the message.
    if (!streams->pendingErr.isEmpty()) {
        takeLine(streams->pendingErr);
        streams->pendingErr.clear();
    }
    // A process that ended without an exit code counts as -1 and therefore as failed.
    const int code = process->exitCode().value_or(-1);
    if (code != 0) {
        QString message
            = runFailed + QStringLiteral(" (код ") + QString::number(code) + QStringLiteral(")\n\n") + shown;
        // The kept error lines come first; the end of the normal output is quoted only when there
        // are none.
        const QString output = streams->kept.isEmpty() ? WhisperText::lastOutputLines(QString::fromUtf8(streams->out))
                                                       : streams->kept.join(QLatin1Char('\n'));
        if (!output.isEmpty())
            message += QStringLiteral("\n\n") + output;
        throw WhisperException(message);
    }
    // Sent for every zero exit code, even if the transcript then proves empty and the call throws.
    if (progress)
        progress(1.0);
    const QString text = WhisperText::cleanTranscript(QString::fromUtf8(streams->out));
    if (text.isEmpty())
        throw WhisperException(notRecognised);
    co_return text;
}

// ---- Setup ----

void Whisper::setPhase(WhisperPhase phase, double progress)
{
    _phase = phase;
    _progress = progress;
    _error.clear();
    Q_EMIT changed();
}

// Returns false so that install() can record the error and answer in one statement.
bool Whisper::fail(const QString &text)
{
    _phase = WhisperPhase::failed;
    _progress = 0;
    _error = text;
    Q_EMIT changed();
    return false;
}

void Whisper::addLog(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    for (const QString &line : trimmed.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            _log << line;
    // The oldest lines go first: 38 lines and 5 new ones make 43, and the first 3 are dropped.
    if (_log.size() > logLimit)
        _log = _log.mid(_log.size() - logLimit);
    Q_EMIT changed();
}

// Answers true when everything is in place. Failures of the steps do not reach the caller as
// exceptions; they end in false with the text in the error state.
QCoro::Task<bool> Whisper::install()
{
    // A second call during a running setup returns at once and leaves the first alone. This works
    // because the phase is set below before the first await.
    if (_phase == WhisperPhase::installing || _phase == WhisperPhase::downloadingModel)
        co_return false;
    const CoGuard guard(this);
    _log.clear();
    setPhase(WhisperPhase::installing, -1);
    try {
        auto steps = installSteps();
        const bool done = co_await guard(steps);
        co_return done;
    } catch (const ContextGone &) {
        throw;
    } catch (const std::exception &e) {
        // Also confirms that the object still exists before fail() changes it.
        guard.check();
        co_return fail(QString::fromUtf8(e.what()));
    } catch (...) {
        guard.check();
        co_return fail(QStringLiteral("Неизвестная ошибка установки"));
    }
}

QCoro::Task<bool> Whisper::installSteps()
{
    const CoGuard guard(this);
    const QString home = ensureHome();
    if (home.isEmpty() || !QDir().mkpath(home))
        throw WhisperException(QStringLiteral("Не удалось создать папку ")
                               + (home.isEmpty() ? QStringLiteral("Whisper") : home));
    // Unlike the warm-up, a failure here is not swallowed and ends the setup. The search below
    // needs the full path.
    auto asking = ShellEnv::path();
    co_await guard(asking);
    // Forces a fresh search, so a program remembered earlier does not decide this setup.
    _rememberedBinary.clear();

    // Brew is used only when no program is found.
    if (binaryPath().isEmpty()) {
        auto brewing = installWithBrew();
        co_await guard(brewing);
    }
    const QString program = binaryPath();
    if (program.isEmpty())
        throw WhisperException(manualText);
    // The program has to prove that it runs before its path goes into the settings.
    auto probing = probe(program);
    const QString refusal = co_await guard(probing);
    if (!refusal.isEmpty())
        throw WhisperException(refusal);
    if (settings()) {
        auto writing = settings()->setWhisperPath(program);
        co_await guard(writing);
    }

    // A model already on disk is kept, and the download phase is then skipped.
    if (modelPath().isEmpty()) {
        setPhase(WhisperPhase::downloadingModel, -1);
        auto downloading = downloadModel(joinPath(home, defaultModelName));
        co_await guard(downloading);
    }
    // Asked again after the download, so the path saved is one that modelPath() really finds.
    const QString model = modelPath();
    if (model.isEmpty())
        throw WhisperException(manualText);
    if (settings()) {
        auto writing = settings()->setWhisperModel(model);
        co_await guard(writing);
    }
    setPhase(WhisperPhase::ready, 1);
    co_return true;
}

// Returns with a program to be found by binaryPath(), or throws. The exit code alone decides
// nothing: if the program is there afterwards, the step has succeeded.
QCoro::Task<void> Whisper::installWithBrew()
{
    const CoGuard guard(this);
    QString brew;
    for (const QString &location : brewLocations())
        if (isFile(location)) {
            brew = location;
            break;
        }
    if (brew.isEmpty())
        throw WhisperException(manualText);
    addLog(brew + QStringLiteral(" install whisper-cpp"));
    auto environment = ShellEnv::processEnvironment();
    ProcessSpec spec;
    spec.program = brew;
    spec.arguments = {QStringLiteral("install"), QStringLiteral("whisper-cpp")};
    spec.environment = co_await guard(environment);
    spec.timeout = 60min;
    auto running = ChildProcess::run(std::move(spec));
    const ProcessOutcome outcome = co_await guard(running);
    addLog(outcome.stdoutText());
    addLog(outcome.stderrText());
    if (outcome.kind == ProcessOutcome::StartFailed)
        addLog(outcome.message);
    _rememberedBinary.clear();
    // A program installed next to brew is taken even if that folder is not in the search path:
    // /home/linuxbrew/.linuxbrew/bin/brew leads to whisper-cli in the same bin folder.
    const QString beside = joinPath(QFileInfo(brew).absolutePath(), QStringLiteral("whisper-cli"));
    if (isFile(beside)) {
        _rememberedBinary = beside;
    } else if (binaryPath().isEmpty()) {
        // A failed start explains itself by its own message; otherwise the last line of output is
        // shown, or the exit code when there was none.
        throw WhisperException(outcome.kind == ProcessOutcome::StartFailed && !outcome.message.isEmpty()
                                   ? outcome.message
                                   : lastLineOf(outcome.standardOutput, outcome.standardError, outcome.exitCode));
    }
}

// An empty answer means the program is accepted; other text is the reason for refusal and becomes
// the setup's error.
QCoro::Task<QString> Whisper::probe(QString program)
{
    const CoGuard guard(this);
    auto environment = ShellEnv::processEnvironment();
    ProcessSpec spec;
    spec.program = program;
    spec.arguments = {QStringLiteral("-h")};
    spec.environment = co_await guard(environment);
    spec.timeout = 30s;
    auto running = ChildProcess::run(std::move(spec));
    const ProcessOutcome outcome = co_await guard(running);
    if (outcome.kind == ProcessOutcome::StartFailed || outcome.kind == ProcessOutcome::TimedOut) {
        const QString text = outcome.message.isEmpty() ? outcome.startError : outcome.message;
        addLog(text);
        co_return text;
    }
    // Both streams are searched and the exit code is ignored, so help text printed to the error
    // output with a non-zero code still counts.
    const QByteArray combined = outcome.standardOutput + outcome.standardError;
    if (combined.contains("usage") || combined.contains("whisper"))
        co_return QString();
    addLog(QString::fromUtf8(combined));
    co_return lastLineOf(outcome.standardOutput, outcome.standardError, outcome.exitCode);
}

// The body goes into a .part file that takes the final name only after all checks, so modelPath()
// does not meet an unfinished model. Every failure throws and removes the part.
QCoro::Task<void> Whisper::downloadModel(QString target)
{
    const CoGuard guard(this);
    const QString part = target + QStringLiteral(".part");
    // A leftover from an earlier attempt is discarded; downloads start from the beginning and do
    // not resume.
    QFile::remove(part);
    RemoveAtEnd partLeft(part);

    auto file = std::make_shared<QFile>(part);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw WhisperException(QStringLiteral("Не удалось создать файл ") + part + QStringLiteral(": ")
                               + file->errorString());

    // Closed forcibly on every way out: the manager takes its reply along.
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkRequest request{QUrl(modelUrl())};
    request.setRawHeader("user-agent", "NolvaHelper");
    // Zero switches off Qt's own transfer timeout, so a long download is not cut off; the timer
    // below limits only the wait for an answer.
    request.setTransferTimeout(0);
    QNetworkReply *reply = manager->get(request);

    // Stands in for the length when the server announces none, for the progress display alone.
    const qint64 fallbackSize = overrides().modelSize > 0 ? overrides().modelSize : defaultModelSize;
    struct Transfer
    {
        bool answered = false;
        bool ok = false;
        qint64 received = 0;
        qint64 reported = 0;
        qint64 length = -1;
        QString writeError;
    };
    auto transfer = std::make_shared<Transfer>();
    auto connectLimit = std::make_unique<ClockTimer>();
    connectLimit->setSingleShot(true);
    // Once headers have arrived the timer does nothing, however slow the body is.
    QObject::connect(connectLimit.get(), &ClockTimer::timeout, reply, [reply, transfer] {
        if (!transfer->answered)
            reply->abort();
    });
    connectLimit->start(30s);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, transfer] {
        transfer->answered = true;
        // Only a plain 200 lets the body into the file.
        transfer->ok = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        transfer->length = length.isValid() ? length.toLongLong() : -1;
    });
    QObject::connect(reply, &QNetworkReply::readyRead, this, [this, reply, transfer, file, fallbackSize] {
        // Read even when unwanted: the page sent with an HTTP error must not end up in the model
        // file.
        const QByteArray bytes = reply->readAll();
        if (!transfer->ok || !transfer->writeError.isEmpty())
            return; // drained
        if (file->write(bytes) != bytes.size()) {
            // Kept separately because abort() leaves only a general cancellation error on the
            // reply; this text is looked at first after the wait.
            transfer->writeError = QStringLiteral("Не удалось записать модель: ") + file->errorString();
            reply->abort();
            return;
        }
        transfer->received += bytes.size();
        // Listeners are told once per progressStep bytes, not for every network packet.
        if (transfer->received - transfer->reported >= progressStep) {
            transfer->reported = transfer->received;
            const qint64 expected = transfer->length >= 1 ? transfer->length : fallbackSize;
            // With 1000 bytes announced and 250 received this is 0.25. The clamp matters when the
            // fallback size is smaller than the real body.
            _progress = std::clamp(double(transfer->received) / double(expected), 0.0, 1.0);
            _error.clear();
            Q_EMIT changed();
        }
    });
    // The reply can be destroyed during the wait, and the pointer then turns null; it is tested
    // before the reply is read again.
    QPointer<QNetworkReply> watch(reply);
    co_await guard(reply);
    connectLimit->stop();
    guard.check();
    if (!watch)
        throw WhisperException(QStringLiteral("Загрузка модели прервана"));
    // Writes out what is still buffered, since the part is opened again below to check its first
    // bytes.
    file->close();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!transfer->writeError.isEmpty())
        throw WhisperException(transfer->writeError);
    // Zero means that no HTTP status arrived; such a case is left to the network error check
    // further down.
    if (status != 0 && status != 200)
        throw WhisperException(QStringLiteral("HTTP ") + QString::number(status));
    // A body that ended before its announced length is short, whatever the connection said.
    if (transfer->ok && transfer->length >= 1 && transfer->received < transfer->length)
        throw incompleteModel(transfer->received, transfer->length);
    if (reply->error() != QNetworkReply::NoError) {
        // Tells a server that never answered from a connection that broke off later.
        if (!transfer->answered)
            throw WhisperException(QStringLiteral("Сервер моделей не ответил: ") + reply->errorString());
        throw WhisperException(reply->errorString());
    }
    // Without a length the body is taken whatever its size; the known size
    // only measured the progress.
    if (transfer->length >= 1 && transfer->received != transfer->length)
        throw incompleteModel(transfer->received, transfer->length);
    // A server can answer 200 with something else, such as a web page; the first four bytes expose
    // that before an existing model is replaced.
    QFile check(part);
    if (!check.open(QIODevice::ReadOnly) || check.read(4) != QByteArray(ggmlMagic, 4))
        throw WhisperException(QStringLiteral("Скачанный файл — не модель ggml: сервер моделей прислал что-то другое"));
    // QFile::rename() does not overwrite, so an old file under this name has to go first.
    if (QFileInfo::exists(target) && !QFile::remove(target))
        throw WhisperException(QStringLiteral("Не удалось заменить файл ") + target);
    if (!QFile::rename(part, target))
        throw WhisperException(QStringLiteral("Не удалось сохранить модель в ") + target);
    // The part now bears its final name, so there is nothing left to remove.
    partLeft.keep();
}
