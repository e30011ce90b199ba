/*
 * Finds the first video node under /dev that can capture, asking the driver of each candidate
 * through V4L2 until one fits.
 */
#include "services/meetings/media_devices.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

bool capturesVideo(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    v4l2_capability capability{};
    bool capture = false;
    if (::ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0) {
        // With V4L2_CAP_DEVICE_CAPS set, `capabilities` covers the whole device and `device_caps`
        // this node alone, so a camera's metadata node does not pass.
        const quint32 caps
            = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
        capture = caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE);
    }
    ::close(fd);
    return capture;
}

} // namespace

QString MediaDevices::firstCamera()
{
    QList<std::pair<int, QString>> nodes;
    for (const QString &name : QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System)) {
        bool ok = false;
        // Dropping "video" turns "video10" into 10, so it sorts after "video2"; a name without a
        // plain number is skipped.
        const int number = name.mid(5).toInt(&ok);
        if (ok)
            nodes.append({number, QStringLiteral("/dev/") + name});
    }
    std::sort(nodes.begin(), nodes.end());
    for (const auto &[number, path] : nodes)
        if (capturesVideo(path))
            return path;
    return {};
}
