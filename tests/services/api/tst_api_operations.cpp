// The request shape of every service operation, checked against the
// recording stand-in of the service, and the operations that do more with
// an answer than pass it on.
#include "services/api/api_hooks.h"
#include "services/api/nolva_api.h"
#include "support/await.h"
#include "support/stand_in_service.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <functional>

using Call = std::function<QCoro::Task<void>()>;
Q_DECLARE_METATYPE(Call)

namespace {

template <typename T>
QCoro::Task<void> drop(QCoro::Task<T> task)
{
    if constexpr (std::is_void_v<T>)
        co_await std::move(task);
    else
        (void)co_await std::move(task);
}

// Files the rows upload from and download into.
QString g_dir;
QString local(const QString &name)
{
    return g_dir + QLatin1Char('/') + name;
}

QJsonValue parse(const QByteArray &text)
{
    const auto doc = QJsonDocument::fromJson("[" + text + "]");
    return doc.array().at(0);
}

// "name=value" for text fields and "name@filename" for files, in order.
QString describeParts(const RecordedRequest &request)
{
    QStringList out;
    for (const auto &part : request.multipart()) {
        if (part.isFile)
            out << QString::fromUtf8(part.name + "@" + part.fileName);
        else
            out << QString::fromUtf8(part.name + "=" + part.content);
    }
    return out.join(QLatin1Char(';'));
}

QString describeQuery(const QUrlQuery &query)
{
    QStringList out;
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        out << key + QLatin1Char('=') + value;
    return out.join(QLatin1Char('&'));
}

template <typename T>
ApiError failureOf(QCoro::Task<T> task)
{
    try {
        auto t = drop(std::move(task));
        awaitTask(std::move(t), 20000);
    } catch (const ApiError &error) {
        return error;
    }
    return ApiError(-1, QStringLiteral("no failure"));
}

} // namespace

class TestApiOperations : public QObject
{
    Q_OBJECT

private:
    StandInService *_service = nullptr;
    QTemporaryDir _files;

    // One row: the call, then what the service must see. `body` is JSON text,
    // "-" for no body, or "multipart:" and the parts as describeParts gives them.
    static void row(const char *name, Call call, const char *method, const QString &rawPath, const QString &query,
                    const QByteArray &body)
    {
        QTest::newRow(name) << call << QByteArray(method) << rawPath << query << body;
    }

    static void addShapeRows();

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_files.isValid());
        g_dir = _files.path();
        QFile clip(local(QStringLiteral("clip.wav")));
        QVERIFY(clip.open(QIODevice::WriteOnly));
        clip.write(QByteArray(2048, 'a'));
    }

    void init()
    {
        _service = new StandInService(this);
        QVERIFY(_service->start());
        ApiHooks::reset();
        RequestPath::setEndpointOverride(
            RequestPath::Endpoint{_service->url().toString(), QStringLiteral("tok"), QStringLiteral("box#0a1b2c3d")});
    }

    void cleanup()
    {
        ApiHooks::reset();
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
    }

    void requestShape_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("rawPath");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("body");

        addShapeRows();
    }

    // Ids are data: "." or ".." would climb to another resource, so such a
    // request is refused before anything is sent.
    void walkingIdsAreRefused_data()
    {
        QTest::addColumn<Call>("call");
        QTest::newRow("dot dot project") << Call([] { return drop(NolvaApi::project("..")); });
        QTest::newRow("dot member") << Call([] { return drop(NolvaApi::removeMember("p1", ".")); });
    }

    void walkingIdsAreRefused()
    {
        QFETCH(Call, call);
        _service->answer("*", "/api/*", 200, QJsonObject{});
        const ApiError error = failureOf(call());
        QCOMPARE(error.status(), 0);
        QVERIFY2(error.message().contains(QStringLiteral("Недопустим")), qPrintable(error.message()));
        QCOMPARE(_service->requests().size(), 0);
    }

    void signInHeadersAndTokens()
    {
        _service->answer("POST", "/api/auth/login", 200, QJsonObject{{"access_token", "acc-1"}});
        _service->answer("POST", "/api/mcp/tokens", 200, QJsonObject{{"token", 42}});
        const QString base = _service->url().toString();
        QCOMPARE(awaitTask(NolvaApi::login(base, "a@b.c", "pw")), QStringLiteral("acc-1"));
        QCOMPARE(awaitTask(NolvaApi::issueToken(base, "acc-1", "Nolva Helper — box")), QStringLiteral("42"));
        const auto requests = _service->requests();
        QCOMPARE(requests.size(), 2);
        QVERIFY(!requests[0].hasHeader("Authorization"));
        QCOMPARE(requests[1].header("Authorization"), QByteArray("Bearer acc-1"));

        _service->answer("POST", "/api/auth/login", 200, QJsonObject{{"other", 1}});
        QCOMPARE(awaitTask(NolvaApi::login(base, "a@b.c", "pw")), QString());
        _service->answer("POST", "/api/auth/login", 200, QByteArray(), "application/json");
        QVERIFY(failureOf(NolvaApi::login(base, "a@b.c", "pw")).status() >= 0);
        _service->answer("POST", "/api/auth/login", 403,
                         QJsonObject{{"detail", "Подтвердите почту"}, {"code", "EMAIL_NOT_VERIFIED"}});
        const ApiError refused = failureOf(NolvaApi::login(base, "a@b.c", "pw"));
        QCOMPARE(refused.status(), 403);
        QCOMPARE(refused.code(), QStringLiteral("EMAIL_NOT_VERIFIED"));
    }

    void registrationOpen_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("open");
        QTest::newRow("true") << QByteArray(R"({"registration_open":true})") << true;
        QTest::newRow("false") << QByteArray(R"({"registration_open":false})") << false;
        QTest::newRow("text true") << QByteArray(R"({"registration_open":"true"})") << false;
        QTest::newRow("missing") << QByteArray(R"({})") << false;
        QTest::newRow("list") << QByteArray(R"([true])") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void registrationOpen()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, open);
        _service->answer("GET", "/api/auth/options", 200, answer, "application/json");
        QCOMPARE(awaitTask(NolvaApi::registrationOpen(_service->url().toString())), open);
    }

    void utcOffsetName_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("name");
        QTest::newRow("+3") << 3 * 3600 << "UTC+03:00";
        QTest::newRow("+5:30") << 5 * 3600 + 1800 << "UTC+05:30";
        QTest::newRow("-3:30") << -(3 * 3600 + 1800) << "UTC-03:30";
        QTest::newRow("zero") << 0 << "UTC+00:00";
        QTest::newRow("under a minute west") << -45 << "UTC+00:00";
        QTest::newRow("+14") << 14 * 3600 << "UTC+14:00";
    }

    void utcOffsetName()
    {
        QFETCH(int, seconds);
        QFETCH(QString, name);
        QCOMPARE(NolvaApi::utcOffsetName(seconds), name);
    }

    void meReportsTimezone_data()
    {
        const QString local = NolvaApi::utcOffsetName(QDateTime::currentDateTime().offsetFromUtc());
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("sent");
        QTest::newRow("named zone kept") << QJsonValue("Europe/Moscow") << false;
        QTest::newRow("same offset") << QJsonValue(local) << false;
        QTest::newRow("other offset") << QJsonValue("UTC+99:00") << true;
        QTest::newRow("empty") << QJsonValue("") << true;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << true;
    }

    void meReportsTimezone()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, sent);
        QJsonObject record{{"id", "u1"}};
        if (!stored.isUndefined())
            record.insert("timezone", stored);
        _service->answer("GET", "/api/me", 200, record);
        _service->answer("PATCH", "/api/me", 200, QJsonObject{});
        _service->answer("POST", "/api/diagnostics/llm", 200, QJsonObject{});
        QCOMPARE(awaitTask(NolvaApi::me()).value("id").toString(), QStringLiteral("u1"));
        if (sent) {
            QVERIFY(_service->waitForRequests(2));
            const auto patch = _service->requestsTo("PATCH", "/api/me");
            QCOMPARE(patch.size(), 1);
            QCOMPARE(patch[0].json(), QJsonValue(QJsonObject{
                {"timezone", NolvaApi::utcOffsetName(QDateTime::currentDateTime().offsetFromUtc())}}));
        } else {
            awaitTask(NolvaApi::probeModel());
            QCOMPARE(_service->requestsTo("PATCH", "/api/me").size(), 0);
        }
    }

    // The record is returned although the report that follows never gets an answer.
    void meDoesNotWaitForTheReport()
    {
        _service->answer("GET", "/api/me", 200, QJsonObject{{"id", "u1"}, {"timezone", ""}});
        _service->answer("PATCH", "/api/me", StandInAnswer::stall());
        QCOMPARE(awaitTask(NolvaApi::me()).value("id").toString(), QStringLiteral("u1"));
        _service->answer("GET", "/api/me", 500, QJsonObject{});
        QCOMPARE(failureOf(NolvaApi::me()).status(), 500);
    }

    void setMyColorAnswer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("color");
        QTest::newRow("stored colour") << QByteArray("{\"color\":\"#00ff00\"}") << "#00ff00";
        QTest::newRow("empty body") << QByteArray() << "#ff0000";
        QTest::newRow("no key") << QByteArray(R"({"ok":true})") << "#ff0000";
        QTest::newRow("not an object") << QByteArray(R"([1])") << "#ff0000";
    }

    void setMyColorAnswer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, color);
        _service->answer("PUT", "/api/me/colors/*", 200, answer, "application/json");
        QCOMPARE(awaitTask(NolvaApi::setMyColor("accent", "#ff0000")), color);
    }

    // Operations that never fail: the teams list and the journal event.
    void swallowedFailures()
    {
        _service->answer("GET", "/api/workgroups/w1/teams", 500, QJsonObject{{"detail", "boom"}});
        QVERIFY(awaitTask(NolvaApi::teams("w1")).isEmpty());
        _service->answer("GET", "/api/workgroups/w1/teams", 200, QJsonArray{1});
        QVERIFY(awaitTask(NolvaApi::teams("w1")).isEmpty());
        _service->answer("GET", "/api/workgroups/w1/teams", 200, QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "t"}}}}});
        QCOMPARE(awaitTask(NolvaApi::teams("w1")).size(), 1);
        _service->answer("POST", "/api/projects/p1/app-events", 500, QJsonObject{});
        awaitTask(NolvaApi::appEvent("p1", "sync"));
        _service->stop();
        QVERIFY(awaitTask(NolvaApi::teams("w1")).isEmpty());
        awaitTask(NolvaApi::appEvent("p1", "sync"));
    }

    void projectsAreRecords()
    {
        _service->answer("GET", "/api/projects", 200,
                         QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "p1"}, {"name", "Shop"}}, 7, "x",
                                                          QJsonObject{{"id", "p2"}, {"name", 5}}}}});
        const QList<Project> projects = awaitTask(NolvaApi::projects());
        QCOMPARE(projects.size(), 2);
        QCOMPARE(projects[0].id, QStringLiteral("p1"));
        QCOMPARE(projects[0].name, QStringLiteral("Shop"));
        QCOMPARE(projects[1].id, QStringLiteral("p2"));
        _service->answer("GET", "/api/projects", 200, QJsonObject{});
        QVERIFY(awaitTask(NolvaApi::projects()).isEmpty());
        _service->answer("GET", "/api/projects", 200, QJsonArray{});
        QVERIFY(failureOf(NolvaApi::projects()).status() != -1);
    }

    void buildTaskFolders()
    {
        ApiHooks::setTaskFixer([](const QJsonObject &task) {
            QJsonObject fixed = task;
            fixed.insert("fixed", true);
            return fixed;
        });
        _service->answer("GET", "/api/projects/p1/express/build-task", 200, QJsonObject{{"prompt", ".express"}});
        QCOMPARE(awaitTask(NolvaApi::expressBuildTask("p1", 0)).value("fixed"), QJsonValue(true));
        const QJsonObject hashed{{"prompt", ".express"}, {"hashes", QJsonObject{}}};
        _service->answer("GET", "/api/projects/p1/express/build-task", 200, hashed);
        QCOMPARE(awaitTask(NolvaApi::expressBuildTask("p1", 2)), hashed);
        _service->answer("GET", "/api/projects/p1/express/audit-task", 200, hashed);
        QCOMPARE(awaitTask(NolvaApi::expressAuditTask("p1")).value("fixed"), QJsonValue(true));
    }

    void answerDelivery()
    {
        _service->answer("GET", "/api/projects/p1/express/versions/2/questions", 200,
                         QJsonObject{{"supports_building_questions", "true"}, {"items", QJsonArray{QJsonObject{{"k", 1}}, 3}}});
        auto delivery = awaitTask(NolvaApi::expressTaskAnswerDelivery("p1", 2));
        QVERIFY(!delivery.duringBuild);
        QCOMPARE(delivery.rows.size(), 1);
        _service->answer("GET", "/api/projects/p1/express/versions/2/questions", 200,
                         QJsonObject{{"supports_building_questions", true}});
        delivery = awaitTask(NolvaApi::expressTaskAnswerDelivery("p1", 2));
        QVERIFY(delivery.duringBuild);
        QVERIFY(delivery.rows.isEmpty());
    }

    void expressActionCarriesDevice()
    {
        ApiRoutingHook::setProvider([](const QString &) { return ApiHeaderList{{"X-Nolva-Device", "routed"}}; });
        _service->answer("POST", "/api/projects/p1/express/actions", 200, QJsonObject{});
        awaitTask(NolvaApi::recordExpressAction("p1", QJsonObject{{"kind", "plan"}}));
        ApiRoutingHook::clearProvider();
        QCOMPARE(_service->requests().first().header("X-Nolva-Device"), QByteArray("box#0a1b2c3d"));
    }

    void buildBranch_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<QString>("branch"); // "<none>": no build access
        QTest::addColumn<int>("failure");    // status of the ApiError, -1: none
        QTest::newRow("branch") << 200 << QJsonValue(QJsonObject{{"branch", "build/v2"}}) << "build/v2" << -1;
        QTest::newRow("behind") << 404 << QJsonValue(QJsonObject{{"detail", "unknown endpoint"}}) << "<none>" << -1;
        QTest::newRow("not found") << 404 << QJsonValue(QJsonObject{{"detail", "Not Found"}}) << "<none>" << -1;
        QTest::newRow("other 404") << 404 << QJsonValue(QJsonObject{{"detail", "no repo"}}) << "" << 404;
        QTest::newRow("forbidden") << 403 << QJsonValue(QJsonObject{{"detail", "no"}}) << "" << 403;
        QTest::newRow("empty answer") << 200 << QJsonValue() << "" << 200;
    }

    void buildBranch()
    {
        QFETCH(int, status);
        QFETCH(QJsonValue, answer);
        QFETCH(QString, branch);
        QFETCH(int, failure);
        _service->answer("POST", "/api/projects/p1/repo/build-access", status, answer);
        if (failure >= 0) {
            const ApiError error = failureOf(NolvaApi::expressBuildBranch("p1"));
            QCOMPARE(error.status(), failure);
            return;
        }
        const auto result = awaitTask(NolvaApi::expressBuildBranch("p1"));
        QCOMPARE(result.value_or(QStringLiteral("<none>")), branch);
    }

    void buildBranchUnreachable()
    {
        _service->stop();
        const ApiError error = failureOf(NolvaApi::expressBuildBranch("p1"));
        QCOMPARE(error.status(), 503);
        QCOMPARE(error.message(), QStringLiteral("Не удалось проверить Git. Проверьте соединение и повторите запуск."));
    }

    void numbersAndTokens()
    {
        _service->answer("POST", "/api/projects/p1/repo/publish-docs", 200, QByteArray(), "application/json");
        QCOMPARE(awaitTask(NolvaApi::publishDocs("p1")), 0);
        _service->answer("POST", "/api/projects/p1/repo/publish-docs", 200, QJsonObject{{"files", 12.0}});
        QCOMPARE(awaitTask(NolvaApi::publishDocs("p1")), 12);
        _service->answer("POST", "/api/projects/p1/repo/publish-docs", 200, QJsonObject{{"files", "12"}});
        QCOMPARE(failureOf(NolvaApi::publishDocs("p1")).status(), 0);
        _service->answer("POST", "/api/git/token", 200, QJsonObject{{"other", 1}});
        QCOMPARE(awaitTask(NolvaApi::issueGitToken()), QString());
        _service->answer("POST", "/api/git/token", 200, QJsonObject{{"token", "gt"}});
        QCOMPARE(awaitTask(NolvaApi::rotateGitKey()), QStringLiteral("gt"));
    }

    void requestShape()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, method);
        QFETCH(QString, rawPath);
        QFETCH(QString, query);
        QFETCH(QByteArray, body);

        // One answer that every result shape accepts.
        _service->answer("*", "/api/*", 200,
                         QJsonObject{{"settings", QJsonObject{}}, {"text", "ok"}, {"items", QJsonArray{}}});
        try {
            auto task = call();
            awaitTask(std::move(task), 20000);
        } catch (const ApiError &error) {
            QFAIL(qPrintable(QStringLiteral("ApiError %1: %2").arg(error.status()).arg(error.message())));
        }
        const auto requests = _service->requests();
        QCOMPARE(requests.size(), 1);
        const RecordedRequest &seen = requests.first();
        QCOMPARE(seen.method, method);
        QCOMPARE(QString::fromLatin1(seen.rawPath), rawPath);
        QCOMPARE(describeQuery(seen.query), query);
        if (body == "-") {
            QCOMPARE(seen.body, QByteArray());
        } else if (body.startsWith("multipart:")) {
            QCOMPARE(describeParts(seen), QString::fromUtf8(body.mid(10)));
        } else {
            QVERIFY2(seen.header("content-type").startsWith("application/json"), seen.header("content-type").constData());
            QCOMPARE(seen.json(), parse(body));
        }
    }
};

void TestApiOperations::addShapeRows()
{
    // Sign-in and account
    row("login", [] { return drop(NolvaApi::login(QString(), "a@b.c", "pw")); }, "POST", "/api/auth/login", "",
        R"({"email":"a@b.c","password":"pw"})");
    row("issueToken", [] { return drop(NolvaApi::issueToken(QString(), "acc", "Nolva Helper — box")); }, "POST",
        "/api/mcp/tokens", "", R"({"name":"Nolva Helper — box"})");
    row("registrationOpen", [] { return drop(NolvaApi::registrationOpen(QString())); }, "GET", "/api/auth/options",
        "", "-");
    row("resendVerification", [] { return NolvaApi::resendVerification(QString(), "a@b.c"); }, "POST",
        "/api/auth/verify/resend", "", R"({"email":"a@b.c"})");
    row("myColors", [] { return drop(NolvaApi::myColors({"accent", "chat bg"})); }, "GET", "/api/me/colors",
        "keys=accent,chat bg", "-");
    row("myColors none", [] { return drop(NolvaApi::myColors({})); }, "GET", "/api/me/colors", "", "-");
    row("setMyColor", [] { return drop(NolvaApi::setMyColor("chat/bg#1", "#ff0000")); }, "PUT",
        "/api/me/colors/chat%2Fbg%231", "", R"({"color":"#ff0000"})");
    row("developerSkills", [] { return drop(NolvaApi::developerSkills()); }, "GET", "/api/me/developer-skills", "",
        "-");
    row("backupDeveloperSkills",
        [] { return drop(NolvaApi::backupDeveloperSkills("r7", QJsonObject{{"a/SKILL.md", "x"}})); }, "POST",
        "/api/me/developer-skills", "", R"({"revision":"r7","files":{"a/SKILL.md":"x"}})");
    row("notifications", [] { return drop(NolvaApi::notifications()); }, "GET", "/api/notifications", "", "-");
    row("readNotifications", [] { return drop(NolvaApi::readNotifications()); }, "POST", "/api/notifications/read",
        "", "{}");
    row("probeModel", [] { return drop(NolvaApi::probeModel()); }, "POST", "/api/diagnostics/llm", "", "{}");

    // Workgroups, projects, members
    row("workgroups", [] { return drop(NolvaApi::workgroups()); }, "GET", "/api/workgroups", "", "-");
    row("workgroupProjects", [] { return drop(NolvaApi::workgroupProjects("w1")); }, "GET",
        "/api/workgroups/w1/projects", "", "-");
    row("workgroupMembers", [] { return drop(NolvaApi::workgroupMembers("w/2")); }, "GET",
        "/api/workgroups/w%2F2/members", "", "-");
    row("teams", [] { return drop(NolvaApi::teams("w1")); }, "GET", "/api/workgroups/w1/teams", "", "-");
    row("createProject", [] { return drop(NolvaApi::createProject("w1", "Shop", "shop", "sell", "t1", "", "express")); },
        "POST", "/api/workgroups/w1/projects", "",
        R"({"name":"Shop","slug":"shop","idea":"sell","team_id":"t1","clone_from":"","flow":"express"})");
    row("projects", [] { return drop(NolvaApi::projects()); }, "GET", "/api/projects", "", "-");
    row("project", [] { return drop(NolvaApi::project("p1")); }, "GET", "/api/projects/p1", "", "-");
    row("project id with query marks", [] { return drop(NolvaApi::project("a?b=1#c&d")); }, "GET",
        "/api/projects/a%3Fb%3D1%23c%26d", "", "-");
    row("updateProject", [] { return NolvaApi::updateProject("p1", "N", "D"); }, "PATCH", "/api/projects/p1", "",
        R"({"name":"N","description":"D"})");
    row("setStage", [] { return NolvaApi::setStage("p1", 3); }, "PATCH", "/api/projects/p1", "", R"({"stage":3})");
    row("deleteProject", [] { return drop(NolvaApi::deleteProject("p1", "my shop & co")); }, "DELETE",
        "/api/projects/p1", "confirm=my shop & co", "-");
    row("members", [] { return drop(NolvaApi::members("p1")); }, "GET", "/api/projects/p1/members", "", "-");
    row("setMember", [] { return drop(NolvaApi::setMember("p1", "u1", "dev", "edit")); }, "POST",
        "/api/projects/p1/members", "", R"({"user_id":"u1","func":"dev","permission":"edit"})");
    row("attachMember client", [] { return drop(NolvaApi::attachMember("p1", "c@d.e", "client")); }, "POST",
        "/api/projects/p1/members/attach", "", R"({"email":"c@d.e","func":"client","permission":"comment"})");
    row("attachMember other", [] { return drop(NolvaApi::attachMember("p1", "c@d.e", "dev")); }, "POST",
        "/api/projects/p1/members/attach", "", R"({"email":"c@d.e","func":"dev","permission":"edit"})");
    row("removeMember", [] { return drop(NolvaApi::removeMember("p1", "m1")); }, "DELETE",
        "/api/projects/p1/members/m1", "", "-");
    row("projectInvites", [] { return drop(NolvaApi::projectInvites("p1")); }, "GET", "/api/projects/p1/invites", "",
        "-");
    row("inviteMember", [] { return drop(NolvaApi::inviteMember("p1", "x@y.z", "pm")); }, "POST",
        "/api/projects/p1/invites", "", R"({"email":"x@y.z","func":"pm"})");
    row("revokeInvite", [] { return drop(NolvaApi::revokeInvite("p1", "i1")); }, "DELETE",
        "/api/projects/p1/invites/i1", "", "-");
    row("setFlow", [] { return drop(NolvaApi::setFlow("p1", "express")); }, "POST", "/api/projects/p1/flow", "",
        R"({"flow":"express"})");
    row("gates", [] { return drop(NolvaApi::gates("p1")); }, "GET", "/api/projects/p1/gates", "", "-");
    row("setGatesOff", [] { return drop(NolvaApi::setGatesOff("p1", true)); }, "POST", "/api/projects/p1/gates-off",
        "", R"({"on":true})");
    row("setExpressAgents", [] { return drop(NolvaApi::setExpressAgents("p1", 3)); }, "POST",
        "/api/projects/p1/express-agents", "", R"({"agents":3})");
    row("projectBusy", [] { return drop(NolvaApi::projectBusy("p1")); }, "GET", "/api/projects/p1/busy", "", "-");
    row("appEvent", [] { return NolvaApi::appEvent("p1", "sync", "Синхронизация"); }, "POST",
        "/api/projects/p1/app-events", "", R"({"action":"sync","title":"Синхронизация"})");
    row("activity no filters", [] { return drop(NolvaApi::activity("p1")); }, "GET", "/api/projects/p1/activity", "",
        "-");
    row("activity all filters",
        [] {
            ActivityFilters f;
            f.before = 120;
            f.groups = {"docs", "git"};
            f.user = "u1";
            f.since = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone(3 * 3600));
            f.until = QDateTime(QDate(2026, 1, 3), QTime(0, 0), QTimeZone::utc());
            f.search = "  a&b  ";
            return drop(NolvaApi::activity("p1", f));
        },
        "GET", "/api/projects/p1/activity",
        "before=120&groups=docs,git&user=u1&since=2026-01-02T00:04:05Z&until=2026-01-03T00:00:00Z&q=a&b", "-");
    row("activity blank search", [] {
            ActivityFilters f;
            f.search = "   ";
            return drop(NolvaApi::activity("p1", f));
        }, "GET", "/api/projects/p1/activity", "", "-");

    // Express builds
    row("express", [] { return drop(NolvaApi::express("p1")); }, "GET", "/api/projects/p1/express", "", "-");
    row("expressBuildTask latest", [] { return drop(NolvaApi::expressBuildTask("p1", 0)); }, "GET",
        "/api/projects/p1/express/build-task", "", "-");
    row("expressBuildTask version", [] { return drop(NolvaApi::expressBuildTask("p1", 3)); }, "GET",
        "/api/projects/p1/express/build-task", "version=3", "-");
    row("expressAuditTask", [] { return drop(NolvaApi::expressAuditTask("p1")); }, "GET",
        "/api/projects/p1/express/audit-task", "", "-");
    row("expressRevision", [] { return drop(NolvaApi::expressRevision("p1", 2, "r/1")); }, "GET",
        "/api/projects/p1/express/versions/2/revisions/r%2F1", "", "-");
    row("expressJournal", [] { return drop(NolvaApi::expressJournal("p1", 2, 100)); }, "GET",
        "/api/projects/p1/express/versions/2/journal", "offset=100&limit=50", "-");
    row("expressActions", [] { return drop(NolvaApi::expressActions("p1")); }, "GET",
        "/api/projects/p1/express/actions", "", "-");
    row("recordExpressAction", [] { return NolvaApi::recordExpressAction("p1", QJsonObject{{"kind", "plan"}}); },
        "POST", "/api/projects/p1/express/actions", "", R"({"kind":"plan"})");
    row("recordExpressAction attempt",
        [] { return NolvaApi::recordExpressAction("p1", QJsonObject{{"kind", "plan"}}, true); }, "POST",
        "/api/projects/p1/express/action-attempts", "", R"({"kind":"plan"})");
    row("expressTaskQuestions", [] { return drop(NolvaApi::expressTaskQuestions("p1", 2)); }, "GET",
        "/api/projects/p1/express/versions/2/questions", "", "-");
    row("expressTaskAnswerDelivery", [] { return drop(NolvaApi::expressTaskAnswerDelivery("p1", 2)); }, "GET",
        "/api/projects/p1/express/versions/2/questions", "include_answered=true", "-");
    row("answerExpressTask",
        [] { return drop(NolvaApi::answerExpressTask("p1", 2, QJsonObject{{"attempt_id", "a1"}, {"key", "k"}}, "yes")); },
        "POST", "/api/projects/p1/express/versions/2/questions", "",
        R"({"attempt_id":"a1","revision":null,"key":"k","answer":"yes"})");
    row("expressNextVersion", [] { return drop(NolvaApi::expressNextVersion("p1", "more")); }, "POST",
        "/api/projects/p1/express/versions", "", R"({"changes":"more"})");
    row("expressAddChanges", [] { return drop(NolvaApi::expressAddChanges("p1", 2, "more")); }, "POST",
        "/api/projects/p1/express/versions/2/changes", "", R"({"changes":"more"})");
    row("expressOperation", [] { return drop(NolvaApi::expressOperation("p1", 2, "retry", QJsonObject{{"a", 1}})); },
        "POST", "/api/projects/p1/express/versions/2/retry", "", R"({"a":1})");
    row("expressBuildStatus",
        [] { return drop(NolvaApi::expressBuildStatus("p1", 2, QJsonObject{{"state", "ok"}}, "# done")); }, "POST",
        "/api/projects/p1/express/versions/2/status", "", R"({"status":{"state":"ok"},"report_md":"# done"})");
    row("expressFix", [] { return drop(NolvaApi::expressFix("p1", 2, QJsonObject{{"ok", true}}, "", "abc", "v2")); },
        "POST", "/api/projects/p1/express/versions/2/fix", "",
        R"({"git_tag":"v2","commit_sha":"abc","acceptance":{"ok":true}})");
    row("expressFix override",
        [] { return drop(NolvaApi::expressFix("p1", 2, QJsonObject{}, "because", "abc", "v2")); }, "POST",
        "/api/projects/p1/express/versions/2/fix", "",
        R"({"git_tag":"v2","commit_sha":"abc","acceptance":{},"review_override":"because"})");
    row("expressTechAudit", [] { return drop(NolvaApi::expressTechAudit("p1", 2)); }, "POST",
        "/api/projects/p1/express/versions/2/audit", "", "{}");
    row("expressDecideAudit", [] { return drop(NolvaApi::expressDecideAudit("p1", 2, QJsonObject{{"f1", "fix"}})); },
        "POST", "/api/projects/p1/express/versions/2/audit/decide", "", R"({"decisions":{"f1":"fix"},"note":""})");
    row("expressBrief", [] { return drop(NolvaApi::expressBrief("p1")); }, "POST", "/api/projects/p1/express/brief",
        "", R"({"content_md":""})");
    row("expressDrafts", [] { return drop(NolvaApi::expressDrafts("p1")); }, "POST",
        "/api/projects/p1/express/drafts", "", "{}");
    row("expressDeploy", [] { return drop(NolvaApi::expressDeploy("p1")); }, "POST",
        "/api/projects/p1/express/deploy", "", "{}");
    row("expressToClassic", [] { return drop(NolvaApi::expressToClassic("p1")); }, "POST",
        "/api/projects/p1/express/to-classic", "", "{}");
    row("expressBuildBranch", [] { return drop(NolvaApi::expressBuildBranch("p1")); }, "POST",
        "/api/projects/p1/repo/build-access", "", "{}");

    // Repository
    row("repo", [] { return drop(NolvaApi::repo("p1")); }, "GET", "/api/projects/p1/repo", "", "-");
    row("createRepo", [] { return NolvaApi::createRepo("p1"); }, "POST", "/api/projects/p1/repo", "", "{}");
    row("importRepo", [] { return drop(NolvaApi::importRepo("p1", "https://h/r.git", "me", "tok")); }, "POST",
        "/api/projects/p1/repo/import", "", R"({"url":"https://h/r.git","username":"me","token":"tok"})");
    row("moveToGitea", [] { return drop(NolvaApi::moveToGitea("p1")); }, "POST",
        "/api/projects/p1/repo/move-to-gitea", "", "{}");
    row("promoteToDev", [] { return drop(NolvaApi::promoteToDev("p1")); }, "POST", "/api/projects/p1/repo/promote",
        "", "{}");
    row("publishDocs", [] { return drop(NolvaApi::publishDocs("p1")); }, "POST",
        "/api/projects/p1/repo/publish-docs", "", "{}");
    row("repoConnect", [] { return drop(NolvaApi::repoConnect("p1")); }, "GET", "/api/projects/p1/repo/connect", "",
        "-");
    row("repoFlow", [] { return drop(NolvaApi::repoFlow("p1")); }, "GET", "/api/projects/p1/repo/flow", "", "-");
    row("repoBranches", [] { return drop(NolvaApi::repoBranches("p1")); }, "GET", "/api/projects/p1/repo/branches",
        "", "-");
    row("repoCommits", [] { return drop(NolvaApi::repoCommits("p1", "feature/a&b=c%41", 60)); }, "GET",
        "/api/projects/p1/repo/commits", "ref=feature/a&b=c%41&limit=30&skip=60", "-");
    row("repoCommit", [] { return drop(NolvaApi::repoCommit("p1", "abc")); }, "GET",
        "/api/projects/p1/repo/commits/abc", "", "-");
    row("repoPushes", [] { return drop(NolvaApi::repoPushes("p1")); }, "GET", "/api/projects/p1/repo/pushes", "",
        "-");
    row("repoPush", [] { return drop(NolvaApi::repoPush("p1", "9")); }, "GET", "/api/projects/p1/repo/pushes/9", "",
        "-");
    row("repoDiff", [] { return drop(NolvaApi::repoDiff("p1", "main", "dev#2", "src/a b.c", "")); }, "GET",
        "/api/projects/p1/repo/diff", "base=main&head=dev#2&path=src/a b.c", "-");
    row("repoDiff renamed", [] { return drop(NolvaApi::repoDiff("p1", "main", "dev", "b.c", "a.c")); }, "GET",
        "/api/projects/p1/repo/diff", "base=main&head=dev&path=b.c&old_path=a.c", "-");
    row("issueGitToken", [] { return drop(NolvaApi::issueGitToken()); }, "POST", "/api/git/token", "",
        R"({"device":"box#0a1b2c3d"})");
    row("rotateGitKey", [] { return drop(NolvaApi::rotateGitKey()); }, "POST", "/api/git/token", "", "{}");
    row("mergeInfo", [] { return drop(NolvaApi::mergeInfo("p1")); }, "GET", "/api/projects/p1/merge-requests", "",
        "-");
    row("mergeRequest", [] { return drop(NolvaApi::mergeRequest("p1", 4)); }, "GET",
        "/api/projects/p1/merge-requests/4", "", "-");
    row("openMergeRequest", [] { return drop(NolvaApi::openMergeRequest("p1", "feat", "T")); }, "POST",
        "/api/projects/p1/merge-requests", "", R"({"source_branch":"feat","title":"T"})");
    row("decideMergeRequest", [] { return drop(NolvaApi::decideMergeRequest("p1", 4, "merge", "ok")); }, "POST",
        "/api/projects/p1/merge-requests/4/merge", "", R"({"comment":"ok"})");
    row("commentMergeRequest", [] { return drop(NolvaApi::commentMergeRequest("p1", 4, "hi")); }, "POST",
        "/api/projects/p1/merge-requests/4/comments", "", R"({"body":"hi"})");
    row("releases", [] { return drop(NolvaApi::releases("p1")); }, "GET", "/api/projects/p1/releases", "", "-");
    row("createRelease", [] { return drop(NolvaApi::createRelease("p1")); }, "POST", "/api/projects/p1/releases", "",
        "{}");
    row("shipRelease", [] { return drop(NolvaApi::shipRelease("p1", "r1")); }, "POST",
        "/api/projects/p1/releases/r1/ship", "", "{}");
    // MORE ROWS
}

QTEST_GUILESS_MAIN(TestApiOperations)
#include "tst_api_operations.moc"
