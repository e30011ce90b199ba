#include "services/files/folder_walk.h"

#include <QFile>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace FolderWalk {

namespace {
// A row and its name in lower case, made once rather than in every
// comparison of the sort.
struct Sorted
{
    QString key;
    TreeNode node;
};

void byName(std::vector<Sorted> &rows)
{
    std::sort(rows.begin(), rows.end(), [](const Sorted &a, const Sorted &b) { return a.key < b.key; });
}

// Lists one folder through its descriptor (opened without following a link)
// and walks its folders below it.
void walk(int dirFd, TreeNode &node)
{
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    std::vector<Sorted> folders, files;
    while (dirent *entry = ::readdir(dir)) {
        const char *raw = entry->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st
            {};
            if (::fstatat(::dirfd(dir), raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type != DT_DIR && type != DT_REG)
            continue;
        const QString name = QFile::decodeName(raw);
        TreeNode child;
        child.name = name;
        child.path = node.path.isEmpty() ? name : node.path + QLatin1Char('/') + name;
        if (type == DT_DIR) {
            if (skippedFolder(name))
                continue;
            child.isDir = true;
            const int fd = ::openat(::dirfd(dir), raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0)
                walk(fd, child);
            folders.push_back({name.toLower(), std::move(child)});
        } else {
            if (name == QLatin1String(".DS_Store"))
                continue;
            files.push_back({name.toLower(), std::move(child)});
        }
    }
    ::closedir(dir);
    byName(folders);
    byName(files);
    node.children.reserve(qsizetype(folders.size() + files.size()));
    for (std::vector<Sorted> *rows : {&folders, &files})
        for (Sorted &row : *rows)
            node.children.append(std::move(row.node));
}
} // namespace

bool skippedFolder(const QString &name)
{
    static const QSet<QString> skipped{
        QStringLiteral("node_modules"), QStringLiteral("build"),   QStringLiteral("Pods"),
        QStringLiteral("__pycache__"),  QStringLiteral(".git"),    QStringLiteral(".dart_tool"),
        QStringLiteral(".idea"),        QStringLiteral(".vscode"), QStringLiteral(".svn"),
        QStringLiteral(".hg"),          QStringLiteral(".gradle"), QStringLiteral(".nolva-helper"),
    };
    return name.startsWith(QLatin1Char('.')) || skipped.contains(name);
}

TreeNode buildTreeSync(const QString &root)
{
    TreeNode node;
    node.isDir = true;
    node.name = root.section(QLatin1Char('/'), -1);
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        walk(fd, node);
    return node;
}

QFuture<TreeNode> buildTree(const QString &root)
{
    return QtConcurrent::run([root] { return buildTreeSync(root); });
}

bool isTextFile(const QString &path)
{
    static const QSet<QString> bare{QStringLiteral("makefile"), QStringLiteral("dockerfile"), QStringLiteral("license"),
                                    QStringLiteral("readme"), QStringLiteral("authors")};
    static const QSet<QString> extensions = [] {
        QSet<QString> s;
        for (const char *e : {"dart",       "js",       "jsx",        "ts",        "tsx",
                              "json",       "yaml",     "yml",        "md",        "txt",
                              "html",       "htm",      "css",        "scss",      "less",
                              "xml",        "svg",      "sh",         "bash",      "zsh",
                              "py",         "rb",       "go",         "rs",        "java",
                              "kt",         "kts",      "swift",      "c",         "h",
                              "cc",         "cpp",      "hpp",        "m",         "mm",
                              "cs",         "php",      "sql",        "toml",      "ini",
                              "cfg",        "conf",     "env",        "gitignore", "gitattributes",
                              "lock",       "gradle",   "properties", "plist",     "entitlements",
                              "xcconfig",   "cmake",    "gd",         "tscn",      "tres",
                              "godot",      "arb",      "csv",        "log",       "editorconfig",
                              "dockerfile", "makefile", "vue",        "svelte",    "astro",
                              "bat",        "ps1"})
            s.insert(QString::fromLatin1(e));
        return s;
    }();
    const QString name = path.section(QLatin1Char('/'), -1).toLower();
    if (!name.contains(QLatin1Char('.')))
        return bare.contains(name);
    return extensions.contains(name.section(QLatin1Char('.'), -1));
}

bool isImageFile(const QString &path)
{
    static const QSet<QString> images{QStringLiteral("png"), QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                      QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp"),
                                      QStringLiteral("ico")};
    return images.contains(path.toLower().section(QLatin1Char('.'), -1));
}

QString iconFor(const QString &name)
{
    const QString lower = name.toLower();
    if (lower.endsWith(QLatin1String(".md")))
        return QStringLiteral("article");
    if (isImageFile(lower))
        return QStringLiteral("image");
    if (lower.endsWith(QLatin1String(".wav")) || lower.endsWith(QLatin1String(".mp3")))
        return QStringLiteral("audiotrack");
    if (isTextFile(lower))
        return QStringLiteral("description");
    return QStringLiteral("insert_drive_file");
}

} // namespace FolderWalk
