// Scripted stand-in of "codex exec --json": reads the message from standard
// input, then replays the steps of the scenario file named by
// FAKE_CODEX_SCENARIO (an array, or {"new": […], "resume": […]} chosen by
// whether the turn resumes a thread). FAKE_CODEX_ARGS names a file that gets
// one JSON line with the arguments of every run.
#include "fake_steps.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

using fake_steps::emitObject;
using fake_steps::out;

QJsonObject message(const QString &text)
{
    return QJsonObject{{"type", "item.completed"},
                       {"item", QJsonObject{{"id", "item_msg"}, {"type", "agent_message"}, {"text", text}}}};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString name = QFileInfo(app.arguments().first()).fileName();
    if (args.contains("--version")) {
        out("codex-cli 0.0.1-stand-in\n");
        return 0;
    }
    if (args.contains("--help")) {
        // The program's name picks the help text the probe sees.
        if (name.contains("nousage"))
            out("codex exec: run Codex non-interactively\n  --sandbox <MODE>\n");
        else if (name.contains("fullauto"))
            out("Usage: codex exec [OPTIONS] [PROMPT]\n  --full-auto  Low-friction sandboxed execution\n");
        else
            out("Usage: codex exec [OPTIONS] [PROMPT]\n  -s, --sandbox <MODE>\n  --full-auto\n");
        return 0;
    }
    const QString argsFile = qEnvironmentVariable("FAKE_CODEX_ARGS");
    if (!argsFile.isEmpty()) {
        QFile f(argsFile);
        if (f.open(QIODevice::Append))
            f.write(QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact) + '\n');
    }
    QFile file(qEnvironmentVariable("FAKE_CODEX_SCENARIO"));
    if (!file.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "no scenario\n");
        return 3;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    QJsonArray steps = doc.array();
    if (doc.isObject())
        steps = doc.object().value(args.contains("resume") ? "resume" : "new").toArray();

    // Like codex with "-": the whole message first.
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const QString stdinText = QString::fromStdString(input);
    signal(SIGINT, fake_steps::onSigint);

    for (const auto &value : steps) {
        const QJsonObject step = value.toObject();
        if (step.contains("emit")) {
            const QJsonValue e = step.value("emit");
            if (e.isObject())
                emitObject(e.toObject());
            else
                out(e.toString().toUtf8() + '\n');
        } else if (step.contains("echo")) {
            emitObject(message("echo: " + stdinText));
        } else if (step.contains("echoArgs")) {
            emitObject(message(
                QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact))));
        } else {
            int code = 0;
            const auto result = fake_steps::run(
                step,
                [](qint64 pid) {
                    emitObject(QJsonObject{{"type", "child"}, {"pid", pid}});
                },
                &code);
            if (result == fake_steps::Result::Exit)
                return code;
        }
    }
    return 0;
}
