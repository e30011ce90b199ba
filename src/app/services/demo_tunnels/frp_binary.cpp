/*
 * Gives callers the path of a ready frpc, fetching it when the tools folder does not have it yet.
 * ensure() joins the pending preparation or starts one. That preparation picks the archive suffix,
 * downloads, checks the digest, unpacks and renames the result into place. The outcome goes into a
 * shared record that outlives the object carrying the signal, so each waiter can read it after
 * waking. A failure is not kept: the next ensure() starts again. The static State holds the
 * pending preparation, a test digest table and the network manager.
 */
#include "services/demo_tunnels/frp_binary.h"

#include "core/app_settings.h"
#include "core/async.h"
#include "core/child_process.h"
#include "core/clock.h"
#include "core/loaded_module.h"
#include "core/project_paths.h"
#include "core/signal_wait.h"
#include "core/test_resets.h"
#include "services/api/network_teardown.h"

#include <QCoro/QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// One preparation shared by every caller that asks while it runs.
struct Prepared
{
    // Valid only once finished is true and error is empty.
    QString path;
    QString error;
    bool finished = false;
};

// The signal source that waiters wait on, while the outcome itself sits in the shared record.
class Preparation : public QObject
{
    Q_OBJECT
public:
    // Waiters hold their own reference, so the record stays readable after deleteLater() has
    // destroyed this object.
    std::shared_ptr<Prepared> result = std::make_shared<Prepared>();

    void finish()
    {
        // Set before the signal, because a waiter resumed by done() checks this flag at once and
        // would otherwise report an interrupted preparation.
        result->finished = true;
        Q_EMIT done();
        deleteLater();
    }

Q_SIGNALS:
    void done();
};

struct State
{
    // Non-null only while a preparation runs; ensure() starts a new one when it is null.
    QPointer<Preparation> pending;
    // Empty means the built-in table of digests() applies.
    std::optional<QMap<QString, QString>> digests;
    QPointer<QNetworkAccessManager> network;
    bool registered = false;
};

State &state()
{
    static State s;
    if (!s.registered) {
        s.registered = true;
        TestResets::add(QStringLiteral("FrpBinary"), [] { FrpBinary::resetForTests(); });
    }
    return s;
}

QNetworkAccessManager *network()
{
    State &s = state();
    // Made on first use, and made again if the earlier manager was deleted, since the QPointer is
    // then null.
    if (!s.network) {
        s.network = new QNetworkAccessManager;
        // Redirects are followed, except from https to http.
        s.network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        // The manager lives as long as the run; the program's end deletes it.
        NetworkTeardown::keep(s.network);
    }
    return s.network;
}

// The body of a GET answered with 200, or none.
QCoro::Task<std::optional<QByteArray>> download(QString address)
{
    // With no settings the base is empty and the address is just "/downloads/tools/...". It has no
    // scheme, so it ends here without a request.
    const QUrl url(address);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        co_return std::nullopt;
    QNetworkRequest request(url);
    // Zero turns off Qt's inactivity timeout; the timer below bounds the whole transfer instead.
    request.setTransferTimeout(0);
    QNetworkReply *reply = network()->get(request);
    QPointer<QNetworkReply> watch(reply);
    ClockTimer limit;
    limit.setSingleShot(true);
    // abort() finishes the reply with an error, so the wait below resumes and the error check
    // gives none. With the reply as context, the connection ends with it.
    QObject::connect(&limit, &ClockTimer::timeout, reply, [reply] { reply->abort(); });
    limit.start(FrpBinary::downloadLimit);
    co_await reply;
    limit.stop();
    // The reply may have been deleted during the wait, so it is touched only after this check.
    if (!watch)
        co_return std::nullopt;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200)
        co_return std::nullopt;
    co_return reply->readAll();
}

// Runs the steps in order and throws FrpBinaryError with the final message at the first that
// fails. Only the two download addresses are alternatives to each other.
QCoro::Task<QString> prepare()
{
    const QString program = FrpBinary::programPath();
    // Existence is the whole test, because only the rename at the end gives a file this name. The
    // release is part of the path, so a new release does not find the old program.
    if (QFileInfo::exists(program))
        co_return program;
    auto asking = FrpBinary::assetSuffix();
    const QString suffix = co_await std::move(asking);
    const QString expected = FrpBinary::digests().value(suffix);
    if (expected.isEmpty())
        throw FrpBinaryError(QStringLiteral("для этой системы (") + suffix + QStringLiteral(") frpc нет"));
    const QString archive = FrpBinary::archiveName(suffix);
    std::optional<QByteArray> body;
    // A failed download and a wrong digest are treated alike. If the mirror answers 200 with some
    // other page, the digest differs and the release address is tried next.
    for (const QString &address : {FrpBinary::mirrorUrl(archive), FrpBinary::releaseUrl(archive)}) {
        auto fetching = download(address);
        std::optional<QByteArray> got = co_await std::move(fetching);
        if (!got)
            continue;
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(*got, QCryptographicHash::Sha256).toHex());
        // toHex() gives lower-case digits, so the expected digest is lowered to match.
        if (digest != expected.toLower())
            continue;
        body = std::move(got);
        break;
    }
    if (!body) {
        const QString host = QUrl(AppSettings::instance() ? AppSettings::instance()->frpMirrorUrl() : QString()).host();
        throw FrpBinaryError(QStringLiteral("не удалось скачать frpc (") + host
                             + QStringLiteral("/downloads/tools и GitHub недоступны или файл не сошёлся с "
                                              "контрольной суммой)"));
    }
    QString why;
    // Checked apart from unpack(), which gives empty bytes both for a missing unpacker and for an
    // archive without frpc. This keeps the two messages distinct.
    if (!FrpBinary::unpackerReady(&why))
        throw FrpBinaryError(QStringLiteral("не удалось распаковать frpc: ") + why);
    const QByteArray bytes = FrpBinary::unpack(*body, suffix.endsWith(QLatin1String(".zip")));
    if (bytes.isEmpty())
        throw FrpBinaryError(QStringLiteral("в архиве frp нет frpc"));
    const QString folder = QFileInfo(program).absolutePath();
    if (!QDir().mkpath(folder))
        throw FrpBinaryError(QStringLiteral("не удалось создать ") + folder);
    // Beside the program, so the rename stays on one file system and replaces the name in one
    // step.
    const QString part = program + QStringLiteral(".part");
    QFile file(part);
    // Truncate drops what an interrupted run left behind. flush() brings out write errors that
    // buffering would hide until close.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
        file.close();
        QFile::remove(part);
        throw FrpBinaryError(QStringLiteral("не удалось записать ") + part);
    }
    file.close();
    // Permissions come first, so the final name never shows a file that cannot be run yet.
    // std::rename replaces an existing target on POSIX, which QFile::rename refuses to do.
    if (!QFile::setPermissions(part,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                   | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                   | QFileDevice::ExeOther)
        || std::rename(QFile::encodeName(part).constData(), QFile::encodeName(program).constData()) != 0) {
        QFile::remove(part);
        throw FrpBinaryError(QStringLiteral("не удалось записать ") + program);
    }
    co_return program;
}

// Turns the result or the exception of prepare() into the shared record, then wakes the waiters.
QCoro::Task<void> runPreparation(QPointer<Preparation> preparation)
{
    QString path;
    QString error;
    try {
        auto preparing = prepare();
        path = co_await std::move(preparing);
    } catch (const FrpBinaryError &e) {
        error = e.message();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!preparation)
        co_return;
    preparation->result->path = path;
    preparation->result->error = error;
    // After resetForTests() another preparation may be pending, and it must not be cleared by this
    // one. Clearing before finish() lets a caller woken by the signal start afresh.
    if (state().pending == preparation)
        state().pending = nullptr;
    preparation->finish();
}

} // namespace

// _what is built from _message, not from the moved-from parameter. This relies on _message being
// declared first.
FrpBinaryError::FrpBinaryError(QString message) : _message(std::move(message)), _what(_message.toUtf8()) {}

QString FrpBinary::programPath()
{
    return ProjectPaths::supportPath() + QStringLiteral("/tools/frp-") + QLatin1String(release)
        + QStringLiteral("/frpc");
}

// For "linux_amd64.tar.gz" this gives "frp_0.71.1_linux_amd64.tar.gz".
QString FrpBinary::archiveName(const QString &suffix)
{
    return QStringLiteral("frp_") + QLatin1String(release) + QLatin1Char('_') + suffix;
}

QString FrpBinary::mirrorUrl(const QString &archive)
{
    const QString base = AppSettings::instance() ? AppSettings::instance()->frpMirrorUrl() : QString();
    return base + QStringLiteral("/downloads/tools/") + archive;
}

// Adds the release as a folder, as in "<base>/v0.71.1/frp_0.71.1_linux_amd64.tar.gz".
QString FrpBinary::releaseUrl(const QString &archive)
{
    const QString base = AppSettings::instance() ? AppSettings::instance()->frpReleaseUrl() : QString();
    return base + QStringLiteral("/v") + QLatin1String(release) + QLatin1Char('/') + archive;
}

// The digests are of the archives, not of frpc, and belong to one release: change them together
// with it. A suffix not listed here makes prepare() fail before any download.
QMap<QString, QString> FrpBinary::digests()
{
    if (state().digests)
        return *state().digests;
    return {
        {QStringLiteral("linux_amd64.tar.gz"),
         QStringLiteral("1d9875210972a5d1a62b2dc4c48df45ab0af05d3ca1b5e494a014428259df803")},
        {QStringLiteral("linux_arm64.tar.gz"),
         QStringLiteral("8edf590b0c396fa42f9c147121a76af83cfc2002b08f5aef0ea1008c43482019")},
    };
}

void FrpBinary::setDigestsForTests(QMap<QString, QString> table)
{
    state().digests = std::move(table);
}

// A running preparation is only forgotten, not stopped: it still wakes its own waiters, while the
// next ensure() starts a new one.
void FrpBinary::resetForTests()
{
    State &s = state();
    s.digests.reset();
    s.pending = nullptr;
}

// Asks "uname -m". "aarch64" gives "linux_arm64.tar.gz"; "x86_64", any other answer and a failed
// run give the amd64 name.
QCoro::Task<QString> FrpBinary::assetSuffix()
{
    QString arch = QStringLiteral("amd64");
    ProcessSpec spec;
    spec.program = QStringLiteral("uname");
    spec.arguments = {QStringLiteral("-m")};
    spec.environment = ChildProcess::ownEnvironment();
    spec.timeout = std::chrono::seconds(10);
    auto running = ChildProcess::run(std::move(spec));
    const ProcessOutcome out = co_await std::move(running);
    const QString machine = out.ok() ? out.stdoutText().trimmed() : QString();
    if (machine == QLatin1String("arm64") || machine == QLatin1String("aarch64"))
        arch = QStringLiteral("arm64");
    co_return QStringLiteral("linux_") + arch + QStringLiteral(".tar.gz");
}

namespace {

// A static inside a function exists from its first use, so a module can register at any point of
// its loading.
FrpBinary::Unpacker &unpacker()
{
    static FrpBinary::Unpacker registered = nullptr;
    return registered;
}

} // namespace

void FrpBinary::registerUnpacker(Unpacker unpack)
{
    unpacker() = unpack;
}

bool FrpBinary::unpackerReady(QString *why)
{
    // Loading comes first because it is what registers the unpacker. The pointer can still be null
    // afterwards, which gets its own reason.
    if (!LoadedModule::load("archive", why))
        return false;
    if (!unpacker()) {
        *why = QStringLiteral("в модуле программы archive нет распаковки frp");
        return false;
    }
    return true;
}

QByteArray FrpBinary::unpack(const QByteArray &bytes, bool zip)
{
    QString why;
    return unpackerReady(&why) ? unpacker()(bytes, zip) : QByteArray();
}

QCoro::Task<QString> FrpBinary::ensure()
{
    State &s = state();
    QPointer<Preparation> preparation = s.pending;
    if (!preparation) {
        preparation = new Preparation;
        // Stored before the coroutine starts. When frpc already exists, runPreparation() can
        // finish within the call below, and must find itself here to clear it.
        s.pending = preparation;
        detach(runPreparation(preparation), nullptr, QStringLiteral("frp client preparation"));
    }
    // Still valid even if the preparation has just finished, because deleteLater() waits for the
    // event loop.
    const std::shared_ptr<Prepared> result = preparation->result;
    // If it finished during the start, done() has already been emitted and waiting for it would be
    // in vain.
    if (!result->finished) {
        // The preparation always ends (its download has a limit); the wait only needs a bound.
        auto waiting = waitForSignal(preparation.data(), &Preparation::done, std::chrono::hours(2));
        co_await std::move(waiting);
    }
    // The wait also ends without a result when its bound passes or the preparation is destroyed.
    if (!result->finished)
        throw FrpBinaryError(QStringLiteral("не удалось скачать frpc: подготовка прервана"));
    const QString path = result->path;
    const QString error = result->error;
    if (!error.isEmpty())
        throw FrpBinaryError(error);
    co_return path;
}

#include "frp_binary.moc"
