// Scripted stand-in of a user-configured command agent. The first argument
// picks the behaviour:
//   echo ARGS…   prints each further argument on its own line, exit 0
//   fail CODE    prints two standard-error lines, exits with CODE
//   silent       prints nothing, exit 0
//   wait         prints "waiting" and waits for a signal (SIGINT: exit 130)
//   tree         starts a child "sleep 300", prints its pid, waits
#include <QCoreApplication>
#include <QProcess>
#include <csignal>
#include <cstdio>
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
    if (mode == "wait" || mode == "tree") {
        signal(SIGINT, onInterrupt);
        if (mode == "tree") {
            // A real child of ours, so it shows in our process tree.
            const pid_t pid = fork();
            if (pid == 0) {
                execlp("sleep", "sleep", "300", (char *)nullptr);
                _exit(127);
            }
            printf("child %lld\n", (long long)pid);
        } else {
            printf("waiting\n");
        }
        fflush(stdout);
        for (;;)
            pause();
    }
    fprintf(stderr, "unknown mode\n");
    return 2;
}
