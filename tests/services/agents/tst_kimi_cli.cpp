// The Kimi command-line pieces: the flag probe against real programs, the
// argument lists, session ids, readable lines, tool names and exit texts.
#include "core/test_resets.h"
#include "services/agents/kimi_cli.h"
#include "support/await.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString fakeKimi = QStringLiteral(NOLVA_TEST_BIN_DIR "/fake-kimi");
}

class TestKimiCli : public QObject
{
    Q_OBJECT
    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
    }

    void probeReadsTheHelpText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("print");
        QTest::addColumn<bool>("inputFormat");
        QTest::addColumn<QStringList>("taskArgs");
        const QStringList plain{"-p", "do it", "--output-format", "stream-json", "-m", "k2"};
        QTest::newRow("both flags") << "kimi" << true << true << QStringList{"--print"} + plain;
        QTest::newRow("print only") << "kimi-turn" << true << false << QStringList{"--print"} + plain;
        QTest::newRow("neither") << "kimi-bare" << false << false << plain;
        QTest::newRow("program missing") << "missing" << false << false << plain;
    }

    void probeReadsTheHelpText()
    {
        QFETCH(QString, name);
        QFETCH(bool, print);
        QFETCH(bool, inputFormat);
        QFETCH(QStringList, taskArgs);
        const QString path = _dir.filePath("bin-" + name + "/" + name);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        if (name != QLatin1String("missing"))
            QVERIFY(QFile::link(fakeKimi, path));
        TestResets::resetAll();
        const KimiCaps caps = awaitTask(KimiCaps::of(path));
        QCOMPARE(caps.print, print);
        QCOMPARE(caps.inputFormat, inputFormat);
        QCOMPARE(kimiTaskArgs("do it", caps, "k2"), taskArgs);
        QFile::remove(path);
        QCOMPARE(awaitTask(KimiCaps::of(path)), caps);
        KimiCaps::forget();
        QCOMPARE(awaitTask(KimiCaps::of(path)), KimiCaps::fallback());
    }

    void argumentLists()
    {
        const KimiCaps print{true, false};
        QCOMPARE(kimiResumeArgs("abc", true), (QStringList{"--session", "abc"}));
        QCOMPARE(kimiResumeArgs("", true), QStringList{"--continue"});
        QCOMPARE(kimiResumeArgs("", false), QStringList());
        QCOMPARE(kimiSessionArgs("", false, ""),
                 (QStringList{"--print", "--input-format", "stream-json", "--output-format", "stream-json"}));
        QCOMPARE(kimiSessionArgs("k2", true, ""),
                 (QStringList{"--print", "--input-format", "stream-json", "--output-format", "stream-json",
                              "--continue", "-m", "k2"}));
        QCOMPARE(
            kimiTurnArgs("hi", print, "k2", true, "s-1"),
            (QStringList{"--print", "-p", "hi", "--output-format", "stream-json", "-m", "k2", "--session", "s-1"}));
        QCOMPARE(kimiTurnArgs("hi", KimiCaps::fallback(), "", false, ""),
                 (QStringList{"-p", "hi", "--output-format", "stream-json"}));
    }

    void newIdsAreVersion4Uuids()
    {
        QSet<QString> seen;
        const QRegularExpression uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
        for (int i = 0; i < 200; ++i) {
            const QString id = newKimiSessionId();
            QVERIFY2(uuid.match(id).hasMatch(), qPrintable(id));
            seen.insert(id);
        }
        QCOMPARE(seen.size(), 200);
    }

    void sessionIdsInLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("id");
        QTest::newRow("kimi -r") << "To resume: kimi -r 5f1c2d3e-aaaa"
                                 << "5f1c2d3e-aaaa";
        QTest::newRow("kimi --session") << "KIMI --SESSION abc_1234567"
                                        << "abc_1234567";
        QTest::newRow("resuming session") << "Resuming session: x1234567y"
                                          << "x1234567y";
        QTest::newRow("session_id json") << "{\"session_id\": \"ab12cd34ef\"}"
                                         << "ab12cd34ef";
        QTest::newRow("session-id=") << "session-id='zz99zz99'"
                                     << "zz99zz99";
        QTest::newRow("seven characters") << "kimi -r ab12345"
                                          << "";
        QTest::newRow("no digit") << "kimi -r abcdefghij"
                                  << "";
        QTest::newRow("nothing") << "all good"
                                 << "";
    }

    void sessionIdsInLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, id);
        QCOMPARE(kimiSessionIn(line), id);
    }

    void readableLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain text") << "  starting up  "
                                    << "starting up";
        QTest::newRow("empty") << "  "
                               << "";
        QTest::newRow("shell without slash")
            << "{\"role\":\"assistant\",\"content\":\"\",\"tool_calls\":[{\"id\":\"1\",\"function\":{\"name\":"
               "\"Shell\",\"arguments\":\"{\\\"command\\\":\\\"make all\\\"}\"}}]}"
            << "· Shell make all";
        QTest::newRow("text and a path")
            << "{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"Читаю\"}],\"tool_calls\":[{\"name\":"
               "\"ReadFile\",\"arguments\":{\"path\":\"src\\\\app/main.cpp\"}}]}"
            << "Читаю\n· ReadFile main.cpp";
        QTest::newRow("tool line") << "{\"role\":\"tool\",\"content\":\"x\"}"
                                   << "";
        QTest::newRow("broken JSON") << "{\"role\":"
                                     << "";
    }

    void readableLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, text);
        QCOMPARE(kimiLine(line), text);
    }

    void toolNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("args");
        QTest::addColumn<QString>("mapped");
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("Shell") << "Shell" << QByteArray("{\"command\":\"ls\"}") << "Bash"
                               << QByteArray("{\"command\":\"ls\"}");
        QTest::newRow("ReadFile with path") << "ReadFile" << QByteArray("{\"path\":\"a\"}") << "Read"
                                            << QByteArray("{\"path\":\"a\",\"file_path\":\"a\"}");
        QTest::newRow("WriteFile keeps file_path") << "WriteFile" << QByteArray("{\"path\":\"a\",\"file_path\":\"b\"}")
                                                   << "Write" << QByteArray("{\"path\":\"a\",\"file_path\":\"b\"}");
        QTest::newRow("StrReplaceFile") << "StrReplaceFile" << QByteArray("{\"path\":\"a\"}") << "Edit"
                                        << QByteArray("{\"path\":\"a\",\"file_path\":\"a\"}");
        QTest::newRow("SearchWeb") << "SearchWeb" << QByteArray("{\"query\":\"q\"}") << "WebSearch"
                                   << QByteArray("{\"query\":\"q\"}");
        QTest::newRow("FetchURL") << "FetchURL" << QByteArray("{\"url\":\"u\"}") << "WebFetch"
                                  << QByteArray("{\"url\":\"u\"}");
        QTest::newRow("Glob with directory") << "Glob" << QByteArray("{\"directory\":\"d\"}") << "Glob"
                                             << QByteArray("{\"directory\":\"d\",\"path\":\"d\"}");
        QTest::newRow("Glob with path") << "Glob" << QByteArray("{\"directory\":\"d\",\"path\":\"p\"}") << "Glob"
                                        << QByteArray("{\"directory\":\"d\",\"path\":\"p\"}");
        QTest::newRow("unknown") << "Think" << QByteArray("{\"path\":\"a\"}") << "Think"
                                 << QByteArray("{\"path\":\"a\"}");
    }

    void toolNames()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, args);
        QFETCH(QString, mapped);
        QFETCH(QByteArray, input);
        const KimiToolView view = kimiToolView(name, QJsonDocument::fromJson(args).object());
        QCOMPARE(view.name, mapped);
        QCOMPARE(view.input, QJsonDocument::fromJson(input).object());
    }

    void exitTexts()
    {
        QCOMPARE(kimiExitText(0), QString());
        QVERIFY(kimiExitText(1).startsWith("Kimi: ошибка без повтора"));
        QVERIFY(kimiExitText(75).startsWith("Kimi: временный сбой"));
        QCOMPARE(kimiExitText(2), QStringLiteral("Kimi завершился с кодом 2"));
    }
};

QTEST_GUILESS_MAIN(TestKimiCli)
#include "tst_kimi_cli.moc"
