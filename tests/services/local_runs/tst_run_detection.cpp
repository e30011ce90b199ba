/*
 * Lays out small repositories in temporary folders and checks the run plan that detectRun makes of
 * them. In the table-driven tests a _data slot supplies files and expected values, and its partner
 * writes the files, calls detectRun and compares the plan's fields. The tests with hostile names
 * go on to run the planned command in bash and look at what really happened. The last test calls
 * the run_detection helpers directly. Every test builds its own temporary root, so nothing is
 * shared between rows and their order does not matter.
 */
#include <QTemporaryDir>
#include <QTest>

#include "core/child_process.h"
#include "services/local_runs/run_detection.h"
#include "support/await.h"
#include "support/file_tree.h"

#include <QDirIterator>
#include <QFileInfo>

using file_tree::write;

namespace {

// "path:content" pairs laid out below root; a path ending in "/" is a folder.
void lay(const QString &root, const QList<std::pair<QString, QByteArray>> &files)
{
    for (const auto &[path, content] : files) {
        // An entry such as {"Shop.xcodeproj/", ""} has its content ignored. mkpath also creates
        // missing parents and accepts a folder that already exists.
        if (path.endsWith('/'))
            QDir().mkpath(root + "/" + path);
        else
            write(root + "/" + path, content);
    }
}

using Files = QList<std::pair<QString, QByteArray>>;

} // namespace

// Lets the file list travel through QVariant, which addColumn and QFETCH need. The alias is
// required because the comma inside the pair type would split the macro's argument.
Q_DECLARE_METATYPE(Files)

class TestRunDetection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The values of a row are matched to the columns by position, so each row has to follow the
    // order of the addColumn calls. Expected commands keep {device} and {backend}, which detection
    // leaves as placeholders.
    void rules_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QStringList>("prepare");
        QTest::addColumn<QStringList>("requires");
        QTest::addColumn<QString>("note");

        const QByteArray pubspec = "name: app\nflutter:\n  uses-material-design: true\n";
        // The role is decided before the files: the same pubspec without a role gives a flutter
        // plan in the rows below.
        QTest::newRow("library wins") << Files{{"pubspec.yaml", pubspec}} << "."
                                      << "library"
                                      << "library"
                                      << ""
                                      << "" << QStringList{} << QStringList{}
                                      << "Библиотека: её собирают компоненты, которые от неё зависят, — отдельного "
                                         "запуска нет.";
        // All three platform folders are found and named in the note, but linux becomes the device
        // because it runs without a phone or browser. The contents of those folders play no part.
        QTest::newRow("flutter with linux prefers the desktop")
            << Files{{"pubspec.yaml", pubspec}, {"linux/CMakeLists.txt", ""}, {"android/app/x", ""}, {"web/i", ""}}
            << "."
            << ""
            << "flutter"
            << "flutter run -d {device}"
            << "linux" << QStringList{} << QStringList{"flutter"} << "Платформы приложения: linux, android, web.";
        QTest::newRow("flutter android") << Files{{"pubspec.yaml", pubspec}, {"android/x", ""}, {"ios/y", ""}} << "."
                                         << ""
                                         << "flutter"
                                         << "flutter run -d {device}"
                                         << "android" << QStringList{} << QStringList{"flutter"}
                                         << "Платформы приложения: android, ios.";
        // The platform is called web in the note, while the device is chrome.
        QTest::newRow("flutter web only")
            << Files{{"pubspec.yaml", pubspec}, {"web/index.html", ""}} << "."
            << ""
            << "flutter"
            << "flutter run -d {device}"
            << "chrome" << QStringList{} << QStringList{"flutter"} << "Платформы приложения: web.";
        // The component's README wins over the one at the root, so "--root" does not appear. Only
        // the fenced line counts, it is cut at "&&", and it is prefixed with "cd app" since
        // preparation starts at the root. The name given to String.fromEnvironment becomes a
        // --dart-define, and cargo joins the required tools. No platform folder exists, so device
        // and note stay empty.
        QTest::newRow("flutter, backend variable, cargo from its README")
            << Files{{"app/pubspec.yaml", pubspec},
                     {"app/lib/main.dart", "const api = String.fromEnvironment('API_BASE');"},
                     {"app/README.md", "Build:\n```sh\n  cargo build --release && cargo test\n```\ncargo build x\n"},
                     {"README.md", "```\ncargo build --root\n```\n"}}
            << "app"
            << ""
            << "flutter"
            << "flutter run -d {device} --dart-define=API_BASE={backend}"
            << "" << QStringList{"cd app && cargo build --release"} << QStringList{"flutter", "cargo"} << "";
        // The Android build file wins over the react-native dependency beside it. The folder name
        // becomes the Gradle module, and the applicationId is what makes the launch step after the
        // install possible.
        QTest::newRow("android module with launch")
            << Files{{"mobile/build.gradle", "apply plugin: 'com.android.application'\napplicationId \"com.shop.app\""},
                     {"package.json", "{\"dependencies\":{\"react-native\":\"1\"}}"}}
            << "."
            << ""
            << "android"
            << "./gradlew :mobile:installDebug && adb shell monkey -p com.shop.app -c android.intent.category.LAUNCHER "
               "1"
            << "" << QStringList{} << QStringList{"java", "adb"}
            << "Приложение ставится на подключённый телефон или запущенный эмулятор Android (ANDROID_SERIAL — "
               "выбранное устройство). Локальный бэкенд с эмулятора — 10.0.2.2.";
        // A build file at the top needs no module prefix. Without an applicationId there is
        // nothing to launch, so the command ends with the install, which still needs adb.
        QTest::newRow("android at the top, no id")
            << Files{{"build.gradle.kts", "plugins { id(\"com.android.application\") }"}} << "."
            << ""
            << "android"
            << "./gradlew installDebug"
            << "" << QStringList{} << QStringList{"java", "adb"}
            << "Приложение ставится на подключённый телефон или запущенный эмулятор Android (ANDROID_SERIAL — "
               "выбранное устройство). Локальный бэкенд с эмулятора — 10.0.2.2.";
        // The workspace is chosen although a project lies next to it, and its base name serves as
        // the scheme. The boot step is followed by ";" and not "&&", because booting a simulator
        // that is already running fails and must not stop the rest.
        QTest::newRow("xcode workspace before project")
            << Files{{"Shop.xcodeproj/", ""}, {"Shop.xcworkspace/", ""}} << "."
            << ""
            << "ios"
            << "xcrun simctl boot {device} 2>/dev/null; open -a Simulator && xcodebuild -workspace "
               "\"Shop.xcworkspace\" -scheme \"Shop\" -sdk iphonesimulator -destination \"id={device}\" "
               "-derivedDataPath .nolva-build build && APP=$(find .nolva-build/Build/Products -name \"*.app\" "
               "-maxdepth 2 | head -1) && xcrun simctl install {device} \"$APP\" && xcrun simctl launch {device} "
               "$(defaults read \"$APP/Info\" CFBundleIdentifier)"
            << "" << QStringList{} << QStringList{"xcodebuild", "xcrun"}
            << "iOS запускается только на маке — в симуляторе.";
        // A package.json in the same folder outranks the Xcode project. It has no scripts, so the
        // command is the plain npm start, and npm install is added because node_modules is absent.
        QTest::newRow("xcode next to package.json is npm")
            << Files{{"Shop.xcodeproj/", ""}, {"package.json", "{}"}} << "."
            << ""
            << "node"
            << "npm start"
            << "" << QStringList{"npm install"} << QStringList{"node", "npm"} << "";
        // There is no platform folder to go by, and android is the device that fills run-{device}.
        // That is also why adb is required here.
        QTest::newRow("react native") << Files{{"package.json", "{\"dependencies\":{\"react-native\":\"0.7\"}}"}} << "."
                                      << ""
                                      << "react-native"
                                      << "npx react-native run-{device}"
                                      << "android" << QStringList{"npm install"} << QStringList{"node", "npm", "adb"}
                                      << "";
        // An existing node_modules folder, even an empty one, removes the npm install step. Expo
        // picks its own target, so there is no device and no adb.
        QTest::newRow("expo, modules present")
            << Files{{"package.json", "{\"dependencies\":{\"expo\":\"50\"}}"}, {"node_modules/", ""}} << "."
            << ""
            << "react-native"
            << "npx expo start"
            << "" << QStringList{} << QStringList{"node", "npm"} << "";
        // Together with the next row this shows that the role decides between two valid recipes:
        // web takes compose, an empty role takes npm. A compose plan has no run command of its
        // own.
        QTest::newRow("web role takes compose over npm")
            << Files{{"compose.yaml", "services:\n  web:\n    ports:\n      - \"127.0.0.1:8080:80\"\n"},
                     {"package.json", "{\"scripts\":{\"dev\":\"vite\"}}"}}
            << "."
            << "web"
            << "compose"
            << ""
            << "" << QStringList{} << QStringList{"docker"} << "Поднимается compose-файлом проекта.";
        QTest::newRow("no role takes npm over compose")
            << Files{{"compose.yaml", "services: {}\n"}, {"package.json", "{\"scripts\":{\"dev\":\"vite\"}}"}} << "."
            << ""
            << "node"
            << "npm run dev"
            << "" << QStringList{"npm install"} << QStringList{"node", "npm"} << "";
        // A Dockerfile one folder down is found. Its run command stays empty, as with compose.
        QTest::newRow("dockerfile") << Files{{"api/Dockerfile", "FROM x\nEXPOSE 8000/tcp\nCOPY . .\n"}} << "."
                                    << ""
                                    << "dockerfile"
                                    << ""
                                    << "" << QStringList{} << QStringList{"docker"} << "";
        QTest::newRow("dotnet") << Files{{"src/Api/Api.csproj", "<Project/>"}} << "."
                                << ""
                                << "dotnet"
                                << "dotnet run --project \"src/Api/Api.csproj\""
                                << "" << QStringList{} << QStringList{"dotnet"} << "";
        // Expected note for every folder where no recipe applies; it goes with the kind "command"
        // and an empty run.
        const QString unknown = "Стек не узнан — нажмите «Спросить ИИ» или впишите команду запуска.";
        QTest::newRow("empty folder") << Files{{"empty/", ""}} << "empty"
                                      << ""
                                      << "command"
                                      << ""
                                      << "" << QStringList{} << QStringList{} << unknown;
        // Nothing is laid out, so "gone" does not exist. Detection must treat that like an empty
        // folder rather than fail.
        QTest::newRow("missing folder") << Files{} << "gone"
                                        << ""
                                        << "command"
                                        << ""
                                        << "" << QStringList{} << QStringList{} << unknown;
        QTest::newRow("text files only") << Files{{"a.txt", "x"}, {"b.md", "y"}} << "."
                                         << ""
                                         << "command"
                                         << ""
                                         << "" << QStringList{} << QStringList{} << unknown;
        // Two folders down is too far for a compose file, although deeper files of other kinds,
        // such as src/Api/Api.csproj above, are still found.
        QTest::newRow("compose too deep") << Files{{"a/b/compose.yml", "services: {}"}} << "."
                                          << ""
                                          << "command"
                                          << ""
                                          << "" << QStringList{} << QStringList{} << unknown;
        // Three folders down is past the limit for a Dockerfile.
        QTest::newRow("dockerfile too deep") << Files{{"a/b/c/Dockerfile", "FROM x"}} << "."
                                             << ""
                                             << "command"
                                             << ""
                                             << "" << QStringList{} << QStringList{} << unknown;
        // build/Dockerfile is as shallow as the api/Dockerfile accepted above, so here it is the
        // folder's name that excludes it. The other two files sit in node_modules and in a hidden
        // folder.
        QTest::newRow("skipped and hidden folders") << Files{{"node_modules/x/package.json", "{}"},
                                                             {".cache/compose.yml", "services: {}"},
                                                             {"build/Dockerfile", "FROM x"}}
                                                    << "."
                                                    << ""
                                                    << "command"
                                                    << ""
                                                    << "" << QStringList{} << QStringList{} << unknown;
    }
    void rules()
    {
        QFETCH(Files, files);
        QFETCH(QString, path);
        QFETCH(QString, role);
        QTemporaryDir root;
        lay(root.path(), files);
        // The path is relative to the root and comes back unchanged as cwd, "." included.
        const RunPlan plan = detectRun(path, role, root.path());
        QCOMPARE(plan.cwd, path);
        QTEST(plan.kind, "kind");
        QTEST(plan.run, "run");
        QTEST(plan.device, "device");
        QTEST(plan.prepare, "prepare");
        QTEST(plan.requires_, "requires");
        QTEST(plan.note, "note");
        QFETCH(QString, kind);
        // The source follows from the kind: "command" means nothing was recognised. A library has
        // no run command either, yet counts as detected.
        QCOMPARE(plan.source, kind == "command" ? QStringLiteral("unknown") : QStringLiteral("detected"));
        // The restriction to macOS is checked for ios alone; other kinds are not compared on this
        // field.
        if (kind == "ios")
            QCOMPARE(plan.hostOnly, QStringList{"macos"});
    }

    void servicesAndPorts_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("composeFile");
        QTest::addColumn<QString>("dockerfile");
        QTest::addColumn<QString>("context");
        QTest::addColumn<int>("port");
        // The nested file is listed first, so the result cannot come from the order of creation.
        // In "8080:80" the left number is the port on the host, and that is the one wanted.
        QTest::newRow("top compose over a nested one")
            << Files{{"svc/docker-compose.yml", "ports:\n  - 9000:80"}, {"compose.yml", "ports:\n  - '8080:80'"}} << "."
            << "compose.yml"
            << ""
            << "." << 8080;
        // The compose file is reported relative to the root, not to the component, hence the
        // "api/" in front.
        QTest::newRow("compose of a component folder") << Files{{"api/docker-compose.yaml", "- 3000:3000"}} << "api"
                                                       << "api/docker-compose.yaml"
                                                       << ""
                                                       << "." << 3000;
        // "COPY api/" names the component's folder from outside, which works only when the build
        // context is the root.
        QTest::newRow("dockerfile copies from the root")
            << Files{{"api/Dockerfile", "EXPOSE 8000\nCOPY api/ /app\n"}} << "api"
            << ""
            << "api/Dockerfile"
            << "." << 8000;
        // A source starting with ../ leaves the component's folder, so the root is the context.
        // Without an EXPOSE line the port is 0.
        QTest::newRow("dockerfile copies from above") << Files{{"api/Dockerfile", "COPY ../shared /s\n"}} << "api"
                                                      << ""
                                                      << "api/Dockerfile"
                                                      << "." << 0;
        // The --chown option must be skipped to reach the source. shared exists at the root and
        // not below api, so the root is the context.
        QTest::newRow("dockerfile copies a sibling")
            << Files{{"api/Dockerfile", "COPY --chown=1 shared/lib /l\n"}, {"shared/x", ""}} << "api"
            << ""
            << "api/Dockerfile"
            << "." << 0;
        // Neither "." nor main.py points outside the component, so its own folder stays the
        // context. The shared folder at the root is not mentioned and changes nothing.
        QTest::newRow("dockerfile copies its own files")
            << Files{{"api/Dockerfile", "COPY . .\nADD main.py /app/\n"}, {"shared/x", ""}} << "api"
            << ""
            << "api/Dockerfile"
            << "api" << 0;
        // The path is the root, but the context is still the Dockerfile's folder, because ./app.py
        // is not found at the root.
        QTest::newRow("dockerfile in a sub folder of the root")
            << Files{{"docker/Dockerfile", "EXPOSE 5000\nCOPY ./app.py /\n"}} << "."
            << ""
            << "docker/Dockerfile"
            << "docker" << 5000;
    }
    void servicesAndPorts()
    {
        QFETCH(Files, files);
        QFETCH(QString, path);
        QTemporaryDir root;
        lay(root.path(), files);
        const RunPlan plan = detectRun(path, "backend", root.path());
        QTEST(plan.composeFile, "composeFile");
        QTEST(plan.dockerfile, "dockerfile");
        QTEST(plan.context, "context");
        QTEST(plan.port, "port");
        QFETCH(int, port);
        // Port 0 stands for "none found", and then the url must be empty instead of ending in
        // ":0".
        QCOMPARE(plan.url, port ? QStringLiteral("http://127.0.0.1:%1").arg(port) : QString());
    }

    void npmPorts_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QString>("run");
        QTest::addColumn<int>("port");
        // The spaces around the colon in the JSON are deliberate. The dev script selects "npm run
        // dev", and vite in it gives its default port 5173.
        QTest::newRow("vite dev") << QByteArray(R"({"scripts":{"dev" : "vite --host"}})") << "npm run dev" << 5173;
        // The dependency alone is enough for the default port 3000. There is no dev script, so the
        // command is npm start.
        QTest::newRow("next") << QByteArray(R"({"dependencies":{"next":"14"}})") << "npm start" << 3000;
        // Nothing in this script hints at a port, and none is invented.
        QTest::newRow("plain") << QByteArray(R"({"scripts":{"start":"node s.js"}})") << "npm start" << 0;
    }
    void npmPorts()
    {
        QFETCH(QByteArray, package);
        QTemporaryDir root;
        write(root.path() + "/package.json", package);
        const RunPlan plan = detectRun(".", "", root.path());
        QCOMPARE(plan.kind, QStringLiteral("node"));
        QTEST(plan.run, "run");
        QTEST(plan.port, "port");
        QFETCH(int, port);
        QCOMPARE(plan.url, port ? QStringLiteral("http://127.0.0.1:%1").arg(port) : QString());
    }

    // Names of files and folders of a repository are words of the command,
    // never shell syntax: the command runs the stand-in programs with the
    // names as they are and nothing else.
    void hostileNamesStayWords_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("argument");

        const QByteArray gradle = "plugins { id 'com.android.application' }\n";
        // Unquoted, the semicolons would end the command and run touch as one of its own.
        QTest::newRow("android module") << Files{{"m;touch pwned;x/build.gradle", gradle}} << "."
                                        << "android"
                                        << ":m;touch pwned;x:installDebug";
        // The apostrophe would close simple single quotes early and expose the substitution after
        // it, so it has to be escaped itself.
        QTest::newRow("android module with a quote") << Files{{"it's$(touch pwned)/build.gradle", gradle}} << "."
                                                     << "android"
                                                     << ":it's$(touch pwned):installDebug";
        // Both forms of command substitution are still carried out inside double quotes, so
        // wrapping the name in those would not be enough.
        QTest::newRow(".NET project") << Files{{"src/$(touch pwned)`touch pwned`.csproj", "<Project/>"}} << "."
                                      << "dotnet"
                                      << "src/$(touch pwned)`touch pwned`.csproj";
        // The name contains double quotes, which would close a double-quoted word. The inner file
        // is there so that the .xcodeproj becomes a folder.
        QTest::newRow("Xcode project") << Files{{"a\"$(touch pwned)\".xcodeproj/project.pbxproj", ""}} << "."
                                       << "ios"
                                       << "a\"$(touch pwned)\".xcodeproj";
    }

    void hostileNamesStayWords()
    {
        QFETCH(Files, files);
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QFETCH(QString, argument);
        QTemporaryDir root;
        lay(root.path(), files);
        const RunPlan plan = detectRun(path, "", root.path());
        QCOMPARE(plan.kind, kind);

        // Stand-ins for every program the recipes name: each writes its
        // arguments, one a line, to calls.txt.
        const QString bin = root.path() + "/.bin";
        QDir().mkpath(bin);
        // "$@" keeps each argument whole and printf ends it with a line break. A name that the
        // shell had split would therefore show up as several lines.
        const QByteArray recorder = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$CALLS\"; done\n";
        for (const char *name : {"gradlew", "dotnet", "xcrun", "xcodebuild", "open", "adb", "find", "defaults"}) {
            write(bin + "/" + name, recorder);
            QFile::setPermissions(bin + "/" + name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // The Android recipe calls ./gradlew from the working folder, not through PATH, so a copy
        // must lie in the root as well.
        QFile::copy(bin + "/gradlew", root.path() + "/gradlew");
        QFile::setPermissions(root.path() + "/gradlew", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcessEnvironment env;
        env.insert("PATH", bin + ":/usr/bin:/bin");
        env.insert("CALLS", root.path() + "/calls.txt");
        ProcessSpec spec;
        spec.program = "/bin/bash";
        // The placeholder gets a plain value before the shell sees it. replace changes the string
        // in place, so it works on a copy of the plan's command.
        spec.arguments = {"-c", QString(plan.run).replace("{device}", "dev")};
        spec.workingDirectory = root.path();
        spec.environment = env;
        spec.timeout = std::chrono::seconds(60);
        // The wait of 90 seconds is longer than the process limit of 60, so a hanging command is
        // reported as a timeout of the process and not of the wait.
        const ProcessOutcome out = awaitTask(ChildProcess::run(spec), 90000);
        QVERIFY2(out.kind != ProcessOutcome::StartFailed && out.kind != ProcessOutcome::TimedOut,
                 qPrintable(out.message));

        // Hidden entries and subfolders are included, as an escaped touch could run in whichever
        // folder is current.
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        // Only the last part of the path is compared, since the laid-out names contain the word
        // "pwned" themselves.
        while (it.hasNext())
            QVERIFY2(it.next().section('/', -1) != "pwned", qPrintable(plan.run));
        QFile calls(root.path() + "/calls.txt");
        QVERIFY(calls.open(QIODevice::ReadOnly));
        const QStringList seen = QString::fromUtf8(calls.readAll()).split('\n');
        // contains compares whole lines, so the name must have arrived as a single argument with
        // every special character intact.
        QVERIFY2(seen.contains(argument), qPrintable(plan.run + "\n" + seen.join('\n')));
    }

    void hostileComponentPathStaysAWord()
    {
        QTemporaryDir root;
        const QString path = "app;touch pwned;'x";
        lay(root.path(),
            {{path + "/pubspec.yaml", "name: a\nflutter:\n"},
             {path + "/README.md", "```\ncargo build --release\n```\n"}});
        const RunPlan plan = detectRun(path, "", root.path());
        QCOMPARE(plan.prepare.size(), 1);
        // The apostrophe is written as '\'': close the quotes, add an escaped apostrophe, open
        // them again. Bash joins the pieces into one word, so cd gets the real folder name.
        QCOMPARE(plan.prepare.first(), QStringLiteral("cd 'app;touch pwned;'\\''x' && cargo build --release"));
        ProcessSpec spec;
        spec.program = "/bin/bash";
        // pwd takes the place of the build, so cargo need not be installed and the output tells
        // where cd ended up.
        spec.arguments = {"-c", QString(plan.prepare.first()).replace("cargo build --release", "pwd")};
        spec.workingDirectory = root.path();
        spec.environment = ChildProcess::ownEnvironment();
        spec.timeout = std::chrono::seconds(60);
        const ProcessOutcome out = awaitTask(ChildProcess::run(spec), 90000);
        QVERIFY2(out.ok(), qPrintable(out.message));
        // The temporary folder may be reached through a link, so the expected path is resolved
        // before it is compared with the one the shell prints.
        QCOMPARE(out.stdoutText().trimmed(), QFileInfo(root.path() + "/" + path).canonicalFilePath());
        // The shell starts in the root, so an escaped touch would leave its file here.
        QVERIFY(!QFileInfo::exists(root.path() + "/pwned"));
    }

    void pieces()
    {
        // "." stands for the folder itself and disappears, in join as well as on either side of
        // rel; otherwise paths like "/r/." would end up in plans.
        QCOMPARE(run_detection::join("/r", "."), QStringLiteral("/r"));
        QCOMPARE(run_detection::join("/r", "a/b"), QStringLiteral("/r/a/b"));
        QCOMPARE(run_detection::rel(".", "x/y"), QStringLiteral("x/y"));
        QCOMPARE(run_detection::rel("api", "."), QStringLiteral("api"));
        QCOMPARE(run_detection::rel("api", "Dockerfile"), QStringLiteral("api/Dockerfile"));
        // With three parts the first is the address, so the host port is the middle one, 8081.
        QCOMPARE(run_detection::composePort("ports:\n  - \"0.0.0.0:8081:80\"\n"), 8081);
        QCOMPARE(run_detection::dockerfilePort("FROM a\n  EXPOSE 8443/tcp\n"), 8443);
        // A single digit is not taken as a port and gives 0, the same as a missing EXPOSE line.
        QCOMPARE(run_detection::dockerfilePort("EXPOSE 8\n"), 0);
        // A build line outside a fenced block is prose and is ignored. In the next check the
        // repeated line is returned once, and with "." as the component it gets no extra cd in
        // front.
        QCOMPARE(run_detection::readmePrepare("cargo build\n"), QStringList{});
        QCOMPARE(run_detection::readmePrepare("```\ncd n && cargo build\ncd n && cargo build\n```", "."),
                 QStringList{"cd n && cargo build"});

        QTemporaryDir root;
        // These bytes are not valid UTF-8, so the file counts as not being text and reads as
        // empty. Reading a folder gives an empty result too, not an error.
        write(root.path() + "/bad.txt", QByteArray("\xff\xfe ok"));
        QVERIFY(run_detection::read(root.path() + "/bad.txt").isEmpty());
        QVERIFY(run_detection::read(root.path()).isEmpty());
        QDir().mkpath(root.path() + "/a/b/c/d/e/f");
        // Four folders down is still listed, while the file six folders down in the next line is
        // beyond the depth limit.
        write(root.path() + "/a/b/c/d/deep.txt", "");
        write(root.path() + "/a/b/c/d/e/f/deeper.txt", "");
        // An exception to the rule that hidden folders are skipped: .devcontainer is listed,
        // whereas .cache in the rules above is not.
        write(root.path() + "/.devcontainer/devcontainer.json", "");
        // The link points to an existing file within the root and is still expected to be missing
        // from the list, so links are not followed.
        QVERIFY(QFile::link(root.path() + "/bad.txt", root.path() + "/link.txt"));
        QStringList list = run_detection::files(root.path());
        // Sorted first, so that the comparison does not depend on the order in which the folders
        // are walked.
        list.sort();
        QCOMPARE(list, (QStringList{".devcontainer/devcontainer.json", "a/b/c/d/deep.txt", "bad.txt"}));
    }
};

QTEST_GUILESS_MAIN(TestRunDetection)
#include "tst_run_detection.moc"
