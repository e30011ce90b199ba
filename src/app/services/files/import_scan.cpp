/*
 * Turns picked files and folders into two sorted lists, one to upload and one left out with
 * reasons. scanSync passes a picked file straight to Scanner::examine and a folder to
 * Scanner::walk, which calls examine for the files it finds. One Scanner serves the whole call, so
 * the file limit is shared by all picked paths. scan does the same work on a pool thread.
 * markAlreadyThere is a separate later pass that moves files the project already has from one list
 * to the other.
 */
#include "services/files/import_scan.h"

#include "models/json_read.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace ImportScans {

namespace {
// Keys are lower case and carry the dot, the form ext() returns, so the lookup needs no folding of
// its own.
const QSet<QString> &importable()
{
    static const QSet<QString> s{".docx", ".md", ".markdown", ".txt", ".html", ".htm", ".pdf", ".xlsx", ".csv"};
    return s;
}
const QSet<QString> &neverEntered()
{
    // Compared with the exact case: "build" is passed over, "Build" is entered.
    static const QSet<QString> s{".git",        ".svn",         ".hg",   ".nolva", ".idea",   ".vscode",
                                 ".dart_tool",  "node_modules", "build", "dist",   "out",     "target",
                                 "__pycache__", ".venv",        "venv",  "Pods",   ".gradle", ".next"};
    return s;
}
const QString kLimitReason = QStringLiteral("больше 300 файлов за раз — перенесите остальное следующим заходом");

QString lastName(const QString &path)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = path.split(separators, Qt::SkipEmptyParts);
    return parts.isEmpty() ? path : parts.last();
}

QString stripped(QString path)
{
    // Stops at one character, so a picked "/" stays "/" and does not become empty.
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    return path;
}

// At most n UTF-16 units, never half of a surrogate pair.
QString cut(const QString &text, int n)
{
    if (text.size() <= n)
        return text;
    // If the last kept unit opens a surrogate pair, its second half is taken too, so a pair across
    // the border at n = 60 gives 61 units. n must be at least 1.
    int end = n;
    if (text.at(end - 1).isHighSurrogate())
        ++end;
    return text.left(end);
}

struct Scanner
{
    ImportScan out;
    void examine(const QString &path, const QString &rel, qint64 size)
    {
        // The format or size reason comes first and the limit is tested only for files that would
        // be accepted. With 300 accepted, a further good file gets kLimitReason, while an
        // unreadable one keeps its own reason and uses up no place.
        ImportFile f{path, rel, size, skipReason(rel, size)};
        if (f.reason.isEmpty() && out.files.size() >= kMaxFiles)
            f.reason = kLimitReason;
        (f.reason.isEmpty() ? out.files : out.skipped).append(f);
    }
    void walk(const QString &root, const QString &prefix)
    {
        // An explicit stack replaces recursion, so deep trees cost no call stack. A folder's own
        // files are examined while it is listed, before those of its subfolders.
        QList<std::pair<QString, QString>> stack{{root, prefix}};
        while (!stack.isEmpty()) {
            const auto [folder, pre] = stack.takeLast();
            const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                continue;
            // On success the stream owns fd and closedir() closes it; on failure fd is still ours
            // and must be closed here.
            DIR *dir = ::fdopendir(fd);
            if (!dir) {
                ::close(fd);
                continue;
            }
            struct Entry
            {
                QString name;
                QString key;
                unsigned char type;
            };
            QList<Entry> entries;
            while (dirent *e = ::readdir(dir)) {
                const char *raw = e->d_name;
                if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
                    continue;
                unsigned char type = e->d_type;
                // Some file systems do not report a type, so it is asked for without following
                // links. Whatever is neither a folder nor a regular file becomes DT_LNK, which the
                // loop below ignores.
                if (type == DT_UNKNOWN) {
                    struct stat st
                    {};
                    if (::fstatat(::dirfd(dir), raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
                        continue;
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
                }
                const QString name = QFile::decodeName(raw);
                // Entries of one folder share its path: their names order them.
                entries.append({name, name.toLower(), type});
            }
            std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
            // Subfolders are pushed last name first, so takeLast() hands them out in name order.
            for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
                if (hidden(it->name))
                    continue;
                const QString full = folder + QLatin1Char('/') + it->name;
                const QString rel = pre + QLatin1Char('/') + it->name;
                if (it->type == DT_DIR) {
                    if (!neverEntered().contains(it->name))
                        stack.append({full, rel});
                } else if (it->type == DT_REG) {
                    struct stat st
                    {};
                    // Looked up relative to the open folder. A file that vanished since the
                    // listing is passed over.
                    if (::fstatat(::dirfd(dir), QFile::encodeName(it->name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                        continue;
                    examine(full, rel, qint64(st.st_size));
                }
            }
            ::closedir(dir);
        }
    }
};

void sortByRel(QList<ImportFile> &files)
{
    // The lower-case key is made once per file, not at each comparison. The index in the pair
    // breaks ties, so paths differing only in case keep their earlier order.
    QList<std::pair<QString, qsizetype>> keys;
    keys.reserve(files.size());
    for (qsizetype i = 0; i < files.size(); ++i)
        keys.append({files.at(i).rel.toLower(), i});
    std::sort(keys.begin(), keys.end());
    QList<ImportFile> sorted;
    sorted.reserve(files.size());
    for (const auto &k : keys)
        sorted.append(std::move(files[k.second]));
    files = std::move(sorted);
}
} // namespace

QString ext(const QString &rel)
{
    const qsizetype dot = rel.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 starts no extension: ".md" gives "", while "Report.DOCX" gives ".docx".
    return dot > 0 ? rel.mid(dot).toLower() : QString();
}

bool hidden(const QString &name)
{
    // Office programs put "~$" files beside a document that is open; they hold no document text.
    return name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1String("~$"));
}

QString skipReason(const QString &rel, qint64 size)
{
    // An empty answer means the file is accepted. ".doc" is tested first because it would
    // otherwise get the general unreadable-format text without the advice to convert. A file of
    // exactly kMaxSize bytes still passes.
    const QString e = ext(rel);
    if (e == QLatin1String(".doc"))
        return QStringLiteral("старый Word (.doc) — сохраните как .docx");
    if (importable().contains(e)) {
        if (size == 0)
            return QStringLiteral("пустой файл");
        if (size > kMaxSize)
            return QStringLiteral("больше 100 МБ");
        return {};
    }
    if (!e.isEmpty())
        return QStringLiteral("формат %1 не читается").arg(e);
    return QStringLiteral("без расширения — формат неизвестен");
}

QString folderOf(const QString &rel)
{
    QStringList parts = rel.split(QLatin1Char('/'));
    parts.removeLast();
    // Keeps the first two non-blank folder names: "Docs/ 2024 /Q1/a.md" gives "Docs/2024", and a
    // bare file name gives "". The second trim removes a space that the cut may leave at the end.
    QStringList kept;
    for (const QString &p : std::as_const(parts))
        if (!p.trimmed().isEmpty() && kept.size() < 2)
            kept << cut(p.trimmed(), 60).trimmed();
    return kept.join(QLatin1Char('/'));
}

ImportScan scanSync(const QStringList &paths)
{
    Scanner s;
    for (const QString &picked : paths) {
        struct stat st
        {};
        // stat() follows links, so a picked link counts as its target, unlike links met inside a
        // folder.
        if (::stat(QFile::encodeName(picked).constData(), &st) != 0)
            continue;
        const QString path = stripped(picked);
        const QString name = lastName(path);
        if (S_ISREG(st.st_mode)) {
            if (hidden(name))
                continue;
            s.examine(path, name, qint64(st.st_size));
        } else if (S_ISDIR(st.st_mode)) {
            // The picked folder itself is tested against neither hidden() nor neverEntered():
            // choosing "build" directly walks it.
            s.walk(path, name);
        }
    }
    sortByRel(s.out.files);
    sortByRel(s.out.skipped);
    return s.out;
}

QCoro::Task<ImportScan> scan(QStringList paths)
{
    // The list is captured by value, so the worker thread has its own copy.
    QFuture<ImportScan> work = QtConcurrent::run([paths] { return scanSync(paths); });
    co_return co_await std::move(work);
}

void markAlreadyThere(ImportScan &scan, const QList<QJsonObject> &documents)
{
    // A key is "folder|file name" in lower case, so "Docs|Plan.md" meets "docs|plan.MD". The
    // scan's side uses folder(), cut to two levels: "A/B/C/x.md" and "A/B/D/x.md" share one key.
    QSet<QString> keys;
    for (const QJsonObject &d : documents) {
        const QJsonValue folder = d.value(QLatin1String("folder"));
        const QJsonValue file = d.value(QLatin1String("file_name"));
        keys.insert(((folder.isString() ? folder.toString() : QString()) + QLatin1Char('|')
                     + (file.isString() ? file.toString() : QString()))
                        .toLower());
    }
    // Kept files stay in sorted order, while moved ones go to the end of skipped, which is not
    // sorted again. Places freed here are not given to files the limit turned away.
    QList<ImportFile> kept;
    for (ImportFile &f : scan.files) {
        if (keys.contains((f.folder() + QLatin1Char('|') + f.name()).toLower())) {
            f.reason = QStringLiteral("уже есть в проекте");
            scan.skipped.append(f);
        } else {
            kept.append(f);
        }
    }
    scan.files = kept;
}

} // namespace ImportScans

QString ImportFile::name() const
{
    return rel.section(QLatin1Char('/'), -1);
}

QString ImportFile::folder() const
{
    return ImportScans::folderOf(rel);
}
