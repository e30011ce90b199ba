#pragma once
// A private X server (Xvfb) for one test program: started before the
// application object, it sets DISPLAY and ends with the test however the
// test ends. start() is false when Xvfb is missing or did not come up.
#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QString>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

class PrivateXServer
{
public:
    bool start(const char *size = "1600x1000x24")
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return false;
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        const QByteArray program = QFile::encodeName(xvfb);
        const QByteArray displayFd = QByteArray::number(fds[1]);
        _pid = ::fork();
        if (_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(program.constData(), program.constData(), "-displayfd", displayFd.constData(), "-screen", "0", size,
                    "-nolisten", "tcp", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (_pid < 0) {
            ::close(fds[0]);
            _pid = 0;
            return false;
        }
        // Xvfb writes its display number once it accepts clients.
        QByteArray number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.isEmpty()) {
            stop();
            return false;
        }
        qputenv("DISPLAY", ":" + number);
        return true;
    }

    void stop()
    {
        if (_pid <= 0)
            return;
        ::kill(_pid, SIGTERM);
        ::waitpid(_pid, nullptr, 0);
        _pid = 0;
    }

    ~PrivateXServer() { stop(); }

private:
    pid_t _pid = 0;
};
