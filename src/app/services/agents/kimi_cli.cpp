/*
 * Builds the argument lists for the Kimi command line tool and turns what it prints into readable
 * text and tool views. KimiCaps::fromHelp finds out which option spellings a help text lists, and
 * a process-wide cache keeps the answer by path. The argument builders take such a KimiCaps from
 * their caller and never probe themselves. The functions further down keep no state between calls:
 * each reads one line, object or exit code, and several answer with an empty string when there is
 * nothing to report.
 */
#include "services/agents/kimi_cli.h"

#include "models/json_read.h"
#include "services/agents/help_probe.h"
#include "services/ai_log/ai_log_lines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

namespace {

CapsCache<KimiCaps> &known()
{
    // Built on first use and shared by KimiCaps::of and KimiCaps::forget. The lambda must not
    // capture anything, since CapsCache stores it as a plain function pointer.
    static CapsCache<KimiCaps> cache(
        QStringLiteral("KimiCaps"), {QStringLiteral("--help")},
        [](const std::optional<QString> &help) { return help ? KimiCaps::fromHelp(*help) : KimiCaps::fallback(); });
    return cache;
}

// The option names of a help text's option lines ("  -S, --session [id]
// Resume ...", "  --print  Run in print mode"): the words starting with a
// dash before the description, which follows two blanks.
QSet<QString> listedOptions(const QString &help)
{
    static const QRegularExpression optionLine(QStringLiteral("^\\s*-"));
    static const QRegularExpression name(QStringLiteral("(?:^|[\\s,|/])(--?[A-Za-z0-9][\\w-]*)"));
    QSet<QString> out;
    for (const QString &line : help.split(QLatin1Char('\n'))) {
        if (!optionLine.match(line).hasMatch())
            continue;
        // Trimmed first, because the leading blanks would otherwise make the first section empty.
        // "  -S, --session [id]  Resume" is cut to "-S, --session [id]", which gives -S and
        // --session.
        const QString head = line.trimmed().section(QStringLiteral("  "), 0, 0);
        for (auto it = name.globalMatch(head); it.hasNext();)
            out.insert(it.next().captured(1));
    }
    return out;
}

// The first of the spellings the help lists, else the first one.
QString firstListed(const QSet<QString> &listed, std::initializer_list<const char *> spellings)
{
    // The order of the spellings is the preference, not their order in the help text.
    for (const char *s : spellings)
        if (listed.contains(QLatin1String(s)))
            return QString::fromLatin1(s);
    // Needs at least one spelling. Callers thus get a usable option name even when the help lists
    // none of them.
    return QString::fromLatin1(*spellings.begin());
}

} // namespace

KimiCaps KimiCaps::fromHelp(const QString &help)
{
    KimiCaps caps;
    // These two search the whole text, while the option names below come only from lines that
    // begin with a dash.
    caps.print = help.contains(QLatin1String("--print"));
    caps.inputFormat = help.contains(QLatin1String("--input-format"));
    const QSet<QString> listed = listedOptions(help);
    // False when no option line was found; the three options then hold their first spelling as a
    // default.
    caps.helpRead = !listed.isEmpty();
    caps.promptOption = firstListed(listed, {"-p", "--prompt"});
    // For a help line "-S, --session" this gives "--session", as the long form stands first here.
    caps.sessionOption = firstListed(listed, {"--session", "--resume", "-S", "-r"});
    caps.continueOption = firstListed(listed, {"--continue", "-c", "-C"});
    return caps;
}

void KimiCaps::forget()
{
    known().forget();
}

QCoro::Task<KimiCaps> KimiCaps::of(QString path, QMap<QString, QString> extra)
{
    return known().of(std::move(path), std::move(extra));
}

QStringList kimiTaskArgs(const QString &prompt, const KimiCaps &caps, const QString &model)
{
    QStringList args;
    if (caps.print)
        args << QStringLiteral("--print");
    // The prompt is one list element of its own, so blanks and quotes in it need no escaping at
    // this point.
    args << caps.promptOption << prompt << QStringLiteral("--output-format") << QStringLiteral("stream-json");
    if (!model.isEmpty())
        args << QStringLiteral("-m") << model;
    return args;
}

QStringList kimiResumeArgs(const QString &sessionId, bool continueLast, const KimiCaps &caps)
{
    // A given session id wins over continueLast. With neither, no argument is added.
    if (!sessionId.isEmpty())
        return {caps.sessionOption, sessionId};
    if (continueLast)
        return {caps.continueOption};
    return {};
}

QStringList kimiSessionArgs(const QString &model, bool continueLast, const QString &sessionId, const KimiCaps &caps)
{
    // --print and --input-format are passed without asking caps, which serves only to spell the
    // resume option here. Whether the program knows them has to be settled before the call.
    QStringList args{QStringLiteral("--print"), QStringLiteral("--input-format"), QStringLiteral("stream-json"),
                     QStringLiteral("--output-format"), QStringLiteral("stream-json")};
    args << kimiResumeArgs(sessionId, continueLast, caps);
    if (!model.isEmpty())
        args << QStringLiteral("-m") << model;
    return args;
}

QStringList kimiTurnArgs(const QString &text, const KimiCaps &caps, const QString &model, bool continueLast,
                         const QString &sessionId)
{
    return kimiTaskArgs(text, caps, model) + kimiResumeArgs(sessionId, continueLast, caps);
}

QString newKimiSessionId()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words, 4);
    QByteArray bytes(reinterpret_cast<const char *>(words), 16);
    // Sets the version and variant bits of a random (version 4) UUID: byte 6 gets 4 as its high
    // half, so 0xab becomes 0x4b, and byte 8 gets the top bits 10, so 0xff becomes 0xbf.
    bytes[6] = char((uchar(bytes[6]) & 0x0f) | 0x40);
    bytes[8] = char((uchar(bytes[8]) & 0x3f) | 0x80);
    const QString hex = QString::fromLatin1(bytes.toHex());
    // Cuts the 32 hex digits into the usual groups of 8, 4, 4, 4 and 12.
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-')
        + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

QString kimiSessionIn(const QString &line)
{
    // An id must follow one of the three lead-ins, have at least eight characters and contain a
    // digit. The digit keeps ordinary words out: "resume session: yesterday" gives no match.
    static const QRegularExpression pattern(
        QStringLiteral("(?:kimi\\s+(?:-r|-S|--resume|--session)\\s+|resum(?:e|ing) session[:\\s]+|"
                       "session[ _-]?id[\"']?\\s*[:=]\\s*[\"']?)((?=[\\w-]*\\d)[0-9A-Za-z][\\w-]{7,})"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = pattern.match(line);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString kimiLine(const QString &lineIn)
{
    const QString line = lineIn.trimmed();
    if (line.isEmpty())
        return {};
    // Lines that don't look like JSON are passed on as plain text. Once a line starts with a
    // brace, it yields text only if it parses and its role is assistant.
    if (!line.startsWith(QLatin1Char('{')))
        return line;
    const auto decoded = json_read::parseObject(line);
    if (!decoded || decoded->value(QStringLiteral("role")).toString() != QLatin1String("assistant"))
        return {};
    const QJsonObject &o = *decoded;
    QStringList out;
    const QString text = kimiText(o.value(QStringLiteral("content")));
    if (!text.isEmpty())
        out << text;
    static const QRegularExpression slashes(QStringLiteral("[/\\\\]"));
    for (const QJsonValue &c : o.value(QStringLiteral("tool_calls")).toArray()) {
        const KimiToolCall call = kimiToolCall(c);
        QString target;
        // The first of these arguments that is present and not null describes the call, so a path
        // wins over a command.
        for (const char *key : {"path", "command", "pattern"}) {
            const QJsonValue v = call.arguments.value(QLatin1String(key));
            if (!v.isUndefined() && !v.isNull()) {
                target = json_read::text(v);
                break;
            }
        }
        // Keeps what follows the last slash, so "src/a.cpp" shows as "a.cpp". An empty target
        // still splits into one empty piece, which keeps last() valid, and trimmed removes the
        // blank left behind the name.
        const QString piece = target.split(slashes).last();
        out << (QStringLiteral("· ") + call.name + QLatin1Char(' ') + piece).trimmed();
    }
    return out.join(QLatin1Char('\n'));
}

QString kimiRetryNote(const QJsonObject &o)
{
    // Other objects give an empty string, so a caller can offer any object and test the result.
    if (o.value(QStringLiteral("role")).toString() != QLatin1String("meta")
        || o.value(QStringLiteral("type")).toString() != QLatin1String("turn.step.retrying"))
        return {};
    QString note = QStringLiteral("Kimi повторяет запрос к модели");
    const qint64 next = json_read::integer(o.value(QStringLiteral("next_attempt")));
    const qint64 most = json_read::integer(o.value(QStringLiteral("max_attempts")));
    // The counter is shown only when both numbers are positive.
    if (next > 0 && most > 0)
        note += QStringLiteral(" (попытка %1 из %2)").arg(QString::number(next), QString::number(most));
    const QString error = json_read::text(o.value(QStringLiteral("error_message"))).trimmed();
    if (!error.isEmpty())
        note += QStringLiteral(": ") + error;
    return note;
}

KimiToolView kimiToolView(const QString &name, const QJsonObject &arguments)
{
    struct Mapping
    {
        const char *kimi;
        const char *common;
        bool filePath; // the file tools also get "file_path"
    };
    // Older releases name their tools in their own way; newer ones use the
    // common names but give the file tools a "path" and call the sub-agent
    // "Agent".
    static const Mapping mappings[] = {
        {"Shell", "Bash", false},         {"ReadFile", "Read", true},        {"WriteFile", "Write", true},
        {"StrReplaceFile", "Edit", true}, {"SearchWeb", "WebSearch", false}, {"FetchURL", "WebFetch", false},
        {"Read", "Read", true},           {"Write", "Write", true},          {"Edit", "Edit", true},
        {"Agent", "Task", false},
    };
    for (const Mapping &m : mappings) {
        if (name != QLatin1String(m.kimi))
            continue;
        QJsonObject input = arguments;
        // The original "path" stays and an existing "file_path" is not overwritten: ReadFile with
        // path "a" becomes Read with both path and file_path "a".
        if (m.filePath && arguments.value(QStringLiteral("path")).isString()
            && !arguments.contains(QStringLiteral("file_path")))
            input.insert(QStringLiteral("file_path"), arguments.value(QStringLiteral("path")));
        return {QString::fromLatin1(m.common), input};
    }
    // Glob already has its common name and is not in the table; only its folder argument needs
    // copying, from "directory" to "path".
    if (name == QLatin1String("Glob") && !arguments.contains(QStringLiteral("path"))
        && arguments.value(QStringLiteral("directory")).isString()) {
        QJsonObject input = arguments;
        input.insert(QStringLiteral("path"), arguments.value(QStringLiteral("directory")));
        return {QStringLiteral("Glob"), input};
    }
    // Unknown tools pass through unchanged, so a new tool name still reaches the caller.
    return {name, arguments};
}

QString kimiExitText(int code)
{
    switch (code) {
    // Success gives an empty string, which means there is nothing to report.
    case 0:
        return {};
    case 1:
        return QStringLiteral(
            "Kimi: ошибка без повтора — проверьте вход в Kimi (kimi login), квоту подписки и настройки Kimi");
    case 75:
        return QStringLiteral("Kimi: временный сбой — лимит запросов, ошибка сервера или сети. Повторите чуть позже");
    default:
        return QStringLiteral("Kimi завершился с кодом ") + QString::number(code);
    }
}
