// Scripted stand-in of Claude Code: replays a recorded stream-JSON scenario
// (a file of JSON steps named by FAKE_CLAUDE_SCENARIO), answering the user
// records, control requests and interrupts it reads on standard input.
#include "fake_steps.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

using fake_steps::emitObject;
using fake_steps::out;

// Reads one line and turns it into one record. False means the input has ended; a line that isn't
// a JSON object, even an empty one, still gives a record of type "plain".
bool readStdinObject(QJsonObject *o)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        if (doc.isObject()) {
            *o = doc.object();
            return true;
        }
        // A plain line (non-JSON mode) counts as a user message.
        *o = QJsonObject{{"type", "plain"}, {"text", QString::fromStdString(line)}};
        return true;
    }
    return false;
}

// Joins the text of the content blocks with nothing between them: blocks "a" and "b" give "ab".
// Blocks without text add nothing.
QString userText(const QJsonObject &o)
{
    if (o.value("type").toString() == "plain")
        return o.value("text").toString();
    const QJsonArray content = o.value("message").toObject().value("content").toArray();
    QString text;
    for (const auto &c : content)
        text += c.toObject().value("text").toString();
    return text;
}

QJsonObject assistantText(const QString &text)
{
    return QJsonObject{
        {"type", "assistant"},
        {"message",
         QJsonObject{{"role", "assistant"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}}}};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains("--version")) {
        out("2.1.352 (Claude Code)\n");
        return 0;
    }
    if (args.contains("--help")) {
        out("Usage: claude [options] [command] [prompt]\n  -p, --print  Print response and exit\n");
        return 0;
    }
    QFile file(qEnvironmentVariable("FAKE_CLAUDE_SCENARIO"));
    if (!file.open(QIODevice::ReadOnly)) {
        out("no scenario\n");
        return 3;
    }
    // A file that doesn't hold a JSON array gives no steps, and the program then ends with 0.
    const QJsonArray steps = QJsonDocument::fromJson(file.readAll()).array();
    // These two carry what was read from one step to the next. Only an expect step fills them, so
    // echoUser and echoResponse need one before them to have something to report.
    QString lastUser;
    QJsonObject lastResponse;
    for (const auto &value : steps) {
        const QJsonObject step = value.toObject();
        if (step.contains("emit")) {
            // A string goes out as it stands plus a newline, so a scenario can also play lines
            // that aren't JSON objects.
            const QJsonValue e = step.value("emit");
            if (e.isObject())
                emitObject(e.toObject());
            else
                out(e.toString().toUtf8() + '\n');
        } else if (step.contains("expect")) {
            // Waits for the next record of that type; others are skipped.
            const QString want = step.value("expect").toString();
            QJsonObject o;
            bool got = false;
            while (readStdinObject(&o)) {
                const QString type = o.value("type").toString();
                // Done before the match below, so a record that is skipped is still remembered: a
                // user message read while waiting for an interrupt is what a later echoUser
                // repeats.
                if (type == "user" || type == "plain")
                    lastUser = userText(o);
                if (type == "control_response")
                    lastResponse = o;
                // An interrupt is no record type of its own but a control_request whose nested
                // request has that subtype, hence the separate test.
                const bool interrupt = type == "control_request"
                    && o.value("request").toObject().value("subtype").toString() == "interrupt";
                if ((want == "user" && (type == "user" || type == "plain"))
                    || (want == "control_response" && type == "control_response")
                    || (want == "interrupt" && interrupt)) {
                    got = true;
                    break;
                }
            }
            // The input ended before the awaited record came. The remaining steps are dropped and
            // the run ends as a normal exit.
            if (!got)
                return 0;
        } else if (step.contains("echoUser")) {
            emitObject(assistantText("echo: " + lastUser));
        } else if (step.contains("echoResponse")) {
            // Reports the permission answer it got, as text.
            const QJsonObject r = lastResponse.value("response").toObject();
            const QJsonObject inner = r.value("response").toObject();
            // An error wins over any behaviour. An allow with updatedInput {"a":1} gives "allowed
            // {"a":1}"; everything else counts as denied, also when no response has been read yet,
            // which leaves the message empty.
            QString text = r.value("subtype").toString() == "error" ? "error: " + r.value("error").toString()
                : inner.value("behavior").toString() == "allow"
                ? "allowed "
                    + QString::fromUtf8(
                        QJsonDocument(inner.value("updatedInput").toObject()).toJson(QJsonDocument::Compact))
                : "denied: " + inner.value("message").toString();
            emitObject(assistantText(text));
        } else if (step.contains("drainStdin")) {
            // Blocks until the other side closes standard input. What is read here is thrown away
            // and doesn't change lastUser or lastResponse.
            QJsonObject o;
            while (readStdinObject(&o)) {
            }
        } else {
            // A child of our own (a tool the agent runs) is reported by pid.
            int code = 0;
            // Steps not handled above go to the shared runner. Its code matters only when it
            // returns Exit; after any other result the scenario goes on.
            const auto result = fake_steps::run(
                step,
                [](qint64 pid) {
                    emitObject(QJsonObject{{"type", "system"}, {"subtype", "child"}, {"pid", pid}});
                },
                &code);
            if (result == fake_steps::Result::Exit)
                return code;
        }
    }
    return 0;
}
