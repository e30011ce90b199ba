/*
 * Maps a job's stage and counters to a progress value, and an agent step to one line of text for
 * the user. stepLine picks the wording by tool name and passes paths through rel, shell commands
 * through command and long texts through oneLine. Nothing is kept between calls except the
 * compiled patterns.
 */
#include "services/documents/code_docs_lines.h"

#include "models/json_read.h"
#include "services/agents/agent_steps.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

// A failed job falls into group 1 with the agent's stages, whichever stage it failed in.
int CodeDocsLines::group(CodeDocsStage stage)
{
    switch (stage) {
    case CodeDocsStage::idle:
        return 0;
    case CodeDocsStage::saving:
    case CodeDocsStage::design:
    case CodeDocsStage::saved:
        return 2;
    default:
        return 1;
    }
}

// Review is not active, nor are idle, saved and failed. A stage added to the enum counts as
// inactive until it is listed here.
bool CodeDocsLines::active(CodeDocsStage stage)
{
    switch (stage) {
    case CodeDocsStage::task:
    case CodeDocsStage::copy:
    case CodeDocsStage::agent:
    case CodeDocsStage::prototype:
    case CodeDocsStage::saving:
    case CodeDocsStage::design:
        return true;
    default:
        return false;
    }
}

// The result lies in 0 to 1 for non-negative counters, and only review and saved give 1. Saving
// starts again from 0.05, so the value drops once after review.
double CodeDocsLines::progress(int commands, int done, int points, int filesRead, int filesTotal, CodeDocsStage stage)
{
    switch (stage) {
    case CodeDocsStage::idle:
    case CodeDocsStage::failed:
        return 0;
    case CodeDocsStage::task:
        return 0.02;
    case CodeDocsStage::copy:
        return 0.06;
    case CodeDocsStage::review:
    case CodeDocsStage::saved:
        return 1;
    case CodeDocsStage::agent:
    case CodeDocsStage::prototype: {
        // The lower bound keeps a tiny or empty project from filling the bar after a few steps and
        // rules out division by zero; the upper one lets a huge project advance. With 40 files, 10
        // commands, 10 files read and 4 of 8 points done, a and b are both 0.5 and the result is
        // 0.1 + 0.2 + 0.235 = 0.535.
        const double f = std::clamp(filesTotal, 15, 120);
        const double a = std::min(1.0, (commands + filesRead) / f);
        const double b = points > 0 ? std::min(1.0, double(done) / points) : 0.0;
        return std::min(0.97, 0.1 + 0.4 * a + 0.47 * b);
    }
    case CodeDocsStage::saving:
    case CodeDocsStage::design:
        // 0.92 * done is computed first, in floating point, so the division by points keeps its
        // fraction: 5 of 10 gives 0.51.
        return points > 0 ? std::min(0.97, 0.05 + 0.92 * done / points) : 0.05;
    }
    return 0;
}

QString CodeDocsLines::oneLine(const QString &text, int limit)
{
    // Line breaks and runs of spaces collapse before the length is measured. The ellipsis comes on
    // top of the limit, so a cut line has limit + 1 characters.
    const QString line = text.simplified();
    return line.size() > limit ? line.left(limit) + QStringLiteral("…") : line;
}

QString CodeDocsLines::rel(const QString &given, const QString &givenRoot)
{
    // Backslashes become slashes first, so one pattern and one prefix test serve both styles of
    // path.
    QString path = QString(given).replace(u'\\', u'/');
    static const QRegularExpression copyPart(QStringLiteral("/nolva-code-docs/\\d+/"));
    const QRegularExpressionMatch m = copyPart.match(path);
    // A path inside a numbered copy folder is cut right after the number, whatever root was given:
    // "/tmp/nolva-code-docs/17/src/a.cpp" becomes "src/a.cpp".
    if (m.hasMatch())
        return path.mid(m.capturedEnd());
    QString root = QString(givenRoot).replace(u'\\', u'/');
    while (root.endsWith(u'/'))
        root.chop(1);
    // The added slash keeps root "/work/app" from matching "/work/app2/x". A root of only slashes
    // is empty by now and strips nothing.
    if (!root.isEmpty() && path.startsWith(root + u'/'))
        path = path.mid(root.size() + 1);
    if (path.startsWith(QLatin1String("./")))
        path = path.mid(2);
    return path;
}

QString CodeDocsLines::command(const QString &given, const QString &givenRoot)
{
    // The match runs back to the nearest space, quote or "=", so the quotes around an argument
    // survive: cat "/tmp/nolva-code-docs/17/a.cpp" becomes cat "a.cpp".
    static const QRegularExpression copyPart(QStringLiteral("[^\\s\"'=]*[/\\\\]nolva-code-docs[/\\\\]\\d+[/\\\\]"));
    QString text = QString(given).remove(copyPart);
    QString root = givenRoot;
    while (root.endsWith(u'/') || root.endsWith(u'\\'))
        root.chop(1);
    // With an empty root the replacements below would delete every slash in the command.
    if (root.isEmpty())
        return text;
    text.replace(root + u'/', QString());
    text.replace(root + u'\\', QString());
    return text;
}

// An empty result means the step has nothing to show, as with a blank message or an empty command.
QString CodeDocsLines::stepLine(const AgentStep &step, const QString &root)
{
    const QString &name = step.name;
    const auto input = [&](const char *key) { return json_read::text(step.input.value(QLatin1String(key))); };
    // A step without a tool name is treated as the agent's own message.
    if (name.isEmpty())
        return step.text.trimmed().isEmpty() ? QString() : QStringLiteral("💬 ") + oneLine(step.text, 300);
    if (name == QLatin1String("Read")) {
        QString line = QStringLiteral("📖 Читает ") + rel(step.path(), root);
        const bool hasOffset = step.input.contains(QLatin1String("offset"));
        const bool hasLimit = step.input.contains(QLatin1String("limit"));
        if (hasOffset || hasLimit) {
            line += QStringLiteral(" (с ") + (hasOffset ? input("offset") : QStringLiteral("1"));
            if (hasLimit)
                line += QStringLiteral(", ") + input("limit") + QStringLiteral(" строк");
            line += u')';
        }
        return line;
    }
    if (name == QLatin1String("Write"))
        return QStringLiteral("✍ Пишет ") + rel(step.path(), root);
    if (name == QLatin1String("Edit") || name == QLatin1String("MultiEdit") || name == QLatin1String("NotebookEdit"))
        return QStringLiteral("✍ Правит ") + rel(step.path(), root);
    if (name == QLatin1String("Bash") || name == QLatin1String("BashOutput")) {
        // Paths are removed before shortening, so the 240 characters are spent on what the user
        // will see.
        const QString shown = command(step.command(), root);
        return shown.isEmpty() ? QString() : QStringLiteral("⌨ Команда: ") + oneLine(shown, 240);
    }
    const QString inPath = input("path");
    const QString where = inPath.isEmpty() ? QString() : QStringLiteral(" в ") + rel(inPath, root);
    if (name == QLatin1String("Grep"))
        return QStringLiteral("🔎 Ищет «") + oneLine(input("pattern"), 120) + QStringLiteral("»") + where;
    if (name == QLatin1String("Glob"))
        return QStringLiteral("🗂 Список файлов ") + oneLine(input("pattern"), 120) + where;
    if (name == QLatin1String("LS"))
        return QStringLiteral("🗂 Смотрит папку ") + rel(inPath, root);
    if (name == QLatin1String("Task")) {
        QString what = input("description");
        if (what.isEmpty())
            what = input("subagent_type");
        return QStringLiteral("🤝 Помощник: ") + oneLine(what, 160);
    }
    if (name == QLatin1String("TodoWrite"))
        return QStringLiteral("📝 План: %1 пунктов").arg(step.input.value(QLatin1String("todos")).toArray().size());
    // A tool not handled above is still shown, by its bare name.
    return QStringLiteral("🔧 ") + name;
}
