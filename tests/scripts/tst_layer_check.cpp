/*
 * Builds a small library tree in a temporary directory, plants one file in it, runs the
 * check-layers script with bash and compares the exit code and the merged output with what the
 * data row expects. The script is exercised for several rules: layer order, edges between areas,
 * guards in coroutines, literal settings keys and texts made from caught failures. The unplanted
 * tree has to satisfy all of them, because the failing rows expect a count of exactly one fault.
 * Most tests go through plant() and its default tables; the area tests pass their own, and the
 * last test passes a null table to check the real library.
 */
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// scripts/check-layers over a small library tree of its own, with one
// planted include per row, and over the real library.
class TestLayerCheck : public QObject
{
    Q_OBJECT

    static QString script() { return QStringLiteral(NOLVA_SOURCE_DIR "/scripts/check-layers"); }

    // exitCode stays -1 when the script does not finish in time, which matches neither the 0 nor
    // the 1 the tests expect, so a hang shows up as a failure.
    struct Outcome
    {
        int exitCode = -1;
        QString output;
    };

    // Fixture trees come with a table of area edges of their own; a null
    // table checks against the script's own (the real library).
    static Outcome check(const QString &root,
                         const QString &areaEdges = QStringLiteral("services/api:\nui/shell: services/api\n"),
                         const QString &uiHeaders = QStringLiteral("ui/shell: services/api/client.h\n"))
    {
        // The defaults let ui/shell include services/api and name client.h as an allowed header,
        // because screen.h in the fixture tree includes it; without that entry the unplanted tree
        // would itself be refused. The test is for null, not empty: an empty but non-null table
        // would still be handed to the script. With a null table uiHeaders is ignored as well.
        QProcess process;
        if (!areaEdges.isNull()) {
            // setProcessEnvironment replaces the whole environment, so the copy starts from the
            // system's own; bash and the script still need PATH.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("CHECK_LAYERS_AREA_EDGES"), areaEdges);
            env.insert(QStringLiteral("CHECK_LAYERS_UI_SERVICE_HEADERS"), uiHeaders);
            process.setProcessEnvironment(env);
        }
        // Merging puts error output and standard output into the one string that the tests search.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("bash"), {script(), root});
        Outcome outcome;
        // On a timeout the default outcome is returned, and the QProcess destructor kills the
        // script if it is still running.
        if (!process.waitForFinished(60000))
            return outcome;
        outcome.exitCode = process.exitCode();
        outcome.output = QString::fromUtf8(process.readAll());
        return outcome;
    }

    static void write(const QString &path, const QByteArray &text)
    {
        // A failed QVERIFY returns from this helper and marks the running test as failed, but the
        // caller goes on with its next statement.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Files every row can include: one per layer, and a core file whose name
    // starts like a higher layer's folder.
    static void writeTree(const QString &root)
    {
        // The includes between these files point down the layers: app_entry.h to ui, ui to
        // services, services and models to core. A new file here must keep to that, or passing
        // rows fail and the counts of one fault in the other rows no longer hold.
        write(root + "/core/clock.h", "#pragma once\n");
        write(root + "/core/services_list.h", "#pragma once\n");
        write(root + "/models/project.h", "#pragma once\n#include \"core/clock.h\"\n");
        write(root + "/services/api/client.h", "#pragma once\n#include \"core/clock.h\"\n");
        write(root + "/ui/shell/screen.h", "#pragma once\n#include \"services/api/client.h\"\n");
        write(root + "/ui_kit/catalog.h", "#pragma once\n");
        write(root + "/app_entry.h", "#pragma once\n#include \"ui/shell/screen.h\"\n");
    }

    // The check over the small tree with one file planted in it; root is
    // where the tree stood.
    static Outcome plant(const QString &file, const QByteArray &text, QString *root)
    {
        // The directory is deleted when this function returns, after the script has finished. The
        // root handed back is then good only for rebuilding the paths that the output mentions.
        QTemporaryDir dir;
        *root = dir.filePath("app");
        writeTree(*root);
        // Written after the tree, so a planted file with the path of a tree file would replace it.
        write(*root + "/" + file, text);
        return check(*root);
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void includes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("text");
        // True when the script has to exit with 1 and report exactly one include.
        QTest::addColumn<bool>("refused");

        QTest::newRow("core includes a service")
            << "core/a.cpp" << QByteArray("#include \"services/api/client.h\"\n") << true;
        QTest::newRow("core includes a screen")
            << "core/a.cpp" << QByteArray("#include \"ui/shell/screen.h\"\n") << true;
        // The path has to be resolved from the including file's folder:
        // models/../ui/shell/screen.h becomes ui/shell/screen.h, which lies above models.
        QTest::newRow("models include a screen by a relative path")
            << "models/a.h" << QByteArray("#pragma once\n#include \"../ui/shell/screen.h\"\n") << true;
        QTest::newRow("a service includes a screen in angle brackets")
            << "services/api/a.cpp" << QByteArray("#include <ui/shell/screen.h>\n") << true;
        // The preprocessor accepts blanks before and after the #, so the script has to find the
        // directive in this form too.
        QTest::newRow("a service includes the library entry")
            << "services/api/a.cpp" << QByteArray("  #  include \"app_entry.h\"\n") << true;
        QTest::newRow("a service includes the element kit")
            << "services/api/a.cpp" << QByteArray("#include \"ui_kit/catalog.h\"\n") << true;
        // No ui/common folder exists in the tree, so the refusal has to come from the path's first
        // part and not from finding the file.
        QTest::newRow("an include not yet written still counts")
            << "core/a.cpp" << QByteArray("#include \"ui/common/not_there.h\"\n") << true;

        QTest::newRow("a service includes core")
            << "services/api/a.cpp" << QByteArray("#include \"core/clock.h\"\n") << false;
        QTest::newRow("a screen includes a service")
            << "ui/shell/a.cpp" << QByteArray("#include \"services/api/client.h\"\n") << false;
        // clock.h is found beside the planted file as core/clock.h. a.moc exists nowhere in the
        // tree and names no layer, and it has to pass.
        QTest::newRow("core includes a file beside it")
            << "core/a.cpp" << QByteArray("#include \"clock.h\"\n#include \"a.moc\"\n") << false;
        // Both spellings reach core/services_list.h; matching "services" as a bare prefix instead
        // of a whole folder name would refuse them.
        QTest::newRow("core file named like a service folder")
            << "core/a.cpp" << QByteArray("#include \"core/services_list.h\"\n#include \"services_list.h\"\n") << false;
        // Covers line comments and block comments; each holds an include that would be refused as
        // code in core.
        QTest::newRow("a commented-out include")
            << "core/a.cpp" << QByteArray("// #include \"ui/shell/screen.h\"\n/* #include \"services/x.h\" */\n")
            << false;
        QTest::newRow("library headers") << "core/a.cpp" << QByteArray("#include <QWidget>\n#include <vector>\n")
                                         << false;
    }
    void includes()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(bool, refused);
        QString root;
        const Outcome outcome = plant(file, text, &root);
        QCOMPARE(outcome.exitCode, refused ? 1 : 0);
        if (refused) {
            // Names the file and its line, so the fault can be found.
            QVERIFY2(outcome.output.contains(QDir(root).filePath(file) + ":"), qPrintable(outcome.output));
            // The count shows that the planted include is the sole fault found. "failed: 1
            // include" does not occur in a message that counts 2 or 11.
            QVERIFY2(outcome.output.contains("Layer check failed: 1 include"), qPrintable(outcome.output));
        }
    }

    void everyBadIncludeIsListed()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath("app");
        writeTree(root);
        write(root + "/core/a.cpp", "#include \"core/clock.h\"\n\n#include \"ui/shell/screen.h\"\n");
        // This header lies directly in services and in no area folder, so the layer rule has to
        // catch it without help from the table of areas.
        write(root + "/services/b.h", "#pragma once\n#include \"ui/shell/screen.h\"\n");
        const Outcome outcome = check(root);
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.output.contains(root + "/core/a.cpp:3: includes ui/shell/screen.h"),
                 qPrintable(outcome.output));
        QVERIFY2(outcome.output.contains(root + "/services/b.h:2: includes ui/shell/screen.h"),
                 qPrintable(outcome.output));
        // Both faults are in one total: the script has to go on after the first bad file and not
        // stop there.
        QVERIFY2(outcome.output.contains("Layer check failed: 2 include"), qPrintable(outcome.output));
    }

    // Areas include only what their line of the table names; an include
    // that closes a cycle is named with the cycle. A screen area reaches a
    // service area through its view states, or through headers named one by
    // one; port headers reach nothing but records and other ports.
    void areas_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("refusal");

        // Each line names the including area, then a colon, then the areas it may include.
        // services/api has nothing after its colon, so it may include no other listed area, while
        // ui/shell may reach services/api and services/git. services/tunnels and ui/wizard are
        // left out on purpose, as rows below need areas that are not named.
        const QString table = "services/api:\nservices/git: services/api\nui/shell: services/api services/git\n"
                              "services/ports: services/api\n";
        // The file sync_view_state.h is never written. It passes by its name, together with
        // services/git standing on ui/shell's line.
        QTest::newRow("a view state of a service area the line names")
            << table << "ui/shell/a.cpp" << QByteArray("#include \"services/git/sync_view_state.h\"\n") << QString();
        // ui/shell's line does name services/git, but sync.h is neither a view state nor in the
        // list of single headers that areas() passes, so naming the area is not enough.
        QTest::newRow("a service header the screen's line does not name")
            << table << "ui/shell/a.cpp" << QByteArray("#include \"services/git/sync.h\"\n")
            << "includes services/git/sync.h (from services/git, ui/shell includes the view states";
        // Same area as the row before; status.h passes because areas() lists it for ui/shell in
        // the third argument of check().
        QTest::newRow("a service header named on the screen's own line")
            << table << "ui/shell/a.cpp" << QByteArray("#include \"services/git/status.h\"\n") << QString();
        QTest::newRow("a view state of a service area the line does not name")
            << table << "ui/shell/a.cpp" << QByteArray("#include \"services/tunnels/tunnel_state.h\"\n")
            << "includes services/tunnels/tunnel_state.h (ui/shell may not include services/tunnels)";
        QTest::newRow("a port header includes an area's header")
            << table << "services/ports/reviews.h"
            << QByteArray("#pragma once\n#include \"models/project.h\"\n#include \"services/api/client.h\"\n")
            << "services/ports/reviews.h:3: includes services/api/client.h (a port header includes only core/, "
               "models/ and other ports)";
        QTest::newRow("a screens' port header includes a screen area")
            << table << "ui/ports/reviews_views.h" << QByteArray("#pragma once\n#include \"ui/shell/screen.h\"\n")
            << "(a port header includes only core/, models/ and other ports)";
        QTest::newRow("a port header includes records and other ports")
            << table << "ui/ports/reviews_views.h"
            << QByteArray("#pragma once\n#include \"core/clock.h\"\n#include \"models/project.h\"\n"
                          "#include \"services/ports/reviews.h\"\n#include \"ui/ports/files_views.h\"\n")
            << QString();
        QTest::newRow("a port's source includes what its line names")
            << table << "services/ports/links.cpp" << QByteArray("#include \"services/api/client.h\"\n") << QString();
        QTest::newRow("an area its line names")
            << table << "services/git/a.cpp" << QByteArray("#include \"services/api/client.h\"\n") << QString();
        // services/git's line names services/api alone, so ports have to be open to an area
        // without being listed.
        QTest::newRow("the ports, from any area")
            << table << "services/git/a.cpp" << QByteArray("#include \"services/ports/reviews.h\"\n") << QString();
        QTest::newRow("the screens' ports, from a screen")
            << table << "ui/shell/a.cpp" << QByteArray("#include \"ui/ports/reviews_views.h\"\n") << QString();
        QTest::newRow("an area its line does not name")
            << table << "ui/shell/a.cpp" << QByteArray("#include \"ui/wizard/page.h\"\n")
            << "includes ui/wizard/page.h (ui/shell may not include ui/wizard)";
        // services/git already includes services/api through sync.h, which areas() writes for
        // every row. An include in the other direction closes the loop services/api, services/git,
        // services/api.
        QTest::newRow("an include that closes a cycle")
            << table << "services/api/a.cpp" << QByteArray("#include \"services/git/sync.h\"\n")
            << "Areas include each other in a cycle:";
        QTest::newRow("an area with no line")
            << table << "services/tunnels/a.cpp" << QByteArray("#include \"services/api/client.h\"\n")
            << "(services/tunnels has no line in the table of area edges)";
        // The appended line gives services/api a second entry, which together with "services/git:
        // services/api" makes a loop in the table. The planted include is itself an allowed one,
        // so the refusal has to come from the table and not from the sources.
        QTest::newRow("a cycle in the table")
            << table + "services/api: services/git\n"
            << "services/git/a.cpp" << QByteArray("#include \"services/api/client.h\"\n")
            << "The table of area edges has a cycle:";
    }
    void areas()
    {
        QFETCH(QString, table);
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString root = dir.filePath("app");
        writeTree(root);
        // Present in every row, not just the ones that name it: it supplies the real edge from
        // services/git to services/api that the cycle row needs. The first table allows that edge,
        // so it does not disturb the passing rows.
        write(root + "/services/git/sync.h", "#pragma once\n#include \"services/api/client.h\"\n");
        write(root + "/" + file, text);

        // This list replaces the default one, so client.h has to be repeated for the sake of
        // screen.h in the tree; status.h is added for the row that includes it.
        const Outcome outcome = check(root, table, "ui/shell: services/api/client.h services/git/status.h\n");
        // An empty refusal doubles as the mark of a passing row. Rows with a text need that text
        // in the output as well as exit code 1, so being refused for another reason does not
        // satisfy them.
        QVERIFY2(outcome.exitCode == (refusal.isEmpty() ? 0 : 1), qPrintable(outcome.output));
        if (!refusal.isEmpty()) {
            QVERIFY2(outcome.output.contains(refusal), qPrintable(outcome.output));
            QVERIFY2(outcome.output.contains("Area check failed"), qPrintable(outcome.output));
        }
    }

    void coroutineGuards_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("refused");

        // The refused pattern is a QPointer made from this in the body of a function that returns
        // a QCoro::Task. The rows after it vary the initializer, the signature and the place of
        // the definition.
        QTest::newRow("a coroutine guards itself with a QPointer")
            << QByteArray("QCoro::Task<void> A::run()\n{\n    QPointer<A> self(this);\n    co_await x();\n}\n") << true;
        QTest::newRow("with braces, in a static coroutine returning a value") << QByteArray(
            "static QCoro::Task<bool> A::run()\n{\n    const QPointer<A> self{this};\n    co_return true;\n}\n")
                                                                              << true;
        QTest::newRow("assigned") << QByteArray(
            "QCoro::Task<void> A::run()\n{\n    QPointer<A> self = this;\n    co_await x();\n}\n")
                                  << true;
        // Two difficulties in one row: the parameter list runs over a line break and the return
        // type has nested angle brackets, and the pointer is declared inside an inner block
        // instead of at the top of the body.
        QTest::newRow("a coroutine whose signature spans lines") << QByteArray(
            "QCoro::Task<std::optional<int>> A::run(int a,\n                                        int b)\n{\n"
            "    if (a) {\n        QPointer<A> self(this);\n    }\n    co_return b;\n}\n")
                                                                 << true;

        QTest::newRow("a coroutine defined in its class body") << QByteArray(
            "class A : public QObject\n{\n    QCoro::Task<void> run()\n    {\n        QPointer<A> self(this);\n"
            "        co_await x();\n    }\n};\n") << true;
        // The coroutine ends before show() begins, though both are inside the same class braces.
        // The script has to notice where the coroutine's own body closes; otherwise the pointer in
        // show() would be counted against it.
        QTest::newRow("a plain member after a coroutine in the class body")
            << QByteArray("class A : public QObject\n{\n    QCoro::Task<void> run()\n    {\n        co_await x();\n"
                          "    }\n    void show()\n    {\n        QPointer<A> self(this);\n    }\n};\n")
            << false;
        QTest::newRow("a coroutine takes a CoGuard")
            << QByteArray("QCoro::Task<void> A::run()\n{\n    const CoGuard guard(this);\n    co_await x();\n"
                          "    guard.check();\n}\n")
            << false;
        // The same declaration is allowed here because the function returns void and is no
        // coroutine.
        QTest::newRow("a plain function hands a weak pointer to a callback") << QByteArray(
            "void A::show()\n{\n    QPointer<A> self(this);\n    later([self] { if (self) self->go(); });\n}\n")
                                                                             << false;
        QTest::newRow("a plain function after a coroutine")
            << QByteArray("QCoro::Task<void> A::run()\n{\n    co_await x();\n}\n\nvoid A::show()\n{\n"
                          "    QPointer<A> self(this);\n}\n")
            << false;
        QTest::newRow("a commented-out guard")
            << QByteArray("QCoro::Task<void> A::run()\n{\n    // QPointer<A> self(this);\n    co_await x();\n}\n")
            << false;
        // The pointer is made from the parameter b and not from this, so it does not count as a
        // coroutine guarding itself.
        QTest::newRow("a pointer to another object")
            << QByteArray("QCoro::Task<void> A::run(B *b)\n{\n    QPointer<B> self(b);\n    co_await x();\n}\n")
            << false;
    }
    void coroutineGuards()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, refused);
        QString root;
        // The planted texts contain no includes, so the layer and area rules have nothing to
        // refuse and the exit code reflects the guard rule.
        const Outcome outcome = plant(QStringLiteral("services/api/a.cpp"), text, &root);
        QCOMPARE(outcome.exitCode, refused ? 1 : 0);
        if (refused) {
            QVERIFY2(outcome.output.contains(QDir(root).filePath("services/api/a.cpp") + ":"),
                     qPrintable(outcome.output));
            QVERIFY2(outcome.output.contains("Coroutine guard check failed: 1 "), qPrintable(outcome.output));
        }
    }

    // A settings key written as a string literal in a call is refused outside the key table. The
    // refused rows vary the call and the way the literal is wrapped, while the passing rows vary
    // the file, the source of the key and the object called.
    void settingsKeys_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("refused");

        QTest::newRow("a raw read by a literal key")
            << "ui/shell/a.cpp" << QByteArray("QString a() { return s->rawText(QStringLiteral(\"server_url\")); }\n")
            << true;
        QTest::newRow("a raw write by a plain literal")
            << "services/api/a.cpp" << QByteArray("void a() { detach(s->setRawText(\"token\", v), s, {}); }\n") << true;
        // The blanks inside the parentheses and the QLatin1String wrapper must not hide the
        // literal.
        QTest::newRow("a removal by a Latin-1 literal")
            << "core/a.cpp" << QByteArray("void a() { s->removeKey( QLatin1String(\"work_dir\") ); }\n") << true;
        // contains() is refused because it is called on AppSettings::instance(). The row about
        // another container makes the same kind of call on names, which has to pass, so the method
        // name alone cannot decide.
        QTest::newRow("a presence test") << "ui/shell/a.cpp"
                                         << QByteArray(
                                                "bool a() { return AppSettings::instance()->contains(u\"x\"); }\n")
                                         << true;
        QTest::newRow("the agent code's reader")
            << "services/agents/a.cpp"
            << QByteArray("QString a() { return AgentSettings::text(QStringLiteral(\"agent_cli\")); }\n") << true;

        // This text also holds a rawText() call with a literal, which would be refused elsewhere;
        // it is accepted because of the file's path.
        QTest::newRow("the key table spells its keys")
            << "core/app_settings_keys.cpp"
            << QByteArray("const char *k = \"server_url\";\nvoid a() { s->rawText(\"x\"); }\n") << false;
        QTest::newRow("a key by its name in the table")
            << "ui/shell/a.cpp" << QByteArray("QString a() { return s->text(SettingKey::ServerUrl); }\n") << false;
        // rawText() itself is allowed: its argument comes from keyOf() and a SettingKey, and no
        // literal is involved.
        QTest::newRow("a raw read by a key made from the table")
            << "ui/shell/a.cpp" << QByteArray("QString a() { return s->rawText(s->keyOf(SettingKey::SyncDir, id)); }\n")
            << false;
        QTest::newRow("another container's contains")
            << "ui/shell/a.cpp" << QByteArray("bool a() { return names.contains(QStringLiteral(\"x\")); }\n") << false;
        QTest::newRow("a comment") << "ui/shell/a.cpp" << QByteArray("// s->rawText(\"server_url\") was the old way\n")
                                   << false;
    }
    void settingsKeys()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(bool, refused);
        QString root;
        const Outcome outcome = plant(file, text, &root);
        QCOMPARE(outcome.exitCode, refused ? 1 : 0);
        if (refused) {
            QVERIFY2(outcome.output.contains(QDir(root).filePath(file) + ":1:"), qPrintable(outcome.output));
            QVERIFY2(outcome.output.contains("Settings key check failed: 1 "), qPrintable(outcome.output));
        }
    }

    // A caught failure is worded by errorText alone; a copied ladder
    // anywhere else in the library is refused.
    void wordings_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("text");
        // The line the report has to name, counted from 1; 0 marks a text that has to pass.
        QTest::addColumn<int>("refusedLine");

        QTest::newRow("a service words failures itself")
            << "services/chat/a.cpp"
            << QByteArray("namespace {\nQString failureText(std::exception_ptr error)\n{\n    return {};\n}\n}\n") << 2;
        // A declaration without a body is enough to be refused, and carrying the name errorText
        // does not excuse it outside its own file.
        QTest::newRow("a screen words failures itself")
            << "ui/shell/a.cpp" << QByteArray("static QString errorText(const std::exception_ptr &error);\n") << 1;
        QTest::newRow("a member words failures")
            << "services/chat/a.cpp" << QByteArray("QString Chat::why(std::exception_ptr e) const\n{\n}\n") << 1;
        QTest::newRow("a catch ladder words a service failure and the rest")
            << "services/git_sync/a.cpp"
            << QByteArray("void f()\n{\n    try {\n        g();\n    } catch (const ApiError &e) {\n"
                          "        error = e.text();\n    } catch (const std::exception &e) {\n"
                          "        error = QString::fromUtf8(e.what());\n    }\n}\n")
            << 7;

        // It has both refused shapes, the signature and the two-step ladder, and passes because it
        // is planted as services/api/error_text.cpp.
        QTest::newRow("the one wording")
            << "services/api/error_text.cpp"
            << QByteArray(
                   "QString errorText(std::exception_ptr error, const ErrorTextForm &form)\n{\n"
                   "    try {\n    } catch (const ApiError &e) {\n        return e.text();\n"
                   "    } catch (const std::exception &e) {\n        return QString::fromUtf8(e.what());\n    }\n}\n")
            << 0;
        QTest::newRow("a caller of the one wording")
            << "services/chat/a.cpp"
            << QByteArray("void f()\n{\n    try {\n        g();\n    } catch (const std::exception &) {\n"
                          "        error = errorText(std::current_exception());\n    }\n}\n")
            << 0;
        // The text starts in the middle of a function and would not compile; the script reads it
        // as text. The ApiError handler looks at the status and builds no message, and the other
        // handler leaves the wording to errorText().
        QTest::newRow("a service failure handled on its own")
            << "services/git_sync/a.cpp"
            << QByteArray(
                   "    } catch (const ApiError &e) {\n        if (e.status() == 409)\n            retry();\n"
                   "    } catch (const std::exception &) {\n        error = errorText(std::current_exception());\n"
                   "    }\n")
            << 0;
        // It takes an exception_ptr like the refused functions, but returns bool and not QString.
        QTest::newRow("a failure classified, not worded")
            << "services/git_sync/a.cpp" << QByteArray("bool offline(std::exception_ptr error);\n") << 0;
    }
    void wordings()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(int, refusedLine);
        QString root;
        const Outcome outcome = plant(file, text, &root);
        QCOMPARE(outcome.exitCode, refusedLine ? 1 : 0);
        if (refusedLine) {
            // The arg() call with two strings fills both places in one pass, so a percent sign
            // followed by a digit in the path could not be mistaken for a place.
            QVERIFY2(outcome.output.contains(QStringLiteral("%1:%2: turns a caught failure into text")
                                                 .arg(QDir(root).filePath(file), QString::number(refusedLine))),
                     qPrintable(outcome.output));
            QVERIFY2(outcome.output.contains("Wording check failed: 1 own text"), qPrintable(outcome.output));
            // Makes sure the refusal belongs to the wording rule and that the planted path did not
            // break the layer order as well.
            QVERIFY2(!outcome.output.contains("Layer check failed"), qPrintable(outcome.output));
        }
    }

    void theLibraryKeepsItsLayers()
    {
        // The null QString makes check() leave the environment alone, so the fixture tables are
        // not applied to the real sources.
        const Outcome outcome = check(QStringLiteral(NOLVA_SOURCE_DIR "/src/app"), QString());
        QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.output));
    }
};

QTEST_GUILESS_MAIN(TestLayerCheck)
#include "tst_layer_check.moc"
