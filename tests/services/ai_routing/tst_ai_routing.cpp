// The routing of the eighteen kinds of AI work over the settings and the
// account's express flag, the routing headers (also on a real request),
// the missing and sign-in texts and the picture engine.
#include "core/test_resets.h"
#include "services/account/account.h"
#include "services/agents/agent_launch.h"
#include "services/ai_routing/ai_routing.h"
#include "services/ai_routing/ai_routing_area.h"
#include "services/ai_routing/ai_work.h"
#include "services/api/nolva_api_agents.h"
#include "services/image_gen/image_gen.h"
#include "support/await.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QJsonArray>
#include <QStandardPaths>
#include <QtTest>
#include <memory>

namespace {

using Values = QVariantMap;

// Puts the flag in through Account's own apply(), the state that the routing reads. The account is
// shared, so the flag stays until it is applied again or init() resets it.
void setExpress(bool express)
{
    Account::instance()->apply(QJsonObject{{"express", express}});
}

// Writes the headers as "name=value" pairs in list order, so a comparison checks the order as well
// as the values. No headers give an empty string.
QString headerText(const ApiHeaderList &headers)
{
    QStringList parts;
    for (const auto &h : headers)
        parts << QString::fromUtf8(h.first) + "=" + QString::fromUtf8(h.second);
    return parts.join(QStringLiteral("; "));
}

// A QSet has no fixed iteration order, so the keys are sorted before they are compared as text.
QString sorted(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list.join(',');
}

} // namespace

class TestAiRouting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before each data row too, so neither the express flag nor an installed routing is
    // carried into the next case.
    void init() { TestResets::resetAll(); }

    void workTable()
    {
        // The 13 platform keys and the 5 helper keys together make up the 18 works, so adding a
        // work means changing one of those counts as well.
        QCOMPARE(AiWork::all().size(), 18);
        QCOMPARE(AiRouting::platformKeys().size(), 13);
        QCOMPARE(AiRouting::helperKeys(), (QStringList{"mockup", "design", "coding", "express_build", "promo"}));
        QCOMPARE(AiRouting::platformKeys().first(), QString("interview"));
        QCOMPARE(AiWork::titleOf("coding"), QString("Кодинг"));
        // An unknown key is returned as its own title, so a caller still has something to show.
        QCOMPARE(AiWork::titleOf("unknown_work"), QString("unknown_work"));
    }

    // The state right after a reset, with no settings or account data given: no work counts as
    // local or as the service's, and no headers are sent, even though a device id is passed.
    void notLoaded()
    {
        QVERIFY(AiRouting::local().isEmpty());
        QVERIFY(!AiRouting::nolva("mockup"));
        QVERIFY(AiRouting::headers("dev").isEmpty());
        QVERIFY(ImageGen::engine().isEmpty());
    }

    // The columns "agents" and "needs" are lists by position over the same six works, so an empty
    // place between commas means that no agent is needed for that work. "local" is sorted, while
    // "nolva" follows the order of helperKeys().
    void routes_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<bool>("express");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("nolva");  // folder works for which nolva holds
        QTest::addColumn<QString>("agents"); // agentFor of mockup, design, documents, coding, express_build, promo
        QTest::addColumn<QString>("needs");  // needsAgent of the same works
        QTest::addColumn<QString>("headers");

        const QStringList keys = AiRouting::platformKeys();
        const QString all = sorted(QSet<QString>(keys.begin(), keys.end()));
        // The local documents engine makes all platform works local and overrides the table, whose
        // only entry is mockup. The header with the list of works is left out, since there is no
        // selection to describe.
        QTest::newRow("all local") << Values{{"docs_engine", "local"},
                                             {"ai_table_on", "1"},
                                             {"ai_table_local", "mockup"}}
                                   << false << all << ""
                                   << "claude,claude,claude,claude,claude,claude"
                                   << ",,,,,"
                                   << "X-Nolva-AI=local; X-Nolva-Device=dev-1";
        // The list is read leniently: spaces are trimmed and empty items dropped. Review and
        // critic are platform works and become local. Mockup is a helper work, so it never shows
        // up among the local ones or in the header; its effect is to leave the "nolva" column.
        QTest::newRow("table on") << Values{{"ai_table_on", "1"}, {"ai_table_local", "review, critic,mockup,,"}}
                                  << false << "critic,review"
                                  << "design,coding,express_build,promo"
                                  << "nolva,nolva,nolva,nolva,nolva,nolva"
                                  << ",,,,,"
                                  << "X-Nolva-AI=local; X-Nolva-Device=dev-1; X-Nolva-AI-Local=critic,review";
        // The engine chosen for mockups applies where nolva() is false, which here means mockup
        // and documents. Design stays with the service despite the codex setting, because it isn't
        // in the table.
        QTest::newRow("table on, mockup on codex")
            << Values{{"ai_table_on", "1"}, {"ai_table_local", "review,mockup"}, {"mockup_engine", "codex"}} << false
            << "review"
            << "design,coding,express_build,promo"
            << "codex,nolva,codex,nolva,nolva,nolva"
            << ",,,,,"
            << "X-Nolva-AI=local; X-Nolva-Device=dev-1; X-Nolva-AI-Local=review";
        // Same settings as in "table on", but the express account sets the table aside: no
        // platform work is local and no headers are sent. Mockup alone goes to the service, and
        // the other four helper works need an agent on this computer. Documents has an agent but
        // doesn't require one.
        QTest::newRow("table on, express account")
            << Values{{"ai_table_on", "1"}, {"ai_table_local", "review, critic,mockup,,"}} << true << ""
            << "mockup"
            << "nolva,claude,claude,claude,claude,claude"
            << ",claude,,claude,claude,claude"
            << "";
        QTest::newRow("table off") << Values{} << false << ""
                                   << ""
                                   << "claude,claude,claude,claude,claude,claude"
                                   << ",,,,,"
                                   << "";
        // The cli engine counts only with a command. Here it is just spaces, so the choice falls
        // back to claude.
        QTest::newRow("cli without a command") << Values{{"coding_engine", "cli"}, {"agent_cli", "  "}} << true << ""
                                               << "mockup"
                                               << "nolva,claude,claude,claude,claude,claude"
                                               << ",claude,,claude,claude,claude"
                                               << "";
        // The coding engine carries over to the mockup works as well when they have no engine of
        // their own, but promo gets plain claude instead of the server variant.
        QTest::newRow("claude-server") << Values{{"coding_engine", "claude-server"}} << false << ""
                                       << ""
                                       << "claude-server,claude-server,claude-server,claude-server,claude-server,claude"
                                       << ",,,,,"
                                       << "";
        // Two settings split the works: kimi covers design and documents, codex covers coding,
        // express_build and promo. Mockup takes neither, as an express account sends it to the
        // service.
        QTest::newRow("express, codex coding, kimi mockups")
            << Values{{"coding_engine", "codex"}, {"mockup_engine", "kimi"}} << true << ""
            << "mockup"
            << "nolva,kimi,kimi,codex,codex,codex"
            << ",kimi,,codex,codex,codex"
            << "";
    }

    void routes()
    {
        QFETCH(Values, values);
        QFETCH(bool, express);
        QFETCH(QString, local);
        QFETCH(QString, nolva);
        QFETCH(QString, agents);
        QFETCH(QString, needs);
        QFETCH(QString, headers);
        TempSettings settings(values);
        setExpress(express);
        QCOMPARE(sorted(AiRouting::local()), local);
        // The shortcut must agree with the full set in each row.
        QCOMPARE(AiRouting::anyLocal(), !local.isEmpty());
        QStringList nolvaWorks;
        for (const QString &w : AiRouting::helperKeys())
            if (AiRouting::nolva(w))
                nolvaWorks << w;
        QCOMPARE(nolvaWorks.join(','), nolva);
        // nolva() is a question about helper works only; for a platform work it stays false
        // whatever the settings, and local() gives the answer instead.
        for (const QString &w : AiRouting::platformKeys())
            QVERIFY2(!AiRouting::nolva(w), qPrintable(w));
        QStringList agentList, needList;
        // This order fixes the positions in the "agents" and "needs" columns; changing it means
        // rewriting the rows.
        for (const char *w : {"mockup", "design", "documents", "coding", "express_build", "promo"}) {
            agentList << AiRouting::agentFor(w);
            needList << AiRouting::needsAgent(w);
        }
        QCOMPARE(agentList.join(','), agents);
        QCOMPARE(needList.join(','), needs);
        QCOMPARE(headerText(AiRouting::headers("dev-1")), headers);
        // Position 3 is coding. The prefix test also accepts "claude-server", which runs on the
        // same program.
        QCOMPARE(AiRouting::needsClaude("coding"), needList.at(3).startsWith("claude"));
    }

    // Without express the configured engine is used. With it, mockup becomes "remote" although
    // codex is set, while design keeps codex. Note the two vocabularies: for that same mockup case
    // agentFor() says "nolva".
    void mockupEngine()
    {
        TempSettings settings({{"mockup_engine", "codex"}});
        QCOMPARE(AiRouting::mockupEngine("documents"), QString("codex"));
        setExpress(true);
        QCOMPARE(AiRouting::mockupEngine("mockup"), QString("remote"));
        QCOMPARE(AiRouting::mockupEngine("design"), QString("codex"));
    }

    void texts_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("text");
        QTest::newRow("claude") << "claude"
                                << "Для этого нужен Claude Code — на этом компьютере он не найден";
        // Shares its text with claude, so the agent can't be told from the text alone; the reverse
        // lookup in texts() therefore expects "claude" for both.
        QTest::newRow("claude-server") << "claude-server"
                                       << "Для этого нужен Claude Code — на этом компьютере он не найден";
        QTest::newRow("codex") << "codex"
                               << "Для этого нужен Codex — на этом компьютере он не найден";
        QTest::newRow("kimi") << "kimi"
                              << "Kimi не найден — подключите в «Настройки» → «Работа с ИИ» → «Подключения»";
        QTest::newRow("cli") << "cli"
                             << "Для этого нужна своя программа-агент — её команда не указана: «Настройки» → "
                                "«Работа с ИИ» → «Агент разработки»";
        QTest::newRow("remote") << "remote"
                                << "Для этого нужна своя удалённая модель — не указаны адрес API и модель: "
                                   "«Настройки» → «Работа с ИИ» → «Подключения»";
        QTest::newRow("nolva") << "nolva"
                               << "";
    }

    void texts()
    {
        QFETCH(QString, agent);
        QFETCH(QString, text);
        QCOMPARE(AiRouting::missingText(agent), text);
        // The text is put inside a longer message because missingAgentIn() has to find it within
        // an error, not just match it exactly.
        const QString wrapped = "Ошибка: " + text + " (подробнее)";
        const QString expected = agent == "claude-server" ? "claude" : agent == "nolva" ? "" : agent;
        QCOMPARE(AiRouting::missingAgentIn(wrapped), expected);
        // The exception builds the same text from the agent's key alone, so errors raised this way
        // can be traced back to the agent too.
        AgentMissingException missing(agent);
        QCOMPARE(missing.text(), text);
    }

    void loginTexts()
    {
        QCOMPARE(AiRouting::missingAgentIn(QString()), QString());
        // The sign-in text is recognised at the end of a message here and at the start of one in
        // the next check.
        QCOMPARE(AiRouting::loginAgentIn("x " + AiRouting::claudeLoginText()), QString("claude"));
        QCOMPARE(AiRouting::loginAgentIn(AiRouting::codexLoginText() + " y"), QString("codex"));
        // The opening words alone name no agent; the full text of one of them is required.
        QCOMPARE(AiRouting::loginAgentIn("Вход истёк"), QString());
    }

    void imageEngine_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<bool>("express");
        QTest::addColumn<QString>("engine");
        QTest::newRow("same follows agent") << Values{} << false << "";
        // With no picture engine set, the choice follows the mockup engine.
        QTest::newRow("same follows codex") << Values{{"mockup_engine", "codex"}} << false << "codex";
        QTest::newRow("explicit kimi") << Values{{"image_engine", "kimi"}} << false << "kimi";
        // The table is on and design isn't listed in it, so design belongs to the service, and the
        // pictures go there too despite the explicit claude.
        QTest::newRow("design on the service")
            << Values{{"image_engine", "claude"}, {"ai_table_on", "1"}} << false << "nolva";
        // An own remote model is the exception: it is kept even when design goes to the service.
        QTest::newRow("remote wins") << Values{{"image_engine", "remote"}, {"ai_table_on", "1"}} << false << "remote";
        // Under express, design stays on this computer, so the configured engine is used.
        QTest::newRow("express keeps design here") << Values{{"image_engine", "codex"}} << true << "codex";
    }

    void imageEngine()
    {
        QFETCH(Values, values);
        QFETCH(bool, express);
        QFETCH(QString, engine);
        TempSettings settings(values);
        setExpress(express);
        QCOMPARE(ImageGen::engine(), engine);
    }

    // The installed area marks service requests and the engine choice.
    void installedRouting()
    {
        StandInService service;
        // The server has to be running before the settings are made, because its address goes into
        // server_url.
        QVERIFY(service.start());
        TempSettings settings({{"server_url", service.url().toString()},
                               {"token", "tok"},
                               {"device_id", "host#0a0b0c0d"},
                               {"ai_table_on", "1"},
                               {"ai_table_local", "prep,critic"}});
        // Connects the routing to the API client and to AgentEngines. From here on, requests get
        // the headers and engine() follows the table, with no further call from the test.
        AiRoutingArea::install();
        service.answer("GET", "/api/agent-jobs", 200, QJsonObject{{"items", QJsonArray{}}});
        awaitTask(NolvaApi::agentJobs("host#0a0b0c0d"));
        const RecordedRequest r = service.requestsTo("GET", "/api/agent-jobs").first();
        QCOMPARE(r.header("X-Nolva-AI"), QByteArray("local"));
        QCOMPARE(r.header("X-Nolva-Device"), QByteArray("host#0a0b0c0d"));
        // The setting lists prep before critic; the header has them sorted, so the order in the
        // setting makes no difference on the wire.
        QCOMPARE(r.header("X-Nolva-AI-Local"), QByteArray("critic,prep"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok"));
        // The folder works not in the table go to the service's model.
        QCOMPARE(AgentEngines::engine(), QString("remote"));
        QVERIFY(AgentEngines::routedToNolva("design"));

        // Both changes are awaited before the next request, and the area isn't installed again:
        // the routing has to read the settings anew each time. With the table empty and the
        // documents engine on the service, the header disappears and the engine returns to claude.
        awaitTask(settings->setAiTable({}));
        awaitTask(settings->setDocsEngine("nolva"));
        awaitTask(NolvaApi::agentJobs("host#0a0b0c0d"));
        // The server keeps the earlier request as well, so last() picks the one sent after the
        // change.
        QVERIFY(!service.requestsTo("GET", "/api/agent-jobs").last().hasHeader("X-Nolva-AI"));
        QCOMPARE(AgentEngines::engine(), QString("claude"));
    }
};

QTEST_GUILESS_MAIN(TestAiRouting)
#include "tst_ai_routing.moc"
