#pragma once
// The frp client of the demo tunnels: downloaded once from the operator's
// mirror or the frp release downloads, accepted only with the expected
// SHA-256 digest, unpacked into "<support>/tools/frp-0.71.1/frpc" through a
// ".part" file that takes the program's place only when it is complete and
// executable. Callers that ask while a preparation runs share it. GUI
// thread only; the download limit runs on Clock.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include <chrono>
#include <exception>

// A failed preparation; its text is the finished Russian message.
class FrpBinaryError : public std::exception
{
public:
    explicit FrpBinaryError(QString message);
    QString message() const { return _message; }
    const char *what() const noexcept override { return _what.constData(); }

private:
    QString _message;
    QByteArray _what;
};

class FrpBinary
{
public:
    static constexpr const char *release = "0.71.1";
    static constexpr std::chrono::seconds downloadLimit{180};

    // The absolute path of frpc; throws FrpBinaryError.
    static QCoro::Task<QString> ensure();
    // "linux_amd64.tar.gz", or "linux_arm64.tar.gz" for uname "aarch64"/"arm64".
    static QCoro::Task<QString> assetSuffix();
    static QString archiveName(const QString &suffix);
    static QString programPath();
    // The two download addresses of an archive, in the order they are tried.
    static QString mirrorUrl(const QString &archive);
    static QString releaseUrl(const QString &archive);
    // The bytes of the first file entry named "frpc" of the archive; empty
    // when there is none or the archive cannot be read.
    static QByteArray unpack(const QByteArray &archive, bool zip);
    // The archive code lives in the archive module (core/loaded_module.h),
    // which registers its unpacker here as it loads. False with the reason
    // when the module does not load.
    using Unpacker = QByteArray (*)(const QByteArray &archive, bool zip);
    static void registerUnpacker(Unpacker unpack);
    static bool unpackerReady(QString *why);
    // Expected digests by archive suffix.
    static QMap<QString, QString> digests();

    static void setDigestsForTests(QMap<QString, QString> digests);
    static void resetForTests();
};
