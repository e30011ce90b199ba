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

} // namespace BundleCheck
