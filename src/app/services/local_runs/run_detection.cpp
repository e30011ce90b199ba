/*
 * Works out how a component could be started by looking at its file names and a few file contents;
 * it builds a plan and runs nothing. detectRun() lists the component's folder once, then tries one
 * stack after another and returns at the first that fits, so the order of the checks is part of
 * the result. The helpers quote words for the shell, translate paths between component and project
 * root, and pull ports, build steps and variable names out of text. Unreadable files count as
 * empty, which makes the check that needed them fail quietly.
 */
#include "services/local_runs/run_detection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace run_detection {

// An empty or "." relative path means the base itself, so no "/." ends up in the result.
QString join(const QString &base, const QString &relative)
{
    if (relative.isEmpty() || relative == QLatin1String("."))
        return base;
    return base + QLatin1Char('/') + relative;
}

// Quotes text for a POSIX shell unless it consists of harmless characters. Single quotes stop
// expansion, and a quote inside closes the string, adds an escaped quote and reopens it: "it's"
// becomes 'it'\''s'. Empty text does not match the pattern and becomes '', so it remains an
// argument.
QString word(const QString &text)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:@%+=,-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    return QLatin1Char('\'') + QString(text).replace(QLatin1String("'"), QLatin1String("'\\''")) + QLatin1Char('\'');
}

// Prefers double quotes, as in "My App.xcodeproj", and hands text with special characters over to
// word().
QString quotedWord(const QString &text)
{
    // Inside double quotes bash still expands "$", "`" and "\\".
    static const QRegularExpression calm(QStringLiteral("^[^\"$`\\\\\\n\\r]*$"));
    if (calm.match(text).hasMatch())
        return QLatin1Char('"') + text + QLatin1Char('"');
    return word(text);
}

// Turns a path inside the component into one from the project root: "api" with "Dockerfile" gives
// "api/Dockerfile", "api" with "." gives "api", and a component at the root leaves the path
// unchanged.
QString rel(const QString &componentPath, const QString &path)
{
    if (componentPath.isEmpty() || componentPath == QLatin1String("."))
        return path;
    if (!path.isEmpty() && path != QLatin1String("."))
        return componentPath + QLatin1Char('/') + path;
    return componentPath;
}

QString read(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // Invalid UTF-8 is treated like a missing file, so the pattern searches never see half-decoded
    // text.
    if (decoder.hasError())
        return {};
    return text;
}

namespace {

// Leaves out dependency, build and tool folders, whose files would slow the walk and could pass
// for the component's own. Hidden folders are skipped as well, except .devcontainer.
bool skippedFolder(const char *name)
{
    static const char *const skipped[]
        = {".git",        "node_modules", "build", "dist",  ".dart_tool", "Pods",        ".gradle", "target",
           "__pycache__", ".venv",        "venv",  ".idea", ".vscode",    "DerivedData", ".next",   ".expo"};
    for (const char *s : skipped)
        if (qstrcmp(name, s) == 0)
            return true;
    return name[0] == '.' && qstrcmp(name, ".devcontainer") != 0;
}

// Xcode projects and workspaces are folders on disk. walk() lists them like files and does not
// enter them, so a workspace nested inside a project is not reported.
bool bundleFolder(const QByteArray &name)
{
    return name.endsWith(".xcodeproj") || name.endsWith(".xcworkspace");
}

// readdir with d_type: a plain walk, no stat per entry where the system
// tells the type.
void walk(const QByteArray &folder, const QString &prefix, int depth, QStringList &out)
{
    // The starting folder has depth 0, so a file can have at most four folders in its relative
    // path: "a/b/c/d/file" is found, one level deeper is not.
    if (depth > 4)
        return;
    DIR *dir = opendir(folder.constData());
    if (!dir)
        return;
    while (dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0)
            continue;
        unsigned char type = entry->d_type;
        const QByteArray full = folder + '/' + name;
        if (type == DT_UNKNOWN) {
            struct stat st
            {};
            if (lstat(full.constData(), &st) != 0)
                continue;
            // Whatever is neither a file nor a folder is marked as a link, which the branches
            // below ignore. Since lstat does not follow links, the walk cannot run in circles
            // through them.
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        const QString fileName = QString::fromUtf8(name);
        const QString relative = prefix.isEmpty() ? fileName : prefix + QLatin1Char('/') + fileName;
        if (type == DT_REG) {
            out << relative;
        } else if (type == DT_DIR) {
            if (skippedFolder(name))
                continue;
            const QByteArray bytes(name);
            if (bundleFolder(bytes)) {
                out << relative;
                continue;
            }
            // The raw name bytes are used to open the folder and the decoded text goes into the
            // result, so a name that is not valid UTF-8 can still be entered.
            walk(full, relative, depth + 1, out);
        }
    }
    closedir(dir);
}

// Names the direct subfolders of the root, without the skip list of walk(): a Dockerfile may copy
// from a folder such as "build" too.
QStringList topFoldersOf(const QString &root)
{
    QStringList out;
    DIR *dir = opendir(QFile::encodeName(root).constData());
    if (!dir)
        return out;
    while (dirent *entry = readdir(dir)) {
        if (qstrcmp(entry->d_name, ".") == 0 || qstrcmp(entry->d_name, "..") == 0)
            continue;
        // The type from readdir is enough unless the file system reports it as unknown; then lstat
        // decides, and a link to a folder does not count.
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st
            {};
            const QByteArray full = QFile::encodeName(root) + '/' + entry->d_name;
            isDir = lstat(full.constData(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDir)
            out << QString::fromUtf8(entry->d_name);
    }
    closedir(dir);
    return out;
}

// Port 0 stands for "not found" in this code and gives an empty address.
QString urlOf(int port)
{
    return port >= 1 ? QStringLiteral("http://127.0.0.1:%1").arg(port) : QString();
}

// Counts the parts of a relative path: "deploy/api/Dockerfile" has 3, a file at the top has 1.
int segments(const QString &path)
{
    return int(path.count(QLatin1Char('/'))) + 1;
}

// The shortest path comes first, which favours files near the top. The stable sort keeps listing
// order between paths of equal length.
QStringList byLength(QStringList paths)
{
    std::stable_sort(paths.begin(), paths.end(),
                     [](const QString &a, const QString &b) { return a.size() < b.size(); });
    return paths;
}

} // namespace

QStringList files(const QString &folder)
{
    QStringList out;
    walk(QFile::encodeName(folder), {}, 0, out);
    return out;
}

// Takes the first EXPOSE with a literal number, so "EXPOSE 8080/tcp" gives 8080. A line with a
// variable in place of the number is passed over, and 0 means none was found.
int dockerfilePort(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^\\s*EXPOSE\\s+(\\d{2,5})"),
                                       QRegularExpression::MultilineOption);
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

int composePort(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("-\\s*[\"']?(?:[\\d.]+:)?(\\d{2,5}):\\d{2,5}"));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// Decides whether the image must be built from the project root, by checking where COPY and ADD
// take their first source from. For folder "api" beside a top folder "shared", "COPY shared/lib
// /lib" needs the root, while "COPY package.json ." does not.
bool dockerfileNeedsRoot(const QString &text, const QString &folder, const QStringList &topFolders)
{
    // Flags such as --chown=... or --from=... are passed over, so that group 1 is the source and
    // not an option.
    static const QRegularExpression re(QStringLiteral("^\\s*(?:COPY|ADD)\\s+(?:--\\S+\\s+)*(\\S+)"),
                                       QRegularExpression::MultilineOption);
    for (auto it = re.globalMatch(text); it.hasNext();) {
        QString source = it.next().captured(1);
        if (source.startsWith(QLatin1String("..")))
            return true;
        source.remove(QLatin1String("./"));
        if (!folder.isEmpty() && source.startsWith(folder + QLatin1Char('/')))
            return true;
        // A source that starts with another top-level folder of the project can be resolved only
        // from the root.
        const QString first = source.section(QLatin1Char('/'), 0, 0);
        if (topFolders.contains(first) && !folder.startsWith(first))
            return true;
    }
    return false;
}

// Collects the cargo build lines of a README's fenced code blocks as commands to run before the
// start, each distinct command once. With from "app", the line "cd core && cargo build --release
// && cargo test" becomes "cd app && cd core && cargo build --release".
QStringList readmePrepare(const QString &text, const QString &from)
{
    static const QRegularExpression cargo(QStringLiteral("(^|&&\\s*)cargo build"));
    QStringList steps;
    bool inBlock = false;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1String("```"))) {
            // Each fence line flips the state, so opening and closing fences need no telling
            // apart, and prose that mentions cargo build stays out.
            inBlock = !inBlock;
            continue;
        }
        if (!inBlock || !cargo.match(line).hasMatch())
            continue;
        QStringList pieces;
        if (!from.isEmpty() && from != QLatin1String("."))
            pieces << QStringLiteral("cd ") + word(from);
        // The line is taken apart to drop its test runs; the other parts keep their order, as a cd
        // must stay ahead of the build.
        for (const QString &piece : line.split(QLatin1String("&&"))) {
            if (piece.contains(QLatin1String("cargo test")))
                continue;
            pieces << piece.trimmed();
        }
        const QString step = pieces.join(QLatin1String(" && "));
        if (!steps.contains(step))
            steps << step;
    }
    return steps;
}

// Looks for the compile-time variable through which a Flutter app receives its server address:
// String.fromEnvironment('API_URL') gives "API_URL". Only Dart files under lib/ count, and the
// first match in listing order wins.
QString flutterBackendVar(const QString &folder, const QStringList &fileList)
{
    static const QRegularExpression re(
        QStringLiteral("String\\.fromEnvironment\\(\\s*['\"](\\w*(?:BACKEND|API|SERVER|URL|HOST)\\w*)['\"]"));
    for (const QString &path : fileList) {
        if (!path.startsWith(QLatin1String("lib/")) || !path.endsWith(QLatin1String(".dart")))
            continue;
        const QString text = read(folder + QLatin1Char('/') + path);
        // This plain search spares the costlier pattern match for files that cannot contain the
        // call.
        if (!text.contains(QLatin1String("fromEnvironment")))
            continue;
        const auto m = re.match(text);
        if (m.hasMatch())
            return m.captured(1);
    }
    return {};
}

} // namespace run_detection

using namespace run_detection;

RunPlan detectRun(const QString &path, const QString &role, const QString &root)
{
    RunPlan plan(QStringLiteral("command"), path);
    plan.source = QStringLiteral("detected");
    // A library needs no look at the disk, so it returns before the folder is walked.
    if (role == QLatin1String("library")) {
        plan.kind = QStringLiteral("library");
        plan.note
            = QStringLiteral("Библиотека: её собирают компоненты, которые от неё зависят, — отдельного запуска нет.");
        return plan;
    }
    const QString folder = join(root, path);
    const QStringList list = files(folder);
    // Compares whole relative paths, so has("package.json") is true for the component's top folder
    // and not for a nested one.
    const auto has = [&list](const QString &name) { return list.contains(name); };
    const auto readme = [](const QString &dir) { return read(dir + QStringLiteral("/README.md")); };
    // Asked of the disk directly, because files() skips node_modules and the list would never show
    // it.
    const bool nodeModules = QFileInfo(folder + QStringLiteral("/node_modules")).isDir();

    // Flutter.
    if (has(QStringLiteral("pubspec.yaml"))
        && read(folder + QStringLiteral("/pubspec.yaml")).contains(QLatin1String("flutter:"))) {
        QStringList platforms;
        for (const char *p : {"macos", "windows", "linux", "android", "ios", "web"}) {
            const QString prefix = QLatin1String(p) + QLatin1Char('/');
            // A platform counts when at least one listed file lies below its folder; an empty
            // folder does not.
            if (std::any_of(list.begin(), list.end(), [&](const QString &f) { return f.startsWith(prefix); }))
                platforms << QLatin1String(p);
        }
        // This computer runs the desktop app itself where the app has one.
        if (platforms.contains(QLatin1String("linux")))
            plan.device = QStringLiteral("linux");
        else if (platforms.contains(QLatin1String("android")))
            plan.device = QStringLiteral("android");
        else if (platforms.contains(QLatin1String("web")))
            plan.device = QStringLiteral("chrome");
        // When a variable was found, say API_URL, the command below ends in
        // "--dart-define=API_URL={backend}". Both {device} and {backend} are left in the text as
        // placeholders.
        plan.backendVar = flutterBackendVar(folder, list);
        plan.prepare = readmePrepare(readme(folder), path);
        // The root README is a fallback, and its steps get no cd because they are meant to start
        // from the root.
        if (plan.prepare.isEmpty())
            plan.prepare = readmePrepare(readme(root));
        plan.run = QStringLiteral("flutter run -d {device}");
        if (!plan.backendVar.isEmpty())
            plan.run += QStringLiteral(" --dart-define=") + plan.backendVar + QStringLiteral("={backend}");
        plan.requires_ = {QStringLiteral("flutter")};
        if (std::any_of(plan.prepare.begin(), plan.prepare.end(),
                        [](const QString &s) { return s.contains(QLatin1String("cargo")); }))
            plan.requires_ << QStringLiteral("cargo");
        if (!platforms.isEmpty())
            plan.note
                = QStringLiteral("Платформы приложения: ") + platforms.join(QStringLiteral(", ")) + QLatin1Char('.');
        plan.kind = QStringLiteral("flutter");
        return plan;
    }

    // Android.
    {
        static const QRegularExpression gradle(QStringLiteral("(^|/)build\\.gradle(\\.kts)?$"));
        static const QRegularExpression appId(QStringLiteral("applicationId\\s*=?\\s*[\"']([\\w.]+)[\"']"));
        for (const QString &file : list) {
            if (!gradle.match(file).hasMatch())
                continue;
            const QString text = read(folder + QLatin1Char('/') + file);
            // This plugin id marks a module that builds an app; Android library modules and plain
            // Gradle builds go past.
            if (!text.contains(QLatin1String("com.android.application")))
                continue;
            // The first folder names the Gradle module: "app/build.gradle.kts" gives
            // ":app:installDebug", while a build file at the top gives plain "installDebug".
            const QString module = file.contains(QLatin1Char('/')) ? file.section(QLatin1Char('/'), 0, 0) : QString();
            const auto m = appId.match(text);
            const QString id = m.hasMatch() ? m.captured(1) : QString();
            const QString task = module.isEmpty() ? QStringLiteral("installDebug")
                                                  : QLatin1Char(':') + module + QStringLiteral(":installDebug");
            plan.run = QStringLiteral("./gradlew ") + word(task);
            // monkey can launch the app from its id alone, without the name of an activity. If no
            // id was found, the command ends after the installation.
            if (!id.isEmpty())
                plan.run += QStringLiteral(" && adb shell monkey -p ") + id
                    + QStringLiteral(" -c android.intent.category.LAUNCHER 1");
            plan.requires_ = {QStringLiteral("java"), QStringLiteral("adb")};
            plan.note
                = QStringLiteral("Приложение ставится на подключённый телефон или запущенный эмулятор Android "
                                 "(ANDROID_SERIAL — выбранное устройство). Локальный бэкенд с эмулятора — 10.0.2.2.");
            plan.kind = QStringLiteral("android");
            return plan;
        }
    }

    // Xcode.
    if (!has(QStringLiteral("pubspec.yaml")) && !has(QStringLiteral("package.json"))) {
        QStringList workspaces;
        QStringList projects;
        for (const QString &file : list) {
            if (file.endsWith(QLatin1String(".xcworkspace")))
                workspaces << file;
            else if (file.endsWith(QLatin1String(".xcodeproj")))
                projects << file;
        }
        // A workspace goes ahead of a project, since it can bring in further projects that the app
        // needs.
        const QStringList candidates = workspaces + projects;
        if (!candidates.isEmpty()) {
            const QString target = candidates.first();
            const bool workspace = target.endsWith(QLatin1String(".xcworkspace"));
            QString scheme = target.section(QLatin1Char('/'), -1);
            // Cuts the ending, 12 characters for ".xcworkspace" and 10 for ".xcodeproj". The
            // scheme is assumed to share the bundle's name: "ios/Shop.xcworkspace" gives "Shop".
            scheme.chop(workspace ? 12 : 10);
            // The semicolon after the boot step lets the command go on when the simulator is
            // already running, which simctl reports as an error; the later steps are joined with
            // && and stop at a failure. The fixed derivedDataPath is what lets find locate the
            // built app.
            plan.run = QStringLiteral("xcrun simctl boot {device} 2>/dev/null; open -a Simulator && xcodebuild ")
                + (workspace ? QStringLiteral("-workspace") : QStringLiteral("-project")) + QLatin1Char(' ')
                + quotedWord(target) + QStringLiteral(" -scheme ") + quotedWord(scheme)
                + QStringLiteral(
                           " -sdk iphonesimulator -destination \"id={device}\" -derivedDataPath .nolva-build build "
                           "&& APP=$(find .nolva-build/Build/Products -name \"*.app\" -maxdepth 2 | head -1) && "
                           "xcrun simctl install {device} \"$APP\" && xcrun simctl launch {device} $(defaults read "
                           "\"$APP/Info\" CFBundleIdentifier)");
            plan.requires_ = {QStringLiteral("xcodebuild"), QStringLiteral("xcrun")};
            plan.hostOnly = {QStringLiteral("macos")};
            plan.note = QStringLiteral("iOS запускается только на маке — в симуляторе.");
            plan.kind = QStringLiteral("ios");
            return plan;
        }
    }

    // React Native or Expo.
    const QString package
        = has(QStringLiteral("package.json")) ? read(folder + QStringLiteral("/package.json")) : QString();
    if (package.contains(QLatin1String("\"react-native\"")) || package.contains(QLatin1String("\"expo\""))) {
        // Expo projects usually depend on react-native as well, so expo is decided separately and
        // takes precedence for the command.
        const bool expo = package.contains(QLatin1String("\"expo\""));
        if (!nodeModules)
            plan.prepare = {QStringLiteral("npm install")};
        plan.run = expo ? QStringLiteral("npx expo start") : QStringLiteral("npx react-native run-{device}");
        plan.device = expo ? QString() : QStringLiteral("android");
        plan.requires_ = {QStringLiteral("node"), QStringLiteral("npm")};
        if (!expo)
            plan.requires_ << QStringLiteral("adb");
        plan.kind = QStringLiteral("react-native");
        return plan;
    }

    // Compose and Dockerfile.
    const bool serviceRole
        = role == QLatin1String("web") || role == QLatin1String("worker") || role == QLatin1String("backend");
    // A component with a package.json is examined for containers only in a service role; with any
    // other role it goes on to the npm branch.
    if (serviceRole || !has(QStringLiteral("package.json"))) {
        static const QRegularExpression composeName(QStringLiteral("(^|/)(docker-)?compose\\.ya?ml$"));
        static const QRegularExpression dockerName(QStringLiteral("(^|/)Dockerfile$"));
        QStringList composeFiles;
        QStringList dockerfiles;
        for (const QString &file : list) {
            // Compose files count up to one folder deep and Dockerfiles up to two. The patterns
            // want the exact names, so "docker-compose.prod.yml" is not taken.
            if (segments(file) <= 2 && composeName.match(file).hasMatch())
                composeFiles << file;
            if (segments(file) <= 3 && dockerName.match(file).hasMatch())
                dockerfiles << file;
        }
        // Compose wins over a Dockerfile, as it can describe the whole set of services including
        // the image build.
        if (!composeFiles.isEmpty()) {
            const QString file = byLength(composeFiles).first();
            plan.port = composePort(read(folder + QLatin1Char('/') + file));
            plan.url = urlOf(plan.port);
            plan.composeFile = rel(path, file);
            plan.requires_ = {QStringLiteral("docker")};
            plan.note = QStringLiteral("Поднимается compose-файлом проекта.");
            plan.kind = QStringLiteral("compose");
            return plan;
        }
        if (!dockerfiles.isEmpty()) {
            const QString file = byLength(dockerfiles).first();
            const int slash = int(file.lastIndexOf(QLatin1Char('/')));
            // For component "api" and "docker/Dockerfile", own is "docker", fromRoot is
            // "api/docker" and the plan's dockerfile is "api/docker/Dockerfile".
            const QString own = slash < 0 ? QStringLiteral(".") : file.left(slash);
            const QString fromRoot = rel(path, own);
            const QString text = read(folder + QLatin1Char('/') + file);
            plan.port = dockerfilePort(text);
            plan.url = urlOf(plan.port);
            const bool needsRoot
                = dockerfileNeedsRoot(text, fromRoot == QLatin1String(".") ? QString() : fromRoot, topFoldersOf(root));
            plan.dockerfile = rel(path, file);
            // The context is the project root or the Dockerfile's own folder. For a Dockerfile at
            // the root both choices give ".".
            plan.context = needsRoot ? QStringLiteral(".") : fromRoot;
            plan.requires_ = {QStringLiteral("docker")};
            plan.kind = QStringLiteral("dockerfile");
            return plan;
        }
    }

    // npm.
    if (!package.isEmpty()) {
        static const QRegularExpression dev(QStringLiteral("\"dev\"\\s*:"));
        plan.run = dev.match(package).hasMatch() ? QStringLiteral("npm run dev") : QStringLiteral("npm start");
        // These are the default ports of the Vite and Next.js development servers; for others the
        // port stays 0 and the address empty.
        plan.port = package.contains(QLatin1String("vite")) ? 5173
            : package.contains(QLatin1String("\"next\""))   ? 3000
                                                            : 0;
        plan.url = urlOf(plan.port);
        if (!nodeModules)
            plan.prepare = {QStringLiteral("npm install")};
        plan.requires_ = {QStringLiteral("node"), QStringLiteral("npm")};
        plan.kind = QStringLiteral("node");
        return plan;
    }

    // .NET.
    for (const QString &file : list) {
        // The first project file in listing order is taken, and its path stays relative to the
        // component's folder.
        if (file.endsWith(QLatin1String(".csproj"))) {
            plan.run = QStringLiteral("dotnet run --project ") + quotedWord(file);
            plan.requires_ = {QStringLiteral("dotnet")};
            plan.kind = QStringLiteral("dotnet");
            return plan;
        }
    }

    // Nothing fitted: the run command stays empty, and the source changes from "detected" to
    // "unknown" so that this plan can be told from a recognised one.
    plan.kind = QStringLiteral("command");
    plan.source = QStringLiteral("unknown");
    plan.note = QStringLiteral("Стек не узнан — нажмите «Спросить ИИ» или впишите команду запуска.");
    return plan;
}
