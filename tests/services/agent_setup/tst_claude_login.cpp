// Expired sign-ins: the output lines that count, one AI-log entry and one
// notice per episode, continuations run in order past a failing one.
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/agent_setup/agent_setup_area.h"
#include "services/agent_setup/claude_login.h"
#include "services/ai_log/ai_log.h"
#include "services/ports/agent_setup.h"
#include "services/ports/settings_notices.h"
#include "support/await.h"
#include "support/test_settings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Stands in for the notice port and keeps what was sent, so a test can count notices and compare
// their text. Each notice becomes one string of four fields in the order agent, title, text, error
// mark.
class RecordedNotices final : public SettingsNotices
{
public:
    void postAgent(const QString &agent, const QString &title, const QString &text, bool error) override
    {
        // The fields are joined with a bar and an empty one keeps its place. An error with no
        // agent therefore reads "|title|text|error", and one that is no error ends in a bar.
        posted << QStringList{agent, title, text, error ? "error" : ""}.join('|');
    }
    QStringList posted;
};

} // namespace

// The tests share the per-agent ClaudeLogin objects and the installed ports. They go from judging
// a single line, through reporting it, to running the work that waited for the sign-in.
class TestClaudeLogin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Test mode moves the standard paths to separate test folders, so a run does not touch the
    // user's own settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // QtTest calls this before each test function and before each data row. Without it a report
    // left by one test would still count as an open episode in the next, and the notice counts
    // below would be off.
    void init() { TestResets::resetAll(); }

    void lines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("expired");
        QTest::newRow("please run /login, any case") << "  PLEASE RUN /LOGIN to continue" << true;
        QTest::newRow("oauth token expired") << "OAuth token has expired for this account" << true;
        // The words are the same as in the row above, but a sentence ends between "token" and
        // "expired", so they no longer count as one phrase.
        QTest::newRow("full stop in between") << "OAuth token. It has expired" << false;
        QTest::newRow("blank") << "   " << false;
        QTest::newRow("json array") << "[\"Invalid API key\"]" << false;
        // The phrase stands at the very start, yet the line is 16 + 2000 = 2016 characters long.
        // Length alone rules it out here.
        QTest::newRow("long plain line") << "Invalid API key " + QString(2000, 'x') << false;
        QTest::newRow("broken json") << "{\"type\": \"result\", " << false;
        QTest::newRow("result error")
            << "{\"type\":\"result\",\"is_error\":true,\"result\":\"Failed to authenticate. API Error: 401\"}" << true;
        // The same wording as a failed result, but is_error is false: a successful answer may well
        // talk about authentication.
        QTest::newRow("result not error")
            << "{\"type\":\"result\",\"is_error\":false,\"result\":\"Failed to authenticate\"}" << false;
        // The result text is empty, so the answer has to come from the errors list.
        QTest::newRow("result errors list")
            << "{\"type\":\"result\",\"is_error\":true,\"result\":\"\",\"errors\":[\"authentication_failed\"]}" << true;
        // A message whose model is "<synthetic>" counts as a sign-in error; the next row has a
        // real model name with the phrase and does not.
        QTest::newRow("synthetic assistant")
            << "{\"type\":\"assistant\",\"message\":{\"model\":\"<synthetic>\",\"content\":[{\"type\":\"text\","
               "\"text\":\"Invalid API key · Please run /login\"}]}}"
            << true;
        QTest::newRow("real model says it") << "{\"type\":\"assistant\",\"message\":{\"model\":\"claude-x\","
                                               "\"content\":[{\"type\":\"text\",\"text\":\"Invalid API key\"}]}}"
                                            << false;
        // An error member makes the text of a real model count. Its value, "unknown", names no
        // sign-in trouble, so the phrase is still taken from the message.
        QTest::newRow("real model with error member")
            << "{\"type\":\"assistant\",\"error\":\"unknown\",\"message\":{\"model\":\"claude-x\",\"content\":[{"
               "\"type\":\"text\",\"text\":\"Invalid API key\"}]}}"
            << true;
        // Here the message is a plain string. The phrase in it is not looked at, although the
        // error member is present.
        QTest::newRow("error member, message no object")
            << "{\"type\":\"assistant\",\"error\":\"unknown\",\"message\":\"Invalid API key\"}" << false;
        QTest::newRow("type no text") << "{\"type\":7,\"is_error\":true,\"result\":\"Invalid API key\"}" << false;
        // The error kind sits two levels down, in error.error.type, and must still be found.
        QTest::newRow("nested error")
            << "{\"type\":\"system\",\"error\":{\"error\":{\"type\":\"authentication_error\"}}}" << true;
        // The length rule holds inside JSON too: the message is synthetic and starts with the
        // phrase, but its text part has over 2000 characters.
        QTest::newRow("long text part") << "{\"type\":\"assistant\",\"message\":{\"model\":\"<synthetic>\",\"content\":"
                                           "[{\"type\":\"text\",\"text\":\"Invalid API key "
                + QString(2000, 'x')
                + "\"}]}}" << false;
    }

    void lines()
    {
        QFETCH(QString, line);
        QFETCH(bool, expired);
        QCOMPARE(claudeLoginLine(line), expired);
        // A line the caller has already decoded gets the same answer.
        const QJsonDocument doc = QJsonDocument::fromJson(line.trimmed().toUtf8());
        // Plain text and broken JSON give a null document and the array row is no object, so those
        // rows are checked only as a line. The object rows must agree in all three forms.
        if (doc.isObject()) {
            QCOMPARE(claudeLoginObject(doc.object()), expired);
            // So does one read into its record, as the sessions read it.
            QCOMPARE(claudeLoginRecord(ClaudeObject(doc.object())), expired);
        }
    }

    // A, B, A: two entries, one AI-log entry, one notice; through the port.
    void oneEpisode()
    {
        TempSettings settings;
        AiLog::instance()->setEnabled(true);
        auto notices = std::make_unique<RecordedNotices>();
        // Ownership passes to Ports two lines down, so this plain pointer is kept for reading. It
        // is good only while that port stays installed.
        RecordedNotices *recorded = notices.get();
        Ports::install<SettingsNotices>(std::move(notices));
        AgentSetupArea::install();
        AgentSetupPort *port = Ports::get<AgentSetupPort>();
        QVERIFY(port);
        // These three calls only answer whether a line means a lost sign-in. They report nothing,
        // as the stalled list below holds just A and B.
        QVERIFY(port->loginLine("Not logged in · Please run /login"));
        // The second argument holds no sign-in phrase, so the yes must come from the object
        // itself.
        QVERIFY(port->loginObject(QJsonObject{{"type", "system"}, {"error", "Not logged in"}}, "{}"));
        QVERIFY(port->loginRecord(ClaudeObject(QJsonObject{{"type", "system"}, {"error", "Not logged in"}}), "{}"));
        // The first report opens the episode and its answer text picks the "expired" title. B
        // joins the open episode, and the second A adds neither an entry nor a notice.
        port->reportLogin("claude", "A", "OAuth token has expired");
        port->reportLogin("claude", "B");
        port->reportLogin("claude", "A");
        ClaudeLogin *login = ClaudeLogin::of("claude");
        QCOMPARE(login->stalled(), (QStringList{"A", "B"}));
        QCOMPARE(recorded->posted,
                 QStringList{
                     "|Вход в Claude Code истёк|Нажмите «Войти заново» — откроется терминал и страница входа|error"});
        int entries = 0;
        // Counted by title, because the log may hold other entries as well.
        for (const AiLogEntry &e : AiLog::instance()->entries())
            entries += e.title == QString("Вход в Claude Code истёк") ? 1 : 0;
        QCOMPARE(entries, 1);
        // Each agent name has its own state, so the reports for "claude" leave "codex" alone.
        QVERIFY(!ClaudeLogin::of("codex")->expired());
        // Dismissing ends the episode and clears A and B. That is why the next report posts a
        // second notice.
        login->dismiss();
        // A blank name is replaced with the agent's display name, so the list does not show an
        // empty entry.
        port->reportLogin("claude", " ", "OAuth token has expired");
        QCOMPARE(login->stalled(), QStringList{"Claude Code"});
        QCOMPARE(recorded->posted.size(), 2);
    }

    // A sign-in that never happened is told from an expired one by the
    // agent's answer; where it does not tell, by the credentials file.
    void firstSignIn_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<bool>("first");
        // The answer outweighs the file in the first two rows: credentials exist here but the
        // agent says it is not logged in, and the next row is the reverse. Only the two unclear
        // answers are settled by the file.
        QTest::newRow("not logged in") << "Not logged in · Please run /login" << true << true;
        QTest::newRow("token expired") << "OAuth token has expired" << false << false;
        QTest::newRow("unclear, no credentials") << "Invalid API key · Please run /login" << false << true;
        QTest::newRow("unclear, credentials kept") << "Invalid API key · Please run /login" << true << false;
    }
    void firstSignIn()
    {
        QFETCH(QString, answer);
        QFETCH(bool, credentials);
        QFETCH(bool, first);
        QTemporaryDir config;
        const QByteArray old = qgetenv("CLAUDE_CONFIG_DIR");
        // Points the credentials lookup at an empty folder, so the outcome does not depend on
        // whether the developer running the test is signed in.
        qputenv("CLAUDE_CONFIG_DIR", config.path().toUtf8());
        if (credentials) {
            // Opening for writing creates an empty file. That it exists is enough; its content is
            // not needed.
            QFile file(config.filePath(".credentials.json"));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        TempSettings settings;
        AiLog::instance()->setEnabled(true);
        auto notices = std::make_unique<RecordedNotices>();
        RecordedNotices *recorded = notices.get();
        Ports::install<SettingsNotices>(std::move(notices));
        AgentSetupArea::install();
        AgentSetupPort *port = Ports::get<AgentSetupPort>();
        QCOMPARE(port->neverSignedIn("claude", answer), first);
        // With the same answer and the same folder, "codex" is not taken for a first sign-in in
        // any row.
        QVERIFY(!port->neverSignedIn("codex", answer));
        port->reportLogin("claude", "A", answer);
        ClaudeLogin *login = ClaudeLogin::of("claude");
        QCOMPARE(login->firstRun(), first);
        const QString title = first ? "Claude Code ещё не вошёл в аккаунт" : "Вход в Claude Code истёк";
        QCOMPARE(login->title(), title);
        QCOMPARE(recorded->posted.size(), 1);
        // Only the beginning of the text is compared, up to the part both cases have in common;
        // the title already tells them apart.
        QVERIFY2(recorded->posted.first().startsWith("|" + title + "|Нажмите «Войти"),
                 qPrintable(recorded->posted.first()));
        qputenv("CLAUDE_CONFIG_DIR", old);
    }

    // One continuation per key (the later one), in order, past a failing one;
    // a report made while they run starts a new episode.
    void continuations()
    {
        ClaudeLogin *login = ClaudeLogin::of("codex");
        QStringList ran;
        // The continuations hold references to ran and login, so both must live until resume has
        // finished. Here awaitTask waits for that before the function goes on.
        login->report("x", "k1", [&]() -> QCoro::Task<void> {
            ran << "first k1";
            co_return;
        });
        login->report("y", "k2", [&]() -> QCoro::Task<void> {
            ran << "k2";
            throw std::runtime_error("failed");
            // Not reached, but it makes the lambda a coroutine. Without it the exception would be
            // thrown from the plain call instead of being carried by the task.
            co_return;
        });
        // The same key as the first report: this continuation replaces the earlier one but runs in
        // its place, ahead of k2.
        login->report("x", "k1", [&]() -> QCoro::Task<void> {
            ran << "k1";
            // Reported while resume is still running. It must survive the end of that run, which
            // clears x, y and z but leaves "again" stalled.
            login->report("again");
            co_return;
        });
        login->report("z", "k3", [&]() -> QCoro::Task<void> {
            ran << "k3";
            co_return;
        });
        // The exception from k2 neither comes out here nor keeps k3 from running.
        awaitTask(login->resume());
        QCOMPARE(ran, (QStringList{"k1", "k2", "k3"}));
        QCOMPARE(login->stalled(), QStringList{"again"});
    }

    void inlineCards()
    {
        ClaudeLogin *login = ClaudeLogin::of("claude");
        // A detach with nothing attached leaves the count at 0. If it fell to -1, the attach below
        // would give 0 instead of 1.
        login->detachInline();
        QCOMPARE(login->inlineCards(), 0);
        login->attachInline();
        QCOMPARE(login->inlineCards(), 1);
    }
};

QTEST_GUILESS_MAIN(TestClaudeLogin)
#include "tst_claude_login.moc"
