/*
 * Carries out an agent's tool calls inside one project folder and turns the results into text for
 * the model. toolList() describes the tools, toolView() recasts a call for display, and call()
 * dispatches it to the file, search and document tools; shell commands go through runCommand()
 * instead. File paths pass resolveInside() first, which refuses those that leave the project. The
 * plain file tools finish inside call(), while search, documents and commands are coroutines
 * working on copied arguments, so they do not need the object once suspended.
 */
#include "services/agents/agent_tools.h"

#include "core/child_process.h"
#include "core/shell_env.h"
#include "models/json_read.h"
#include "services/agents/command_rules.h"
#include "services/api/api_error.h"
#include "services/api/error_text.h"
#include "services/api/nolva_api_documents.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace std::chrono_literals;

// runCommand() words its timeout answer as ten minutes in fixed text, so change that text together
// with this value.
std::chrono::milliseconds ApiAgentTools::commandTimeout = 600s;
// Handed to the search worker in milliseconds; search() derives the seconds in its message from
// it, 30000 / 1000 = 30.
std::chrono::milliseconds ApiAgentTools::searchBudget = 30s;

namespace {

// Counted in UTF-16 units, the unit of QString::size(), not in bytes.
constexpr int kCap = 30000;
// In bytes, 2 * 1024 * 1024. A larger file is left out of a search without a word in the answer.
constexpr qint64 kSearchFileLimit = 2097152;
// The limit for one whole search, not per file.
constexpr int kSearchLines = 200;

// Compared with the exact folder name at any depth of the walk. A file given directly as the
// search path is not subject to this list, nor is list_dir.
const QStringList &skippedFolders()
{
    static const QStringList names{".git",        "node_modules", "build", "dist",    ".dart_tool", ".venv", "venv",
                                   "__pycache__", "target",       ".idea", ".gradle", "Pods",       ".next"};
    return names;
}

QString outside(const QString &given)
{
    return QStringLiteral("Ошибка: путь вне папки проекта: ") + given;
}

QString textArg(const QJsonObject &arguments, const QString &key)
{
    return json_read::text(arguments.value(key));
}

// Strict UTF-8 read; nullopt when the bytes are not UTF-8.
std::optional<QString> readUtf8(const QString &path, QString *error)
{
    // Opened without the Text flag, so line ends reach the caller unchanged; editFile() depends on
    // that to write back the parts it does not touch as they were.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = f.readAll();
    // Stateless makes a sequence cut off at the end of the file count as an error, instead of
    // being held back for a next chunk that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        *error = QStringLiteral("файл не в кодировке UTF-8");
        return std::nullopt;
    }
    return text;
}

// Takes "\n", "\r\n" and a lone "\r" as line ends. A final break adds no empty line: "a\r\nb\n"
// gives "a", "b", while "a\n\n" gives "a", "". Empty text gives an empty list. read_file and
// search both number lines by this split, so a line number from one fits the other.
QStringList splitLines(const QString &text)
{
    QStringList lines;
    QString current;
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == u'\n' || c == u'\r') {
            lines << current;
            current.clear();
            // Steps over the second half of "\r\n", which would otherwise add an empty line after
            // each such break.
            if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
                ++i;
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        lines << current;
    return lines;
}

// A whole number (a fraction is cut, the 64-bit range holds); a number
// written as text counts too. Absent: nothing; anything else sets *bad.
std::optional<qint64> wholeNumber(const QJsonValue &v, bool *bad)
{
    // A JSON null counts as absent. *bad is left alone here and on success, so one flag can
    // collect the outcome of several calls, as readFile() does.
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (const auto d = json_read::number(v))
        return json_read::clamped(*d);
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(d))
            return json_read::clamped(d);
    }
    *bad = true;
    return std::nullopt;
}

bool writeText(const QString &path, const QString &content, QString *error)
{
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failure
    // halfway leaves the old content in place.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        *error = f.errorString();
        return false;
    }
    // The result needs no check here: QSaveFile remembers a write error and commit() then returns
    // false.
    f.write(content.toUtf8());
    if (!f.commit()) {
        *error = f.errorString();
        return false;
    }
    return true;
}

// The project path that the argument "path" names; nothing, with the
// answer in *error, when it lies outside the folder.
std::optional<QString> pathArg(const QString &root, const QJsonObject &arguments, QString *error)
{
    const QString given = textArg(arguments, "path");
    const auto path = ApiAgentTools::resolveInside(root, given);
    if (!path)
        *error = outside(given);
    return path;
}

struct ProjectFile
{
    QString path;
    QString text;
};

// The existing UTF-8 file that the argument "path" names; nothing, with
// the answer in *error (missing when it is not a file).
std::optional<ProjectFile> existingFile(const QString &root, const QJsonObject &arguments, const QString &missing,
                                        QString *error)
{
    const auto path = pathArg(root, arguments, error);
    if (!path)
        return std::nullopt;
    // Follows links, so a folder or a missing file gets the caller's message, while a link to a
    // file passes.
    if (!QFileInfo(*path).isFile()) {
        *error = missing;
        return std::nullopt;
    }
    QString readError;
    const auto text = readUtf8(*path, &readError);
    if (!text) {
        *error = QStringLiteral("Ошибка: ") + readError;
        return std::nullopt;
    }
    return ProjectFile{*path, *text};
}

// Filled on the worker thread and handed back whole, so nothing in it is shared while the search
// runs.
struct SearchResult
{
    QStringList lines;
    bool outOfTime = false;
};

// Runs on a worker thread and takes everything by value, so it shares no state with the window
// thread. Stops early at kSearchLines matches or when the budget is spent; only the second sets
// outOfTime.
SearchResult searchFiles(QString root, QString start, QRegularExpression re, qint64 budgetMs)
{
    SearchResult result;
    // The link check below compares real locations, so the root must be resolved as well; a
    // project opened through a link would otherwise match none of its own files. If it can't be
    // resolved, links are skipped.
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    // A CPU budget on the worker thread, not a service timer.
    QElapsedTimer clock;
    clock.start();
    // Adds the matching lines of one file. Files that are too large, unreadable or not UTF-8 are
    // skipped silently, so one binary file does not fail the search.
    const auto searchOne = [&](const QString &file) {
        QFileInfo info(file);
        if (info.size() > kSearchFileLimit)
            return;
        QString error;
        const auto text = readUtf8(file, &error);
        if (!text)
            return;
        // Shown relative to the project: with root "/p", "/p/src/a.cpp" becomes "/src/a.cpp" and,
        // after the leading slash goes, "src/a.cpp". That form can be passed back to read_file.
        QString shown = file;
        if (shown.startsWith(root))
            shown = shown.mid(root.size());
        if (shown.startsWith(u'/') || shown.startsWith(u'\\'))
            shown = shown.mid(1);
        const QStringList lines = splitLines(*text);
        for (int i = 0; i < lines.size(); ++i) {
            // Tested per line too, so a single file full of matches can't exceed the limit.
            if (result.lines.size() >= kSearchLines)
                return;
            if (clock.elapsed() > budgetMs) {
                result.outOfTime = true;
                return;
            }
            // The line is matched untrimmed, so indentation and "^" work as in the file; trimming
            // is for display. The result reads like "src/a.cpp:12: return x;".
            if (re.match(lines.at(i)).hasMatch())
                result.lines << shown + u':' + QString::number(i + 1) + QStringLiteral(": ") + lines.at(i).trimmed();
        }
    };
    // Depth-first walk in listing order.
    std::function<void(const QString &)> walk = [&](const QString &dir) {
        if (skippedFolders().contains(QFileInfo(dir).fileName()))
            return;
        // Unsorted, so matches come in the order the file system lists entries, and which ones
        // fall under the limit depends on it.
        const QFileInfoList entries = QDir(dir).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
        for (const QFileInfo &e : entries) {
            // Tested in each loop, so that once a limit is hit the whole recursion unwinds without
            // opening further files.
            if (result.lines.size() >= kSearchLines || result.outOfTime)
                return;
            // Must come before isDir(), which follows links: a linked folder would otherwise be
            // entered and could lead out of the project or round in a circle.
            if (e.isSymLink()) {
                // A link is followed only to a file inside the project, the
                // rule read_file keeps; linked folders are never entered.
                const QString target = e.canonicalFilePath();
                if (e.isFile() && !realRoot.isEmpty() && target.startsWith(realRoot + u'/'))
                    searchOne(e.filePath());
            } else if (e.isDir()) {
                walk(e.filePath());
            } else if (e.isFile()) {
                searchOne(e.filePath());
            }
        }
    };
    if (QFileInfo(start).isDir())
        walk(start);
    else
        searchOne(start);
    return result;
}

} // namespace

ApiAgentTools::ApiAgentTools(QString root, QString projectId) : _root(std::move(root)), _projectId(std::move(projectId))
{}

// A running runCommand() has its own copies and shares the cancel handle, so it can still wind up
// after the object is gone.
ApiAgentTools::~ApiAgentTools()
{
    cancelCommand();
}

// The note is added on top of the cap, so a cut answer is slightly longer than kCap.
QString ApiAgentTools::capped(const QString &text)
{
    if (text.size() <= kCap)
        return text;
    return text.left(kCap) + QStringLiteral("\n…(обрезано)");
}

// Turns a path from the model into one under the root, or nullopt when it leads outside. It checks
// twice: by text, resolving "..", and then by real location, resolving links. The returned path is
// the textual one and need not exist, since write_file uses it for new files.
std::optional<QString> ApiAgentTools::resolveInside(const QString &rootIn, const QString &pathIn)
{
    QString root = rootIn;
    // A trailing separator would double the slash in the prefix tests and joins below. The size
    // test keeps a bare "/" from becoming empty.
    while (root.size() > 1 && (root.endsWith(u'/') || root.endsWith(u'\\')))
        root.chop(1);
    QString path = pathIn.trimmed();
    // Done before splitting, so that "..\\x" is seen as a ".." segment and not as a file name.
    path.replace(u'\\', u'/');
    if (path.isEmpty() || path == QStringLiteral("."))
        return root;

    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:/"));
    // An absolute path is accepted when it names the root or something under it, and is then
    // treated as relative.
    if (path.startsWith(u'/') || drive.match(path).hasMatch()) {
        QString rootSlashed = root;
        rootSlashed.replace(u'\\', u'/');
        if (path == rootSlashed)
            path.clear();
        else if (path.startsWith(rootSlashed + u'/'))
            path = path.mid(rootSlashed.size() + 1);
        else
            return std::nullopt;
    }

    QStringList collected;
    for (const QString &segment : path.split(u'/')) {
        if (segment.isEmpty() || segment == QStringLiteral("."))
            continue;
        // Each ".." takes back one collected segment. "a/../b" becomes "b"; "a/../../b" has
        // nothing left to take back at the second ".." and is refused.
        if (segment == QStringLiteral("..")) {
            if (collected.isEmpty())
                return std::nullopt;
            collected.removeLast();
            continue;
        }
        collected << segment;
    }
    const QString lexical = collected.isEmpty() ? root : root + u'/' + collected.join(u'/');

    // A symbolic link inside the folder must not lead out of it: resolve the
    // deepest existing prefix and check the real location too.
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    // The root itself can't be resolved, so there is no real location to compare with and the
    // textual check decides.
    if (realRoot.isEmpty())
        return lexical;
    // Moves segments from rest to tail until the probe exists. With root "/p" and "new/x.txt" not
    // yet created, it tries "/p/new/x.txt", "/p/new", then "/p", and checks the real root plus
    // "/new/x.txt". If "/p/link" points to "/etc", "link/x" resolves to "/etc/x" and is refused.
    QStringList rest = collected;
    QStringList tail;
    while (true) {
        const QString probe = rest.isEmpty() ? root : root + u'/' + rest.join(u'/');
        const QFileInfo info(probe);
        // exists() follows links and is false for a dangling one, so isSymLink() is needed to stop
        // there instead of treating the name as free.
        if (info.exists() || info.isSymLink()) {
            const QString real = info.canonicalFilePath();
            if (real.isEmpty())
                return std::nullopt; // a dangling link: its target is unknown
            const QString full = tail.isEmpty() ? real : real + u'/' + tail.join(u'/');
            if (full != realRoot && !full.startsWith(realRoot + u'/'))
                return std::nullopt;
            return lexical;
        }
        if (rest.isEmpty())
            return lexical;
        tail.prepend(rest.takeLast());
    }
}

bool ApiAgentTools::denied(const QString &command)
{
    return CommandRules::denied(command);
}

// Builds the function descriptions offered to the model. Names and argument keys must match those
// read in call(), toolView() and the tool methods; the descriptions are instructions the model
// acts on, so rewording them can change its behaviour.
QJsonArray ApiAgentTools::toolList(bool commands, bool docs)
{
    const auto prop = [](const char *type, const QString &description) {
        QJsonObject p;
        p.insert(QStringLiteral("type"), QString::fromLatin1(type));
        p.insert(QStringLiteral("description"), description);
        return p;
    };
    // Wraps one tool as {"type": "function", "function": {name, description, parameters}}, where
    // parameters is a JSON Schema object and required lists the keys that must be given.
    const auto tool = [](const QString &name, const QString &description,
                         const QList<QPair<QString, QJsonObject>> &properties, const QStringList &required) {
        QJsonObject props;
        for (const auto &p : properties)
            props.insert(p.first, p.second);
        QJsonObject parameters;
        parameters.insert(QStringLiteral("type"), QStringLiteral("object"));
        parameters.insert(QStringLiteral("properties"), props);
        parameters.insert(QStringLiteral("required"), QJsonArray::fromStringList(required));
        QJsonObject function;
        function.insert(QStringLiteral("name"), name);
        function.insert(QStringLiteral("description"), description);
        function.insert(QStringLiteral("parameters"), parameters);
        QJsonObject t;
        t.insert(QStringLiteral("type"), QStringLiteral("function"));
        t.insert(QStringLiteral("function"), function);
        return t;
    };
    const QString relPath = QStringLiteral("Путь относительно папки проекта");
    const QString docPath = QStringLiteral("Путь из docs_manifest");
    QJsonArray list;
    list << tool(QStringLiteral("read_file"), QStringLiteral("Прочитать текстовый файл проекта. Строки пронумерованы."),
                 {{"path", prop("string", relPath)},
                  {"offset", prop("integer", QStringLiteral("С какой строки начать (с 1), необязательно"))},
                  {"limit", prop("integer", QStringLiteral("Сколько строк прочитать, необязательно"))}},
                 {"path"});
    list << tool(QStringLiteral("write_file"), QStringLiteral("Создать или полностью перезаписать файл."),
                 {{"path", prop("string", relPath)},
                  {"content", prop("string", QStringLiteral("Полное новое содержимое файла"))}},
                 {"path", "content"});
    list << tool(
        QStringLiteral("edit_file"),
        QStringLiteral(
            "Заменить фрагмент в файле. old_string должен встречаться в файле ровно один раз (или задай replace_all)."),
        {{"path", prop("string", relPath)},
         {"old_string", prop("string", QStringLiteral("Точный заменяемый текст"))},
         {"new_string", prop("string", QStringLiteral("Новый текст"))},
         {"replace_all", prop("boolean", QStringLiteral("Заменить все вхождения"))}},
        {"path", "old_string", "new_string"});
    // No key is required: an empty path resolves to the project root.
    list << tool(QStringLiteral("list_dir"), QStringLiteral("Список файлов и папок."),
                 {{"path", prop("string", QStringLiteral("Папка относительно проекта; пусто — корень"))}}, {});
    list << tool(QStringLiteral("search"),
                 QStringLiteral("Поиск по содержимому файлов проекта (регулярное выражение)."),
                 {{"pattern", prop("string", QStringLiteral("Регулярное выражение"))},
                  {"path", prop("string", QStringLiteral("Где искать относительно проекта; пусто — везде"))}},
                 {"pattern"});
    // Matches call(), which knows these tools only with a project id, so docs should be true only
    // when there is one.
    if (docs) {
        list << tool(QStringLiteral("docs_manifest"),
                     QStringLiteral("Получить свежий манифест документов текущего проекта. Сравни hash и items с "
                                    "локальным docs/.manifest.json. Файлы docs/express/ ведёт Git."),
                     {}, {});
        list << tool(QStringLiteral("read_document"),
                     QStringLiteral("Получить свежий текст документа текущего проекта."),
                     {{"path", prop("string", docPath)}}, {"path"});
        list << tool(
            QStringLiteral("document_changes"), QStringLiteral("Узнать, что изменилось в документе текущего проекта."),
            {{"path", prop("string", docPath)}, {"since", prop("integer", QStringLiteral("Локальная версия"))}},
            {"path", "since"});
    }
    if (commands) {
        list << tool(QStringLiteral("run_command"),
                     QStringLiteral("Выполнить команду в терминале в папке проекта (тесты, сборка, git). Человек может "
                                    "отказать — тогда объясни и продолжай без неё."),
                     {{"command", prop("string", QStringLiteral("Команда целиком"))}}, {"command"});
    }
    return list;
}

// Renames a call and its keys to Claude Code's form, so "file_path" and the "command" of "Bash"
// are where AgentStep::path() and command() look. It changes only what is shown; call() takes the
// original name and arguments.
ApiToolView ApiAgentTools::toolView(const QString &name, const QJsonObject &arguments, const QString &root)
{
    // A path outside the project is shown as the model gave it, since a view has no way to report
    // an error.
    const auto viewPath = [&](const QString &given) {
        const auto inside = resolveInside(root, given);
        return inside ? *inside : given;
    };
    QJsonObject input;
    if (name == QStringLiteral("read_file")) {
        input.insert(QStringLiteral("file_path"), viewPath(textArg(arguments, "path")));
        // Copied only when present, so the view does not suggest a range the model never asked
        // for.
        if (arguments.contains("offset"))
            input.insert(QStringLiteral("offset"), arguments.value("offset"));
        if (arguments.contains("limit"))
            input.insert(QStringLiteral("limit"), arguments.value("limit"));
        return {QStringLiteral("Read"), input};
    }
    if (name == QStringLiteral("write_file")) {
        input.insert(QStringLiteral("file_path"), viewPath(textArg(arguments, "path")));
        input.insert(QStringLiteral("content"), textArg(arguments, "content"));
        return {QStringLiteral("Write"), input};
    }
    if (name == QStringLiteral("edit_file")) {
        input.insert(QStringLiteral("file_path"), viewPath(textArg(arguments, "path")));
        input.insert(QStringLiteral("old_string"), textArg(arguments, "old_string"));
        input.insert(QStringLiteral("new_string"), textArg(arguments, "new_string"));
        return {QStringLiteral("Edit"), input};
    }
    if (name == QStringLiteral("list_dir")) {
        // A listing has no pattern of its own; "*" expresses it as a "Glob" of the whole folder.
        input.insert(QStringLiteral("pattern"), QStringLiteral("*"));
        input.insert(QStringLiteral("path"), viewPath(textArg(arguments, "path")));
        return {QStringLiteral("Glob"), input};
    }
    if (name == QStringLiteral("search")) {
        input.insert(QStringLiteral("pattern"), textArg(arguments, "pattern"));
        input.insert(QStringLiteral("path"), viewPath(textArg(arguments, "path")));
        return {QStringLiteral("Grep"), input};
    }
    if (name == QStringLiteral("run_command")) {
        input.insert(QStringLiteral("command"), textArg(arguments, "command"));
        return {QStringLiteral("Bash"), input};
    }
    // Document tools and unknown names keep their own name and arguments.
    return {name, arguments};
}

// Takes its arguments by value, because the coroutine can outlive the caller's objects. Bad input
// and exceptions derived from std::exception come back as text the model can react to. run_command
// is not handled here and would end as an unknown tool.
QCoro::Task<QString> ApiAgentTools::call(QString name, QJsonObject arguments)
{
    static const QStringList docTools{"docs_manifest", "read_document", "document_changes"};
    try {
        if (name == QStringLiteral("read_file"))
            co_return readFile(arguments);
        if (name == QStringLiteral("write_file"))
            co_return writeFile(arguments);
        if (name == QStringLiteral("edit_file"))
            co_return editFile(arguments);
        if (name == QStringLiteral("list_dir"))
            co_return listDir(arguments);
        // No member is touched after the first suspension.
        if (name == QStringLiteral("search")) {
            auto task = search(_root, arguments);
            auto text = co_await std::move(task);
            co_return text;
        }
        // Without a project id there is nothing to query, so the document tools fall through to
        // the unknown-tool answer.
        if (docTools.contains(name) && !_projectId.isEmpty()) {
            auto task = documentTool(_projectId, name, arguments);
            auto text = co_await std::move(task);
            co_return text;
        }
    } catch (const std::exception &) {
        // A service failure by its message, any other in the model's form.
        co_return QStringLiteral("Ошибка: ")
            + errorText(std::current_exception(),
                        ErrorTextForm()
                            .prefixed(QStringLiteral("Exception: "))
                            .wordedBy(wordingOf<ApiError>([](const ApiError &e) { return e.message(); })));
    }
    co_return QStringLiteral("Ошибка: неизвестный инструмент ") + name;
}

QString ApiAgentTools::readFile(const QJsonObject &arguments) const
{
    QString error;
    const auto file = existingFile(_root, arguments, QStringLiteral("Ошибка: файла нет"), &error);
    if (!file)
        return error;
    bool bad = false;
    const auto offsetArg = wholeNumber(arguments.value("offset"), &bad);
    const auto limitArg = wholeNumber(arguments.value("limit"), &bad);
    // One check covers both numbers, since wholeNumber() sets the flag for either and never clears
    // it.
    if (bad)
        return QStringLiteral("Ошибка: offset и limit должны быть числами");
    const QStringList lines = splitLines(file->text);
    if (lines.isEmpty())
        return QStringLiteral("(пустой файл)");
    // Clamping keeps huge or negative numbers from overflowing the sum below. An offset past the
    // end becomes size + 1, so the loop does not run and the answer is empty.
    const qint64 offset = std::clamp<qint64>(offsetArg.value_or(1), 1, lines.size() + 1);
    const qint64 limit = std::clamp<qint64>(limitArg.value_or(2000), 0, lines.size());
    const qint64 last = std::min<qint64>(lines.size(), offset - 1 + limit);
    QString out;
    for (qint64 i = offset; i <= last; ++i)
        out += QString::number(i) + u'\t' + lines.at(int(i - 1)) + u'\n';
    return capped(out);
}

QString ApiAgentTools::writeFile(const QJsonObject &arguments) const
{
    QString error;
    const auto path = pathArg(_root, arguments, &error);
    if (!path)
        return error;
    const QString content = textArg(arguments, "content");
    // mkpath() also succeeds when the folder is already there, so only a real failure stops the
    // write.
    if (!QDir().mkpath(QFileInfo(*path).absolutePath()))
        return QStringLiteral("Ошибка: не удалось создать папку ") + QFileInfo(*path).absolutePath();
    if (!writeText(*path, content, &error))
        return QStringLiteral("Ошибка: ") + error;
    return QStringLiteral("Записано: %1 символов").arg(content.size());
}

QString ApiAgentTools::editFile(const QJsonObject &arguments) const
{
    QString error;
    const auto file
        = existingFile(_root, arguments, QStringLiteral("Ошибка: файла нет — создай его write_file"), &error);
    if (!file)
        return error;
    const QString &text = file->text;
    const QString oldString = textArg(arguments, "old_string");
    const QString newString = textArg(arguments, "new_string");
    // Refused before counting: an empty string is found at every position and the search step of
    // zero would never end the loop.
    if (oldString.isEmpty())
        return QStringLiteral("Ошибка: old_string пуст");
    int count = 0;
    // Counts without overlap, the way replace() works: "aa" in "aaaa" gives 2, not 3, so the
    // number reported for replace_all is the number replaced.
    for (qsizetype at = text.indexOf(oldString); at >= 0; at = text.indexOf(oldString, at + oldString.size()))
        ++count;
    const bool all = json_read::boolean(arguments.value("replace_all"));
    if (count == 0)
        return QStringLiteral("Ошибка: old_string в файле не найден — прочитай файл заново");
    // An ambiguous fragment changes nothing; the model has to extend it or ask for all
    // occurrences.
    if (count > 1 && !all)
        return QStringLiteral("Ошибка: old_string встречается %1 раз — уточни фрагмент или задай replace_all")
            .arg(count);
    QString result = text;
    if (all) {
        result.replace(oldString, newString);
    } else {
        // The count is exactly 1 here, so the first hit is the one meant.
        const qsizetype at = result.indexOf(oldString);
        result.replace(at, oldString.size(), newString);
    }
    if (!writeText(file->path, result, &error))
        return QStringLiteral("Ошибка: ") + error;
    return QStringLiteral("Исправлено: ") + QString::number(all ? count : 1);
}

QString ApiAgentTools::listDir(const QJsonObject &arguments) const
{
    QString error;
    const auto path = pathArg(_root, arguments, &error);
    if (!path)
        return error;
    if (!QFileInfo(*path).isDir())
        return QStringLiteral("Ошибка: папки нет");
    QStringList names;
    const QFileInfoList entries = QDir(*path).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    // The trailing slash is how the model tells a folder from a file; it is also part of the text
    // sorted below.
    for (const QFileInfo &e : entries)
        names << (e.isDir() ? e.fileName() + u'/' : e.fileName());
    if (names.isEmpty())
        return QStringLiteral("(пусто)");
    // Compares UTF-16 code units, so the order does not depend on the locale: "B" (66) comes
    // before "a" (97).
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](QChar x, QChar y) { return x.unicode() < y.unicode(); });
    });
    return capped(names.join(u'\n'));
}

QCoro::Task<QString> ApiAgentTools::search(QString root, QJsonObject arguments)
{
    const QString pattern = textArg(arguments, "pattern");
    QRegularExpression re(pattern);
    // Checked here, so that a broken pattern is reported to the model instead of looking like a
    // search without matches.
    if (!re.isValid())
        co_return QStringLiteral("Ошибка: некорректное регулярное выражение");
    QString error;
    const auto path = pathArg(root, arguments, &error);
    if (!path)
        co_return error;
    if (!QFileInfo(*path).isDir() && !QFileInfo(*path).isFile())
        co_return QStringLiteral("Ошибка: файла нет");
    // The pattern comes from the model: run it on a worker with a time
    // budget so a pathological expression cannot freeze the window.
    QFuture<SearchResult> future = QtConcurrent::run(searchFiles, root, *path, re, qint64(searchBudget.count()));
    const SearchResult result = co_await future;
    // "No matches" is claimed only if the walk was not cut short by time; otherwise the note below
    // tells the model the result is incomplete.
    if (result.lines.isEmpty() && !result.outOfTime)
        co_return QStringLiteral("Совпадений нет");
    QString text = result.lines.join(u'\n');
    if (result.outOfTime)
        text += QStringLiteral("\n(поиск остановлен: дольше %1 с)").arg(searchBudget.count() / 1000);
    co_return capped(text);
}

// Answers from the service, not from the local folder. Service failures are not caught here; they
// travel to the handler in call().
QCoro::Task<QString> ApiAgentTools::documentTool(QString projectId, QString name, QJsonObject arguments)
{
    if (name == QStringLiteral("docs_manifest")) {
        auto task = NolvaApi::docsManifest(projectId);
        const QJsonObject manifest = co_await std::move(task);
        // Passed on without capped(), unlike the document text and the changes.
        co_return QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Compact));
    }
    const QString path = textArg(arguments, "path");
    // Accepts plain paths under "docs/" and refuses the rest before the service is asked:
    // "docs/a.md" passes, while "docs//a.md", "docs/../x" and "docs/" fail on an empty or dotted
    // segment.
    bool pathOk = path.startsWith(QStringLiteral("docs/")) && !path.contains(u'\\');
    if (pathOk) {
        for (const QString &segment : path.split(u'/'))
            if (segment.isEmpty() || segment == QStringLiteral(".") || segment == QStringLiteral(".."))
                pathOk = false;
    }
    if (!pathOk)
        co_return QStringLiteral("Ошибка: укажите путь из docs_manifest");
    if (name == QStringLiteral("read_document")) {
        auto task = NolvaApi::docsContent(projectId, path);
        const QByteArray bytes = co_await std::move(task);
        // A zero byte is taken as the sign of a binary file, which would be unreadable as text.
        if (bytes.contains('\0'))
            co_return QStringLiteral("Это двоичный файл. Используйте текстовую копию из манифеста.");
        co_return capped(QString::fromUtf8(bytes));
    }
    // A whole number of 0 or more (a JSON number is a double: no fraction,
    // and within the range the service call takes).
    const std::optional<double> since = json_read::number(arguments.value("since"));
    // 3 passes; 2.5 fails the trunc() comparison, and -1 fails the sign test. The upper bound
    // keeps the cast to int below defined.
    if (!since || *since < 0 || std::trunc(*since) != *since || *since > std::numeric_limits<int>::max())
        co_return QStringLiteral("Ошибка: укажите локальную версию документа");
    auto task = NolvaApi::docsPathChanges(projectId, path, int(*since));
    const QJsonObject changes = co_await std::move(task);
    co_return capped(QString::fromUtf8(QJsonDocument(changes).toJson(QJsonDocument::Compact)));
}

// Reaches the command started last, as _command holds one handle. Before the first command it does
// nothing.
void ApiAgentTools::cancelCommand()
{
    if (_command)
        _command->cancel();
}

// Runs the command as given; the rules behind denied() are not consulted here and are up to the
// caller. Unlike call(), it reports a missing folder or a failed start by throwing, so whoever
// awaits it must handle exceptions.
QCoro::Task<QString> ApiAgentTools::runCommand(QString command)
{
    const QString root = _root;
    if (!QFileInfo(root).isDir())
        throw std::runtime_error(QStringLiteral("папки проекта нет: %1").arg(root).toStdString());
    // Stored before the first suspension, so a cancel that comes while the environment is still
    // being read is recorded in the same handle the process gets.
    auto cancel = std::make_shared<ProcessCancel>();
    _command = cancel;
    // Nothing of this object is used from here on.
    auto envTask = ShellEnv::processEnvironment();
    const QProcessEnvironment env = co_await std::move(envTask);
    ProcessSpec spec;
    spec.program = QStringLiteral("/bin/sh");
    // The whole command is one argument of the shell, so pipes, quotes and "&&" are interpreted
    // there and need no escaping here.
    spec.arguments = {QStringLiteral("-c"), command};
    spec.workingDirectory = root;
    spec.environment = env;
    // Errors and normal output arrive in one stream, which is why only standardOutput is read
    // below.
    spec.mergeOutput = true;
    spec.timeout = commandTimeout;
    spec.cancel = cancel;
    auto running = ChildProcess::run(std::move(spec));
    const ProcessOutcome outcome = co_await std::move(running);
    if (outcome.kind == ProcessOutcome::StartFailed)
        throw std::runtime_error(
            QStringLiteral("не удалось запустить /bin/sh: %1").arg(outcome.startError).toStdString());
    // Output can be any bytes, so bad sequences become replacement characters here instead of an
    // error as in readUtf8().
    QString gathered = QStringDecoder(QStringDecoder::Utf8).decode(outcome.standardOutput);
    while (!gathered.isEmpty() && gathered.back().isSpace())
        gathered.chop(1);
    // A cancelled or timed-out command is an answer, not an exception: the model gets the output
    // gathered so far with the reason after it.
    if (outcome.kind == ProcessOutcome::Cancelled)
        co_return capped(gathered + QStringLiteral("\n(остановлено)"));
    if (outcome.kind == ProcessOutcome::TimedOut)
        co_return capped(gathered + QStringLiteral("\n(остановлено: дольше 10 минут)"));
    // A non-zero exit code is not treated as a failure; the model reads it from the text.
    co_return capped(gathered + QStringLiteral("\n(код завершения %1)").arg(outcome.exitCode));
}
