#pragma once
// Steps shared by the scripted agent stand-ins: output, stderr, raw bytes,
// a huge line, pauses, signals, a hang, a spawned child and the exit.
//   {"spawn": true}       a child "sleep 300" in our process group
//   {"spawn": "session"}  a child that starts a session of its own and
//                         ignores SIGTERM (only SIGKILL ends it)
//   {"signal": N}         ends the program with signal N
//   {"writeFile": NAME, "text": T}  writes T into NAME in the working folder
//   {"waitStdinEnd": true}  reads standard input until it ends, as Claude
//                         Code in -p mode does before it starts working
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <unistd.h>

namespace fake_steps {

inline volatile sig_atomic_t gotSigint = 0;
inline void onSigint(int)
{
    gotSigint = 1;
}

inline void out(const QByteArray &bytes)
{
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    fflush(stdout);
}

inline void emitObject(const QJsonObject &o)
{
    out(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
}

enum class Result { NotMine, Done, Exit };

// A tool run by the agent: "sleep 300". With ownSession it leaves our
// process group and session and ignores SIGTERM, as a daemon would.
// Returns once the child runs "sleep" (its end of a close-on-exec pipe
// closes), so a reported pid is already in its final group and session.
inline qint64 spawnChild(bool ownSession)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        if (ownSession) {
            setsid();
            signal(SIGTERM, SIG_IGN);
        }
        execlp("sleep", "sleep", "300", (char *)nullptr);
        _exit(127);
    }
    close(ready[1]);
    char byte;
    while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    return qint64(pid);
}

// Runs one of the shared steps. `spawned` reports a child's pid in the
// program's own output form; `exitCode` gets the code of an ending step.
inline Result run(const QJsonObject &step, const std::function<void(qint64 pid)> &spawned, int *exitCode)
{
    if (step.contains("stderr")) {
        fprintf(stderr, "%s\n", step.value("stderr").toString().toUtf8().constData());
        fflush(stderr);
    } else if (step.contains("raw")) {
        out(QByteArray::fromBase64(step.value("raw").toString().toLatin1()));
    } else if (step.contains("bigLine")) {
        out(QByteArray(qsizetype(step.value("bigLine").toDouble()), 'x') + '\n');
    } else if (step.contains("sleep")) {
        QThread::msleep(ulong(step.value("sleep").toInt()));
    } else if (step.contains("ignoreSigint")) {
        signal(SIGINT, SIG_IGN);
    } else if (step.contains("untilSigint")) {
        // Blocks until interrupted, then exits with the given code.
        while (!gotSigint)
            usleep(10000);
        *exitCode = step.value("untilSigint").toInt();
        return Result::Exit;
    } else if (step.contains("hang")) {
        for (;;)
            pause();
    } else if (step.contains("spawn")) {
        spawned(spawnChild(step.value("spawn").toString() == QLatin1String("session")));
    } else if (step.contains("signal")) {
        const int sig = step.value("signal").toInt();
        signal(sig, SIG_DFL);
        raise(sig);
    } else if (step.contains("writeFile")) {
        QFile file(QDir::current().filePath(step.value("writeFile").toString()));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return Result::NotMine;
        file.write(step.value("text").toString().toUtf8());
    } else if (step.contains("waitStdinEnd")) {
        char buffer[4096];
        while (read(0, buffer, sizeof buffer) > 0) {
        }
    } else if (step.contains("exit")) {
        *exitCode = step.value("exit").toInt();
        return Result::Exit;
    } else {
        return Result::NotMine;
    }
    return Result::Done;
}

} // namespace fake_steps
