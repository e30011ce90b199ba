// Scripted stand-in of a user-configured command agent. The first argument
// picks the behaviour:
//   echo ARGS…    prints each further argument on its own line, exit 0
//   fail CODE     prints two standard-error lines, exits with CODE
//   silent        prints nothing, exit 0
//   wait          prints "waiting" and waits for a signal (SIGINT: exit 130)
//   tree          starts a child "sleep 300", prints its pid, waits
//   tree-session  the same with a child in a session of its own that
//                 ignores SIGTERM
//   leave         after a line (or the end) of its input, starts a child in
//                 its process group that ignores SIGTERM and, under it, one
//                 in a session of its own; prints "child PID" and
//                 "grandchild PID" and exits
//   signal N      ends itself with signal N
//   hold-term     blocks SIGTERM (a SIGTERM sent stays pending, see
//                 /proc/PID/status) and waits
//   lines N LEN   prints N lines of LEN characters, exit 0
#include "fake_steps.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {
void onInterrupt(int)
{
    _exit(130);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    if (mode == "echo") {
        for (const QString &a : args.mid(1))
            printf("%s\n", a.toUtf8().constData());
        return 0;
    }
    if (mode == "fail") {
        fprintf(stderr, "error line 1\n  \nerror line 2\n");
        return args.value(1).toInt();
    }
    if (mode == "silent")
        return 0;
    if (mode == "signal") {
        const int sig = args.value(1).toInt();
        signal(sig, SIG_DFL);
        raise(sig);
        return 1;
    }
    if (mode == "hold-term") {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
        for (;;)
            pause();
    }
    if (mode == "lines") {
        const int n = args.value(1).toInt();
        const QByteArray line = QByteArray(args.value(2).toInt(), 'x') + '\n';
        for (int i = 0; i < n; ++i)
            fwrite(line.constData(), 1, size_t(line.size()), stdout);
        return 0;
    }
    if (mode == "leave") {
        char go[64];
        if (read(0, go, sizeof go) < 0)
            return 3;
        // The child stays in our group and starts the grandchild itself, so
        // the grandchild is the child's, not ours.
        int fds[2];
        if (pipe(fds) != 0)
            return 3;
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            signal(SIGTERM, SIG_IGN);
            const qint64 grandchild = fake_steps::spawnChild(true);
            if (write(fds[1], &grandchild, sizeof grandchild) != sizeof grandchild)
                _exit(3);
            close(fds[1]);
            for (;;)
                pause();
        }
        close(fds[1]);
        qint64 grandchild = 0;
        if (read(fds[0], &grandchild, sizeof grandchild) != sizeof grandchild)
            return 3;
        printf("child %lld\ngrandchild %lld\n", (long long)child, (long long)grandchild);
        return 0;
    }
    if (mode == "wait" || mode == "tree" || mode == "tree-session") {
        signal(SIGINT, onInterrupt);
        if (mode != "wait")
            printf("child %lld\n", (long long)fake_steps::spawnChild(mode == "tree-session"));
        else
            printf("waiting\n");
        fflush(stdout);
        for (;;)
            pause();
    }
    fprintf(stderr, "unknown mode\n");
    return 2;
}
