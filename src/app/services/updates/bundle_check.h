#pragma once
// The checks of a downloaded bundle: safe unpacking (no path out of the
// folder, no link out, no device node), the same program as the running
// one, and its seal (SHA256SUMS signed by the running bundle's pinned key,
// every file as listed, nothing unlisted).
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

// Empties `staged`, unpacks the archive there and finds the new bundle of
// the same program. Blocking: runs off the GUI thread.
Result unpackAndFind(const QString &archive, const QString &staged, const QString &running);
// gpgv over the seal with the running bundle's keyring, then every file's
// SHA-256.
QCoro::Task<Result> verifySeal(QString running, QString bundle);
// Every file's SHA-256 against SHA256SUMS. Blocking.
Result checkSums(const QString &bundle);
// The pinned fingerprint of a bundle ("signer" of bundle.json).
QString signerOf(const QString &bundle);

// A relative path that names nothing above its root.
bool insideRelative(const QString &path);
// A link target, from the link's folder, stays inside the root.
bool linkStaysInside(const QString &entryPath, const QString &target);

// The archive code lives in the archive module (core/loaded_module.h),
// which registers its unpacker here as it loads: the archive's entries
// below `folder`, refusing paths and links out of it, hard links and
// special files. unpackAndFind loads the module.
using Unpacker = bool (*)(const QString &archive, const QString &folder);
void registerUnpacker(Unpacker unpack);

} // namespace BundleCheck
