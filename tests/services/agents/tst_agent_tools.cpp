#include "services/agents/agent_tools.h"
#include "services/agents/command_rules.h"
#include "support/await.h"
#include "support/json_literal.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QJsonObject args(const QByteArray &json)
{
    return json_literal::obj(json);
}

bool alive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}
} // namespace

class TestAgentTools : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QString root() const { return _dir.path(); }
    QString call(ApiAgentTools &tools, const QString &name, const QJsonObject &a)
    {
        return awaitTask(tools.call(name, a));
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void resolveInside_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // relative to root, "!" = outside
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("dot") << "."
                             << "";
        QTest::newRow("plain") << "a/b.txt"
                               << "a/b.txt";
        QTest::newRow("backslashes") << "a\\b.txt"
                                     << "a/b.txt";
        QTest::newRow("inner dotdot") << "a/../b"
                                      << "b";
        QTest::newRow("climb") << "../x"
                               << "!";
        QTest::newRow("climb later") << "a/../../x"
                                     << "!";
        QTest::newRow("absolute outside") << "/etc/passwd"
                                          << "!";
        QTest::newRow("absolute inside") << "@/sub/f"
                                         << "sub/f";
        QTest::newRow("absolute root") << "@"
                                       << "";
        QTest::newRow("prefix trick") << "@-other/f"
                                      << "!";
        QTest::newRow("link out") << "out/secret"
                                  << "!";
        QTest::newRow("link out itself") << "out"
                                         << "!";
        QTest::newRow("link in") << "in/f"
                                 << "in/f";
    }
    void resolveInside()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QTemporaryDir outsideDir;
        QDir(root()).mkpath("sub");
        QFile::remove(root() + "/out");
        QFile::remove(root() + "/in");
        QVERIFY(QFile::link(outsideDir.path(), root() + "/out"));
        QVERIFY(QFile::link(root() + "/sub", root() + "/in"));
        path.replace("@", root());
        const auto got = ApiAgentTools::resolveInside(root() + "/", path);
        if (expected == "!") {
            QVERIFY2(!got, qPrintable(got.value_or(QString())));
        } else {
            QVERIFY(got);
            QCOMPARE(*got, expected.isEmpty() ? root() : root() + "/" + expected);
        }
    }

    void denied_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("refused");
        // Refused as written.
        QTest::newRow("force with lease") << "git push --force-with-lease origin feat" << true;
        QTest::newRow("sudo after semicolon") << "ls; sudo rm x" << true;
        QTest::newRow("push main upstream") << "git push -u origin main" << true;
        QTest::newRow("rm root") << "rm -rf /" << true;
        QTest::newRow("rm home") << "rm -r ~ " << true;
        QTest::newRow("reset hard") << "git reset --hard HEAD~1" << true;
        QTest::newRow("sudo on second line") << "echo ok\nsudo reboot" << true;
        QTest::newRow("sudo after and") << "make &&sudo make install" << true;
        QTest::newRow("sudo after pipe") << "cat x |sudo tee /etc/y" << true;
        // Refused once git's global options are taken off.
        QTest::newRow("git -C before push") << "git -C . push -f" << true;
        QTest::newRow("git -c before push") << "git -c user.name=x push --force origin feat" << true;
        QTest::newRow("git dir options") << "git --git-dir=.git --work-tree . --no-pager push origin main" << true;
        QTest::newRow("git -C before reset") << "git -C sub reset --hard" << true;
        QTest::newRow("reset with a flag between") << "git reset -q --hard" << true;
        // Refused once the push's refspecs and flags are read.
        QTest::newRow("push by refspec") << "git push origin HEAD:main" << true;
        QTest::newRow("push full ref") << "git push origin feat:refs/heads/prod" << true;
        QTest::newRow("push forced by plus") << "git push origin +feature" << true;
        QTest::newRow("push flag cluster") << "git push -uf origin feature" << true;
        QTest::newRow("push flags after the remote") << "git push origin dev -u" << true;
        QTest::newRow("delete main") << "git push origin :main" << true;
        QTest::newRow("quoted branch") << "git push origin 'main'" << true;
        // Refused inside wrappers, also nested and quoted.
        QTest::newRow("bash -c") << "bash -c 'sudo id'" << true;
        QTest::newRow("sh -c with options") << "sh -e -o pipefail -c \"git push -f\"" << true;
        QTest::newRow("bash -lc") << "/bin/bash -lc 'rm -rf /'" << true;
        QTest::newRow("nested shells") << "sh -c \"bash -c 'sudo id'\"" << true;
        QTest::newRow("env with assignments") << "env -i PATH=/usr/bin HOME=/tmp sudo id" << true;
        QTest::newRow("assignment before sudo") << "FOO=1 sudo id" << true;
        QTest::newRow("sudo by path") << "/usr/bin/sudo id" << true;
        QTest::newRow("escaped sudo") << "\\sudo id" << true;
        QTest::newRow("nohup") << "nohup git push --force &" << true;
        QTest::newRow("xargs") << "echo x | xargs -n 1 sudo rm" << true;
        QTest::newRow("timeout") << "timeout -s KILL 5 sudo id" << true;
        QTest::newRow("nice") << "nice -n 5 git push origin main" << true;
        QTest::newRow("command substitution") << "echo $(sudo id)" << true;
        QTest::newRow("backticks") << "echo `git push -f`" << true;
        QTest::newRow("subshell") << "(cd x && sudo make install)" << true;
        QTest::newRow("if then") << "if true; then sudo id; fi" << true;
        QTest::newRow("eval") << "eval 'sudo id'" << true;
        // Removing the root or home folder under other spellings.
        QTest::newRow("rm root glob") << "rm -rf /*" << true;
        QTest::newRow("rm flags apart") << "rm -r -f /" << true;
        QTest::newRow("rm fr") << "rm -fr /" << true;
        QTest::newRow("rm long flags") << "rm --recursive --force -- /" << true;
        QTest::newRow("rm home slash") << "rm -rf ~/" << true;
        QTest::newRow("rm home glob") << "rm -rf ~/*" << true;
        QTest::newRow("rm HOME variable") << "rm -rf \"$HOME\"" << true;
        QTest::newRow("rm climbing to root") << "rm -rf /usr/.." << true;
        // Harmless.
        QTest::newRow("push feature") << "git push origin feature/x" << false;
        QTest::newRow("push feature upstream") << "git push -u origin feature" << false;
        QTest::newRow("push feature by refspec") << "git push origin HEAD:feature/main-fix" << false;
        QTest::newRow("git -C status") << "git -C sub status" << false;
        QTest::newRow("git log -C") << "git log -C --stat" << false;
        QTest::newRow("echo sudo") << "echo sudo" << false;
        QTest::newRow("commit message naming sudo") << "git commit -m 'sudo fix'" << false;
        QTest::newRow("commit message naming rm") << "git commit -m \"rm -rf /\"" << false;
        QTest::newRow("grep for sudo") << "grep -rn sudo src | head" << false;
        QTest::newRow("look sudo up") << "command -v sudo" << false;
        QTest::newRow("rm build") << "rm -rf ./build" << false;
        QTest::newRow("rm a folder in home") << "rm -rf ~/project/build" << false;
        QTest::newRow("rm a system subfolder") << "rm -rf /tmp/x" << false;
        QTest::newRow("env and make") << "env FOO=1 make test 2>&1 | tail" << false;
        QTest::newRow("bash -c harmless") << "bash -c 'npm test && git status'" << false;
        QTest::newRow("nohup server") << "nohup ./server > log 2>&1 &" << false;
        QTest::newRow("xargs rm in the project") << "find . -name '*.tmp' | xargs rm -f" << false;
        QTest::newRow("list the root") << "ls -la /" << false;
    }
    void denied()
    {
        QFETCH(QString, command);
        QFETCH(bool, refused);
        QVERIFY2(ApiAgentTools::denied(command) == refused, qPrintable(CommandRules::forms(command).join(" | ")));
    }

    void readFile()
    {
        QString lines;
        for (int i = 1; i <= 3000; ++i)
            lines += QString("line %1\n").arg(i);
        writeFile(root() + "/big.txt", lines.toUtf8());
        writeFile(root() + "/crlf.txt", "a\r\nb\rc");
        writeFile(root() + "/empty.txt", "");
        ApiAgentTools tools(root(), {});
        const QString all = call(tools, "read_file", args("{\"path\":\"big.txt\"}"));
        QVERIFY(all.startsWith("1\tline 1\n"));
        QVERIFY(all.endsWith("2000\tline 2000\n"));
        QCOMPARE(call(tools, "read_file", args("{\"path\":\"big.txt\",\"offset\":0,\"limit\":1}")),
                 QString("1\tline 1\n"));
        QCOMPARE(call(tools, "read_file", args("{\"path\":\"big.txt\",\"offset\":5000}")), QString());
        QCOMPARE(call(tools, "read_file", args("{\"path\":\"crlf.txt\",\"offset\":2.7}")), QString("2\tb\n3\tc\n"));
        QCOMPARE(call(tools, "read_file", args("{\"path\":\"empty.txt\"}")), QString("(пустой файл)"));
        QCOMPARE(call(tools, "read_file", args("{\"path\":\"none.txt\"}")), QString("Ошибка: файла нет"));
        QVERIFY(call(tools, "read_file", args("{\"path\":\"big.txt\",\"offset\":\"x\"}")).startsWith("Ошибка: "));
        QCOMPARE(call(tools, "read_file", args("{\"path\":\"../etc/passwd\"}")),
                 QString("Ошибка: путь вне папки проекта: ../etc/passwd"));
    }

    void writeAndEdit()
    {
        ApiAgentTools tools(root(), {});
        QCOMPARE(call(tools, "write_file", args("{\"path\":\"deep/new/f.txt\",\"content\":\"один два два\"}")),
                 QString("Записано: 12 символов"));
        QCOMPARE(readAll(root() + "/deep/new/f.txt"), QString("один два два"));
        QCOMPARE(call(tools, "edit_file",
                      args("{\"path\":\"deep/new/f.txt\",\"old_string\":\"два\",\"new_string\":\"три\"}")),
                 QString("Ошибка: old_string встречается 2 раз — уточни фрагмент или задай replace_all"));
        QCOMPARE(readAll(root() + "/deep/new/f.txt"), QString("один два два"));
        QCOMPARE(call(tools, "edit_file",
                      args("{\"path\":\"deep/new/f.txt\",\"old_string\":\"один\",\"new_string\":\"1\"}")),
                 QString("Исправлено: 1"));
        QCOMPARE(
            call(
                tools, "edit_file",
                args("{\"path\":\"deep/new/f.txt\",\"old_string\":\"два\",\"new_string\":\"2\",\"replace_all\":true}")),
            QString("Исправлено: 2"));
        QCOMPARE(readAll(root() + "/deep/new/f.txt"), QString("1 2 2"));
        QCOMPARE(
            call(tools, "edit_file", args("{\"path\":\"deep/new/f.txt\",\"old_string\":\"\",\"new_string\":\"x\"}")),
            QString("Ошибка: old_string пуст"));
        QCOMPARE(
            call(tools, "edit_file", args("{\"path\":\"deep/new/f.txt\",\"old_string\":\"zz\",\"new_string\":\"x\"}")),
            QString("Ошибка: old_string в файле не найден — прочитай файл заново"));
        QCOMPARE(call(tools, "edit_file", args("{\"path\":\"nope.txt\",\"old_string\":\"a\",\"new_string\":\"b\"}")),
                 QString("Ошибка: файла нет — создай его write_file"));
        QCOMPARE(call(tools, "unknown_tool", {}), QString("Ошибка: неизвестный инструмент unknown_tool"));
        QCOMPARE(call(tools, "read_document", args("{\"path\":\"docs/a.md\"}")),
                 QString("Ошибка: неизвестный инструмент read_document"));
    }

    void listDir()
    {
        QTemporaryDir dir;
        writeFile(dir.path() + "/b.txt", "x");
        writeFile(dir.path() + "/.hidden", "x");
        writeFile(dir.path() + "/A/inner.txt", "x");
        QDir(dir.path()).mkpath("empty");
        ApiAgentTools tools(dir.path(), {});
        QCOMPARE(call(tools, "list_dir", {}), QString(".hidden\nA/\nb.txt\nempty/"));
        QCOMPARE(call(tools, "list_dir", args("{\"path\":\"empty\"}")), QString("(пусто)"));
        QCOMPARE(call(tools, "list_dir", args("{\"path\":\"b.txt\"}")), QString("Ошибка: папки нет"));
    }

    void search()
    {
        QTemporaryDir dir;
        QByteArray many;
        for (int i = 0; i < 300; ++i)
            many += "needle " + QByteArray::number(i) + "\n";
        writeFile(dir.path() + "/src/many.txt", many);
        writeFile(dir.path() + "/node_modules/dep/x.js", "needle in deps\n");
        writeFile(dir.path() + "/one.txt", "  a needle here  \n");
        writeFile(dir.path() + "/bin.dat", QByteArray("\xff\xfe needle", 9));
        ApiAgentTools tools(dir.path(), {});
        const QString found = call(tools, "search", args("{\"pattern\":\"needle\",\"path\":\"src\"}"));
        QCOMPARE(found.split('\n').size(), 200);
        QVERIFY(found.startsWith("src/many.txt:1: needle 0"));
        const QString all = call(tools, "search", args("{\"pattern\":\"a needle\"}"));
        QCOMPARE(all, QString("one.txt:1: a needle here"));
        QCOMPARE(call(tools, "search", args("{\"pattern\":\"(\"}")),
                 QString("Ошибка: некорректное регулярное выражение"));
        QCOMPARE(call(tools, "search", args("{\"pattern\":\"nothing-like-this\"}")), QString("Совпадений нет"));
    }

    void searchKeepsToTheProject()
    {
        // A cloned repository may hold links to files outside: search must
        // not read through them, as read_file does not.
        QTemporaryDir outsideDir;
        writeFile(outsideDir.path() + "/secret.txt", "token=needle-outside\n");
        QTemporaryDir dir;
        writeFile(dir.path() + "/own.txt", "needle-inside\n");
        QVERIFY(QFile::link(outsideDir.path() + "/secret.txt", dir.path() + "/leak.txt"));
        QVERIFY(QFile::link(outsideDir.path(), dir.path() + "/leakdir"));
        QVERIFY(QFile::link(dir.path() + "/own.txt", dir.path() + "/alias.txt"));
        ApiAgentTools tools(dir.path(), {});
        const QString found = call(tools, "search", args("{\"pattern\":\"needle\"}"));
        QVERIFY2(!found.contains("outside"), qPrintable(found));
        QVERIFY(found.contains("own.txt:1: needle-inside"));
        // A link to a file inside the project is read like the file.
        QVERIFY(found.contains("alias.txt:1: needle-inside"));
        QCOMPARE(call(tools, "search", args("{\"pattern\":\"needle\",\"path\":\"leak.txt\"}")),
                 QString("Ошибка: путь вне папки проекта: leak.txt"));
        QCOMPARE(call(tools, "read_file", args("{\"path\":\"leak.txt\"}")),
                 QString("Ошибка: путь вне папки проекта: leak.txt"));
    }

    void numbersFromTheModelAreChecked()
    {
        // Offsets and versions far past the 64-bit range must not overflow.
        writeFile(root() + "/three.txt", "a\nb\nc\n");
        ApiAgentTools tools(root(), "project-1");
        QCOMPARE(call(tools, "read_file", args("{\"path\":\"three.txt\",\"offset\":1e300}")), QString());
        QCOMPARE(call(tools, "read_file", args("{\"path\":\"three.txt\",\"offset\":-1e300,\"limit\":1e300}")),
                 QString("1\ta\n2\tb\n3\tc\n"));
        QCOMPARE(call(tools, "read_file", args("{\"path\":\"three.txt\",\"offset\":2,\"limit\":9.2e18}")),
                 QString("2\tb\n3\tc\n"));
        QCOMPARE(call(tools, "read_file", args("{\"path\":\"three.txt\",\"limit\":-5}")), QString());
        QVERIFY(call(tools, "read_file", args("{\"path\":\"three.txt\",\"offset\":\"nan\"}")).startsWith("Ошибка: "));
        for (const char *since : {"1e300", "-1", "1.5", "\"3\"", "3e9"})
            QCOMPARE(
                call(tools, "document_changes", args(QByteArray("{\"path\":\"docs/a.md\",\"since\":") + since + "}")),
                QString("Ошибка: укажите локальную версию документа"));
    }

    void searchStaysResponsive()
    {
        // A pathological pattern runs off the event loop and within budget.
        QTemporaryDir dir;
        writeFile(dir.path() + "/a.txt", QByteArray(5000, 'a') + "!\n");
        ApiAgentTools tools(dir.path(), {});
        const auto saved = ApiAgentTools::searchBudget;
        ApiAgentTools::searchBudget = 2s;
        const QString result = call(tools, "search", args("{\"pattern\":\"(a+)+$\"}"));
        ApiAgentTools::searchBudget = saved;
        QVERIFY(!result.isEmpty());
    }

    void runCommand()
    {
        ApiAgentTools tools(root(), {});
        QCOMPARE(awaitTask(tools.runCommand("echo out; echo err >&2; exit 3")),
                 QString("out\nerr\n(код завершения 3)"));
        const QString big = awaitTask(tools.runCommand("head -c 100000 /dev/zero | tr '\\0' x"));
        QVERIFY(big.endsWith("\n…(обрезано)"));
        QCOMPARE(big.size(), 30000 + QString("\n…(обрезано)").size());
    }

    void runCommandTimeoutKillsGroup()
    {
        ApiAgentTools tools(root(), {});
        const auto saved = ApiAgentTools::commandTimeout;
        // Long enough for a loaded machine to start the shell and write the pid.
        ApiAgentTools::commandTimeout = 5s;
        const QString pidFile = root() + "/child.pid";
        const QString out = awaitTask(tools.runCommand(QString("sleep 300 & echo $! > %1; wait").arg(pidFile)));
        ApiAgentTools::commandTimeout = saved;
        QVERIFY(out.endsWith("(остановлено: дольше 10 минут)"));
        const pid_t child = readAll(pidFile).trimmed().toInt();
        QVERIFY(child > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!alive(child) || QFile::exists(QString("/proc/%1/stat").arg(child)) == false, 10000);
    }

    void cancelStopsCommand()
    {
        ApiAgentTools tools(root(), {});
        const QString pidFile = root() + "/cancel.pid";
        QFile::remove(pidFile);
        auto task = tools.runCommand(QString("sleep 300 & echo $! > %1; wait").arg(pidFile));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 10000);
        tools.cancelCommand();
        const QString out = awaitTask(std::move(task));
        QVERIFY(out.endsWith("(остановлено)"));
        const pid_t child = readAll(pidFile).trimmed().toInt();
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QString("/proc/%1/stat").arg(child)), 10000);
    }

    void toolListAndView()
    {
        auto names = [](const QJsonArray &list) {
            QStringList n;
            for (const auto &t : list)
                n << t.toObject().value("function").toObject().value("name").toString();
            return n.join(',');
        };
        QCOMPARE(names(ApiAgentTools::toolList(false, false)),
                 QString("read_file,write_file,edit_file,list_dir,search"));
        QCOMPARE(names(ApiAgentTools::toolList(true, true)),
                 QString("read_file,write_file,edit_file,list_dir,search,docs_manifest,read_document,document_changes,"
                         "run_command"));
        const auto view = ApiAgentTools::toolView("list_dir", {}, root());
        QCOMPARE(view.name, QString("Glob"));
        QCOMPARE(view.input.value("path").toString(), root());
        const auto outsideView = ApiAgentTools::toolView("read_file", args("{\"path\":\"../x\",\"limit\":3}"), root());
        QCOMPARE(outsideView.name, QString("Read"));
        QCOMPARE(outsideView.input.value("file_path").toString(), QString("../x"));
        QCOMPARE(outsideView.input.value("limit").toInt(), 3);
    }
};

QTEST_GUILESS_MAIN(TestAgentTools)
#include "tst_agent_tools.moc"
