#pragma once
// The checks of a downloaded bundle: a bounded, safe unpacking (no path out
// of the folder, no link out or to a folder, no device node, ordinary
// modes), the same program as the running one, and its seal: SHA256SUMS,
// signed by the running bundle's pinned key, names every entry below the
// bundle (files by their SHA-256, links by the SHA-256 of their target,
// folders), and nothing else is there.
//
// The seal's lines: "<sha256>  <path>" for a file, "link:<sha256 of the
// target>  <path>" for a link, "folder  <path>" for a folder.
#include <QCoro/QCoroTask>
#include <QString>

namespace BundleCheck {

struct Result
{
    QString reason;  // telemetry reason; empty when the step passed
    QString message; // for the user
    QString bundle;  // the new bundle's folder
    bool ok() const { return reason.isEmpty(); }
};

// Bounds of one unpacking: entries, and bytes written, at most `bytes` and
// at most `ratio` times the archive's size (but `floor` in any case).
struct Limits
{
    qint64 entries = 20000;
    qint64 bytes = qint64(2) << 30;
    qint64 ratio = 20;
    qint64 floor = qint64(16) << 20;
    qint64 bytesFor(qint64 archiveSize) const;
};

// Empties `staged`, unpacks the archive there within `limits` and finds the
// new bundle of the same program; on a failure nothing unpacked stays.
// Blocking: runs off the GUI thread.
Result unpackAndFind(const QString &archive, const QString &staged, const QString &running, const Limits &limits = {});
// gpgv over the seal with the running bundle's keyring, then every entry.
QCoro::Task<Result> verifySeal(QString running, QString bundle);
// Every entry against SHA256SUMS. Blocking.
Result checkSums(const QString &bundle);
// The pinned fingerprint of a bundle ("signer" of bundle.json).
QString signerOf(const QString &bundle);
// The version a bundle's bundle.json names; empty when none.
QString versionOf(const QString &bundle);

// A relative path that names nothing above its root.
bool insideRelative(const QString &path);
// A link target, from the link's folder, stays inside the root.
bool linkStaysInside(const QString &entryPath, const QString &target);
// Every link below `root`, followed on disk link by link, ends at a file
// inside `root`: none leaves it, dangles or names a folder.
bool linksEndAtFilesInside(const QString &root);
// Removes a tree of this user's, making its folders readable and writable
// first; true when nothing of it is left.
bool removeTree(const QString &path);

// The archive code lives in the archive module (core/loaded_module.h),
// which registers its unpacker here as it loads: the archive's entries
// below `folder`, refusing paths and links out of it, hard links and
// special files, folders 0755 and files 0644 or 0755, and stopping at the
// first entry beyond `entries` or byte beyond `bytes`. unpackAndFind loads
// the module.
enum class Unpacked { Done, Refused, TooBig };
using Unpacker = Unpacked (*)(const QString &archive, const QString &folder, qint64 entries, qint64 bytes);
void registerUnpacker(Unpacker unpack);

} // namespace BundleCheck
