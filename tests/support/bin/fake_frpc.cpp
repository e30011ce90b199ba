// A scripted stand-in of the frp client. It is run as "frpc -c <file>",
// refuses a configuration file that others can read, and follows the
// script lines of that file ("# script: <step>"), then waits until killed:
//   print <text>      a line on standard output
//   eprint <text>     a line on standard error
//   colour <text>     <text> wrapped in terminal colour codes, on stdout
//   badutf8           a line with bytes that are not UTF-8
//   long <n>          n bytes of "x" without a line break
//   child             a child "sleep 300" in our group (its pid goes to the pid file)
//   pidfile <path>    our pid, then the children's, one per line
//   sleep <ms>        a pause
//   exit <code>       ends with the code
//   onterm <text>     on SIGTERM: prints <text> as a line and exits 0
// The configuration may hold the tunnel's token; it is never printed.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void out(FILE *stream, const QByteArray &bytes)
{
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    fflush(stream);
}

QString pidFile;
QList<qint64> pids;
QByteArray termLine;

void onTerm(int)
{
    const QByteArray line = termLine + '\n';
    [[maybe_unused]] const ssize_t n = write(1, line.constData(), size_t(line.size()));
    _exit(0);
}

void writePids()
{
    if (pidFile.isEmpty())
        return;
    QFile f(pidFile);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    for (qint64 p : pids)
        f.write(QByteArray::number(p) + '\n');
}

} // namespace

int main(int argc, char **argv)
{
    QString config;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-c") == 0)
            config = QString::fromLocal8Bit(argv[i + 1]);
    if (config.isEmpty()) {
        out(stderr, "frpc: no configuration given (-c <file>)\n");
        return 2;
    }
    struct stat st
    {};
    if (stat(QFile::encodeName(config).constData(), &st) != 0) {
        out(stderr, "frpc: configuration file missing\n");
        return 2;
    }
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        out(stderr, "frpc: configuration file is readable by others, refusing it\n");
        return 3;
    }
    QFile file(config);
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QList<QByteArray> lines = file.readAll().split('\n');
    pids << qint64(getpid());
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith("# script:"))
            continue;
        const QByteArray step = line.mid(9).trimmed();
        const qsizetype space = step.indexOf(' ');
        const QByteArray word = space < 0 ? step : step.left(space);
        const QByteArray rest = space < 0 ? QByteArray() : step.mid(space + 1);
        if (word == "print") {
            out(stdout, rest + '\n');
        } else if (word == "eprint") {
            out(stderr, rest + '\n');
        } else if (word == "colour") {
            out(stdout, "\x1b[1;31m" + rest + "\x1b[0m\n");
        } else if (word == "badutf8") {
            out(stdout, QByteArray("bad \xff\xfe bytes \xc3\n"));
        } else if (word == "long") {
            out(stdout, QByteArray(rest.toInt(), 'x'));
        } else if (word == "child") {
            const pid_t child = fork();
            if (child == 0) {
                execlp("sleep", "sleep", "300", static_cast<char *>(nullptr));
                _exit(127);
            }
            pids << qint64(child);
            writePids();
        } else if (word == "pidfile") {
            pidFile = QString::fromUtf8(rest);
            writePids();
        } else if (word == "sleep") {
            QThread::msleep(static_cast<unsigned long>(rest.toInt()));
        } else if (word == "onterm") {
            termLine = rest;
            signal(SIGTERM, onTerm);
        } else if (word == "exit") {
            return rest.toInt();
        }
    }
    for (;;)
        pause();
}
