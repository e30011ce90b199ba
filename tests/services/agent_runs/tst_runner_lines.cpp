// The four readers of one agent output line: final-line detection and the
// progress texts of Claude Code and Codex.
#include "services/agent_runs/runner_lines.h"

#include <QStandardPaths>
#include <QtTest>
#include <optional>

// Lets the test table store the optional in its columns and QFETCH read it back.
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {
// Means that the line is not a final one, which differs from false, a final line reporting
// failure. It has the full column type because QtTest checks the type of each value put into a
// row; a bare nullopt would not match.
const std::optional<bool> none = std::nullopt;
// JSON written with single quotes.
QString j(const char *text)
{
    // Every single quote is replaced, so a sample cannot contain an apostrophe. Backslashes pass
    // through untouched and are still read as JSON escapes.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}
} // namespace

// Feeds single lines straight into the readers, without a process or a runner. The rows pin down
// what happens to wrong shapes as much as to good ones: a reader answers with none or an empty
// text and does not fail.
class TestRunnerLines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Every line goes to both readers, so a row also proves that the final line of one agent means
    // nothing to the other.
    void finals_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::optional<bool>>("claude");
        QTest::addColumn<std::optional<bool>>("codex");
        QTest::newRow("claude success") << j("{'type':'result','is_error':false}") << std::optional<bool>(true) << none;
        // A missing is_error counts as success, and blanks around the object do not matter.
        QTest::newRow("claude without is_error") << j(" {'type':'result'} ") << std::optional<bool>(true) << none;
        QTest::newRow("claude error") << j("{'type':'result','is_error':true}") << std::optional<bool>(false) << none;
        // Only the JSON value true marks an error. The text 'true' is of another type and leaves
        // the result a success.
        QTest::newRow("is_error as text")
            << j("{'type':'result','is_error':'true'}") << std::optional<bool>(true) << none;
        QTest::newRow("assistant") << j("{'type':'assistant'}") << none << none;
        QTest::newRow("plain text") << "result" << none << none;
        // The closing brace is missing, so the line cannot be parsed, although the type is plainly
        // visible in it.
        QTest::newRow("not decodable") << "{\"type\":\"result\"" << none << none;
        // The object inside would be a final line by itself, but the outermost value has to be an
        // object.
        QTest::newRow("array") << j("[{'type':'result'}]") << none << none;
        QTest::newRow("turn completed") << j("{'type':'turn.completed'}") << none << std::optional<bool>(true);
        QTest::newRow("turn failed") << j("{'type':'turn.failed','error':{}}") << none << std::optional<bool>(false);
        // The older form nests the type under msg, and codexFinal accepts both forms.
        QTest::newRow("older task complete")
            << j("{'msg':{'type':'task_complete'}}") << none << std::optional<bool>(true);
        // The right word in the wrong place: msg is a text here, so there is no type to read from
        // it.
        QTest::newRow("msg not an object") << j("{'msg':'task_complete'}") << none << none;
        QTest::newRow("item completed") << j("{'type':'item.completed','item':{}}") << none << none;
    }

    void finals()
    {
        QFETCH(QString, line);
        QFETCH(std::optional<bool>, claude);
        QFETCH(std::optional<bool>, codex);
        // Comparing the optionals themselves keeps none and false apart, which a plain truth test
        // would merge.
        QCOMPARE(claudeFinal(line), claude);
        QCOMPARE(codexFinal(line), codex);
    }

    void agentLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("text");
        // The first usable item of the list decides, so the tool name is shown and the text after
        // it is dropped. The next row turns the order round and gets the text, trimmed.
        QTest::newRow("tool first") << j(
            "{'type':'assistant','message':{'content':[{'type':'tool_use','name':'Read'},{'type':'text','text':'x'}]}}")
                                    << "· Read";
        QTest::newRow("text first") << j("{'type':'assistant','message':{'content':[{'type':'text','text':'  Привет  "
                                         "'},{'type':'tool_use','name':'Read'}]}}")
                                    << "Привет";
        // A number and a text stand before the tool call and are passed over. The type user is
        // read in the same way as assistant.
        QTest::newRow("items not objects skipped")
            << j("{'type':'user','message':{'content':[1,'s',{'type':'tool_use','name':'Bash'}]}}") << "· Bash";
        // A known type with an unexpected body gives no progress line, so raw JSON does not reach
        // the user.
        QTest::newRow("content not a list") << j("{'type':'assistant','message':{'content':'hi'}}") << "";
        QTest::newRow("message not an object") << j("{'type':'assistant','message':'hi'}") << "";
        QTest::newRow("no matching item")
            << j("{'type':'assistant','message':{'content':[{'type':'thinking'}]}}") << "";
        QTest::newRow("result ok") << j("{'type':'result'}") << "Агент закончил (готово)";
        QTest::newRow("result error") << j("{'type':'result','is_error':true}") << "Агент закончил (с ошибкой)";
        QTest::newRow("other type") << j("{'type':'system'}") << "";
        // Text that is no JSON is shown trimmed, which keeps plain error messages of the program
        // visible.
        QTest::newRow("plain line") << "  Error: something  "
                                    << "Error: something";
        // An opening brace marks the line as meant to be JSON, so when it cannot be parsed it is
        // dropped and not shown as text.
        QTest::newRow("broken json") << "{not json"
                                     << "";
        QTest::newRow("empty") << "   "
                               << "";
    }

    void agentLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, text);
        QCOMPARE(agentLine(line), text);
    }

    void codexLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("text");
        // Only the last part of a path is shown, with either kind of slash as separator. The
        // second path reaches the JSON parser with two backslashes and becomes lib\b.ts, which
        // gives b.ts.
        QTest::newRow("file change") << j("{'type':'item.completed','item':{'type':'file_change','changes':[{'path':'"
                                          "src/a.ts'},{'path':'lib\\\\b.ts'}]}}")
                                     << "· файлы: a.ts, b.ts";
        // An entry that is no object keeps its place as an empty name, hence the comma before x.
        // agentLine, by contrast, skips such items.
        QTest::newRow("change not an object")
            << j("{'type':'item.started','item':{'type':'file_change','changes':[7,{'path':'x'}]}}") << "· файлы: , x";
        QTest::newRow("file change without list")
            << j("{'type':'item.started','item':{'type':'file_change'}}") << "· файлы: ";
        QTest::newRow("message completed")
            << j("{'type':'item.completed','item':{'type':'agent_message','text':' Готово '}}") << "Готово";
        // Messages are shown when completed and commands when started, so an item that reports
        // both events yields one line and not two.
        QTest::newRow("message started") << j("{'type':'item.started','item':{'type':'agent_message','text':'x'}}")
                                         << "";
        QTest::newRow("command started") << j(
            "{'type':'item.started','item':{'type':'command_execution','command':'ls'}}")
                                         << "· ls";
        // A general word takes the place of the command text when it is missing, so the step still
        // shows.
        QTest::newRow("command without command")
            << j("{'type':'item.started','item':{'type':'command_execution'}}") << "· команда";
        QTest::newRow("command completed") << j("{'type':'item.completed','item':{'type':'command_execution'}}") << "";
        QTest::newRow("item missing") << j("{'type':'item.started'}") << "";
        QTest::newRow("item not an object") << j("{'type':'item.started','item':'x'}") << "";
        QTest::newRow("failed object") << j("{'type':'turn.failed','error':{'message':'quota'}}")
                                       << "Codex: ошибка — quota";
        // The error may be an object with a message or a bare text. Both end up behind the same
        // prefix, and an object without a message leaves just the prefix.
        QTest::newRow("failed text") << j("{'type':'turn.failed','error':'boom'}") << "Codex: ошибка — boom";
        QTest::newRow("failed without message") << j("{'type':'turn.failed','error':{}}") << "Codex: ошибка — ";
        QTest::newRow("error") << j("{'type':'error','message':'Reconnecting'}") << "Codex: Reconnecting";
        QTest::newRow("completed") << j("{'type':'turn.completed'}") << "Агент закончил (готово)";
        QTest::newRow("old message") << j("{'msg':{'type':'agent_message','message':' hi '}}") << "hi";
        // The older form gives the command as a list of words, which are joined with blanks.
        QTest::newRow("old command list")
            << j("{'msg':{'type':'exec_command_begin','command':['git','status']}}") << "· git status";
        QTest::newRow("old command missing") << j("{'msg':{'type':'exec_command_begin'}}") << "· команда";
        QTest::newRow("old error") << j("{'msg':{'type':'error','message':'x'}}") << "Codex: x";
        QTest::newRow("old complete") << j("{'msg':{'type':'task_complete'}}") << "Агент закончил (готово)";
        QTest::newRow("old other") << j("{'msg':{'type':'token_count'}}") << "";
        // A msg that is no object does not count as the older form, and the outer type x is
        // unknown, so nothing is shown.
        QTest::newRow("msg not an object") << j("{'type':'x','msg':3}") << "";
        QTest::newRow("plain") << " plain text "
                               << "plain text";
        QTest::newRow("broken") << "{"
                                << "";
    }

    void codexLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, text);
        QCOMPARE(codexLine(line), text);
    }
};

QTEST_GUILESS_MAIN(TestRunnerLines)
#include "tst_runner_lines.moc"
