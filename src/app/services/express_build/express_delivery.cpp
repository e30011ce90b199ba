/*
 * Installs kits of files into a project folder and queues the build's reports until they are sent,
 * keeping its progress on disk. A kit is checked against its hashes, then written while a marker
 * file exists, so an interrupted install can be recognised. The receipt of a version holds the
 * attempt and the last report number, and its attempt selects the folder where reports wait.
 * Reports are sent in number order and deleted one by one after sending. A pins file, shared by
 * the versions of a folder, remembers the digests of installed documents.
 */
#include "services/express_build/express_delivery.h"

#include "models/json_read.h"
#include "services/express_common/express_build_errors.h"
#include "services/express_common/express_files.h"
#include "services/express_common/express_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

const QString kBuild = QStringLiteral(".nolva/express/BUILD.md");
const QString kLane = QStringLiteral(".nolva/express/LANE.md");
const QString kExpress = QStringLiteral(".nolva/express/");

QString refusal()
{
    return QStringLiteral("Получен неполный комплект или неверный хэш. Повторите получение задания.");
}

[[noreturn]] void refuse()
{
    throw ExpressFormatError(refusal());
}

bool isPinnable(const QString &path)
{
    return path.startsWith(QLatin1String("docs/")) && path != QLatin1String("docs/express")
        && !path.startsWith(QLatin1String("docs/express/"));
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The number of a report file: its name before the first ".".
qint64 numberOf(const QString &file)
{
    const QString name = QFileInfo(file).fileName();
    // A name that is not a number gives 0.
    return name.section(u'.', 0, 0).toLongLong();
}

QStringList jsonFiles(const QString &dir)
{
    QStringList files;
    const QDir d(dir);
    for (const QString &name : d.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (name.endsWith(QLatin1String(".json")))
            files.append(d.filePath(name));
    }
    files.sort();
    return files;
}

} // namespace

ExpressDelivery::ExpressDelivery(QString folder, int version) : _folder(std::move(folder)), _version(version)
{
    // Paths are built by appending "/...", so trailing slashes go; a folder that is just "/" keeps
    // its one.
    while (_folder.size() > 1 && _folder.endsWith(u'/'))
        _folder.chop(1);
}

QString ExpressDelivery::root() const
{
    return _folder + QStringLiteral("/.nolva/helper/express/v") + QString::number(_version);
}

QString ExpressDelivery::receipt() const
{
    return root() + QStringLiteral("/receipt.json");
}

QString ExpressDelivery::marker() const
{
    return root() + QStringLiteral("/installing");
}

QString ExpressDelivery::queueRoot() const
{
    return root() + QStringLiteral("/queue");
}

// The queue folder is named by a digest of the attempt id, so the characters of the id do not
// matter for the path. Receipts and reports without an attempt share one folder.
QString ExpressDelivery::_owner(const QJsonObject &receipt) const
{
    const QJsonValue attempt = receipt.value(QLatin1String("attempt_id"));
    const QString name
        = attempt.isNull() || attempt.isUndefined() ? QStringLiteral("legacy") : json_read::text(attempt);
    return ExpressFiles::sha256(name.toUtf8());
}

// Follows the receipt at the time of the call: once the attempt changes, this is another folder
// and the reports of the former attempt stay in theirs.
QString ExpressDelivery::queue() const
{
    return queueRoot() + u'/' + _owner(state());
}

QJsonObject ExpressDelivery::state() const
{
    if (!QFileInfo::exists(receipt()))
        return {};
    return read(receipt());
}

// Keys missing from the patch keep their values. The merge covers the top level only, so a nested
// object is replaced whole. Without a receipt the patch becomes the first one.
void ExpressDelivery::update(const QJsonObject &patch) const
{
    QJsonObject next = state();
    for (auto it = patch.begin(); it != patch.end(); ++it)
        next.insert(it.key(), it.value());
    write(receipt(), next);
}

QJsonObject ExpressDelivery::read(const QString &file)
{
    return ExpressFiles::readObject(file);
}

void ExpressDelivery::write(const QString &file, const QJsonObject &object)
{
    ExpressFiles::writeAtomic(file, compact(object));
}

// Accepts relative paths below the two known prefixes. The prefix alone is not enough, hence the
// look at each segment: docs/../x fails on "..", docs//a on the empty segment and docs/.GIT/config
// because case is ignored there.
bool ExpressDelivery::safe(const QString &path)
{
    if (!path.startsWith(QLatin1String("docs/")) && !path.startsWith(kExpress))
        return false;
    for (const QString &segment : path.split(u'/')) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")
            || segment.compare(QLatin1String(".git"), Qt::CaseInsensitive) == 0 || segment.contains(u'\\')
            || segment.contains(u':') || segment.contains(QChar(0)))
            return false;
    }
    return true;
}

// Collects the bytes of each path in the kit and requires the hashes to cover exactly that set.
// Any mismatch throws, and nothing is written to disk here.
QMap<QString, QByteArray> ExpressDelivery::verified(const QJsonObject &kit)
{
    const QJsonValue files = kit.value(QLatin1String("files"));
    const QJsonValue binary = kit.value(QLatin1String("binary_files"));
    const QJsonValue prompt = kit.value(QLatin1String("prompt"));
    const QJsonValue lanePrompt = kit.value(QLatin1String("lane_prompt"));
    const QJsonValue hashes = kit.value(QLatin1String("hashes"));
    if (!files.isObject() || !prompt.isString() || !hashes.isObject())
        refuse();
    // The optional parts may be absent or null, but a value of another type refuses the kit.
    if (!binary.isUndefined() && !binary.isNull() && !binary.isObject())
        refuse();
    if (!lanePrompt.isUndefined() && !lanePrompt.isNull() && !lanePrompt.isString())
        refuse();
    QMap<QString, QByteArray> out;
    const QJsonObject text = files.toObject();
    for (auto it = text.begin(); it != text.end(); ++it) {
        if (!it.value().isString())
            refuse();
        out.insert(it.key(), it.value().toString().toUtf8());
    }
    const QJsonObject bin = binary.toObject();
    for (auto it = bin.begin(); it != bin.end(); ++it) {
        if (!it.value().isString())
            refuse();
        // Without the abort flag Qt would skip invalid characters and return altered bytes.
        const auto decoded
            = QByteArray::fromBase64Encoding(it.value().toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            refuse();
        out.insert(it.key(), decoded.decoded);
    }
    // The prompts join the map under fixed paths and need digests of their own: three text files,
    // one binary file and a prompt take five hashes, a lane prompt makes it six.
    out.insert(kBuild, prompt.toString().toUtf8());
    if (!lanePrompt.toString().isEmpty())
        out.insert(kLane, lanePrompt.toString().toUtf8());
    const QJsonObject digests = hashes.toObject();
    // Equal counts here and a digest for each path below together mean that no hash is left over
    // for a file the kit lacks.
    if (digests.size() != out.size())
        refuse();
    for (auto it = out.constBegin(); it != out.constEnd(); ++it) {
        if (!safe(it.key()) || !digests.value(it.key()).isString())
            refuse();
    }
    // The digests of a large kit are computed on several threads.
    std::vector<const QByteArray *> contents;
    // The pointers refer into the map, which must stay unchanged until the threads are joined.
    contents.reserve(size_t(out.size()));
    for (auto it = out.constBegin(); it != out.constEnd(); ++it)
        contents.push_back(&it.value());
    std::vector<QString> sums(contents.size());
    std::atomic<size_t> next{0};
    // The atomic counter hands out each index once, and each result has its own slot, so the
    // threads need no lock.
    auto hashing = [&] {
        for (size_t i = next++; i < contents.size(); i = next++)
            sums[i] = ExpressFiles::sha256(*contents[i]);
    };
    // The core count may be reported as 0, hence the lower bound.
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<std::thread> pool;
    // The calling thread hashes too, so three files on eight cores start two more threads.
    for (size_t t = 1; t < threads && t < contents.size(); ++t)
        pool.emplace_back(hashing);
    hashing();
    for (std::thread &thread : pool)
        thread.join();
    // The map is walked in the same order as when the pointers were collected, so the index finds
    // the matching digest.
    size_t i = 0;
    for (auto it = out.constBegin(); it != out.constEnd(); ++it, ++i) {
        if (digests.value(it.key()).toString() != sums[i])
            refuse();
    }
    return out;
}

// The order of the steps matters: the kit, links and local edits are checked before the marker is
// written, and the marker goes last. With docsOnly only pinnable documents are written, and a
// locally edited one stops the install; a full install does not make that comparison.
void ExpressDelivery::install(const QJsonObject &kit, bool docsOnly) const
{
    const QMap<QString, QByteArray> files = verified(kit);
    const bool hasPhase = kit.contains(QLatin1String("phase")) && !kit.value(QLatin1String("phase")).isNull();
    if (!docsOnly && kit.value(QLatin1String("phase")) == QLatin1String("planning"))
        ExpressPaths::prepareDocs(_folder);
    const bool docsLayout = ExpressPaths::usesDocs(_folder);
    bool pinsDocs = false;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        pinsDocs = pinsDocs || isPinnable(it.key());

    // Kit path -> target path and bytes.
    QMap<QString, QPair<QString, QByteArray>> targets;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QString target
            = it.key().startsWith(kExpress) ? ExpressPaths::gitPath(_folder, it.key().mid(kExpress.size())) : it.key();
        QByteArray bytes = it.value();
        // Adapted prompts no longer match the kit's digests on disk. That does no harm to the
        // pins, which take only kit paths below docs/.
        if ((it.key() == kBuild || it.key() == kLane) && (docsLayout || hasPhase)) {
            // Stateless makes a sequence cut off at the end count as an error. The decoding runs
            // when the result becomes a QString, so the error is asked for after that.
            auto decode = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString received = decode(bytes);
            if (decode.hasError())
                refuse();
            QString adapted = ExpressPaths::taskText(_folder, received);
            if (!received.isEmpty()) {
                QString front;
                if (docsLayout)
                    front += ExpressPaths::layoutSection();
                if (hasPhase && pinsDocs)
                    front += ExpressPaths::pinnedSection();
                adapted = front + adapted;
            }
            bytes = adapted.toUtf8();
        }
        // The target decides here, not the kit path, since the two can differ.
        if (docsOnly && !isPinnable(target))
            continue;
        targets.insert(it.key(), {target, bytes});
    }

    const QString pinsFile = pins(_folder);
    QStringList walked;
    for (const auto &[target, bytes] : targets)
        walked.append(target);
    // The pins file and the marker are written as well, so their paths must be free of links too.
    walked.append(QDir(_folder).relativeFilePath(pinsFile));
    walked.append(QDir(_folder).relativeFilePath(marker()));
    for (const QString &relative : walked) {
        if (const auto link = ExpressFiles::linkOnPath(_folder, relative))
            throw ExpressFileError(ExpressFiles::withPath(QStringLiteral("Ссылка в пути комплекта"), *link));
    }

    const QJsonObject previous = QFileInfo::exists(pinsFile)
        ? json_read::object(read(pinsFile).value(QLatin1String("hashes")))
        : QJsonObject();
    const QJsonObject digests = kit.value(QLatin1String("hashes")).toObject();
    if (docsOnly) {
        for (auto it = targets.constBegin(); it != targets.constEnd(); ++it) {
            const QString file = _folder + u'/' + it.value().first;
            if (!QFileInfo::exists(file))
                continue;
            const QString local = ExpressFiles::fileSha256(file);
            // A local file may be replaced if it already equals the new document or is still the
            // one pinned before. With A pinned and B arriving, content A or B passes and C stops
            // the install. All files are compared before the first is written.
            if (local != digests.value(it.key()).toString() && local != previous.value(it.value().first).toString())
                throw ExpressFileError(ExpressFiles::withPath(
                    QStringLiteral("Есть отличающиеся локальные материалы. Сохраните их или выберите отдельную папку."),
                    it.value().first));
        }
    }

    const QString revision = json_read::text(kit.value(QLatin1String("revision")));
    // From here until the marker is removed, installing() answers true.
    ExpressFiles::writeInPlace(marker(), revision.toUtf8());

    QJsonObject pinned;
    for (auto it = digests.begin(); it != digests.end(); ++it) {
        if (isPinnable(it.key()))
            pinned.insert(it.key(), it.value());
    }

    // Documents no longer pinned go, unless they were changed here.
    const QString realFolder = QFileInfo(_folder).canonicalFilePath();
    for (auto it = previous.begin(); it != previous.end(); ++it) {
        // The keys come from a file in the project folder, so they are checked again before one
        // names a file to delete.
        if (pinned.contains(it.key()) || !safe(it.key()))
            continue;
        const QString file = _folder + u'/' + it.key();
        const QFileInfo info(file);
        if (!info.exists())
            continue;
        const QString real = info.canonicalFilePath();
        // The resolved path must lie inside the folder, so a file reached through a link to
        // elsewhere is left alone. The added slash keeps /a/proj from matching /a/proj2.
        if (realFolder.isEmpty() || !real.startsWith(realFolder + u'/'))
            continue;
        if (info.isFile() && ExpressFiles::fileSha256(file) == it.value().toString())
            ExpressFiles::remove(file);
    }

    // One flush for the whole kit before the marker goes: a cut-off install keeps it.
    for (const auto &[target, bytes] : targets)
        ExpressFiles::writeUnsynced(_folder + u'/' + target, bytes);
    ExpressFiles::syncFileSystem(_folder);

    // The pins follow the documents. If the install stops before this, the old pins remain, and a
    // docsOnly retry still passes: documents already written match the new digests, the others the
    // old ones.
    write(pinsFile,
          QJsonObject{{QStringLiteral("version"), _version},
                      {QStringLiteral("revision"), kit.value(QLatin1String("revision"))},
                      {QStringLiteral("hashes"), pinned}});
    ExpressFiles::remove(marker());
}

bool ExpressDelivery::installing() const
{
    return QFileInfo::exists(marker());
}

QStringList ExpressDelivery::pending() const
{
    if (!QFileInfo(queueRoot()).isDir())
        return {};
    // Reports of an older layout lie in the queue root.
    for (const QString &file : jsonFiles(queueRoot())) {
        const QJsonObject report = read(file);
        // The attempt comes from the report itself, not from the receipt, so an old report joins
        // its own attempt's folder.
        const QString owner = queueRoot() + u'/' + _owner(report.value(QLatin1String("status")).toObject());
        if (!QDir().mkpath(owner))
            throw ExpressFileError(ExpressFiles::withPath(QStringLiteral("Не удалось создать папку"), owner));
        const QString target = owner + u'/' + QFileInfo(file).fileName();
        if (::rename(QFile::encodeName(file).constData(), QFile::encodeName(target).constData()) != 0)
            throw ExpressFileError(ExpressFiles::withPath(QStringLiteral("Не удалось перенести отчёт"), file));
    }
    return jsonFiles(queue());
}

// Zero padding makes the order of names the order of numbers: 9 and 10 become
// 0000000000000009.json and 0000000000000010.json, while unpadded 10 would sort first.
QString ExpressDelivery::reportName(qint64 number)
{
    return QStringLiteral("%1.json").arg(number, 16, 10, QLatin1Char('0'));
}

void ExpressDelivery::enqueue(const QJsonObject &status, const QString &report) const
{
    const QJsonObject receipt = state();
    const QStringList waiting = pending();
    const qint64 last = waiting.isEmpty() ? 0 : numberOf(waiting.last());
    // Goes past both the receipt and the waiting files. With seq 7 and last file 9 the next is 10;
    // with an empty queue and seq 7 it is 8, so sent numbers are not reused.
    const qint64 next = std::max(last, json_read::integer(receipt.value(QLatin1String("seq")))) + 1;
    QJsonObject copy = status;
    const QJsonValue attempt = receipt.value(QLatin1String("attempt_id"));
    // Without an attempt the status is stored just as it was given.
    if (!attempt.isNull() && !attempt.isUndefined()) {
        copy.insert(QStringLiteral("attempt_id"), attempt);
        copy.insert(QStringLiteral("device_id"), receipt.value(QLatin1String("device_id")));
        copy.insert(QStringLiteral("revision"), receipt.value(QLatin1String("revision")));
        copy.insert(QStringLiteral("seq"), double(next));
    }
    // The file is written before the receipt counts it. If the work stops in between, the next
    // call finds the number in the queue and still goes past it.
    write(queueRoot() + u'/' + _owner(receipt) + u'/' + reportName(next),
          QJsonObject{{QStringLiteral("status"), copy}, {QStringLiteral("report"), report}});
    update({{QStringLiteral("seq"), double(next)},
            {QStringLiteral("last_commit"), status.value(QLatin1String("commit_sha"))}});
}

QCoro::Task<void> ExpressDelivery::flush(Send send) const
{
    // The coroutine works on its own copy, so it does not depend on this object outliving the
    // waits.
    const ExpressDelivery self = *this;
    const QJsonValue attempt = self.state().value(QLatin1String("attempt_id"));
    // The list is taken once; reports queued during the sending wait for the next flush.
    for (const QString &file : self.pending()) {
        const QJsonObject receipt = self.state();
        // The receipt may have changed during a wait. Under another attempt the sending stops and
        // the remaining files stay queued.
        if (receipt.value(QLatin1String("attempt_id")) != attempt)
            co_return;
        const QJsonObject report = read(file);
        const qint64 number = numberOf(file);
        const QJsonValue seq = receipt.value(QLatin1String("seq"));
        // Brings a lagging receipt up to the report before it is sent: seq 4 with file 5 becomes
        // 5.
        if (!seq.isDouble() || json_read::integer(seq) < number)
            self.update({{QStringLiteral("seq"), double(number)}});
        auto sent = send(report.value(QLatin1String("status")).toObject(),
                         json_read::text(report.value(QLatin1String("report"))));
        co_await std::move(sent);
        // Reached only after a completed send. If sending throws, this file and the later ones
        // stay, which keeps the order; a stop just before the removal means the report is sent
        // again.
        ExpressFiles::remove(file);
    }
}

QString ExpressDelivery::pins(const QString &folder)
{
    return folder + QStringLiteral("/.nolva/helper/pinned-docs.json");
}

bool ExpressDelivery::pinnedDoc(const QString &folder, const QString &path)
{
    if (!QFileInfo::exists(pins(folder)))
        return false;
    // Once a pins file exists, these two prefixes count as pinned whether listed or not; other
    // paths need an exact entry.
    if (path.startsWith(QLatin1String("docs/design/")) || path.startsWith(QLatin1String("docs/brief-")))
        return true;
    const auto record = ExpressFiles::readObjectOrNone(pins(folder));
    return record && json_read::object(record->value(QLatin1String("hashes"))).contains(path);
}

// A kit without pinnable documents still leaves a pins file, so an empty list counts as no inputs.
bool ExpressDelivery::hasPinnedInputs(const QString &folder)
{
    const auto record = ExpressFiles::readObjectOrNone(pins(folder));
    return record && !json_read::object(record->value(QLatin1String("hashes"))).isEmpty();
}
