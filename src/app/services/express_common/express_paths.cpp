/*
 * Decides whether a file of the express build belongs in docs/express or in .nolva/express, and
 * brings task texts, ignore rules and the files themselves in line with that. The choice rests on
 * a marker file, looked up afresh each time, together with the kind of the name; gitPath joins the
 * two, and path, existing and taskText build on it. prepareDocs moves the documents and writes the
 * marker last, so the other functions switch to the new layout only after the moves have
 * succeeded. The ignore functions work on text alone and leave reading and writing to their
 * caller.
 */
#include "services/express_common/express_paths.h"

#include "core/state_error.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString trimEnd(const QString &text)
{
    // Only the end is cut, since trimmed() would also remove leading blank lines and the indent of
    // the first line.
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

QStringList linesOf(const QString &text)
{
    // Trailing blank lines vanish and inner ones stay: "a\n\nb\n\n" gives "a", "" and "b". Blank
    // text gives no lines at all rather than one empty line, so the ignore functions do not emit a
    // stray blank line.
    const QString trimmed = trimEnd(text);
    if (trimmed.isEmpty())
        return {};
    return trimmed.split(QLatin1Char('\n'));
}

bool isLink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

} // namespace

QString ExpressPaths::dirIn(const QString &folder)
{
    return folder + QStringLiteral("/.nolva/express");
}

QString ExpressPaths::legacyDirIn(const QString &folder)
{
    return folder + QStringLiteral("/.express");
}

QString ExpressPaths::markerIn(const QString &folder)
{
    return folder + QStringLiteral("/docs/express/.layout");
}

bool ExpressPaths::usesDocs(const QString &folder)
{
    // Only the marker's presence counts, not its content. Without the check for an empty folder
    // the lookup would go to "/docs/express/.layout" at the file system root.
    return !folder.isEmpty() && QFileInfo::exists(markerIn(folder));
}

bool ExpressPaths::isDocument(const QString &name)
{
    // Either test is enough: "plan.md" passes by its extension, "lanes/a.json" by its first
    // folder, and "state.json" by neither. The extension ignores case, the folder name does not.
    static const QRegularExpression extensions(
        QStringLiteral("\\.(md|mdx|rst|adoc|txt|pdf|docx?|odt|xlsx?|ods|pptx?|csv|tsv|rtf)$"),
        QRegularExpression::CaseInsensitiveOption);
    const QString first = name.section(QLatin1Char('/'), 0, 0);
    static const QStringList folders{QStringLiteral("audit"), QStringLiteral("changes"), QStringLiteral("design"),
                                     QStringLiteral("evidence"), QStringLiteral("lanes")};
    return folders.contains(first) || extensions.match(name).hasMatch();
}

QString ExpressPaths::gitPath(const QString &folder, const QString &name)
{
    // The result is relative to the project folder. With the marker present "plan.md" becomes
    // "docs/express/plan.md", while "state.json" stays in ".nolva/express/".
    if (usesDocs(folder) && isDocument(name))
        return QStringLiteral("docs/express/") + name;
    return QStringLiteral(".nolva/express/") + name;
}

QString ExpressPaths::path(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + gitPath(folder, name);
}

QString ExpressPaths::existing(const QString &folder, const QString &name)
{
    // Looks in the current place first, then in .nolva/express, then in the legacy folder, so a
    // file that has not been moved yet is still found. When none exists the current place is
    // returned, so the result alone does not prove that the file is there.
    const QString first = path(folder, name);
    for (const QString &candidate :
         {first, dirIn(folder) + QLatin1Char('/') + name, legacyDirIn(folder) + QLatin1Char('/') + name}) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return first;
}

bool ExpressPaths::isDocsPath(const QString &path)
{
    // The slash in the prefix keeps out neighbours such as "docs/express-old".
    return path == QLatin1String("docs/express") || path.startsWith(QLatin1String("docs/express/"));
}

QString ExpressPaths::fixText(const QString &text)
{
    // The guards on both sides leave "my.express", ".expressly" and ".express-old" alone, while
    // "a/.express/x" becomes "a/.nolva/express/x". The replacement contains no ".express", so a
    // second pass changes nothing.
    static const QRegularExpression legacy(QStringLiteral("(?<![\\w.-])\\.express(?![\\w-])"));
    QString out = text;
    out.replace(legacy, QStringLiteral(".nolva/express"));
    return out;
}

QString ExpressPaths::taskText(const QString &folder, const QString &text)
{
    // Legacy names are rewritten first, so the search below has to know just one spelling and also
    // catches references that began as ".express/".
    const QString fixed = fixText(text);
    if (!usesDocs(folder))
        return fixed;
    // The first segment takes plain name characters only; after a slash the name runs on until a
    // space, quote, backtick, bracket, comma or semicolon.
    static const QRegularExpression reference(
        QStringLiteral("\\.nolva/express/([A-Za-z0-9_.\\-]+(?:/[^\\s`\"<>),;]*)?)"));
    QString out;
    qsizetype last = 0;
    auto it = reference.globalMatch(fixed);
    while (it.hasNext()) {
        const auto match = it.next();
        out += fixed.mid(last, match.capturedStart() - last);
        QString name = match.captured(1);
        QString dots;
        // A full stop that ends a sentence is caught with the name. In "see
        // .nolva/express/plan.md." the name "plan.md." would not count as a document, so the dot
        // is set aside, "plan.md" is mapped, and the dot is put back: "docs/express/plan.md."
        while (name.endsWith(QLatin1Char('.'))) {
            dots += QLatin1Char('.');
            name.chop(1);
        }
        // A name of dots alone has nothing to map, so the matched text is copied as it was.
        out += name.isEmpty() ? match.captured(0) : gitPath(folder, name) + dots;
        last = match.capturedEnd();
    }
    out += fixed.mid(last);
    return out;
}

QString ExpressPaths::layoutSection()
{
    return QStringLiteral(
        "## Пути в текущей рабочей копии\n\nПлан, решения, отчёт, ответы, дизайн и доказательства веди в "
        "`docs/express/` и коммить вместе с кодом. Это исключение из правила «docs/ только для чтения». Остальные "
        "документы в docs/ кладёт Helper. JSON состояния, запуска, портов и конфигурации остаются в "
        "`.nolva/express/`. Не создавай дубликаты документов там. Если далее старое описание папок расходится с "
        "этим, используй пути из этого раздела.\n\n");
}

QString ExpressPaths::pinnedSection()
{
    // The text tells the agent that the digests were already checked. Nothing here checks them, so
    // a caller must ask for this section only when that holds.
    return QStringLiteral(
        "## Проверенный комплект редакции\n\nHelper уже проверил SHA-256 каждого файла задания перед установкой. "
        "Для этой редакции источником служит локальный `.nolva/helper/pinned-docs.json`: revision и hashes (путь → "
        "SHA-256). Если нужно перечитать манифест, читай этот файл. Не вызывай MCP docs_manifest и не обновляй "
        "закреплённые документы из текущих черновиков. Если файл комплекта отсутствует или его хэш не совпадает, "
        "укажи путь и попроси восстановить комплект через Helper.\n\n");
}

QString ExpressPaths::taskPrompt(const QString &folder, const QString &text, bool pinned)
{
    const QString rewritten = taskText(folder, text);
    // An empty task stays empty instead of becoming a prompt made of the sections alone.
    if (text.isEmpty())
        return rewritten;
    QString front;
    if (usesDocs(folder))
        front += layoutSection();
    if (pinned)
        front += pinnedSection();
    // The layout section tells the reader to prefer its paths over those in older text further on,
    // so it has to stand before the task.
    return front + rewritten;
}

QStringList ExpressPaths::fixIgnoreLines(const QStringList &lines, bool add)
{
    static const QStringList nolvaRules{QStringLiteral(".nolva"),           QStringLiteral(".nolva/"),
                                        QStringLiteral("/.nolva"),          QStringLiteral("/.nolva/"),
                                        QStringLiteral(".nolva/*"),         QStringLiteral("/.nolva/*"),
                                        QStringLiteral("!.nolva/express"),  QStringLiteral("!.nolva/express/"),
                                        QStringLiteral("!/.nolva/express"), QStringLiteral("!/.nolva/express/")};
    // Something must follow the slash: "!/.express/tmp" becomes "!/.nolva/express/tmp", but a bare
    // ".express/" is kept as it is.
    static const QRegularExpression legacyRule(QStringLiteral("^(!?/?)\\.express/(.+)$"));
    QStringList out;
    bool met = false;
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (nolvaRules.contains(trimmed)) {
            // Git cannot re-include anything below an excluded folder, so the rule excludes the
            // content of .nolva, not .nolva itself; with ".nolva/" the exception after it would
            // have no effect.
            if (!met)
                out << QStringLiteral(".nolva/*") << QStringLiteral("!.nolva/express/");
            met = true;
            continue;
        }
        const auto match = legacyRule.match(trimmed);
        if (match.hasMatch()) {
            out << match.captured(1) + QStringLiteral(".nolva/express/") + match.captured(2);
            continue;
        }
        out << line;
    }
    if (!met && add)
        out << QStringLiteral(".nolva/*") << QStringLiteral("!.nolva/express/");
    return out;
}

std::optional<QString> ExpressPaths::fixIgnore(const QString &text)
{
    const QStringList lines = linesOf(text);
    const QStringList fixed = fixIgnoreLines(lines, true);
    // No value means that there is nothing to write. Trailing blank lines are gone from both
    // sides, so they alone do not count as a change. Empty text yields just the pair of rules.
    if (fixed.join(QLatin1Char('\n')) == lines.join(QLatin1Char('\n')))
        return std::nullopt;
    return fixed.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString ExpressPaths::fixDocsIgnore(const QString &text)
{
    static const QStringList docsRules{QStringLiteral("docs/"), QStringLiteral("/docs/"), QStringLiteral("docs"),
                                       QStringLiteral("/docs"), QStringLiteral("docs/*"), QStringLiteral("/docs/*")};
    QStringList out;
    bool emitted = false;
    for (const QString &line : linesOf(text)) {
        const QString trimmed = line.trimmed();
        // Dropped wherever it stands and added again at the end: in an ignore file the last
        // matching rule wins, so the exception must come after the docs rule.
        if (trimmed == QLatin1String("!docs/express/"))
            continue;
        if (docsRules.contains(trimmed)) {
            if (!emitted)
                out << QStringLiteral("docs/*");
            emitted = true;
            continue;
        }
        out << line;
    }
    out << QStringLiteral("!docs/express/");
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool ExpressPaths::sameContent(const QString &a, const QString &b)
{
    QFile left(a);
    QFile right(b);
    if (!left.open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("Не удалось прочитать ") + a + QStringLiteral(": ") + left.errorString());
    if (!right.open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("Не удалось прочитать ") + b + QStringLiteral(": ") + right.errorString());
    // Different sizes settle the answer before any content is read.
    if (left.size() != right.size())
        return false;
    constexpr qint64 block = 65536;
    // Compares block by block, so at most 64 KiB of each file is held at a time. Two empty files
    // skip the loop and count as equal.
    while (!left.atEnd() || !right.atEnd()) {
        const QByteArray x = left.read(block);
        const QByteArray y = right.read(block);
        if (left.error() != QFile::NoError || right.error() != QFile::NoError)
            throw StateError(QStringLiteral("Не удалось прочитать ") + a + QStringLiteral(" или ") + b);
        if (x != y)
            return false;
        // Ends the loop if neither file yields more bytes although atEnd has not become true.
        if (x.isEmpty() && y.isEmpty())
            break;
    }
    return true;
}

// Works in two passes: the first only checks and collects pairs, the second moves. A link or a
// conflict found in the first pass therefore throws before any file has changed. A run broken off
// during the moves can be repeated, because files already moved are no longer in the source.
void ExpressPaths::prepareDocs(const QString &folder)
{
    // A link at one of these places would send the moves or the marker somewhere else, so each
    // level is tested, the marker included.
    for (const QString &relative : {QStringLiteral(".nolva"), QStringLiteral(".nolva/express"), QStringLiteral("docs"),
                                    QStringLiteral("docs/express"), QStringLiteral("docs/express/.layout")}) {
        if (isLink(folder + QLatin1Char('/') + relative))
            throw StateError(QStringLiteral("Папка документов Экспресса находится по ссылке: ") + relative);
    }
    const QString source = dirIn(folder);
    const QString targetRoot = folder + QStringLiteral("/docs/express");
    QList<std::pair<QString, QString>> pairs;
    if (QFileInfo(source).isDir()) {
        // Linked folders are not descended into, linked files are skipped.
        QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QFileInfo info = it.fileInfo();
            if (info.isSymLink())
                continue;
            // The name keeps its subfolders, such as "lanes/a.json", so the same tree appears
            // under docs/express. State files fail the document test and stay where they are.
            const QString name = QDir(source).relativeFilePath(file);
            if (!isDocument(name))
                continue;
            // Tests each level of the target: for "lanes/a.md" first docs/express/lanes, then the
            // file itself.
            QString walk = targetRoot;
            for (const QString &segment : name.split(QLatin1Char('/'))) {
                walk += QLatin1Char('/') + segment;
                if (isLink(walk))
                    throw StateError(QStringLiteral("Документ Экспресса находится по ссылке: ")
                                     + QDir(folder).relativeFilePath(walk));
            }
            const QString target = targetRoot + QLatin1Char('/') + name;
            // A target with the same bytes is accepted and handled in the second pass; different
            // content is left for the user to sort out.
            if (QFileInfo::exists(target) && !sameContent(file, target))
                throw StateError(
                    QStringLiteral("Две разные версии документа Экспресса. Сверьте файлы перед переносом: ") + name);
            pairs << std::pair{file, target};
        }
    }
    for (const auto &[from, to] : pairs) {
        // The target was found equal in the first pass, so only the source copy has to go.
        if (QFileInfo::exists(to)) {
            if (!QFile::remove(from))
                throw StateError(QStringLiteral("Не удалось удалить ") + from);
            continue;
        }
        QDir().mkpath(QFileInfo(to).absolutePath());
        // QFile::rename refuses to overwrite, so a target that appeared in the meantime is kept
        // and the move fails with an error.
        if (!QFile::rename(from, to))
            throw StateError(QStringLiteral("Не удалось перенести ") + from + QStringLiteral(" в ") + to);
    }
    // Needed when there was nothing to move, since the marker's folder may not exist yet.
    QDir().mkpath(targetRoot);
    const QString marker = markerIn(folder);
    if (!QFileInfo::exists(marker)) {
        QFile file(marker);
        // NewOnly makes the open fail if the marker has appeared since the check above. A write
        // shorter than the two bytes counts as a failure as well.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write("1\n") != 2)
            throw StateError(QStringLiteral("Не удалось записать ") + marker + QStringLiteral(": ")
                             + file.errorString());
    }
}
