#pragma once
// Release archives of the frp client for the download tests: the scripted
// frpc (support/bin/fake_frpc.cpp) packed with libarchive in the release
// layout "frp_0.71.1_<os>_<arch>/{frpc,frps,LICENSE,frpc.toml}", served by
// the loopback stand-in at both download addresses.
#include <QByteArray>
#include <QString>

class StandInService;

namespace frp_release {

enum class Content { Frpc, WithoutFrpc };

// A gzip-compressed tar of the release layout.
QByteArray pack(const QString &suffix = QStringLiteral("linux_amd64.tar.gz"), Content content = Content::Frpc);
// Lower-case hexadecimal SHA-256 of the bytes.
QString digest(const QByteArray &bytes);
// The stand-in's paths of an archive at the mirror and the release address.
QString mirrorPath(const QString &archive);
QString releasePath(const QString &archive);
// Points both download settings at the stand-in (mirror: its root, release:
// "<root>/release").
void useStandIn(const StandInService &service);

} // namespace frp_release
