#include "single_instance.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr char kRequest[] = "activate\n";
constexpr char kReply[] = "ok\n";
// A request is one short line; anything longer is not ours.
constexpr qint64 kLineLimit = 64;

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

} // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent) : QObject(parent), _folder(std::move(folder))
{
    // Tests that start the real program keep their instances apart.
    if (_folder.isEmpty())
        _folder = qEnvironmentVariable("NOLVA_INSTANCE_DIR");
    _folder = _folder.isEmpty() ? userFolder() : placeFor(_folder);
}

namespace {

// A folder of this user's own, not a link, that nobody else may enter.
bool ownPrivateFolder(const QByteArray &path)
{
    struct stat st
    {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & 077) == 0;
}

// Makes `folder` (mode 0700) when it is missing and answers whether it is
// then a folder of this user's own, no link, closed to others (closed here
// when it was open).
bool madeOwnFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // Ours and no link, checked on the folder itself; then closed to others.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st
    {};
    const bool ours
        = ::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ours;
}

// The home folder of the user id, whatever $HOME says.
QString passwordHome()
{
    const struct passwd *entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QString();
}

} // namespace

QString SingleInstance::userFolder(const QString &runtimeRoot, const QString &tempRoot, const QString &home)
{
    const QString uid = QString::number(::getuid());
    const QString runtime = QDir(runtimeRoot).filePath(uid);
    if (ownPrivateFolder(QFile::encodeName(runtime)))
        return runtime;
    const QString own = QDir(tempRoot).filePath(QStringLiteral("nolva-helper-") + uid);
    if (madeOwnFolder(own))
        return own;
    // The temporary name is taken by someone else: a folder in the user's
    // home, which no other user can make first.
    const QString homeFolder = home.isNull() ? passwordHome() : home;
    if (homeFolder.isEmpty() || !QDir::isAbsolutePath(homeFolder))
        return {};
    const QString cache = QDir(homeFolder).filePath(QStringLiteral(".cache"));
    if (::mkdir(QFile::encodeName(cache).constData(), 0700) != 0 && errno != EEXIST)
        return {};
    const QString inHome = QDir(cache).filePath(QStringLiteral("nolva-helper-") + uid);
    return madeOwnFolder(inHome) ? inHome : QString();
}

QString SingleInstance::placeFor(const QString &folder, const QString &fallback)
{
    const QString path = QDir::cleanPath(QDir(folder).absolutePath());
    // A missing folder is made, with the folders above it.
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return fallback.isNull() ? userFolder() : fallback;
    // A place another user owns or may write into is not the user's own:
    // anyone could take the lock there first.
    struct stat st
    {};
    const bool ours = ::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & 022) == 0;
    if (ours)
        return path;
    return fallback.isNull() ? userFolder() : fallback;
}

SingleInstance::~SingleInstance()
{
    stopListening();
    if (_lockFd >= 0)
        ::close(_lockFd); // frees the lock
}

QString SingleInstance::lockPath() const
{
    return QDir(_folder).filePath(QStringLiteral("nolva-helper.lock"));
}

QString SingleInstance::socketPath() const
{
    return QDir(_folder).filePath(QStringLiteral("nolva-helper.socket"));
}

SingleInstance::Claim SingleInstance::claim(milliseconds limit)
{
    if (_lockFd >= 0)
        return Claim::Primary;
    if (_folder.isEmpty()) {
        _problem = QStringLiteral("no private folder of the user for the lock");
        return Claim::Unguarded;
    }
    const auto deadline = Steady::now() + limit;
    while (true) {
        if (tryLock()) {
            listen();
            return Claim::Primary;
        }
        if (!_problem.isEmpty())
            return Claim::Unguarded;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Steady::now());
        if (left <= milliseconds(0)) {
            _problem = QStringLiteral("the running instance did not answer at %1").arg(socketPath());
            return Claim::NoAnswer;
        }
        // The running instance may still be starting (not yet listening) or
        // be ending (no longer listening, lock not yet freed): ask again.
        if (askRunning(std::min(left, milliseconds(3000))))
            return Claim::Handed;
        std::this_thread::sleep_for(milliseconds(100));
    }
}

bool SingleInstance::tryLock()
{
    const QByteArray path = QFile::encodeName(lockPath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        _problem = QStringLiteral("cannot open %1: %2").arg(lockPath(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK)
            _problem
                = QStringLiteral("cannot lock %1: %2").arg(lockPath(), QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    _lockFd = fd;
    // The holder's pid, for whoever looks at the file.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0 && ::write(fd, pid.constData(), size_t(pid.size())) < 0) {
        // Only informative.
    }
    return true;
}

bool SingleInstance::askRunning(milliseconds limit)
{
    const auto deadline = Steady::now() + limit;
    const auto left = [&deadline] {
        return int(std::max<qint64>(0, std::chrono::duration_cast<milliseconds>(deadline - Steady::now()).count()));
    };
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(left()))
        return false;
    socket.write(kRequest);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(left()))
            return false;
    QByteArray reply;
    while (!reply.contains('\n') && reply.size() < kLineLimit) {
        if (!socket.waitForReadyRead(left()))
            break;
        reply += socket.readAll();
    }
    return reply == kReply;
}

void SingleInstance::listen()
{
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours, so a socket file left by an earlier instance is stale.
    QLocalServer::removeServer(socketPath());
    if (!_server->listen(socketPath())) {
        qWarning("cannot listen at %s: %s; a second start will wait and then give up", qPrintable(socketPath()),
                 qPrintable(_server->errorString()));
        return;
    }
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
}

void SingleInstance::answer()
{
    while (QLocalSocket *socket = _server ? _server->nextPendingConnection() : nullptr) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kLineLimit)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kLineLimit);
            if (line != kRequest) {
                socket->abort();
                return;
            }
            socket->write(kReply);
            socket->disconnectFromServer();
            Q_EMIT activationRequested();
        });
    }
}

void SingleInstance::stopListening()
{
    if (!_server)
        return;
    _server->close();
    delete _server;
    _server = nullptr;
}
