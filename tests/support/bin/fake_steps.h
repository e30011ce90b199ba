#pragma once
// Steps shared by the scripted agent stand-ins: output, stderr, raw bytes,
// a huge line, pauses, signals, a hang, a spawned child and the exit.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <csignal>
#include <cstdio>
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
        // A tool run by the agent: a child that outlives nothing on its own.
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("sleep", "sleep", "300", (char *)nullptr);
            _exit(127);
        }
        spawned(qint64(pid));
    } else if (step.contains("exit")) {
        *exitCode = step.value("exit").toInt();
        return Result::Exit;
    } else {
        return Result::NotMine;
    }
    return Result::Done;
}

} // namespace fake_steps
