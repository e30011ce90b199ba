#pragma once
// Runs one of the python checks of scripts/ (check-coroutines, …) over a
// folder, or over the program's sources when none is given, and keeps its
// exit code and merged output (-1 when it did not end within two minutes).
#include <QProcess>
#include <QString>
#include <QStringList>

struct SourceCheck
{
    int exitCode = -1;
    QString output;

    static SourceCheck run(const QString &script, const QString &root = {})
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{QStringLiteral(NOLVA_SOURCE_DIR "/scripts/") + script};
        if (!root.isEmpty())
            args << root;
        process.start(QStringLiteral("python3"), args);
        SourceCheck outcome;
        if (!process.waitForFinished(120000))
            return outcome;
        outcome.exitCode = process.exitCode();
        outcome.output = QString::fromUtf8(process.readAll());
        return outcome;
    }
};
