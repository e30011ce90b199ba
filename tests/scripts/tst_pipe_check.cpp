/*
 * Plants small shell scripts under a scripts folder in a temporary directory, runs check-pipes
 * over them through SourceCheck and compares the exit code and the reported line with the row. A
 * separate test runs bash directly to show the behaviour that the check guards against, and the
 * last one runs the check without a planted root.
 */
#include "support/source_check.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// scripts/check-pipes over one planted script per row, and over the real
// scripts; and why it exists: under pipefail a pipe into grep -q fails on
// the runs where the writer is still writing when grep has found its line.
class TestPipeCheck : public QObject
{
    Q_OBJECT

    using Outcome = SourceCheck;

    static Outcome check(const QString &root = {}) { return SourceCheck::run(QStringLiteral("check-pipes"), root); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void earlyReaderFailsThePipe()
    {
        // The writer outlives grep by far: the pipe's status is SIGPIPE's.
        QProcess shell;
        // grep leaves at the first "y" while head still has most of the ten million bytes to
        // write, far more than a pipe holds. head is then killed by SIGPIPE, number 13, which bash
        // reports as 128 + 13 = 141, and pipefail passes that on although grep succeeded.
        shell.start(QStringLiteral("bash"),
                    {QStringLiteral("-c"), QStringLiteral("set -o pipefail; yes | head -c 10000000 | grep -q y")});
        QVERIFY(shell.waitForFinished(60000));
        QCOMPARE(shell.exitCode(), 141);
        // Here the output is collected in a variable first, so grep has no running writer to cut
        // off. yes still ends by SIGPIPE inside the substitution, but without set -e that status
        // does not stop the shell, and the last command, grep, gives the 0.
        shell.start(QStringLiteral("bash"),
                    {QStringLiteral("-c"),
                     QStringLiteral("set -o pipefail; out=\"$(yes | head -c 10000000)\"; "
                                    "grep -q y <<< \"$out\"")});
        QVERIFY(shell.waitForFinished(60000));
        QCOMPARE(shell.exitCode(), 0);
    }

    void forms_data()
    {
        QTest::addColumn<QByteArray>("script");
        // The line the report has to name; 0 marks a script that has to pass.
        QTest::addColumn<int>("line");

        QTest::newRow("grep -q") << QByteArray("#!/usr/bin/env bash\nset -o pipefail\nreadelf -S a | grep -q text\n")
                                 << 3;
        // No pipefail is set in this script, yet it is refused: the check does not depend on that
        // option being visible.
        QTest::newRow("grep -Eq in an if")
            << QByteArray("#!/bin/bash\nif readelf -d a | grep -Eq 'RPATH'; then :; fi\n") << 2;
        QTest::newRow("continued line") << QByteArray("#!/bin/bash\nx=1\nnm -D lib \\\n  | grep -q T || exit 1\n") << 3;
        // awk counts as an early reader because of its exit; the awk in the "whole readers" row
        // has none and reads its input to the end.
        QTest::newRow("in a substitution")
            << QByteArray("#!/bin/bash\nFPR=\"$(gpg --list-keys | awk -F: '{ print $10; exit }')\"\n") << 2;
        QTest::newRow("head") << QByteArray("#!/bin/sh\nls -l | head -n 1\n") << 2;
        QTest::newRow("sed q") << QByteArray("#!/bin/bash\nfirst=$(git log | sed -n 1q)\n") << 2;
        QTest::newRow("grep -l and --quiet") << QByteArray("#!/bin/bash\nfind . | grep --quiet x\n") << 2;

        QTest::newRow("here-string") << QByteArray("#!/bin/bash\nout=\"$(readelf -S a)\"\ngrep -q text <<< \"$out\"\n")
                                     << 0;
        QTest::newRow("grep reading a file") << QByteArray("#!/bin/bash\ngrep -q text file || exit 1\n") << 0;
        QTest::newRow("whole readers") << QByteArray("#!/bin/bash\nps aux | grep -c x | sort | awk '{ print $1 }'\n")
                                       << 0;
        // The first pipe is inside single quotes and the second after a #, so the shell runs
        // neither.
        QTest::newRow("quoted and commented") << QByteArray("#!/bin/bash\necho 'a | grep -q b' # x | head\n") << 0;
        QTest::newRow("after ||") << QByteArray("#!/bin/bash\ntrue || grep -q x file\n") << 0;
    }
    void forms()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, line);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("scripts")));
        QFile file(dir.filePath(QStringLiteral("scripts/a")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script);
        // Closing writes out the buffered text before the script reads the file; file itself is
        // still in scope while the check runs.
        file.close();
        const Outcome outcome = check(dir.path());
        QVERIFY2(outcome.exitCode == (line > 0 ? 1 : 0), qPrintable(outcome.output));
        if (line > 0)
            QVERIFY2(outcome.output.contains(QStringLiteral("scripts/a:%1: a pipe into").arg(line)),
                     qPrintable(outcome.output));
    }

    void sourcedFileIsChecked()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("scripts")));
        QFile main(dir.filePath(QStringLiteral("scripts/main")));
        QVERIFY(main.open(QIODevice::WriteOnly));
        main.write("#!/usr/bin/env bash\nset -euo pipefail\nsource \"$(dirname \"$0\")/common\"\n");
        main.close();
        QFile common(dir.filePath(QStringLiteral("scripts/common")));
        QVERIFY(common.open(QIODevice::WriteOnly));
        common.write("# Shared.\nhas() { dpkg-query -W \"$1\" | grep -q ok; }\n");
        common.close();
        const Outcome outcome = check(dir.path());
        QVERIFY2(outcome.output.contains(QStringLiteral("scripts/common:2:")), qPrintable(outcome.output));
    }

    void theScriptsPass()
    {
        const Outcome outcome = check();
        QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.output));
    }
};

QTEST_MAIN(TestPipeCheck)
#include "tst_pipe_check.moc"
