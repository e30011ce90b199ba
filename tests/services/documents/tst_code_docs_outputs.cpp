// Reading what the documents-from-code agent leaves in nolva-out/ (fences,
// plain lines, links refused, not UTF-8), the components that get a
// prototype, the prototype prompt, the choice count, and the step lines,
// paths and progress of the job.
#include "core/state_error.h"
#include "services/agents/agent_steps.h"
#include "services/documents/code_docs_lines.h"
#include "services/documents/code_docs_outputs.h"
#include "support/file_tree.h"

#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace CodeDocsOutputs;

// Lets the enum be a column of a data table: QTest stores and fetches the values by their meta
// type.
Q_DECLARE_METATYPE(CodeDocsStage)

class TestCodeDocsOutputs : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Folder of the agent's copy. init() only sets the path; the folder appears when a test first
    // writes into it.
    QString copy;

    void out(const QString &name, const QByteArray &bytes) { file_tree::write(copy + "/nolva-out/" + name, bytes); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        copy = dir->path() + "/1700000000000000";
    }

    // Each row writes a single file and lists what has to come out of it. The other two lists stay
    // empty, so a file read as the wrong kind shows up.
    void outputs_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("docs");
        QTest::addColumn<QStringList>("questions");  // "question|why"
        QTest::addColumn<QStringList>("components"); // "name|kind|path"
        QTest::newRow("markdown trimmed")
            << "brd.md" << QByteArray("\n  # BRD\n\n") << QStringList{"brd=# BRD"} << QStringList() << QStringList();
        // A document with only white space is left out altogether, not kept with an empty text.
        QTest::newRow("blank markdown") << "frs.md" << QByteArray(" \n ") << QStringList() << QStringList()
                                        << QStringList();
        // The fence is removed before parsing. The question text is trimmed, the entry without a
        // question is dropped, and the bare 42 becomes a question with an empty reason.
        QTest::newRow("fenced questions")
            << "questions.json"
            << QByteArray("```json\n[{\"question\": \" Кто платит? \", \"why\": \"счёт\"}, {\"why\": \"x\"}, 42]\n```")
            << QStringList() << QStringList{"Кто платит?|счёт", "42|"} << QStringList();
        // Not JSON, so each line is read as a question. Numbers and bullets are cut off the front;
        // the last line is only a bullet and yields nothing.
        QTest::newRow("plain lines") << "questions.json" << QByteArray("1. Первый?\n- Второй?\n\n  * \n")
                                     << QStringList() << QStringList{"Первый?|", "Второй?|"} << QStringList();
        // Valid JSON of the wrong shape gives no questions. It must not fall back to plain lines,
        // or the JSON text itself would be shown as a question.
        QTest::newRow("questions not a list") << "questions.json" << QByteArray("{\"question\": \"x\"}")
                                              << QStringList() << QStringList() << QStringList();
        // A missing kind becomes "other" and a missing path stays empty, but an entry without a
        // name is dropped, as is one that is no object.
        QTest::newRow("bare component list")
            << "components.json" << QByteArray("[{\"name\": \" web \", \"path\": \"app\"}, {\"kind\": \"api\"}, 3]")
            << QStringList() << QStringList() << QStringList{"web|other|app"};
        QTest::newRow("components object")
            << "components.json" << QByteArray("{\"components\": [{\"name\": \"api\", \"kind\": \"backend\"}]}")
            << QStringList() << QStringList() << QStringList{"api|backend|"};
        // Unlike the questions, broken components have no fallback to lines. They give an empty
        // list and do not make the whole reading fail.
        QTest::newRow("components broken")
            << "components.json" << QByteArray("[{") << QStringList() << QStringList() << QStringList();
    }
    void outputs()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, docs);
        QFETCH(QStringList, questions);
        QFETCH(QStringList, components);
        out(file, content);
        const CodeDocsResult r = readCodeDocs(copy);
        QStringList gotDocs, gotQuestions, gotComponents;
        // Documents are kept as pairs of key and text, and the key is the file name without its
        // extension: brd.md becomes "brd".
        for (const auto &[k, t] : r.docs)
            gotDocs << k + "=" + t;
        for (const CodeQuestion &q : r.questions)
            gotQuestions << q.question + "|" + q.why;
        for (const CodeComponent &c : r.components)
            gotComponents << c.name + "|" + c.kind + "|" + c.path;
        QCOMPARE(gotDocs, docs);
        QCOMPARE(gotQuestions, questions);
        QCOMPARE(gotComponents, components);
        // The result counts as empty exactly when all three lists are, in each of the rows.
        QCOMPARE(r.isEmpty(), docs.isEmpty() && questions.isEmpty() && components.isEmpty());
    }

    // Tokens are read and kept, but they do not make a result on their own: an agent that left
    // nothing else has produced no documents.
    void tokensAloneAreEmpty()
    {
        out("tokens.json", "{\"color\": {\"primary\": \"#123456\"}}");
        const CodeDocsResult r = readCodeDocs(copy);
        QVERIFY(r.isEmpty());
        QCOMPARE(r.tokens.value("color").toObject().value("primary").toString(), QString("#123456"));
    }

    // A link in nolva-out/ (or nolva-out/ itself a link) is never read:
    // the user's key would otherwise go to the service.
    void linksAreNotRead()
    {
        QTemporaryDir secret;
        file_tree::write(secret.path() + "/id_rsa", "PRIVATE KEY");
        // An ordinary file next to the link. It has to be read all the same, so one refused link
        // does not cost the other documents.
        out("idea.md", "идея");
        QVERIFY(QFile::link(secret.path() + "/id_rsa", copy + "/nolva-out/brd.md"));
        CodeDocsResult r = readCodeDocs(copy);
        QCOMPARE(r.docs.size(), 1);
        QCOMPARE(r.doc("idea"), QString("идея"));

        QTemporaryDir other;
        file_tree::write(other.path() + "/nolva-out/frs.md", "PRIVATE");
        // The real nolva-out from the first half has to go, since a link cannot be made where a
        // folder exists. The copy's own folder is then created again to hold the link.
        QVERIFY(QDir(copy).removeRecursively());
        QVERIFY(QDir().mkpath(copy));
        QVERIFY(QFile::link(other.path() + "/nolva-out", copy + "/nolva-out"));
        QVERIFY(readCodeDocs(copy).isEmpty());
    }

    // The byte 0xFF cannot occur in UTF-8. The reading has to throw StateError instead of passing
    // on a text with replaced characters.
    void notUtf8Fails()
    {
        out("srs.md", QByteArray("\xff\xfe\x00broken", 9));
        QVERIFY_THROWS_EXCEPTION(StateError, readCodeDocs(copy));
    }

    // In the "screens" column -1 means that no prototype is returned at all. An empty list of
    // screens is treated like a missing one.
    void prototypes_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("screens");
        // The count is the length of the list, so the bare 1 is included: three screens, though
        // only two of them have something to show as a title.
        QTest::newRow("two screens") << QByteArray("{\"screens\": [{\"title\": \"Вход\"}, {\"id\": \"home\"}, 1]}")
                                     << 3;
        QTest::newRow("empty screens") << QByteArray("{\"screens\": []}") << -1;
        QTest::newRow("screens not a list") << QByteArray("{\"screens\": {}}") << -1;
        QTest::newRow("no screens") << QByteArray("{}") << -1;
        QTest::newRow("fenced") << QByteArray("```\n{\"screens\": [{}]}\n```") << 1;
    }
    void prototypes()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, screens);
        out("prototype/0.json", content);
        const auto p = readCodePrototype(copy + "/nolva-out/prototype/0.json", "web", "app");
        QCOMPARE(p.has_value(), screens >= 0);
        if (p) {
            QCOMPARE(p->screens(), screens);
            QCOMPARE(p->name, QString("web"));
        }
        // A screen without a title is shown by its id, and the entry that is no object gives no
        // title. So there are two titles for three screens.
        if (screens == 3)
            QCOMPARE(p->screenTitles(), (QStringList{"Вход", "home"}));
    }

    // The task says which kinds have an interface, and the components are filtered by it in their
    // own order.
    void uiComponents_data()
    {
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<bool>("screensDoc");
        QTest::addColumn<QStringList>("components"); // name|kind
        QTest::addColumn<QStringList>("expected");   // name|kind|path
        QTest::newRow("by kind") << QStringList{"web", "mobile"} << false
                                 << QStringList{"api|backend", "site|web", "app|mobile"}
                                 << QStringList{"site|web|", "app|mobile|"};
        // No components at all, but a document about screens: the whole project is taken as one
        // nameless component with the path "./".
        QTest::newRow("whole interface") << QStringList{"web"} << true << QStringList() << QStringList{"|web|./"};
        // Components were found and none has an interface, so the screens document does not bring
        // in the whole project. That happens only when the list is empty.
        QTest::newRow("no ui kind, screens doc")
            << QStringList{"web"} << true << QStringList{"api|backend"} << QStringList();
        QTest::newRow("nothing") << QStringList{"web"} << false << QStringList{"api|backend"} << QStringList();
    }
    void uiComponents()
    {
        QFETCH(QStringList, kinds);
        QFETCH(bool, screensDoc);
        QFETCH(QStringList, components);
        QFETCH(QStringList, expected);
        CodeDocsResult r;
        if (screensDoc)
            r.docs.append(std::pair<QString, QString>("screens", "# Экраны"));
        // Only name and kind are filled in. The path stays empty, which is why the expected
        // entries taken from here end with a bar.
        for (const QString &c : components) {
            CodeComponent comp;
            comp.name = c.section('|', 0, 0);
            comp.kind = c.section('|', 1, 1);
            r.components << comp;
        }
        const QJsonObject task{{"ui_kinds", QJsonArray::fromStringList(kinds)}};
        QStringList got;
        // The namespace has to be written out: the test method of the same name would otherwise
        // hide the function.
        for (const CodeComponent &c : CodeDocsOutputs::uiComponents(task, r))
            got << c.name + "|" + c.kind + "|" + c.path;
        QCOMPARE(got, expected);
    }

    // Compares the whole prompt, so a changed heading, blank line or order shows up at once. The
    // texts from the task and the facts about the component are joined here, and the number 2
    // becomes the file name the agent has to write.
    void prototypeTaskGolden()
    {
        const QJsonObject task{
            {"prototype", QJsonObject{{"prompt", "Собери мокап."}, {"rules", "Правила."}, {"catalog", "Каталог."}}}};
        CodeComponent c;
        c.name = "Кабинет";
        c.kind = "web";
        c.path = "apps/cabinet";
        c.stack = "React";
        c.platforms = {"web", "ios"};
        QCOMPARE(prototypeTask(task, c, 2),
                 QString("Собери мокап.\n\n## Компонент\n\n«Кабинет» — web, папка `apps/cabinet`, стек: React, "
                         "платформы: web, ios.\n\n## Куда положить результат\n\nФайл `nolva-out/prototype/2.json` — "
                         "мокап целиком, один JSON-объект. Существующий файл перезапиши.\n\n## Правила мокапа\n\n"
                         "Правила.\n\nКаталог."));
        // No name and the path "./" give the wording for the project as a whole. The task is
        // empty, so the prompt starts straight with the blank lines before the first heading.
        CodeComponent whole;
        whole.path = "./";
        QVERIFY(prototypeTask(QJsonObject(), whole, 0)
                    .startsWith("\n\n## Компонент\n\nИнтерфейс проекта целиком (папка `./`).\n\n"));
    }

    void choiceCount()
    {
        CodeDocsChoice choice;
        choice.docs = {{"brd", "a"}, {"frs", "b"}};
        choice.questions = {{"q", ""}};
        choice.components = true;
        choice.prototypes = {0, 2};
        choice.designs = true;
        // 2 documents + 1 question + 1 for the components + 2 prototypes + 1 for the designs = 7.
        QCOMPARE(choice.count(), 7);
        choice.prototypes.clear();
        // Without prototypes the designs no longer count, although the flag is still set: 2 + 1 +
        // 1 = 4.
        QCOMPARE(choice.count(), 4);
    }

    // The early and final stages have fixed values, whatever the counters say. While the agent
    // works, the bar starts at 0.1 and gains up to 0.4 from the commands run, plus a share for the
    // points done.
    void progress_data()
    {
        QTest::addColumn<int>("commands");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("read");
        QTest::addColumn<int>("files");
        QTest::addColumn<CodeDocsStage>("stage");
        QTest::addColumn<double>("value");
        QTest::newRow("idle") << 5 << 1 << 2 << 5 << 10 << CodeDocsStage::idle << 0.0;
        QTest::newRow("failed") << 5 << 1 << 2 << 5 << 10 << CodeDocsStage::failed << 0.0;
        QTest::newRow("task") << 0 << 0 << 8 << 0 << 0 << CodeDocsStage::task << 0.02;
        QTest::newRow("copy") << 0 << 0 << 8 << 0 << 0 << CodeDocsStage::copy << 0.06;
        QTest::newRow("review") << 0 << 0 << 8 << 0 << 0 << CodeDocsStage::review << 1.0;
        QTest::newRow("saved") << 0 << 0 << 0 << 0 << 0 << CodeDocsStage::saved << 1.0;
        // The divisor follows the number of files but is at least 15: 3 / 15 = 0.2, so 0.1 + 0.4 *
        // 0.2 = 0.18.
        QTest::newRow("10 files divide by 15") << 3 << 0 << 8 << 0 << 10 << CodeDocsStage::agent << 0.1 + 0.4 * 0.2;
        // At the other end the divisor stops at 120: 60 / 120 = 0.5, so 0.1 + 0.4 * 0.5 = 0.3.
        QTest::newRow("500 files divide by 120") << 60 << 0 << 8 << 0 << 500 << CodeDocsStage::agent << 0.3;
        // The share from the work stops at its full 0.4. With zero points the other share is 0 and
        // nothing is divided by zero, which leaves 0.5.
        QTest::newRow("no points") << 100 << 0 << 0 << 100 << 50 << CodeDocsStage::agent << 0.5;
        // With everything done the value is held at 0.97, so the bar is not full before the review
        // stage.
        QTest::newRow("capped") << 100 << 8 << 8 << 100 << 50 << CodeDocsStage::prototype << 0.97;
        QTest::newRow("saving none") << 0 << 0 << 0 << 0 << 0 << CodeDocsStage::saving << 0.05;
        // Saving and design count only points: 0.05 + 0.92 * 2 / 4 = 0.51.
        QTest::newRow("saving half") << 0 << 2 << 4 << 0 << 0 << CodeDocsStage::design << 0.05 + 0.46;
    }
    void progress()
    {
        QFETCH(int, commands);
        QFETCH(int, done);
        QFETCH(int, points);
        QFETCH(int, read);
        QFETCH(int, files);
        QFETCH(CodeDocsStage, stage);
        QFETCH(double, value);
        // qFuzzyCompare compares relative to the size of the numbers and is of no use when one of
        // them is 0. Adding 1 to both sides makes the rows that expect 0.0 work.
        QVERIFY(qFuzzyCompare(1 + CodeDocsLines::progress(commands, done, points, read, files, stage), 1 + value));
    }

    // Paths in the step lines are shown relative to the copy. A copy in the system's temporary
    // folder is recognised by its folder name and number even without a root; one inside the
    // project needs the root.
    void rel_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("shown");
        QTest::newRow("system temp copy") << "/tmp/nolva-code-docs/1700000000000001/lib/a.dart"
                                          << ""
                                          << "lib/a.dart";
        QTest::newRow("project copy") << "/home/u/shop/.nolva/tmp/code-docs/17/lib/a.dart"
                                      << "/home/u/shop/.nolva/tmp/code-docs/17/"
                                      << "lib/a.dart";
        // Backslashes are turned into slashes, in the part that is shown as well.
        QTest::newRow("backslashes") << "C:\\w\\nolva-code-docs\\12\\src\\x.ts"
                                     << ""
                                     << "src/x.ts";
        QTest::newRow("dot slash") << "./src/x.ts"
                                   << "/r"
                                   << "src/x.ts";
        // A path outside the copy stays whole, so the user can see that the agent looked
        // elsewhere.
        QTest::newRow("elsewhere") << "/etc/hosts"
                                   << "/r"
                                   << "/etc/hosts";
    }
    void rel()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QFETCH(QString, shown);
        QCOMPARE(CodeDocsLines::rel(path, root), shown);
    }

    // Here the paths sit inside a command line, so they have to be found in the middle of the text
    // and not just at its start.
    void command_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("shown");
        QTest::newRow("system temp copy") << "cat /tmp/nolva-code-docs/123/lib/a.dart"
                                          << ""
                                          << "cat lib/a.dart";
        // Only the path is cut; the quotes around it stay, so the command still reads correctly.
        QTest::newRow("quoted") << "grep -r x \"/tmp/nolva-code-docs/9/src\""
                                << ""
                                << "grep -r x \"src\"";
        // Both places are shortened, not just the first.
        QTest::newRow("project copy") << "ls /p/.nolva/tmp/code-docs/5/lib && cat /p/.nolva/tmp/code-docs/5/x"
                                      << "/p/.nolva/tmp/code-docs/5/"
                                      << "ls lib && cat x";
        QTest::newRow("no root") << "ls -la"
                                 << ""
                                 << "ls -la";
    }
    void command()
    {
        QFETCH(QString, command);
        QFETCH(QString, root);
        QFETCH(QString, shown);
        QCOMPARE(CodeDocsLines::command(command, root), shown);
    }

    void stepLine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        const QString root = "/tmp/nolva-code-docs/1";
        // A step without a tool name is the agent's own text. Line breaks and runs of spaces
        // become single spaces, so it fits on one line.
        QTest::newRow("text") << "" << QJsonObject() << "  Смотрю\n  код  "
                              << "💬 Смотрю код";
        // An empty line means there is nothing to show for this step.
        QTest::newRow("blank text") << "" << QJsonObject() << "  \n"
                                    << "";
        QTest::newRow("read") << "Read" << QJsonObject{{"file_path", root + "/lib/a.dart"}} << ""
                              << "📖 Читает lib/a.dart";
        QTest::newRow("read limit") << "Read" << QJsonObject{{"file_path", root + "/a"}, {"limit", 50}} << ""
                                    << "📖 Читает a (с 1, 50 строк)";
        QTest::newRow("read offset") << "Read" << QJsonObject{{"file_path", root + "/a"}, {"offset", 10}} << ""
                                     << "📖 Читает a (с 10)";
        QTest::newRow("write") << "Write" << QJsonObject{{"file_path", root + "/nolva-out/brd.md"}} << ""
                               << "✍ Пишет nolva-out/brd.md";
        QTest::newRow("multiedit") << "MultiEdit" << QJsonObject{{"file_path", root + "/x"}} << ""
                                   << "✍ Правит x";
        QTest::newRow("bash") << "Bash" << QJsonObject{{"command", "cat " + root + "/x"}} << ""
                              << "⌨ Команда: cat x";
        // Fetching the output of an earlier command gives no line of its own, although the step
        // has a tool name.
        QTest::newRow("bash output") << "BashOutput" << QJsonObject{{"bash_id", "1"}} << ""
                                     << "";
        QTest::newRow("grep") << "Grep" << QJsonObject{{"pattern", "TODO"}, {"path", root + "/src"}} << ""
                              << "🔎 Ищет «TODO» в src";
        QTest::newRow("glob") << "Glob" << QJsonObject{{"pattern", "**/*.ts"}} << ""
                              << "🗂 Список файлов **/*.ts";
        QTest::newRow("ls") << "LS" << QJsonObject{{"path", root + "/lib"}} << ""
                            << "🗂 Смотрит папку lib";
        QTest::newRow("task") << "Task" << QJsonObject{{"subagent_type", "explore"}} << ""
                              << "🤝 Помощник: explore";
        QTest::newRow("todo") << "TodoWrite" << QJsonObject{{"todos", QJsonArray{1, 2, 3}}} << ""
                              << "📝 План: 3 пунктов";
        // A tool without a wording of its own is shown by its name, so a new tool still leaves a
        // trace.
        QTest::newRow("other") << "WebFetch" << QJsonObject() << ""
                               << "🔧 WebFetch";
    }
    void stepLine()
    {
        QFETCH(QString, name);
        QFETCH(QJsonObject, input);
        QFETCH(QString, text);
        QFETCH(QString, line);
        AgentStep step{name, input, text};
        // The root passed in fits none of the paths. They are shortened only because the temporary
        // folder is recognised by its name.
        QCOMPARE(CodeDocsLines::stepLine(step, "/elsewhere"), line);
    }

    // The limit does not include the ellipsis: 130 characters become 120 plus "…", 121 in all.
    // Text within the limit gets no ellipsis, only its white space is tidied.
    void oneLineCut()
    {
        QCOMPARE(CodeDocsLines::oneLine(QString(130, 'a'), 120), QString(120, 'a') + "…");
        QCOMPARE(CodeDocsLines::oneLine(" a \t b\n", 120), QString("a b"));
    }
};

QTEST_GUILESS_MAIN(TestCodeDocsOutputs)
#include "tst_code_docs_outputs.moc"
