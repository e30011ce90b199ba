// Readers of agent output: steps, questions, tool-call summaries and the
// sub-agent tracker.
#include "services/agents/agent_questions.h"
#include "services/agents/agent_steps.h"
#include "services/agents/agent_subagents.h"
#include "services/agents/json_order.h"
#include "services/agents/tool_summary.h"
#include "support/json_literal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QtTest>

// JSON samples written as tokens (moc cannot read raw strings), kept as written.
// clang-format off
#define J(...) #__VA_ARGS__

using json_literal::obj;

// Feeds hand-written JSON samples to the readers of agent output and compares the steps,
// questions, tool titles, raw JSON slices and open sub-agents they return. The table tests come in
// pairs: a _data method fills the rows, and Qt Test runs the method of the same name once per row,
// where QFETCH finds columns by name and type, so both sides must change together. J turns tokens
// into text with string escapes intact, and obj makes a JSON object of it. State carries over
// between calls only in the sub-agent test, where the order of the feeds matters.
class TestAgentReaders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests and moves the QStandardPaths locations to test folders, so a
    // lookup made by the code under test does not land in the user's own data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void steps_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("expected"); // name|command-or-path|text
        // Four content blocks give three steps in their written order: "  hi  " is trimmed to
        // "hi", the text of blanks only is dropped, and the command loses its outer spaces.
        QTest::newRow("claude text and tool")
            << "claude"
            << J({"type":"assistant","message":{"content":[{"type":"text","text":"  hi  "},{"type":"text","text":"   "},{"type":"tool_use","name":"Bash","input":{"command":"  ls -la  "}},{"type":"tool_use","name":"Read","input":{"file_path":"/a/b"}}]}})
            << QStringList{"||hi", "Bash|ls -la|", "Read|/a/b|"};
        QTest::newRow("claude user line") << "claude" << J({"type":"user","message":{"content":[{"type":"tool_result"}]}}) << QStringList{};
        // A line that is no JSON gives an empty list rather than an error, since an agent may
        // print plain text between its records.
        QTest::newRow("not json") << "claude" << "plain" << QStringList{};
        QTest::newRow("codex command started") << "codex" << J({"type":"item.started","item":{"type":"command_execution","command":"make"}})
                                               << QStringList{"Bash|make|"};
        // A command counts when it starts, so its completion must add nothing; otherwise one
        // "make" would show up as two steps.
        QTest::newRow("codex command completed") << "codex" << J({"type":"item.completed","item":{"type":"command_execution","command":"make"}})
                                                 << QStringList{};
        // File changes, unlike commands, are taken from the completed item, with one step for each
        // changed path.
        QTest::newRow("codex two changes") << "codex"
                                           << J({"type":"item.completed","item":{"type":"file_change","changes":[{"path":"a.txt"},{"path":"b.txt"}]}})
                                           << QStringList{"Write|a.txt|", "Write|b.txt|"};
        QTest::newRow("codex message") << "codex" << J({"type":"item.completed","item":{"type":"agent_message","text":" done "}})
                                       << QStringList{"||done"};
        // The older form wraps the event in "msg" and gives the command as a list, which is joined
        // with spaces into "bash -lc ls".
        QTest::newRow("codex older command list") << "codex" << J({"id":"1","msg":{"type":"exec_command_begin","command":["bash","-lc","ls"]}})
                                                  << QStringList{"Bash|bash -lc ls|"};
        // The arguments here are a string that itself holds JSON and has to be parsed a second
        // time. The next row also gives them as a plain object, and puts one tool name outside
        // "function"; all these forms must be read.
        QTest::newRow("kimi text and call")
            << "kimi" << J({"role":"assistant","content":[{"type":"text","text":"ok"}],"tool_calls":[{"id":"c1","function":{"name":"Shell","arguments":"{\"command\":\"pwd\"}"}}]})
            << QStringList{"||ok", "Bash|pwd|"};
        // Kimi's tools are steps under Claude Code's names, so reads and
        // commands count like any other agent's.
        QTest::newRow("kimi read and write")
            << "kimi" << J({"role":"assistant","tool_calls":[{"id":"c1","function":{"name":"ReadFile","arguments":{"path":"src/a.txt"}}},{"id":"c2","name":"WriteFile","arguments":"{\"path\":\"b.txt\"}"},{"id":"c3","function":{"name":"Think","arguments":{}}}]})
            << QStringList{"Read|src/a.txt|", "Write|b.txt|", "Think||"};
    }

    void steps()
    {
        QFETCH(QString, agent);
        QFETCH(QString, line);
        QFETCH(QStringList, expected);
        // Any agent name other than "claude" or "codex" goes to the Kimi reader, so a mistyped
        // name in a row is tested as Kimi without a warning.
        const QList<AgentStep> steps = agent == "claude" ? claudeSteps(line) : agent == "codex" ? codexSteps(line) : kimiSteps(line);
        QStringList got;
        // Flattens a step to name|command-or-path|text. A text step has no name and no path, which
        // is why "hi" is expected as "||hi".
        for (const AgentStep &s : steps)
            got << s.name + "|" + (s.name == "Bash" ? s.command() : s.path()) + "|" + s.text;
        QCOMPARE(got, expected);
    }

    void stepValues()
    {
        const AgentStep bash{"Bash", obj(J({"command":"  x  "})), {}};
        QCOMPARE(bash.command(), QStringLiteral("x"));
        // The input carries a command, but the step is a Read, so command() must stay empty; the
        // path comes from "notebook_path" as there is no "file_path".
        const AgentStep read{"Read", obj(J({"command":"x","notebook_path":"n.ipynb"})), {}};
        QCOMPARE(read.command(), QString());
        QCOMPARE(read.path(), QStringLiteral("n.ipynb"));
        QVERIFY(read.reads());
    }

    void questions()
    {
        // Two of the four questions survive. "Empty" goes because its only option has no label,
        // and the third because its own text is empty.
        const QJsonObject input = obj(J({"questions":[
            {"question":"Which DB?","header":"DB","multiSelect":true,"options":[{"label":"Postgres","description":"SQL"},{"label":""},{"description":"x"}]},
            {"question":"Empty","options":[{"description":"no label"}]},
            {"question":"","options":[{"label":"a"}]},
            {"question":"Color?","multiSelect":"true","options":[{"label":"Red"}]}]}));
        const QList<AgentQuestion> qs = parseQuestions(input);
        QCOMPARE(qs.size(), 2);
        QCOMPARE(qs.at(0).header, QStringLiteral("DB"));
        QVERIFY(qs.at(0).multiSelect);
        // Of the three options only "Postgres" has a label that is not empty.
        QCOMPARE(qs.at(0).options.size(), 1);
        QCOMPARE(qs.at(0).options.first().description, QStringLiteral("SQL"));
        // The sample gives the string "true" here, not a JSON boolean, and that does not switch
        // multiple choice on.
        QVERIFY(!qs.at(1).multiSelect);
        QVERIFY(parseQuestions(obj(J({"questions":"no"}))).isEmpty());

        // Answers match questions by position. The first question's picks are joined to "Postgres,
        // MySQL", though "MySQL" was never among its options; the second has no picks and gets no
        // entry, hence a size of 1.
        const auto answers = answersForTool(qs, {{"Postgres", "MySQL"}, {}});
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.value("Which DB?"), QStringLiteral("Postgres, MySQL"));
        // Equal question texts keep the later answer.
        const auto twice = answersForTool({qs.at(0), qs.at(0)}, {{"a"}, {"b"}});
        QCOMPARE(twice.value("Which DB?"), QStringLiteral("b"));
    }

    void toolSummary_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("details");
        // Only the first line fits the title, and " …" marks that more follows; the details keep
        // the whole command.
        QTest::newRow("bash multi-line") << "Bash" << J({"command":"a\nb\nc"}) << "🔧 Bash: a …" << "a\nb\nc";
        // The title already shows the whole command, so the details stay empty.
        QTest::newRow("bash one line") << "Bash" << J({"command":"ls"}) << "🔧 Bash: ls" << "";
        QTest::newRow("bash described") << "Bash" << J({"command":"ls","description":" list "}) << "🔧 Bash: ls" << "ls\n— list";
        // 200 characters are cut to 160 plus "…" in the title, while the details keep all 200.
        QTest::newRow("bash long") << "Bash" << QString(J({"command":"%1"})).arg(QString(200, 'x'))
                                   << "🔧 Bash: " + QString(160, 'x') + "…" << QString(200, 'x');
        QTest::newRow("read range") << "Read" << J({"file_path":"/p/src/a.cpp","offset":100,"limit":50})
                                    << "🔧 Read: src/a.cpp (с строки 100, 50 строк)" << "/p/src/a.cpp";
        // The escaped line break counts as one character: "a", the break, "b" and "c" make 4
        // characters on 2 lines.
        QTest::newRow("write counts") << "Write" << J({"file_path":"x.txt","content":"a\nbc"}) << "🔧 Write: x.txt"
                                      << "2 строк, 4 символов";
        QTest::newRow("edit") << "Edit" << J({"file_path":"/p/x","old_string":"a","new_string":"b"}) << "🔧 Edit: x"
                              << "/p/x\n— было —\na\n\n— стало —\nb";
        QTest::newRow("notebook falls through") << "NotebookEdit" << J({"notebook_path":"n.ipynb"}) << "🔧 NotebookEdit: n.ipynb"
                                                << "{\n  \"notebook_path\": \"n.ipynb\"\n}";
        // The details list "path" before "pattern" although the sample writes them the other way
        // round, because QJsonObject sorts its keys. The indent is two spaces, where QJsonDocument
        // would write four.
        QTest::newRow("grep in folder") << "Grep" << J({"pattern":"TODO","path":"/p/src"}) << "🔧 Grep: TODO в src"
                                        << "{\n  \"path\": \"/p/src\",\n  \"pattern\": \"TODO\"\n}";
        QTest::newRow("web fetch") << "WebFetch" << J({"url":"https://x","prompt":"sum"}) << "🔧 WebFetch: https://x" << "https://x\n— sum";
        QTest::newRow("task") << "Task" << J({"description":"Find","subagent_type":"explore","prompt":" go "})
                              << "🔧 Task: Find (explore)" << "go";
        // An item without a status is listed by its content alone, with no dangling dash.
        QTest::newRow("todos") << "TodoWrite" << J({"todos":[{"content":"a","status":"done"},{"content":"b"}]})
                               << "🔧 TodoWrite: задач 2" << "• a — done\n• b";
        QTest::newRow("skill") << "Skill" << J({"skill":"pdf"}) << "🔧 Skill: pdf" << "{\n  \"skill\": \"pdf\"\n}";
        QTest::newRow("mcp tool") << "mcp__server__tool" << J({"query":"x"}) << "🔧 mcp__server__tool: x"
                                  << "{\n  \"query\": \"x\"\n}";
        // With nothing in the input the title is the bare name, without a colon.
        QTest::newRow("empty input") << "Anything" << "{}" << "🔧 Anything" << "";
    }

    void toolSummary()
    {
        QFETCH(QString, name);
        QFETCH(QString, input);
        QFETCH(QString, title);
        QFETCH(QString, details);
        // "/p" is the folder that paths in titles are shortened against: "/p/src/a.cpp" becomes
        // "src/a.cpp".
        const ToolCallView view = describeToolCall(name, obj(input.toUtf8()), "/p");
        QCOMPARE(view.title, title);
        QCOMPARE(view.details, details);
    }

    void mcpSummaryFollowsTheWrittenKeyOrder()
    {
        // QJsonObject sorts "limit" before "query", so the order in which the agent wrote them is
        // lost; the key list passed as the last argument restores it and lets "x" reach the title.
        const QJsonObject input{{"query", "x"}, {"limit", 5}};
        QCOMPARE(describeToolCall("mcp__server__tool", input, "/p", {"query", "limit"}).title,
                 QStringLiteral("🔧 mcp__server__tool: x"));
        // Only top-level keys count: the nested "k" is skipped, and neither the brace nor the
        // comma and escaped quote inside strings may end a value early.
        QCOMPARE(JsonSpans::keys(u"{\"z\": 1, \"a\": {\"k\": [1, \"}\"]}, \"m\": \"s,\\\"q\"}"),
                 (QStringList{"z", "a", "m"}));
    }

    // Keys are read with their escapes; a repeated key gives its first value.
    void writtenKeysAndMembers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "{\"a\": 1, \"b\": [2, \"]\"], \"c\": \"x\"}" << QStringList{"a", "b", "c"} << "b"
                               << "[2, \"]\"]";
        QTest::newRow("escaped key") << "{\"q\\\"uote\": 1, \"\\u00e9t\\u00e9\": {\"k\": 2}}"
                                     << QStringList{"q\"uote", "été"} << "été" << "{\"k\": 2}";
        QTest::newRow("cyrillic key") << "{\"ключ\": \"значение\"}" << QStringList{"ключ"} << "ключ"
                                      << "\"значение\"";
        QTest::newRow("repeated key") << "{\"a\": 1, \"a\": 2}" << QStringList{"a", "a"} << "a" << "1";
        QTest::newRow("missing") << "{\"a\": 1}" << QStringList{"a"} << "b" << "";
        // The text stops inside a key: the complete member before it is still reported, and the
        // unfinished one is neither listed nor found.
        QTest::newRow("cut off") << "{\"a\": 1, \"b" << QStringList{"a"} << "b" << "";
        // A quote after an even run of backslashes ends the string, after an odd one it does not.
        QTest::newRow("backslash runs") << "{\"a\": \"x\\\\\", \"b\": \"y\\\\\\\"}\\\\\", \"c\": 1}"
                                        << QStringList{"a", "b", "c"} << "b" << "\"y\\\\\\\"}\\\\\"";
    }

    // In the last row, the value of "b" has three backslashes before its inner quote, so the
    // string runs on past the brace and closes at the quote after two backslashes.
    void writtenKeysAndMembers()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, keys);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QCOMPARE(JsonSpans::keys(text), keys);
        QCOMPARE(JsonSpans::member(text, key).toString(), value);
        // The same read from the text's UTF-8 bytes, as a line is read.
        const QByteArray bytes = text.toUtf8();
        // Cyrillic letters take one unit in UTF-16 but two bytes in UTF-8, so the positions differ
        // between the two readings while the results must not.
        QCOMPARE(JsonSpans::keys(QByteArrayView(bytes)), keys);
        QCOMPARE(QString::fromUtf8(JsonSpans::member(QByteArrayView(bytes), key)), value);
        const QByteArray list = "[" + bytes + ", 2]";
        // Only the counts are compared, not a fixed number: the cut-off row leaves the list
        // broken, and there it matters just that both readings agree.
        QCOMPARE(JsonSpans::elements(QByteArrayView(list)).size(), JsonSpans::elements(QStringLiteral("[") + text + QStringLiteral(", 2]")).size());
    }

    void subagents()
    {
        // One tracker takes all the lines below, and each feed builds on the ids learned from the
        // earlier ones.
        SubagentTracker t;
        t.feed(obj(J({"type":"assistant","message":{"content":[
            {"type":"tool_use","name":"Task","id":"t1","input":{"description":" Explore code "}},
            {"type":"tool_use","name":"Agent","id":"t2","input":{"subagent_type":"review"}},
            {"type":"tool_use","name":"Task","id":"t3","input":{}},
            {"type":"tool_use","name":"Task","id":"t4","input":{"description":"Limited"}},
            {"type":"tool_use","name":"Bash","id":"t5","input":{}}]}})));
        // t1 runs in the background and later completes by a notification
        // that names only its task id.
        t.feed(obj(J({"type":"user","message":{"content":[
            {"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"Async agent launched successfully. agentId: a-1"}]},
            {"type":"tool_result","tool_use_id":"t2","content":"failed","is_error":true},
            {"type":"tool_result","tool_use_id":"t3","content":"all done"}]}})));
        // The parent id ties this text to t4, and the usage limit it reports marks t4 as limited.
        t.feed(obj(J({"type":"assistant","parent_tool_use_id":"t4","message":{"content":[{"type":"text","text":"Usage limit reached, resets 5pm"}]}})));
        // The content is a plain string here, and a list of text blocks in the later notification.
        // The tool-use id finds t4, whose agent id becomes "t4x".
        t.feed(obj(J({"type":"user","message":{"content":"<task-notification><task-id>t4x</task-id><tool-use-id>t4</tool-use-id><status>completed</status></task-notification>"}})));
        QList<Subagent> open = t.interrupted();
        // Still open are t1, which only reported its launch, t2, which failed, and t4, which hit
        // the limit. t3 finished, and t5 is a Bash call, not a sub-agent.
        QCOMPARE(open.size(), 3);
        QCOMPARE(open.at(0).description, QStringLiteral("Explore code"));
        QCOMPARE(open.at(0).agentId, QStringLiteral("a-1"));
        // t2 came without a description, so its sub-agent type stands in.
        QCOMPARE(open.at(1).description, QStringLiteral("review"));
        // Limited counts even after a completed notification.
        QCOMPARE(open.at(2).description, QStringLiteral("Limited"));
        QVERIFY(open.at(2).done && open.at(2).limited);
        QCOMPARE(open.at(2).agentId, QStringLiteral("t4x"));

        // No tool-use id is given, so t1 is found by "a-1", the agent id read from its launch
        // text, and leaves the list.
        t.feed(obj(J({"type":"user","message":{"content":[{"type":"text","text":"<task-notification><task-id>a-1</task-id><status>completed</status></task-notification>"}]}})));
        open = t.interrupted();
        QCOMPARE(open.size(), 2);
        QCOMPARE(open.at(0).description, QStringLiteral("review"));

        // The second entry has a blank description and an empty id, so it gets the placeholder
        // name and no id suffix.
        const QString note = subagentResumeNote({{{"description", "A"}, {"agentId", "x1"}}, {{"description", " "}, {"agentId", ""}}});
        QVERIFY(note.startsWith(QStringLiteral("Лимит сессии прервал")));
        QVERIFY(note.contains(QStringLiteral("\n- «A» — agentId: x1")));
        QVERIFY(note.endsWith(QStringLiteral("\n- «без названия»")));
        QVERIFY(note.indexOf("SendMessage") < note.indexOf("не успели"));
        // With nobody interrupted there is no note at all, not a heading without a list.
        QCOMPARE(subagentResumeNote({}), QString());
    }
};

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestAgentReaders)
#include "tst_agent_readers.moc"
