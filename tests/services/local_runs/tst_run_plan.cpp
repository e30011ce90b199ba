/*
 * Checks how a run recipe is read from JSON, written back, questioned and turned into a command
 * line. Reading is lenient with missing, null and scalar values but throws on a wrong container
 * type, and writing leaves out what would read back as a default or does not suit the kind. The
 * tests therefore fix both directions and then the round trip, where the source has to be handed
 * over separately because it is not stored. The remaining tests cover the answers derived from the
 * kind and the host, the filling of placeholders and the kind labels. The tests share no state and
 * can run in any order.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "services/local_runs/run_plan.h"
#include "support/json_literal.h"

using json_literal::obj;

class TestRunPlan : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // "source" is the argument given to fromJson and "gotSource" is what the plan must hold
    // afterwards; they differ where the JSON names a source itself.
    void reading_data()
    {
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("context");
        QTest::addColumn<int>("port");
        QTest::addColumn<QStringList>("prepare");
        QTest::addColumn<QString>("gotSource");
        // With nothing but a kind, both folders default to "." and the port to 0, which stands for
        // no port given.
        QTest::newRow("only a kind") << obj(R"({"kind":"compose"})") << "saved"
                                     << "compose"
                                     << "."
                                     << "." << 0 << QStringList{} << "saved";
        // An empty object is a valid recipe: the kind falls back to "command" and the source comes
        // from the argument.
        QTest::newRow("empty, source argument") << QJsonObject{} << "ai"
                                                << "command"
                                                << "."
                                                << "." << 0 << QStringList{} << "ai";
        // The argument is just a fallback: "express" in the JSON beats "ai" from the caller.
        QTest::newRow("member source wins") << obj(R"({"source":"express"})") << "ai"
                                            << "command"
                                            << "."
                                            << "." << 0 << QStringList{} << "express";
        // Null counts as absent, also for "prepare" and "env", where another wrong type would
        // throw.
        QTest::newRow("nulls read as defaults")
            << obj(R"({"kind":null,"cwd":null,"port":null,"prepare":null,"env":null})") << "saved"
            << "command"
            << "."
            << "." << 0 << QStringList{} << "saved";
        QTest::newRow("port as text") << obj(R"({"port":"8080"})") << "saved"
                                      << "command"
                                      << "."
                                      << "." << 8080 << QStringList{} << "saved";
        QTest::newRow("port as number") << obj(R"({"port":8080})") << "saved"
                                        << "command"
                                        << "."
                                        << "." << 8080 << QStringList{} << "saved";
        // Reading does not check the range, so -3 survives here. Writing is where a negative port
        // is left out, as writingAndReadingBack shows with -1.
        QTest::newRow("negative port kept") << obj(R"({"port":-3})") << "saved"
                                            << "command"
                                            << "."
                                            << "." << -3 << QStringList{} << "saved";
        // Text that is not a whole number gives 0. "80.5" is not cut down to 80.
        QTest::newRow("fraction port") << obj(R"({"port":"80.5"})") << "saved"
                                       << "command"
                                       << "."
                                       << "." << 0 << QStringList{} << "saved";
        QTest::newRow("word port") << obj(R"({"port":"web"})") << "saved"
                                   << "command"
                                   << "."
                                   << "." << 0 << QStringList{} << "saved";
        // Where a text is expected, a number or a boolean is converted: 5 becomes "5", true
        // becomes "true", and the 7 inside the list becomes "7".
        QTest::newRow("numbers become texts") << obj(R"({"kind":5,"cwd":true,"prepare":[7,"make"]})") << "saved"
                                              << "5"
                                              << "true"
                                              << "." << 0 << QStringList{"7", "make"} << "saved";
        QTest::newRow("context kept on read") << obj(R"({"kind":"dockerfile","context":"api"})") << "saved"
                                              << "dockerfile"
                                              << "."
                                              << "api" << 0 << QStringList{} << "saved";
    }
    void reading()
    {
        QFETCH(QJsonObject, json);
        QFETCH(QString, source);
        const RunPlan plan = RunPlan::fromJson(json, source);
        QTEST(plan.kind, "kind");
        QTEST(plan.cwd, "cwd");
        QTEST(plan.context, "context");
        QTEST(plan.port, "port");
        QTEST(plan.prepare, "prepare");
        QTEST(plan.source, "gotSource");
        // These members are absent or null in every row, so they must stay empty, whatever the
        // kind: a compose recipe without a file does not get one made up.
        QVERIFY(plan.composeFile.isEmpty() && plan.run.isEmpty() && plan.env.isEmpty() && plan.requires_.isEmpty());
    }

    // Lists and maps are strict, unlike single values: a lone text is not wrapped into a list, and
    // "A=1" is not split into a variable. The expected member is the JSON name, so "host_only" and
    // not hostOnly.
    void wrongTypesFail_data()
    {
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<QString>("member");
        QTest::newRow("env array") << obj(R"({"env":["A=1"]})") << "env";
        QTest::newRow("env text") << obj(R"({"env":"A=1"})") << "env";
        QTest::newRow("prepare text") << obj(R"({"prepare":"make"})") << "prepare";
        QTest::newRow("requires object") << obj(R"({"requires":{"a":1}})") << "requires";
        QTest::newRow("host_only number") << obj(R"({"host_only":1})") << "host_only";
    }
    // The error must name the member at fault, not just be thrown. A recipe that reads without an
    // error reaches QFAIL and fails the row.
    void wrongTypesFail()
    {
        QFETCH(QJsonObject, json);
        QFETCH(QString, member);
        try {
            (void)RunPlan::fromJson(json);
            QFAIL("read a recipe of the wrong type");
        } catch (const RunPlanTypeError &error) {
            QCOMPARE(error.member(), member);
        }
    }

    void writingAndReadingBack()
    {
        // Nearly every member gets a value other than its default, so one lost on the way shows up
        // in the final comparison. "run" stays empty to show that empty texts are not written.
        RunPlan full(QStringLiteral("dockerfile"), QStringLiteral("api"));
        full.dockerfile = "api/Dockerfile";
        full.prepare = {"make gen"};
        full.port = 8000;
        full.url = "http://127.0.0.1:8000";
        // B stands before A, so the order really changes on the way through JSON and the sorting
        // below has something to do.
        full.env = {{"B", "2"}, {"A", "x y"}};
        full.backendOf = "db";
        full.requires_ = {"docker"};
        full.hostOnly = {"linux"};
        full.note = "n";
        full.source = "express";
        const QJsonObject json = full.toJson();
        // The second constructor argument is the working folder, so the context is still ".". For
        // a dockerfile recipe it is written even with this default value.
        QCOMPARE(json.value("context").toString(), QStringLiteral("."));
        // The source tells where a plan came from and is not part of the stored recipe. The reader
        // has to supply it again, as the call to fromJson below does.
        QVERIFY(!json.contains("source"));
        QVERIFY(!json.contains("run"));
        QCOMPARE(json.value("port").toInt(), 8000);
        QCOMPARE(json.value("env").toObject().value("A").toString(), QStringLiteral("x y"));
        RunPlan back = RunPlan::fromJson(json, full.source);
        // A JSON object holds its members by name.
        std::sort(back.env.begin(), back.env.end());
        // Sorting a copy leaves the original plan as it was. Both sides need the same order,
        // because env is a list and is compared entry by entry.
        RunPlan sorted = full;
        std::sort(sorted.env.begin(), sorted.env.end());
        QCOMPARE(back, sorted);

        RunPlan command(QStringLiteral("command"), QStringLiteral("."));
        // A context has no place in a "command" recipe, so "api" is dropped on writing, and so is
        // the port -1. The folder is written even when it is ".", which leaves just "cwd" and
        // "kind".
        command.context = "api";
        command.port = -1;
        const QJsonObject small = command.toJson();
        QCOMPARE(small.keys(), (QStringList{"cwd", "kind"}));
        // The dropped context comes back as the default, not as "api": for this kind the round
        // trip loses it.
        QCOMPARE(RunPlan::fromJson(small).context, QStringLiteral("."));
        // Without a second argument the source is "saved".
        QCOMPARE(RunPlan::fromJson(small).source, QStringLiteral("saved"));
    }

    // In these rows a kind is a service, an app or, for "library", neither. The kinds that need a
    // device are all apps as well.
    void derived_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("service");
        QTest::addColumn<bool>("device");
        QTest::addColumn<bool>("app");
        QTest::newRow("compose") << "compose" << true << false << false;
        QTest::newRow("dockerfile") << "dockerfile" << true << false << false;
        QTest::newRow("library") << "library" << false << false << false;
        QTest::newRow("flutter") << "flutter" << false << true << true;
        QTest::newRow("android") << "android" << false << true << true;
        QTest::newRow("ios") << "ios" << false << true << true;
        QTest::newRow("react-native") << "react-native" << false << true << true;
        QTest::newRow("node") << "node" << false << false << true;
        QTest::newRow("dotnet") << "dotnet" << false << false << true;
        QTest::newRow("command") << "command" << false << false << true;
        // A kind the code does not know counts as an app without a device, so a new kind gets this
        // treatment until it is handled on its own.
        QTest::newRow("unknown kind") << "rust" << false << false << true;
    }
    void derived()
    {
        QFETCH(QString, kind);
        const RunPlan plan(kind, ".");
        QTEST(plan.isService(), "service");
        QTEST(plan.needsDevice(), "device");
        QTEST(plan.isApp(), "app");
    }

    // The expected values hold on a Linux host. An empty list means no restriction, and with
    // several systems one match is enough: "windows" does not spoil "linux".
    void runnableHere_data()
    {
        QTest::addColumn<QStringList>("hostOnly");
        QTest::addColumn<bool>("runnable");
        QTest::newRow("any") << QStringList{} << true;
        QTest::newRow("linux") << QStringList{"linux"} << true;
        QTest::newRow("macos only") << QStringList{"macos"} << false;
        QTest::newRow("windows and linux") << QStringList{"windows", "linux"} << true;
    }
    void runnableHere()
    {
        QFETCH(QStringList, hostOnly);
        // The kind has no say here: even an "ios" plan is runnable on Linux while hostOnly is
        // empty.
        RunPlan plan("ios", ".");
        plan.hostOnly = hostOnly;
        QTEST(plan.runnableHere(), "runnable");
        // Makes the assumption behind the rows visible: on another system this fails instead of
        // leaving the reason to be guessed.
        QVERIFY(hostArchitecture().startsWith("linux_"));
    }

    void fillCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("filled");
        QTest::newRow("both, every occurrence") << "run -d {device} --b={backend} {device} {backend}"
                                                << "http://h:1"
                                                << "emu"
                                                << "run -d emu --b=http://h:1 emu http://h:1";
        // The device is filled in before the backend. "x {device}" becomes "x {backend}-1" and
        // then "x B-1"; the other order would leave "{backend}" in the command.
        QTest::newRow("device first") << "x {device}"
                                      << "B"
                                      << "{backend}-1"
                                      << "x B-1";
        // Passing the placeholder as its own value keeps it in the text. The replacement must not
        // scan its own result again, or this case would not end.
        QTest::newRow("placeholder kept for the card") << "a={backend}"
                                                       << "{backend}"
                                                       << "d"
                                                       << "a={backend}";
        QTest::newRow("no placeholders") << "npm start"
                                         << "B"
                                         << "D"
                                         << "npm start";
    }
    void fillCommand()
    {
        QFETCH(QString, command);
        QFETCH(QString, backend);
        QFETCH(QString, device);
        // The leading "::" is needed because this slot has the same name and would hide the free
        // function.
        QTEST(::fillCommand(command, backend, device), "filled");
    }

    void kindsAndLabels()
    {
        // Pins just the two ends of the list, so kinds can be added in between without touching
        // this test.
        QCOMPARE(runKinds().first(), QStringLiteral("compose"));
        QCOMPARE(runKinds().last(), QStringLiteral("library"));
        QCOMPARE(runKindLabel("node"), QStringLiteral("Веб: npm dev-сервер"));
        // An unknown kind has no label, although a plan of that kind still counts as an app.
        QVERIFY(runKindLabel("rust").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRunPlan)
#include "tst_run_plan.moc"
