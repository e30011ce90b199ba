#pragma once
// Program bundles for the self-update tests: a signing key made per run in
// a temporary GNUPGHOME, bundle folders (bin/<exe> a marker script that
// writes its bundle's version to a file, bin/nolva-swap as built, lib/,
// bundle.json, the pinned key
// and the seal SHA256SUMS + SHA256SUMS.sig) and archives of them, with
// planted entries for the refusals.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QTemporaryDir>

class UpdateKey
{
public:
    // Makes a new ed25519 signing key; fingerprint() is empty on failure.
    UpdateKey();
    ~UpdateKey(); // ends the key's agent
    UpdateKey(const UpdateKey &) = delete;
    UpdateKey &operator=(const UpdateKey &) = delete;

    QString fingerprint() const { return _fingerprint; }
    // The public key as a keyring gpgv reads.
    QByteArray keyring() const { return _keyring; }
    // Signs `file` into `file`.sig; false on failure.
    bool sign(const QString &file) const;
    // The secret key, as gpg exports it (the release key of a test).
    QByteArray secretKey() const;
    QString error() const { return _error; }

private:
    QTemporaryDir _home;
    QString _fingerprint;
    QByteArray _keyring;
    QString _error;
};

namespace UpdateBundles {

// An archive entry planted beside the bundle's files.
struct Entry
{
    enum Kind { File, Folder, Link, Fifo };
    QString path;
    Kind kind = File;
    QByteArray content; // File: the bytes; Link: the target
    int mode = -1;      // -1: 0644 for a file, 0755 for a folder
};

struct Spec
{
    QString id = QStringLiteral("ru.nolva.helper");
    QString version = QStringLiteral("2.0");
    QString exe = QStringLiteral("nolva-helper");
    bool withProgram = true;
    // The marker file the program writes its version into when started.
    QString marker;
    // Signed by this key (its keyring and fingerprint pinned), or unsigned.
    const UpdateKey *signer = nullptr;
    // The pinned key when it differs from the signer.
    const UpdateKey *pinned = nullptr;
    // Extra bytes (MB) in lib/ to make a big bundle.
    int padMb = 0;
};

// Writes a bundle folder; returns false on failure.
bool writeBundle(const QString &folder, const Spec &spec);
// Packs `folder` as "<top>/..." into a tar.gz archive, with `extra` entries
// (paths as written) and the modes in `modes` (by path inside the folder)
// instead of 0755 for folders and programs and 0644 for other files;
// empty on failure.
QByteArray pack(const QString &folder, const QString &top, const QList<Entry> &extra = {},
                const QHash<QString, int> &modes = {});
// The bundle's SHA256SUMS written again (after a change).
bool reseal(const QString &folder, const UpdateKey *signer);
// A tar.gz of "<top>/bundle.json" and "<top>/lib/big", whose header says
// `bigBytes` of zeros, made of gzip members of 1 MiB each: a few kB per
// GiB, fast to make.
QByteArray bomb(const QString &top, qint64 bigBytes);

} // namespace UpdateBundles
