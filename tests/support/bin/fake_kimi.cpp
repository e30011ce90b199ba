// Scripted stand-in of Kimi Code. Its file name picks the help text: names
// with "turn" know only "--print", with "bare" neither flag (the layout of
// the newer releases), any other both.
// With "--input-format" it runs as a persistent session: the "start" steps
// of the scenario (FAKE_KIMI_SCENARIO), then the "turn" steps for every
// JSON line read on standard input. Otherwise it replays the scenario's
// steps once for the prompt given with "-p". FAKE_KIMI_ARGS names a file
// that gets one JSON line with the arguments of every run.
#include "fake_steps.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using fake_steps::emitObject;
using fake_steps::out;

QJsonObject assistant(const QString &text)
{
    return QJsonObject{{"role", "assistant"}, {"content", text}};
}

// Runs steps; a value means the program exits with that code.
std::optional<int> run(const QJsonArray &steps, const QString &message, const QStringList &args)
{
    for (const auto &value : steps) {
        const QJsonObject step = value.toObject();
        if (step.contains("emit")) {
            const QJsonValue e = step.value("emit");
            if (e.isObject())
                emitObject(e.toObject());
            else
                out(e.toString().toUtf8() + '\n');
        } else if (step.contains("echo")) {
            emitObject(assistant("echo: " + message));
        } else if (step.contains("echoArgs")) {
            emitObject(assistant(
                QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact))));
        } else if (step.contains("echoMessageFile")) {
            QFile f(QDir::current().filePath(".nolva-message.md"));
            emitObject(
                assistant(f.open(QIODevice::ReadOnly) ? "file: " + QString::fromUtf8(f.readAll()) : "file: none"));
        } else {
            int code = 0;
            const auto result = fake_steps::run(
                step,
                [](qint64 pid) {
                    emitObject(QJsonObject{{"role", "system"}, {"pid", pid}});
                },
                &code);
            if (result == fake_steps::Result::Exit)
                return code;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString name = QFileInfo(app.arguments().first()).fileName();
    if (args.contains("--help")) {
        if (name.contains("bare")) {
            // The layout of the newer releases: a prompt runs with -p alone.
            out("Usage: kimi [options] [command]\n\nOptions:\n"
                "  -V, --version                 output the version number\n"
                "  -S, --session [id]            Resume a session. With ID: resume that session. Without ID:\n"
                "                                interactively pick.\n"
                "  -c, --continue                Continue the previous session for the working directory.\n"
                "  -m, --model <model>           LLM model alias to use for this invocation.\n"
                "  -p, --prompt <prompt>         Run one prompt non-interactively and print the response.\n"
                "  --output-format <format>      Output format for prompt mode. (choices: \"text\",\n"
                "                                \"stream-json\")\n"
                "  -h, --help                    Show help.\n");
            return 0;
        }
        QByteArray help = "Usage: kimi [OPTIONS]\n\nOptions:\n  -S, --session TEXT  Session ID to resume.\n"
                          "  -C, --continue  Continue the previous session.\n  -p, --prompt TEXT\n"
                          "  --output-format [text|stream-json]\n";
        help += "  --print  Run in print mode (non-interactive)\n";
        if (!name.contains("turn"))
            help += "  --input-format [text|stream-json]\n";
        out(help);
        return 0;
    }
    const QString argsFile = qEnvironmentVariable("FAKE_KIMI_ARGS");
    if (!argsFile.isEmpty()) {
        QFile f(argsFile);
        if (f.open(QIODevice::Append))
            f.write(QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact) + '\n');
    }
    QFile file(qEnvironmentVariable("FAKE_KIMI_SCENARIO"));
    if (!file.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "no scenario\n");
        return 3;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    signal(SIGINT, fake_steps::onSigint);
    if (!args.contains("--input-format")) {
        const qsizetype at = args.indexOf("-p");
        const QString prompt = at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
        const auto code = run(doc.array(), prompt, args);
        return code.value_or(0);
    }
    const QJsonObject scenario = doc.object();
    if (const auto code = run(scenario.value("start").toArray(), QString(), args))
        return *code;
    std::string line;
    while (std::getline(std::cin, line)) {
        const QJsonObject in = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (in.value("role").toString() != "user") {
            emitObject(assistant("bad input line"));
            continue;
        }
        if (const auto code = run(scenario.value("turn").toArray(), in.value("content").toString(), args))
            return *code;
    }
    return 0;
}
