#include "support/source_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// scripts/check-doc-names over a planted tree with one doc per row, and over
// the real tree and its docs/ARCHITECTURE.md.
class TestDocNamesCheck : public QObject
{
    Q_OBJECT

    static bool plant(const QString &root, const QString &file, const QByteArray &text)
    {
        // The parent folders are made first because opening a QFile for writing does not create
        // them. Failure comes back as false, so calls can be chained with && and wrapped in one
        // QVERIFY by the test.
        const QString path = QDir(root).filePath(file);
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        // A short write or -1 differs from the text's size and counts as failure. The file closes
        // when out goes out of scope.
        return out.write(text) == text.size();
    }

    // A small tree: a coroutine guard and a screen using it, a builder
    // namespace, a check script, a sweep folder, a module list in CMake, an
    // option of the program.
    static bool plantTree(const QString &root)
    {
        // The rows depend on these exact texts: OldGuard stands in a comment alone,
        // --check-credential-store inside a string literal, and NOLVA_MODULE_media_SOURCES is what
        // the placeholder form NOLVA_MODULE_<name>_SOURCES has to match. Adding a name here can
        // turn a failing row into a passing one. The && chain stops at the first file that cannot
        // be written.
        return plant(root, QStringLiteral("src/app/core/async.h"),
                     "#pragma once\n"
                     "// OldGuard was the name before.\n"
                     "class CoGuard\n{\n};\n"
                     "namespace build {\nvoid segment();\n}\n")
            && plant(root, QStringLiteral("src/host/main.cpp"),
                     "int main() { return arg == \"--check-credential-store\" ? 0 : 1; }\n")
            && plant(root, QStringLiteral("src/app/CMakeLists.txt"), "set(NOLVA_MODULE_media_SOURCES a.cpp)\n")
            && plant(root, QStringLiteral("src/app/ui/foo_screen.cpp"),
                     "void FooScreen::load(Task task)\n{\n    const CoGuard guard(this);\n    auto t = run(task);\n}\n")
            && plant(root, QStringLiteral("scripts/check-layers"), "#!/bin/sh\n")
            && plant(root, QStringLiteral("tests/sweep/sweep_app.h"), "#pragma once\nclass SweepApp;\n");
    }

private Q_SLOTS:
    // Runs once before the tests; test mode points QStandardPaths' writable locations away from
    // the user's own data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void names_data()
    {
        QTest::addColumn<QByteArray>("doc");
        // Counted from 1 within the document; 0 means the check has to pass, and then the third
        // column stays unused.
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("named");

        // Failing: each names what is missing on its line.
        QTest::newRow("a class no source has")
            << QByteArray("# Map\n\nA member awaits through `CoGuard` or `NoSuchGuard`.\n") << 3
            << QStringLiteral("NoSuchGuard");
        QTest::newRow("a namespace member no source has")
            << QByteArray("Widgets: `build::segment`, `build::ribbon`.\n") << 1 << QStringLiteral("ribbon");
        // core/async.h is planted as src/app/core/async.h, so the shortened path has to be
        // accepted on the same line where core/await_guard.h is refused.
        QTest::newRow("a header that is gone")
            << QByteArray("The guard lives in\n`core/async.h` and `core/await_guard.h`.\n") << 2
            << QStringLiteral("core/await_guard.h");
        QTest::newRow("a folder that is gone")
            << QByteArray("Rows in `tests/sweep/` and `tests/sweeps/`.\n") << 1 << QStringLiteral("tests/sweeps/");
        QTest::newRow("a script that is gone") << QByteArray("Run `scripts/check-layers` and `scripts/check-names`.\n")
                                               << 1 << QStringLiteral("scripts/check-names");
        QTest::newRow("a name only a comment still holds")
            << QByteArray("Formerly `OldGuard`.\n") << 1 << QStringLiteral("OldGuard");
        QTest::newRow("a call whose function is gone")
            << QByteArray("Start it with `detachLater(task, this)`.\n") << 1 << QStringLiteral("detachLater");
        QTest::newRow("an option nothing reads")
            << QByteArray("`nolva-helper --check-everything` exits.\n") << 1 << QStringLiteral("--check-everything");
        QTest::newRow("a placeholder name that matches nothing")
            << QByteArray("Listed in `NOLVA_PLUGIN_<name>_SOURCES`.\n") << 1
            << QStringLiteral("NOLVA_PLUGIN_<name>_SOURCES");

        QTest::newRow("a code example calling what is gone")
            << QByteArray("Example:\n\n```cpp\nconst CoGuard guard(this);\nauto t = fetchGone(task);\n```\n") << 5
            << QStringLiteral("fetchGone");

        // Passing: names that exist in their several forms, and what is no code name.
        QTest::newRow("existing names in every form")
            << QByteArray("`CoGuard`, `build::segment`, `const CoGuard guard(this);`, `core/async.h`,\n"
                          "`src/app/core/async.h`, `async.h`, `core/async.*`, `scripts/check-layers`,\n"
                          "`tests/sweep/`, `SweepApp`, `sweep_app`, `NOLVA_MODULE_<name>_SOURCES`,\n"
                          "`--check-credential-store`.\n")
            << 0 << QString();
        // NoSuchGuard is refused in prose by the first row, but here it stands in a code comment
        // and in a string literal, where it has to be ignored.
        QTest::newRow("code examples' comments and literals, runtime places, addresses and sizes")
            << QByteArray("```cpp\nauto t = run(task); // `NoSuchGuard`\nt = run(\"NoSuchGuard\");\n```\n"
                          "`/proc/<pid>/fd`, `$XDG_CACHE_HOME/nolva`, `https://example.org/x`, `16 KiB`, `120`.\n")
            << 0 << QString();
    }
    void names()
    {
        QFETCH(QByteArray, doc);
        QFETCH(int, line);
        QFETCH(QString, named);
        QTemporaryDir dir;
        QVERIFY(plantTree(dir.path()));
        QVERIFY(plant(dir.path(), QStringLiteral("docs/ARCHITECTURE.md"), doc));
        const SourceCheck outcome = SourceCheck::run(QStringLiteral("check-doc-names"), dir.path());
        QVERIFY2(outcome.exitCode == (line > 0 ? 1 : 0), qPrintable(outcome.output));
        if (line > 0) {
            const QString at
                = QDir(dir.path()).filePath(QStringLiteral("docs/ARCHITECTURE.md")) + QStringLiteral(":%1: ").arg(line);
            QVERIFY2(outcome.output.contains(at), qPrintable(outcome.output));
            QVERIFY2(outcome.output.contains(named), qPrintable(outcome.output));
            // Only the missing name is reported, not its existing neighbours.
            QCOMPARE(outcome.output.count(at), 1);
        }
    }

    void missingDocFails()
    {
        // The tree is planted without docs/ARCHITECTURE.md, so a document that was moved or
        // deleted cannot pass as one with no wrong names.
        QTemporaryDir dir;
        QVERIFY(plantTree(dir.path()));
        const SourceCheck outcome = SourceCheck::run(QStringLiteral("check-doc-names"), dir.path());
        QVERIFY2(outcome.exitCode == 1, qPrintable(outcome.output));
    }

    void realDocPasses()
    {
        const SourceCheck outcome = SourceCheck::run(QStringLiteral("check-doc-names"));
        QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.output));
    }
};

QTEST_GUILESS_MAIN(TestDocNamesCheck)
#include "tst_doc_names_check.moc"
