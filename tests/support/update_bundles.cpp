/*
 * Builds signed program bundles and archives on disk by driving the real gpg, zlib and libarchive.
 * An UpdateKey makes its key in a private home folder; writeBundle() lays out a bundle folder,
 * puts that key's fingerprint and keyring into it, and ends with reseal(), which lists the content
 * in SHA256SUMS and signs the list. pack() then turns such a folder into a tar.gz, while bomb()
 * writes its archive byte by byte and needs no folder. A bundle changed after writeBundle() must
 * go through reseal() again before pack(), or its sums no longer match.
 */
#include "support/update_bundles.h"

#include "core/child_process.h"
#include "support/await.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Runs gpg to its end against one key home and returns the outcome; the key's creation, listing,
// export and signing all go through here. Batch mode with loopback pinentry keeps gpg from waiting
// for a person at a prompt, and --yes lets it overwrite an output that exists, such as an earlier
// .sig.
ProcessOutcome gpg(const QString &home, const QStringList &arguments)
{
    ProcessSpec spec;
    spec.program = QStringLiteral("gpg");
    spec.arguments = QStringList{QStringLiteral("--homedir"),       home,
                                 QStringLiteral("--batch"),         QStringLiteral("--yes"),
                                 QStringLiteral("--pinentry-mode"), QStringLiteral("loopback"),
                                 QStringLiteral("--passphrase"),    QString()}
        + arguments;
    QProcessEnvironment env = ChildProcess::ownEnvironment();
    env.insert(QStringLiteral("GNUPGHOME"), home);
    // Keeps gpg's messages untranslated, whatever the language of the machine.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    spec.environment = env;
    spec.timeout = std::chrono::seconds(120);
    // The wait is 30 seconds longer than the process's own limit of 120, so a hanging gpg reaches
    // its own timeout before the wait gives up.
    return awaitTask(ChildProcess::run(std::move(spec)), 150000);
}

// Creates the parent folders as needed and replaces an existing file. `extra` is added to the
// permissions the file was created with, so the umask's result stays and only the given bits are
// set on top.
bool writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions extra = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return !extra || file.setPermissions(file.permissions() | extra);
}

// Lets a unique_ptr free the libarchive writer on every way out of pack(), the early returns
// included.
struct WriteFree
{
    void operator()(archive *a) const { archive_write_free(a); }
};

// Writes one entry: the header first, then the data of a non-empty file. `content` is the bytes of
// a file or the target of a link, and is not used for folders and fifos. The path goes in as
// given, without normalising, so planted entries keep odd paths.
bool add(archive *out, const QString &path, UpdateBundles::Entry::Kind kind, const QByteArray &content, int mode)
{
    archive_entry *entry = archive_entry_new();
    const QByteArray name = path.toUtf8();
    archive_entry_set_pathname(entry, name.constData());
    switch (kind) {
    case UpdateBundles::Entry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size must be in the header before any data, since a tar reader finds the next entry
        // by it.
        archive_entry_set_size(entry, content.size());
        break;
    case UpdateBundles::Entry::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
    case UpdateBundles::Entry::Link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, content.constData());
        break;
    case UpdateBundles::Entry::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_entry_set_perm(entry, mode);
    // Anything but ARCHIVE_OK counts as failure, a mere warning too.
    bool ok = archive_write_header(out, entry) == ARCHIVE_OK;
    if (ok && kind == UpdateBundles::Entry::File && !content.isEmpty())
        ok = archive_write_data(out, content.constData(), size_t(content.size())) == content.size();
    archive_entry_free(entry);
    return ok;
}

// One gzip member of `bytes`.
QByteArray gzipMember(const QByteArray &bytes)
{
    // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of
    // its own. Each call yields a complete member, and members set one after another unpack as one
    // stream, which bomb() relies on.
    z_stream z = {};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // The buffer holds the worst case, so a single deflate() with Z_FINISH can end the stream; any
    // other result gives an empty array.
    QByteArray out(int(deflateBound(&z, uLong(bytes.size()))) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return r == Z_STREAM_END ? out : QByteArray();
}

// A ustar header block for a regular file or folder.
QByteArray tarHeader(const QByteArray &name, qint64 size, bool folder)
{
    // A block starts as zeros, so a field written one byte short is already NUL-terminated. Names
    // must stay within 100 bytes, because the mode field starts there and is written over the
    // rest.
    QByteArray block(512, '\0');
    const auto put = [&block](int at, const QByteArray &text) { block.replace(at, text.size(), text); };
    put(0, name);
    put(100, folder ? "0000755" : "0000644");
    put(108, "0000000");
    put(116, "0000000");
    // Eleven octal digits, enough for sizes below 8 GiB: 1 MiB becomes 00004000000.
    put(124, QByteArray::number(size, 8).rightJustified(11, '0'));
    put(136, "00000000000");
    // The checksum is defined over the header with its own field filled with spaces, so these must
    // be in place before the summing; the real value replaces them afterwards.
    put(148, "        ");
    block[156] = folder ? '5' : '0';
    put(257, "ustar");
    put(263, "00");
    unsigned sum = 0;
    for (const char c : block)
        sum += static_cast<unsigned char>(c);
    // Six octal digits, a NUL and a space. The explicit length 2 is needed, as the literal would
    // otherwise end at its NUL.
    put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    return block;
}

} // namespace

UpdateKey::UpdateKey()
{
    // Each step needs the one before: the key is made, its fingerprint is read from the listing,
    // and the public key is exported by that fingerprint.
    const QString home = _home.path();
    ProcessOutcome made = gpg(home,
                              {QStringLiteral("--quick-gen-key"), QStringLiteral("Nolva Update Test <update@test>"),
                               QStringLiteral("ed25519"), QStringLiteral("sign"), QStringLiteral("never")});
    if (!made.ok()) {
        _error = QString::fromUtf8(made.standardError);
        return;
    }
    const ProcessOutcome listed = gpg(home, {QStringLiteral("--with-colons"), QStringLiteral("--list-keys")});
    // The home is new and holds one key, so the first "fpr" record is that of its primary key. The
    // fingerprint is the tenth colon-separated field, index 9.
    for (const QByteArray &line : listed.standardOutput.split('\n')) {
        if (line.startsWith("fpr:")) {
            _fingerprint = QString::fromLatin1(line.split(':').value(9));
            break;
        }
    }
    const ProcessOutcome exported = gpg(home, {QStringLiteral("--export"), _fingerprint});
    _keyring = exported.standardOutput;
    // A key that cannot be exported is of no use for pinning, so it too is reported through the
    // empty fingerprint.
    if (_keyring.isEmpty())
        _fingerprint.clear();
}

UpdateKey::~UpdateKey()
{
    // Runs before the members are destroyed, so the home folder still exists while gpgconf looks
    // up the daemons that belong to it.
    ProcessSpec spec;
    spec.program = QStringLiteral("gpgconf");
    spec.arguments = {QStringLiteral("--homedir"), _home.path(), QStringLiteral("--kill"), QStringLiteral("all")};
    spec.environment = ChildProcess::ownEnvironment();
    spec.timeout = std::chrono::seconds(30);
    awaitTask(ChildProcess::run(std::move(spec)), 40000);
}

bool UpdateKey::sign(const QString &file) const
{
    return gpg(_home.path(),
               {QStringLiteral("--local-user"), _fingerprint, QStringLiteral("--output"), file + QStringLiteral(".sig"),
                QStringLiteral("--detach-sign"), file})
        .ok();
}

QByteArray UpdateKey::secretKey() const
{
    return gpg(_home.path(), {QStringLiteral("--export-secret-keys"), _fingerprint}).standardOutput;
}

namespace UpdateBundles {

bool writeBundle(const QString &folder, const Spec &spec)
{
    QDir(folder).removeRecursively();
    // With both keys set and different, the manifest and keyring name the pinned key while the
    // seal is signed by the other, so the signature does not verify against the bundle's own
    // keyring. With neither, the bundle has no keyring and no signature.
    const UpdateKey *pinned = spec.pinned ? spec.pinned : spec.signer;
    QJsonObject manifest{{"id", spec.id}, {"executable", spec.exe}, {"version", spec.version}};
    if (pinned)
        manifest.insert("signer", pinned->fingerprint());
    bool ok = writeFile(folder + "/bundle.json", QJsonDocument(manifest).toJson());
    ok = ok && writeFile(folder + "/lib/libnolva.so.1", QByteArray("library ") + spec.version.toUtf8());
    // The target is relative, so the link still resolves when the bundle is moved or unpacked
    // elsewhere.
    ok = ok && QFile::link("libnolva.so.1", folder + "/lib/libnolva.so");
    if (pinned)
        ok = ok && writeFile(folder + "/share/update-keyring.gpg", pinned->keyring());
    if (spec.padMb > 0) {
        QFile pad(folder + "/lib/data.bin");
        ok = ok && pad.open(QIODevice::WriteOnly);
        // Random bytes: the archive stays as big as the bundle.
        QByteArray block(1 << 20, '\0');
        for (int i = 0; ok && i < spec.padMb; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()),
                                                  block.size() / qsizetype(sizeof(quint32)));
            ok = pad.write(block) == block.size();
        }
    }
    // The installed bundle's swap tool, as built.
    ok = ok && QDir().mkpath(folder + "/bin")
        && QFile::copy(NOLVA_BUILD_DIR "/src/host/nolva-swap", folder + "/bin/nolva-swap");
    if (spec.withProgram) {
        // Each start appends a line, so the marker file shows which versions ran and in what
        // order. Both values stand inside single quotes in the script and must not contain one.
        const QByteArray script
            = "#!/bin/sh\nprintf '%s\\n' '" + spec.version.toUtf8() + "' >> '" + spec.marker.toUtf8() + "'\n";
        ok = ok && writeFile(folder + "/bin/" + spec.exe, script, QFileDevice::ExeOwner | QFileDevice::ExeGroup);
    } else {
        ok = ok && QDir().mkpath(folder + "/bin");
    }
    // Sealing comes last, since the sums must cover every file written above.
    return ok && reseal(folder, spec.signer);
}

bool reseal(const QString &folder, const UpdateKey *signer)
{
    // Files by their SHA-256, links by their target's, folders by name.
    QByteArray sums;
    // Hidden and System bring in dot files and dangling links as well. Linked folders are not
    // entered; the link itself is listed.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList names;
    while (it.hasNext()) {
        const QString name = it.next().mid(folder.size() + 1);
        // The seal cannot hold its own sum, and the signature is made only after it.
        if (name != "SHA256SUMS" && name != "SHA256SUMS.sig")
            names << name;
    }
    // Directory order depends on the file system; sorting gives the same list for the same
    // content.
    names.sort();
    for (const QString &name : names) {
        const QString path = folder + "/" + name;
        const QFileInfo info(path);
        // Links are tested first because isDir() follows them and would take a link to a folder
        // for a folder.
        if (info.isSymLink()) {
            char target[4096] = {};
            // Reads the target as stored, where Qt would return a resolved path.
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
            if (n <= 0)
                return false;
            sums += "link:" + QCryptographicHash::hash(QByteArray(target, int(n)), QCryptographicHash::Sha256).toHex()
                + "  " + name.toUtf8() + "\n";
            continue;
        }
        if (info.isDir()) {
            sums += "folder  " + name.toUtf8() + "\n";
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        sums += hash.result().toHex() + "  " + name.toUtf8() + "\n";
    }
    // An old signature would not fit the new sums, and with no signer it would otherwise stay
    // behind.
    QFile::remove(folder + "/SHA256SUMS.sig");
    if (!writeFile(folder + "/SHA256SUMS", sums))
        return false;
    return !signer || signer->sign(folder + "/SHA256SUMS");
}

QByteArray bomb(const QString &top, qint64 bigBytes)
{
    const QByteArray manifest = "{\"id\": \"ru.nolva.helper\", \"executable\": \"nolva-helper\", \"version\": \"2.0\"}";
    // Headers and the manifest go into the first member. The manifest is padded to 512 bytes, as
    // the next header must start on a block boundary.
    QByteArray head = tarHeader(top.toUtf8() + "/", 0, true);
    head += tarHeader(top.toUtf8() + "/bundle.json", manifest.size(), false);
    head += manifest.leftJustified(512, '\0');
    head += tarHeader(top.toUtf8() + "/lib/", 0, true);
    head += tarHeader(top.toUtf8() + "/lib/big", bigBytes, false);
    QByteArray out = gzipMember(head);
    constexpr qint64 kChunk = 1 << 20;
    // The megabyte of zeros is compressed once and its member repeated, so time and size stay
    // small however large `bigBytes` is.
    const QByteArray zeros = gzipMember(QByteArray(kChunk, '\0'));
    for (qint64 done = 0; done + kChunk <= bigBytes; done += kChunk)
        out += zeros;
    // For 1 MiB + 700 bytes the loop adds one member and leaves 700; 324 bytes of padding fill two
    // blocks, and the 1024 bytes of end blocks make this member 2048.
    const qint64 rest = bigBytes % kChunk;
    // The rest of the data, its padding to a block and the two end blocks.
    out += gzipMember(QByteArray(rest + (rest % 512 ? 512 - rest % 512 : 0) + 1024, '\0'));
    return out;
}

QByteArray pack(const QString &folder, const QString &top, const QList<Entry> &extra, const QHash<QString, int> &modes)
{
    // The archive is written beside the folder, not into it, so the walk below cannot pick it up;
    // it stays there after the call.
    const QString file = folder + ".tar.gz";
    {
        std::unique_ptr<archive, WriteFree> out(archive_write_new());
        archive_write_add_filter_gzip(out.get());
        archive_write_set_format_pax_restricted(out.get());
        if (archive_write_open_filename(out.get(), QFile::encodeName(file).constData()) != ARCHIVE_OK)
            return {};
        bool ok = add(out.get(), top, Entry::Folder, {}, 0755);
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                        QDirIterator::Subdirectories);
        QStringList paths;
        while (it.hasNext())
            paths << it.next();
        // A folder's path is a prefix of its content's paths, so sorting puts each folder before
        // what it holds.
        paths.sort();
        for (const QString &path : paths) {
            const QFileInfo info(path);
            const QString inside = path.mid(folder.size() + 1);
            const QString name = top + "/" + inside;
            if (info.isSymLink()) {
                char target[4096] = {};
                const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
                ok = ok && n > 0 && add(out.get(), name, Entry::Link, QByteArray(target, int(n)), 0777);
            } else if (info.isDir()) {
                ok = ok && add(out.get(), name, Entry::Folder, {}, modes.value(inside, 0755));
            } else {
                QFile in(path);
                ok = ok && in.open(QIODevice::ReadOnly);
                ok = ok
                    && add(out.get(), name, Entry::File, in.readAll(),
                           modes.value(inside, info.isExecutable() ? 0755 : 0644));
            }
        }
        // Planted entries follow the bundle's own, so one with a path already used comes as a
        // second entry of that name.
        for (const Entry &entry : extra)
            ok = ok
                && add(out.get(), entry.path, entry.kind, entry.content,
                       entry.mode >= 0                   ? entry.mode
                           : entry.kind == Entry::Folder ? 0755
                                                         : 0644);
        // Closing writes out the buffered end of the archive and can fail by itself, so it is
        // checked here and not left to the deleter.
        if (!ok || archive_write_close(out.get()) != ARCHIVE_OK)
            return {};
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return in.readAll();
}

} // namespace UpdateBundles
