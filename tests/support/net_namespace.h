#pragma once
// Runs a test program in a network namespace of its own with a veth pair on
// 198.18.0.1/24 and 198.18.0.2/24 (the benchmarking range): ICE gathers no
// loopback candidates, so WebRTC peers on this computer need a real
// interface, and the namespace keeps their traffic on this machine. Call
// first in main(); it re-executes the program inside "unshare -n". Inside,
// reason() is empty; outside (no unshare, not root) it says why.
#include <QByteArray>
#include <QNetworkInterface>
#include <QString>

#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace TestNetwork {

inline const char *marker = "NOLVA_TEST_NETNS";

inline void enter(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(marker))
        return;
    qputenv(marker, "1");
    static const char *script = "ip link set lo up && ip link add nv0 type veth peer name nv1 && "
                                "ip addr add 198.18.0.1/24 dev nv0 && ip addr add 198.18.0.2/24 dev nv1 && "
                                "ip link set nv0 up && ip link set nv1 up; exec \"$@\"";
    std::vector<char *> args{const_cast<char *>("unshare"), const_cast<char *>("-n"), const_cast<char *>("--"),
                             const_cast<char *>("sh"),      const_cast<char *>("-c"), const_cast<char *>(script),
                             const_cast<char *>("sh")};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    qputenv(marker, "failed"); // no unshare: the test skips
}

inline QString reason()
{
    if (qEnvironmentVariable(marker) != QLatin1String("1"))
        return QStringLiteral("unshare is not available");
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces())
        if (i.name() == QLatin1String("nv0") && (i.flags() & QNetworkInterface::IsUp))
            return {};
    return QStringLiteral("the test network did not come up (needs root)");
}

} // namespace TestNetwork
