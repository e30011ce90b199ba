// Agent output lines turned into AI log entries.
#include "core/test_resets.h"
#include "services/ai_log/ai_log.h"
#include "services/ai_log/ai_log_lines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QtTest>

// JSON samples written as tokens (moc cannot read raw strings), kept as written.
// clang-format off
#define J(...) #__VA_ARGS__

Q_DECLARE_METATYPE(AiLogKind)

namespace {
// Flattens the journal into one string per entry, "kind|title|text" with the kind as the enum's
// number, so a single QStringList comparison checks count, order and content together. The meta
// and context fields are left out; the tests that care about them read the entry directly.
QStringList described()
{
    QStringList out;
    for (const AiLogEntry &e : AiLog::instance()->entries())
        out << QString::number(int(e.kind)) + "|" + e.title + "|" + e.text;
    return out;
}
// Writes a kind just as described() does, so the expected rows follow the enum's values and hold
// no digits of their own.
QString k(AiLogKind kind) { return QString::number(int(kind)); }
} // namespace

// The line readers return nothing to these tests: a line goes in through one of the aiLog…Line
// functions and its effect is read back from the shared AiLog instance. That is why the journal
// has to be emptied between tests. The helpers pretty, kimiToolCall and kimiText are also called
// directly, for inputs that are awkward to reach through a whole line.
class TestAiLogLines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt's test mode moves the standard writable locations to separate test folders, away from the
    // user's own data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Qt Test calls this before each test function and again before each data row, so a row starts
    // with no entries from the one before. The exact list comparisons and the uses of
    // entries().first() depend on that.
    void init()
    {
        TestResets::resetAll();
        // A journal that is off takes no entries, so it is switched on after the reset, which
        // could otherwise undo the setting.
        AiLog::instance()->setEnabled(true);
    }

    // Each row names the agent whose reader gets the line and lists the complete journal expected
    // afterwards, in order. An empty list means that the line must leave no entry at all.
    void lines_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("entries");
        const QString info = k(AiLogKind::info), resp = k(AiLogKind::response), tool = k(AiLogKind::tool),
                      result = k(AiLogKind::toolResult), err = k(AiLogKind::error);
        // Text that isn't JSON becomes an output entry, with the outer spaces trimmed.
        QTest::newRow("claude plain") << "claude" << "  hello  " << QStringList{info + "|Вывод|hello"};
        // An opening brace alone doesn't make a line JSON: when parsing fails the text is kept as
        // plain output, so nothing the agent printed is lost.
        QTest::newRow("claude broken") << "claude" << "{oops" << QStringList{info + "|Вывод|{oops"};
        QTest::newRow("claude empty") << "claude" << "   " << QStringList{};
        QTest::newRow("claude init") << "claude" << J({"type":"system","subtype":"init","model":"m","cwd":"/p","session_id":"s"})
                                     << QStringList{info + "|Сессия|модель: m\nпапка: /p\nсессия: s"};
        // One line can give several entries, in the order of its content blocks. The thinking
        // block holds only spaces and gives none, so three blocks make two entries.
        QTest::newRow("claude assistant")
            << "claude" << J({"type":"assistant","message":{"content":[{"type":"text","text":"A"},{"type":"thinking","thinking":"  "},{"type":"tool_use","name":"Bash","input":{"command":"ls"}}]}})
            << QStringList{resp + "|Ответ|A", tool + "|Инструмент Bash|{\n  \"command\": \"ls\"\n}"};
        // The parent tool id is what marks the answer as a sub-agent's; the text is handled as
        // usual and only the title changes.
        QTest::newRow("claude sub-agent")
            << "claude" << J({"type":"assistant","parent_tool_use_id":"t1","message":{"content":[{"type":"text","text":"A"}]}})
            << QStringList{resp + "|Ответ · субагент|A"};
        // A tool result's content may be a list of parts or a bare string. Parts are joined by
        // line breaks, with a placeholder where an image stands, and is_error on the single result
        // decides between the result and error kinds.
        QTest::newRow("claude tool results")
            << "claude" << J({"type":"user","message":{"content":[{"type":"tool_result","content":[{"type":"text","text":"x"},{"type":"image"}]},{"type":"tool_result","is_error":true,"content":"bad"}]}})
            << QStringList{result + "|Результат инструмента|x\n[картинка]", err + "|Инструмент вернул ошибку|bad"};
        // The summary parts are joined with " · " and the final answer follows on its own line.
        // The duration is in the text here because without usage there is no stats line to carry
        // it.
        QTest::newRow("claude result without usage") << "claude" << J({"type":"result","subtype":"success","num_turns":2,"duration_ms":1500,"result":"done"})
                                                     << QStringList{info + "|Итог хода|шагов 2 · готово · длительность 1500 мс\ndone"};
        // The outcome in Russian; a failed turn that says "success" is an error.
        QTest::newRow("claude failed turn said success")
            << "claude" << J({"type":"result","subtype":"success","is_error":true,"result":"API Error: 401"})
            << QStringList{err + "|Итог хода|ошибка\nAPI Error: 401"};
        QTest::newRow("claude out of turns") << "claude" << J({"type":"result","subtype":"error_max_turns","is_error":true})
                                             << QStringList{err + "|Итог хода|ошибка: кончились шаги"};
        // An outcome with no Russian wording is shown as it came, and without is_error the entry
        // stays an info one.
        QTest::newRow("claude unknown outcome") << "claude" << J({"type":"result","subtype":"paused"})
                                                << QStringList{info + "|Итог хода|paused"};
        // Money has four significant digits at most, never binary noise or an exponent.
        QTest::newRow("claude result cost noise") << "claude" << J({"type":"result","total_cost_usd":0.00014000000000000001})
                                                  << QStringList{info + "|Итог хода|стоимость $0.00014"};
        // Leading zeros don't count as significant digits: 0.0000123456 has the digits 1.23456,
        // which round to 1.235, and the value is written out in full as 0.00001235.
        QTest::newRow("claude result cost tiny") << "claude" << J({"type":"result","total_cost_usd":0.0000123456})
                                                 << QStringList{info + "|Итог хода|стоимость $0.00001235"};
        QTest::newRow("claude result cost dollars") << "claude" << J({"type":"result","total_cost_usd":1.23456789})
                                                    << QStringList{info + "|Итог хода|стоимость $1.235"};
        // The whole part is never shortened to four digits: 12345.678 rounds to the dollar as
        // 12346, not to 12350.
        QTest::newRow("claude result cost whole") << "claude" << J({"type":"result","total_cost_usd":12345.678})
                                                  << QStringList{info + "|Итог хода|стоимость $12346"};
        QTest::newRow("claude result cost zero") << "claude" << J({"type":"result","total_cost_usd":0})
                                                 << QStringList{info + "|Итог хода|стоимость $0"};
        // A cost that isn't a number skips the rounding and is put after the dollar sign
        // unchanged.
        QTest::newRow("claude result cost text") << "claude" << J({"type":"result","total_cost_usd":"n/a"})
                                                 << QStringList{info + "|Итог хода|стоимость $n/a"};
        // With usage present the duration goes to the stats line, so the text stays empty; the
        // entry is still written, since it carries the error kind.
        QTest::newRow("claude result error") << "claude" << J({"type":"result","is_error":true,"usage":{"input_tokens":1},"duration_ms":10})
                                             << QStringList{err + "|Итог хода|"};
        QTest::newRow("claude permission") << "claude" << J({"type":"control_request","request":{"tool_name":"Bash","description":"d","input":{}}})
                                           << QStringList{tool + "|Просит разрешения: Bash|d\n{}"};
        QTest::newRow("codex plain") << "codex" << "not json" << QStringList{info + "|Вывод|not json"};
        QTest::newRow("codex command") << "codex" << J({"type":"item.completed","item":{"type":"command_execution","command":"ls","aggregated_output":"a","exit_code":0}})
                                       << QStringList{result + "|Команда · код 0|$ ls\na"};
        // Codex reports its retries with the same "error" type as real failures. The message text
        // tells them apart, so a retry is logged as info while "boom" in the next row is an error.
        QTest::newRow("codex reconnect") << "codex" << J({"type":"error","message":"Reconnecting... 1/5"})
                                         << QStringList{info + "|Повтор подключения|Reconnecting... 1/5"};
        QTest::newRow("codex error") << "codex" << J({"type":"error","message":"boom"}) << QStringList{err + "|Ошибка|boom"};
        // An item of no known type is still logged, as its own JSON. The next row differs: there
        // the line itself has no type, so the whole line becomes the text.
        QTest::newRow("codex item without type") << "codex" << J({"type":"item.completed","item":{}}) << QStringList{info + "|событие|{}"};
        QTest::newRow("codex no type") << "codex" << J({"x":1}) << QStringList{info + "|Событие|{\"x\":1}"};
        QTest::newRow("codex started") << "codex" << J({"type":"thread.started"}) << QStringList{};
        // Kimi sends tool arguments as a string that itself holds JSON. It has to be parsed a
        // second time to come out indented like Claude's input, which is already an object.
        QTest::newRow("kimi assistant")
            << "kimi" << J({"role":"assistant","content":[{"type":"think","think":"hm"},{"type":"text","text":"ok"}],"tool_calls":[{"function":{"name":"Shell","arguments":"{\"command\":\"ls\"}"}}]})
            << QStringList{info + "|Размышление|hm", resp + "|Ответ|ok", tool + "|Инструмент Shell|{\n  \"command\": \"ls\"\n}"};
        QTest::newRow("kimi tool") << "kimi" << J({"role":"tool","content":"out"}) << QStringList{result + "|Результат инструмента|out"};
    }

    void lines()
    {
        QFETCH(QString, agent);
        QFETCH(QString, line);
        QFETCH(QStringList, entries);
        if (agent == "claude")
            aiLogClaudeLine("Claude Code", "Shop", line);
        else if (agent == "codex")
            aiLogCodexLine("Shop", line);
        else
            aiLogKimiLine("Shop", line);
        // The whole journal is compared, so a surplus entry fails the row just as a missing one
        // does.
        QCOMPARE(described(), entries);
    }

    // The journal keeps thousands of answers: a Cyrillic one holds about its
    // own size, not the unit per byte that decoding reserves.
    void keptAnswersHoldTheirSize()
    {
        // The phrase has 25 characters, 20 of them Cyrillic letters of two bytes each in UTF-8, so
        // 40 repeats make 1000 UTF-16 units but 1800 bytes. A buffer reserved at one unit per byte
        // would exceed the limit of 1250 checked below. The text also ends in a space, which the
        // exact comparison requires to be kept.
        const QString answer = QString::fromUtf8("Ответ агента на русском. ").repeated(40);
        const QJsonObject line{{"type", "assistant"},
                               {"message", QJsonObject{{"content", QJsonArray{QJsonObject{{"type", "text"},
                                                                                          {"text", answer}}}}}}};
        // Compact output has no line breaks, which matters because the reader takes one JSON
        // object per line.
        aiLogClaudeLine("Claude Code", "Shop", QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)));
        const AiLogEntry e = AiLog::instance()->entries().first();
        QCOMPARE(e.text, answer);
        QVERIFY2(e.text.capacity() < answer.size() * 5 / 4, qPrintable(QString::number(e.text.capacity())));
    }

    // So does a tool call's input written out.
    void keptToolInputsHoldTheirSize()
    {
        const QJsonObject input{{"file_path", "/p/a.cpp"}, {"note", QString::fromUtf8("Заметка. ").repeated(60)}};
        const QString text = pretty(input);
        // Replacing four spaces by two is enough here because the object is flat and its texts
        // have no run of four spaces. The trim removes the line break that Qt's indented writer
        // puts at the end.
        QCOMPARE(text, QString::fromUtf8(QJsonDocument(input).toJson(QJsonDocument::Indented)).replace("    ", "  ").trimmed());
        QVERIFY2(text.capacity() < text.size() * 5 / 4, qPrintable(QString::number(text.capacity())));
    }

    void resultSummaryCarriesTheStatsLine()
    {
        // The numbers show which fields are used: 10 fresh and 5 cached input tokens make a
        // request of 15, and 40 output tokens over the API time of 1000 ms give 40 per second.
        // Dividing by the full 2000 ms would give 20; that duration is shown only as 2.0 s.
        aiLogClaudeLine("Claude Code", "Shop",
                        J({"type":"result","num_turns":1,"duration_ms":2000,"duration_api_ms":1000,"usage":{"input_tokens":10,"cache_read_input_tokens":5,"output_tokens":40}}));
        const AiLogEntry e = AiLog::instance()->entries().first();
        QCOMPARE(e.meta, QStringLiteral("запрос 15 ток. (из кэша 5) · ответ 40 ток. · генерация ≈40 ток/с · 2.0 с"));
        // With a stats line the duration part is left out of the text.
        QCOMPARE(e.text, QStringLiteral("шагов 1"));
        QCOMPARE(e.context, QStringLiteral("Shop"));
    }

    void hugeNumbersAreWrittenInFull_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("meta");
        // The narrow no-break space that separates groups of three digits in the expected texts.
        const QString g(QChar(0x202F));
        // 9.3e18 is above the signed 64-bit maximum of about 9.22e18, so a conversion to qint64
        // couldn't hold it.
        QTest::newRow("codex tokens past the range")
            << "codex" << J({"type":"turn.completed","usage":{"input_tokens":9.3e18,"output_tokens":5}})
            << "запрос 9" + g + "300" + g + "000" + g + "000" + g + "000" + g + "000" + g + "000 ток. · ответ 5 ток.";
        // Each input count fits a signed 64-bit integer, but their sum, 1.84e19, doesn't, so the
        // addition must not be done in one. The row also fixes two odd inputs: a negative output
        // count is shown as it is, and -20 ms rounds to 0.0 without a minus sign.
        QTest::newRow("claude tokens adding up past the range")
            << "claude" << J({"type":"result","duration_ms":-20,"usage":{"input_tokens":9.2e18,"cache_read_input_tokens":9.2e18,"output_tokens":-3}})
            << "запрос 18" + g + "400" + g + "000" + g + "000" + g + "000" + g + "000" + g + "000 ток. (из кэша 9" + g
                   + "200" + g + "000" + g + "000" + g + "000" + g + "000" + g + "000) · ответ -3 ток. · 0.0 с";
    }

    void hugeNumbersAreWrittenInFull()
    {
        QFETCH(QString, agent);
        QFETCH(QString, line);
        QFETCH(QString, meta);
        if (agent == "claude")
            aiLogClaudeLine("Claude Code", "Shop", line);
        else
            aiLogCodexLine("Shop", line);
        QCOMPARE(AiLog::instance()->entries().size(), 1);
        QCOMPARE(AiLog::instance()->entries().first().meta, meta);
    }

    void disabledJournalReadsNothing()
    {
        AiLog::instance()->setEnabled(false);
        aiLogClaudeLine("Claude Code", "", "text");
        // Switched on again before the check, so that an empty list shows the line was not stored,
        // rather than being hidden while the journal was off.
        AiLog::instance()->setEnabled(true);
        QVERIFY(AiLog::instance()->entries().isEmpty());
    }

    // The indented text equals Qt's own JSON writer with its four-space
    // steps halved, for every kind of value as parsed or as built.
    void prettyMatchesTheJsonWriter_data()
    {
        QTest::addColumn<QJsonValue>("value");
        // object() gives an empty object for broken text or a top-level array, so the samples
        // passed here must be valid JSON objects; the array row is built by hand.
        const auto parsed = [](const char *json) { return QJsonDocument::fromJson(json).object(); };
        QTest::newRow("escapes") << QJsonValue(parsed("{\"k\":\"q\\\" b\\\\ \\/ \\b\\f\\n\\r\\t \\u0001\\u001f \\u007f\"}"));
        QTest::newRow("non-ascii keys and texts")
            << QJsonValue(parsed("{\"путь\":\"/проект/файл.cpp\",\"ключ \\\"x\\\"\":\"ё😀\"}"));
        // Built from single UTF-16 units, because half of a surrogate pair has no valid UTF-8
        // form. The three keys place it alone, before other text and at the very end.
        QTest::newRow("lone surrogates") << QJsonValue(QJsonObject{{"a", QString(QChar(0xd800))},
                                                                   {"b", QString(QChar(0xdc00)) + "x"},
                                                                   {"c", "x" + QString(QChar(0xd83d))}});
        // The first number is above 2^53, where a double no longer holds each integer exactly, so
        // writing it through a double could change its last digits.
        QTest::newRow("numbers")
            << QJsonValue(parsed("{\"i\":123456789012345678,\"n\":-7,\"z\":0,\"d\":0.1,\"e\":1e17,\"f\":-2.5e-8,\"g\":1.0,\"h\":1e300}"));
        QTest::newRow("built numbers") << QJsonValue(QJsonObject{{"big", qint64(1) << 60}, {"d", 3.0}, {"x", 1.0 / 3}});
        QTest::newRow("nested and empty")
            << QJsonValue(parsed("{\"a\":{},\"b\":[],\"c\":[[],[{}],[1,[2,{\"d\":null}]]],\"t\":true,\"f\":false}"));
        QTest::newRow("top-level array") << QJsonValue(QJsonArray{"x", QJsonArray{}, QJsonObject{{"k", 1}}, 2.5});
        // QJsonObject keeps its keys sorted, so z, a, m must come out as a, m, z. The runs of
        // spaces inside the text must survive the halving of the indentation.
        QTest::newRow("keys out of written order") << QJsonValue(parsed("{\"z\":1,\"a\":{\"y\":2,\"b\":3},\"m\":\"  ю  я\"}"));
    }

    void prettyMatchesTheJsonWriter()
    {
        QFETCH(QJsonValue, value);
        // QJsonDocument wraps only an object or an array, so plain values are left to readers().
        const QByteArray indented = value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented)
                                                    : QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
        QStringList lines = QString::fromUtf8(indented).split('\n');
        if (lines.last().isEmpty())
            lines.removeLast();
        // Only leading spaces are halved, for example 8 to 4. Line breaks inside texts are escaped
        // in JSON, so leading spaces here are always indentation and never part of a value.
        for (QString &line : lines) {
            qsizetype spaces = 0;
            while (spaces < line.size() && line.at(spaces) == ' ')
                ++spaces;
            line.remove(0, spaces / 2);
        }
        QCOMPARE(pretty(value), lines.join('\n'));
    }

    void readers()
    {
        // A plain string is returned bare, without the quotes JSON would put round it.
        QCOMPARE(pretty(QJsonValue("abc")), QStringLiteral("abc"));
        QCOMPARE(pretty(QJsonArray{1, 2}), QStringLiteral("[\n  1,\n  2\n]"));
        // Nested levels are indented by two spaces each; texts keep their own spaces.
        QCOMPARE(pretty(QJsonObject{{"a", QJsonObject{{"b", QJsonArray{1, QJsonObject{}}}}}, {"c", "  ю  я"}}),
                 QStringLiteral("{\n  \"a\": {\n    \"b\": [\n      1,\n      {\n      }\n    ]\n  },\n  \"c\": \"  ю  я\"\n}"));
        QCOMPARE(pretty(QJsonValue()), QStringLiteral("null"));
        // Undefined gives an empty string, unlike null, which is written out as a word.
        QCOMPARE(pretty(QJsonValue(QJsonValue::Undefined)), QString());
        QCOMPARE(kimiToolCall(QJsonObject{{"function", QJsonObject{{"name", "f"}, {"arguments", "{\"a\":1}"}}}}).arguments,
                 (QJsonObject{{"a", 1}}));
        // Arguments that can't be parsed are kept under a key of their own, while blank ones give
        // an empty object. These calls also have no "function" wrapper, so the fields are read
        // from the call itself.
        QCOMPARE(kimiToolCall(QJsonObject{{"arguments", "not json"}}).arguments, (QJsonObject{{"arguments", "not json"}}));
        QCOMPARE(kimiToolCall(QJsonObject{{"arguments", "  "}}).arguments, QJsonObject());
        QCOMPARE(kimiToolCall(QJsonObject{}).name, QStringLiteral("?"));
        // Bare strings and text parts are joined with no separator, and the number is skipped.
        QCOMPARE(kimiText(QJsonArray{"a", QJsonObject{{"type", "text"}, {"text", "b"}}, 3}), QStringLiteral("ab"));
    }
};

QTEST_GUILESS_MAIN(TestAiLogLines)
#include "tst_ai_log_lines.moc"
