#include "services/updates/bundle_check.h"

#include "core/child_process.h"
#include "core/loaded_module.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <memory>
#include <sys/stat.h>

namespace {

constexpr std::chrono::seconds kGpgvLimit{60};

BundleCheck::Result failure(const char *reason, const QString &message)
{
    return {QString::fromLatin1(reason), message, {}};
}

QString unpackFailed()
{
    return QStringLiteral("архив не распаковался");
}

QString otherProgram()
{
    return QStringLiteral("в архиве другое приложение");
}

QJsonObject manifest(const QString &bundle)
{
    QFile file(bundle + QStringLiteral("/bundle.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.read(1 << 20)).object();
}

QString field(const QJsonObject &object, const char *name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    return value.isString() ? value.toString().trimmed() : QString();
}

BundleCheck::Unpacker &unpacker()
{
    static BundleCheck::Unpacker registered = nullptr;
    return registered;
}

QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

QString normalisedFingerprint(QString text)
{
    return text.remove(QLatin1Char(' ')).toUpper();
}

} // namespace

namespace BundleCheck {

// A relative path that names nothing above its root.
bool insideRelative(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part == QLatin1String(".."))
            return false;
    return true;
}

// A link target, from the link's folder, stays inside the root.
bool linkStaysInside(const QString &entryPath, const QString &target)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return false;
    QStringList parts = entryPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty())
        parts.removeLast();
    for (const QString &part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (parts.isEmpty())
                return false;
            parts.removeLast();
        } else {
            parts << part;
        }
    }
    return true;
}

void registerUnpacker(Unpacker unpack)
{
    unpacker() = unpack;
}

Result unpackAndFind(const QString &archive, const QString &staged, const QString &running)
{
    QDir(staged).removeRecursively();
    if (::mkdir(QFile::encodeName(staged).constData(), 0700) != 0)
        return failure("unpack", QStringLiteral("не удалось создать папку %1").arg(staged));
    // Without links in its own path: the secure extraction refuses them.
    const QString real = QFileInfo(staged).canonicalFilePath();
    QString why;
    if (!LoadedModule::load("archive", &why))
        return failure("unpack", QStringLiteral("%1: %2").arg(unpackFailed(), why));
    if (!unpacker())
        return failure("unpack", unpackFailed());
    if (real.isEmpty() || !unpacker()(archive, real))
        return failure("unpack", unpackFailed());

    QString bundle;
    const QFileInfoList tops
        = QDir(real).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    for (const QFileInfo &top : tops) {
        if (QFileInfo(top.absoluteFilePath() + QStringLiteral("/bundle.json")).isFile()) {
            bundle = top.absoluteFilePath();
            break;
        }
    }
    if (bundle.isEmpty())
        return failure("verify", QStringLiteral("в архиве нет приложения"));

    const QString ownId = field(manifest(running), "id");
    const QString newId = field(manifest(bundle), "id");
    if (ownId.isEmpty() || ownId != newId)
        return failure("verify", otherProgram());

    const QString exe = field(manifest(bundle), "executable");
    struct stat st = {};
    const QString program = bundle + QStringLiteral("/bin/") + exe;
    if (exe.isEmpty() || exe.contains(QLatin1Char('/')) || exe == QLatin1String("..") || exe == QLatin1String(".")
        || ::lstat(QFile::encodeName(program).constData(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
        return failure("verify", QStringLiteral("в архиве нет исполняемого файла"));
    return {{}, {}, bundle};
}

QString signerOf(const QString &bundle)
{
    return normalisedFingerprint(field(manifest(bundle), "signer"));
}

QCoro::Task<Result> verifySeal(QString running, QString bundle)
{
    const QString pinned = signerOf(running);
    const QString keyring = running + QStringLiteral("/share/update-keyring.gpg");
    if (pinned.isEmpty() || !QFileInfo(keyring).isFile())
        co_return failure("verify", QStringLiteral("в установленной версии нет ключа для проверки обновлений"));
    const QString sums = bundle + QStringLiteral("/SHA256SUMS");
    const QString signature = bundle + QStringLiteral("/SHA256SUMS.sig");
    if (!QFileInfo(sums).isFile() || !QFileInfo(signature).isFile())
        co_return failure("verify", otherProgram());

    ProcessSpec spec;
    spec.program = QStringLiteral("gpgv");
    spec.arguments
        = {QStringLiteral("--status-fd"), QStringLiteral("1"), QStringLiteral("--keyring"), keyring, signature, sums};
    QProcessEnvironment env = ChildProcess::ownEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    spec.environment = env;
    spec.timeout = kGpgvLimit;
    auto running_ = ChildProcess::run(spec);
    const ProcessOutcome outcome = co_await std::move(running_);
    if (outcome.kind == ProcessOutcome::StartFailed)
        co_return failure("verify", QStringLiteral("нет программы gpgv — подпись обновления проверить нечем"));
    bool valid = false;
    if (outcome.ok()) {
        for (const QByteArray &line : outcome.standardOutput.split('\n')) {
            const QList<QByteArray> words = line.trimmed().split(' ');
            if (words.size() < 3 || words.at(0) != "[GNUPG:]" || words.at(1) != "VALIDSIG")
                continue;
            const QString key = normalisedFingerprint(QString::fromLatin1(words.at(2)));
            const QString primary = normalisedFingerprint(QString::fromLatin1(words.last()));
            if (key == pinned || primary == pinned)
                valid = true;
        }
    }
    if (!valid)
        co_return failure("verify", otherProgram());

    QFuture<Result> hashing = QtConcurrent::run([bundle] { return checkSums(bundle); });
    Result checked = co_await hashing;
    co_return checked;
}

Result checkSums(const QString &bundle)
{
    QFile file(bundle + QStringLiteral("/SHA256SUMS"));
    if (!file.open(QIODevice::ReadOnly))
        return failure("verify", otherProgram());
    QHash<QString, QByteArray> listed;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype space = line.indexOf(' ');
        if (space != 64)
            return failure("verify", otherProgram());
        QByteArray path = line.mid(space + 1);
        if (path.startsWith(' ') || path.startsWith('*'))
            path.remove(0, 1);
        if (path.startsWith("./"))
            path.remove(0, 2);
        const QString name = QString::fromUtf8(path);
        if (!insideRelative(name) || listed.contains(name))
            return failure("verify", otherProgram());
        listed.insert(name, line.left(64).toLower());
    }
    const QString root = bundle + QLatin1Char('/');
    QSet<QString> seen;
    QDirIterator it(bundle, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = path.mid(root.size());
        if (name == QLatin1String("SHA256SUMS") || name == QLatin1String("SHA256SUMS.sig"))
            continue;
        const auto found = listed.constFind(name);
        if (found == listed.constEnd() || sha256Of(path) != *found)
            return failure("verify", otherProgram());
        seen.insert(name);
    }
    if (seen.size() != listed.size())
        return failure("verify", otherProgram());
    return {{}, {}, bundle};
}

} // namespace BundleCheck
