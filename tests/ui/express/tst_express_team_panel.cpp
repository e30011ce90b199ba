// The team panel of a running build and the current turn: the marks, lines
// and buttons of each agent row, the remote team list, the current item,
// the retry of a failed turn from a row and a message to an agent from a
// row (to the agent, or as a clarification through the stand-in service).
#include "core/nolva_theme.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/coding/coding_service.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/express_build/express_lanes.h"
#include "services/express_screens/express_build_view_state.h"
#include "services/express_screens/express_view_state.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/express_build_probe.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/snack_bar.h"
#include "ui/express/express_questions.h"
#include "ui/express/express_team.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Differs from the theme's red, amber and green used below, so a match shows that the function
// handed back the very colour it was given.
const QColor muted(0xFF, 0, 0xFF);

// Makes a plan item with the three fields the tests need. The default state leaves it open.
PlanItem item(const QString &number, const QString &text, const QString &state = QStringLiteral("todo"))
{
    PlanItem p;
    p.number = number;
    p.text = text;
    p.state = state;
    return p;
}

// Collects the texts of labels at any depth below root, in the order of the child tree; the
// comparisons with whole lists rely on that order. A null name matches every label.
QStringList texts(QWidget *root, const QString &name)
{
    QStringList out;
    for (auto *l : root->findChildren<QLabel *>(name))
        out << l->text();
    return out;
}

} // namespace

class TstExpressTeamPanel : public QObject
{
    Q_OBJECT
    std::unique_ptr<StandInService> _service;
    // Ties project p1 to the temporary folder, where the delivery records of the last two tests
    // are written.
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<QTemporaryDir> _root;
    // Made afresh in init(). The build and the coding service are looked up by this project, so
    // the tests and the panel reach the same objects.
    Project _project;

    // The screen state over a building version 2 whose kit revision is r1.
    std::unique_ptr<ExpressScreenState> screen()
    {
        // The session "s-7" is the one a clarification must later name in its query, and "r1" is
        // the revision that the cards and delivery records use.
        _service->answer(
            "GET", "/api/projects/p1/express", 200,
            QJsonObject{
                {"version",
                 QJsonObject{
                     {"number", 2}, {"state", "building"}, {"revision", "r1"}, {"interview_session_id", "s-7"}}},
                {"branch", "express"}});
        auto state = std::make_unique<ExpressScreenState>(_project, ExpressCallbacks{});
        awaitTask(state->load());
        // No build is started here, so its version number is written directly to agree with the
        // loaded record.
        ExpressBuildProbe::number(*ExpressBuild::of(_project)) = 2;
        return state;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // A general answer for posts under the project; the test of the clarification sets a more
        // exact one for its own path.
        _service->answer("POST", "/api/projects/*", 200, QJsonObject{});
        _service->answer("GET", "/api/projects/p1/design-briefs", 200, QJsonObject{{"items", QJsonArray{}}});
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "t"},
                                                               {"device_id", "dev-1"},
                                                               {"user_id", "u1"},
                                                               {"sync_dir_p1", _root->path()}});
        _project = Project{};
        _project.id = "p1";
        _project.name = "Магазин";
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "t", "dev-1"});
    }
    void cleanup()
    {
        RequestPath::setEndpointOverride(std::nullopt);
        // Runs with the service, the settings and the folder still in place, as they are released
        // below it.
        TestResets::resetAll();
        _settings.reset();
        _service.reset();
        _root.reset();
    }

    // Each state's icon, colour and tooltip; a pending request shows the
    // question mark in the colour of the state itself.
    void marks_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("working");
        QTest::addColumn<bool>("asking");
        QTest::addColumn<bool>("spinner");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("tip");
        const QColor amber = NolvaTokens::amber();
        // The icon is left empty because a spinner takes its place; marks() does not compare the
        // icon and colour of such a row.
        QTest::newRow("working") << "working" << true << false << true << "" << muted << "Выполняет поручение";
        // A request beats the spinner: the agent is still working, but the user has to see the
        // question. The colour stays that of "working", muted and not amber.
        QTest::newRow("working with a permission request")
            << "working" << true << true << false << "help" << muted << "Ожидает ответа или разрешения";
        // Here "asking" is the state itself, not a flag beside it, so the same question mark is
        // amber.
        QTest::newRow("asking") << "asking" << false << false << false << "help" << amber
                                << "Ожидает ответа или разрешения";
        // The limit, the expired login and the manual stop share the amber colour and differ in
        // icon and tooltip.
        QTest::newRow("limit") << "limit" << false << false << false << "hourglass_top" << amber
                               << "упёрся в лимит Claude";
        QTest::newRow("login") << "login" << false << false << false << "key_off" << amber
                               << "вход в Claude Code истёк";
        QTest::newRow("stopped") << "stopped" << false << false << false << "stop_circle" << amber
                                 << "остановлен вручную";
        // Red is kept for the state that needs a person.
        QTest::newRow("stuck") << "stuck" << false << false << false << "error" << NolvaTokens::red()
                               << "встал, нужен человек";
        QTest::newRow("done") << "done" << false << false << false << "check_circle" << NolvaTokens::green()
                              << "Работа дорожки завершена";
        // Merging, waiting and queued have one icon and colour, so the tooltip alone tells them
        // apart.
        QTest::newRow("merging") << "merging" << false << false << false << "pause_circle" << muted
                                 << "Ожидает слияния в основную ветку";
        QTest::newRow("waiting") << "waiting" << false << false << false << "pause_circle" << muted << "ждёт";
        QTest::newRow("queued") << "queued" << false << false << false << "pause_circle" << muted
                                << "ждёт свободного места";
        QTest::newRow("idle") << "idle" << false << false << false << "radio_button_unchecked" << muted
                              << "Нет активного поручения";
        // A state the panel does not know gets the look of "idle" and its own word as the tooltip,
        // so a new word from the service still shows up.
        QTest::newRow("unknown word") << "thinking" << false << false << false << "radio_button_unchecked" << muted
                                      << "thinking";
    }
    void marks()
    {
        QFETCH(QString, state);
        QFETCH(bool, working);
        QFETCH(bool, asking);
        QFETCH(bool, spinner);
        QFETCH(QString, icon);
        QFETCH(QColor, color);
        QFETCH(QString, tip);
        const ExpressTeam::Mark mark = ExpressTeam::markOf(state, working, asking, muted);
        QCOMPARE(mark.spinner, spinner);
        // With a spinner there is no icon to compare, so the tooltip is the remaining check.
        if (!spinner) {
            QCOMPARE(mark.icon, icon);
            QCOMPARE(mark.color, color);
        }
        QCOMPARE(mark.toolTip, tip);
    }

    // The line is coloured more sparingly than the mark: "asking" has an amber mark and "done" a
    // green one, yet both lines stay muted.
    void lineColours()
    {
        QCOMPARE(ExpressTeam::lineColor("stuck", muted), NolvaTokens::red());
        for (const char *state : {"limit", "login", "stopped"})
            QCOMPARE(ExpressTeam::lineColor(state, muted), NolvaTokens::amber());
        for (const char *state : {"asking", "working", "done", "idle"})
            QCOMPARE(ExpressTeam::lineColor(state, muted), muted);
    }

    // The rows go down in priority, and most of them also set inputs that must lose. The order is
    // the stage, a blocked build, the turn in work, waiting reports, then the plain wait.
    void stateLine_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("working");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("reports");
        QTest::addColumn<QString>("line");
        // Everything below the stage is set as well, so the row fails if any of it is looked at
        // first.
        QTest::newRow("stage first") << "Проверяю среду"
                                     << "blocked" << true << true << "Bash" << true << "Проверяю среду";
        // The agent is working with a tool, but a decision is needed from the user, and that goes
        // first.
        QTest::newRow("blocked") << ""
                                 << "blocked" << true << true << "Bash" << false << "Требуется решение";
        // Reports are waiting too, but they are not mentioned while the turn is running.
        QTest::newRow("working with a tool") << ""
                                             << "building" << true << true << "Bash" << true << "Агент выполняет Bash";
        QTest::newRow("working, no tool yet") << ""
                                              << "building" << true << true << "" << false << "Ожидаем ответ агента";
        // The tool's name is left from the last turn. With working off it is ignored and the
        // reports come through.
        QTest::newRow("reports wait") << ""
                                      << "building" << true << false << "Bash" << true << "Отчёт ожидает синхронизации";
        QTest::newRow("local, idle") << ""
                                     << "building" << true << false << "" << false << "Ожидание следующего хода";
        // The turn runs on another computer, so the local signs of work, the tool and the reports,
        // count for nothing.
        QTest::newRow("elsewhere") << ""
                                   << "building" << false << true << "Bash" << true << "Ожидание следующего хода";
    }
    void stateLine()
    {
        QFETCH(QString, stage);
        QFETCH(QString, status);
        QFETCH(bool, local);
        QFETCH(bool, working);
        QFETCH(QString, tool);
        QFETCH(bool, reports);
        QFETCH(QString, line);
        // The status is built from JSON, as it would come from the service, with nothing but the
        // state in it.
        QCOMPARE(ExpressTeam::turnStateLine(stage, ExpressBuildStatus::fromJson({{"state", status}}), local, working,
                                            tool, reports),
                 line);
    }

    // «3. Вход по коду»: item 3 while it is open; once it is done, the open
    // item whose text starts with the rest (or whose text before " — " the
    // rest starts with), else the first open item.
    void currentItem_data()
    {
        QTest::addColumn<QString>("third");
        QTest::addColumn<QString>("fourth");
        QTest::addColumn<QString>("picked");
        // The number decides while the item is open, so the similar text of item 4 does not
        // matter.
        QTest::newRow("item 3 open") << "todo"
                                     << "Вход по коду — SMS"
                                     << "3";
        // Item 3 is closed, so its number no longer counts. The rest, "Вход по коду", is compared
        // with the texts of the open items and leads to item 4.
        QTest::newRow("item 3 done, text before the dash") << "done"
                                                           << "Вход по коду — SMS"
                                                           << "4";
        // No dash here: the item's text is longer than the rest but begins with it, and that is
        // enough.
        QTest::newRow("item 3 done, text starts with the rest") << "done"
                                                                << "Вход по коду и паролю"
                                                                << "4";
        // Neither the number nor the text helps. Item 1 is done, so the first open item is 2.
        QTest::newRow("item 3 done, no text matches") << "done"
                                                      << "Каталог"
                                                      << "2";
    }
    void currentItem()
    {
        QFETCH(QString, third);
        QFETCH(QString, fourth);
        QFETCH(QString, picked);
        // Item 2 is open in every row and stands before item 4, so a pick of 4 proves that a
        // matching text beats the order of the plan.
        const QList<PlanItem> plan{item("1", "Регистрация", "done"), item("2", "Профиль"),
                                   item("3", "Вход по коду", third), item("4", fourth)};
        QCOMPARE(ExpressTeam::currentPlanItem(plan, "3. Вход по коду")->number, picked);
    }

    // The service's list of another computer's team: the main agent
    // without an arrow, helpers with one, counts only with a total.
    void remoteTeam()
    {
        // The cases of one line each: an empty id for the main agent, a lane with 2 of 5 done, a
        // lane whose total of 0 gives no count, and a value that is not an object and must yield
        // no line.
        const QJsonArray lanes{
            QJsonObject{{"id", ""}, {"title", "Главный агент"}, {"note", "вливает"}},
            QJsonObject{{"id", "web"}, {"title", "Веб"}, {"note", "пункт 4"}, {"done", 2}, {"total", 5}},
            QJsonObject{{"id", "app"}, {"title", "Приложение"}, {"note", "ждёт"}, {"total", 0}},
            QJsonValue("not a lane"),
        };
        QWidget host;
        QWidget *list = ExpressTeam::remoteTeam(*ExpressBuildStatus::fromJson({{"lanes", lanes}}).lanes, &host);
        // The heading has no name to search by, so it is looked for among all labels of the list.
        QVERIFY(texts(list, QString()).contains("Команда агентов"));
        // Three lines for four entries: the last entry is dropped.
        QCOMPARE(texts(list, "express.team.remote.line"),
                 (QStringList{"Главный агент — вливает", "↳ Веб — пункт 4 · сделано 2 из 5", "↳ Приложение — ждёт"}));
    }

    // Local team: the main agent's row, one nested row per lane with its
    // line, lane-plan count, questions and the button its state asks for.
    void teamRows()
    {
        auto state = screen();
        ExpressBuild *b = ExpressBuild::of(_project);
        // Sets the limit of helpers that the heading names; the main agent is not part of that 3.
        ExpressBuildProbe::agents(*b) = 3;
        ExpressBuildProbe::lanes(*b) = std::make_unique<ExpressLanes>(b);
        ExpressLanes &team = *b->lanes();
        // The state and note of the team itself belong to the main agent's row. "stuck" gives it
        // the error icon and the retry button.
        team.state = QStringLiteral("stuck");
        team.note = QStringLiteral("пункт 5 не собирается");
        // All three items belong to the lane "web", which makes 3 the total in its row; "app" has
        // no items and so no count.
        team.plan.items
            = {LaneItem{"1", "API", "done", "web", {}, false}, LaneItem{"2", "Форма", "todo", "web", {}, false},
               LaneItem{"3", "Экран", "todo", "web", {}, false}};
        LaneAgent *web = team.agent("web", "Веб");
        web->state = QStringLiteral("stopped");
        web->stuck = QStringLiteral("остановлен вручную");
        web->done = {"2"};
        // The second question has no default, so its line must come without the brackets.
        web->questions
            = {QJsonObject{{"text", "Какой порт?"}, {"default", "8080"}}, QJsonObject{{"text", "Нужен ли вход?"}}};
        LaneAgent *app = team.agent("app", "Приложение");
        app->state = QStringLiteral("idle");

        QWidget host;
        QWidget *panel = ExpressTeam::teamPanel(*state, &host);
        QCOMPARE(texts(panel, "express.team.heading"),
                 QStringList{"Команда агентов: главный и до 3 помощников одновременно"});
        QCOMPARE(texts(panel, "express.team.title"), (QStringList{"Главный агент", "Веб", "Приложение"}));
        QVERIFY(!panel->findChild<QLabel *>("express.team.none"));

        QWidget *main = panel->findChild<QWidget *>("express.team.row.main");
        QVERIFY(main);
        QCOMPARE(main->findChild<QLabel *>("express.team.line")->text(), QString("пункт 5 не собирается"));
        QCOMPARE(main->findChild<QWidget *>("express.team.mark")->property("icon").toString(), QString("error"));
        QCOMPARE(main->findChild<QPushButton *>("express.build.agent.continue")->text(), QString("Повторить"));
        // While the row offers a retry, it does not offer the message button.
        QVERIFY(!main->findChild<QPushButton *>("express.build.agent.say"));

        QWidget *webRow = panel->findChild<QWidget *>("express.team.row.web");
        // The reason of the stop and the count are joined into one line.
        QCOMPARE(webRow->findChild<QLabel *>("express.team.line")->text(),
                 QString("остановлен вручную · сделано 2 из 3"));
        QCOMPARE(texts(webRow, "express.team.question"),
                 (QStringList{"❓ Какой порт? (по умолчанию: 8080)", "❓ Нужен ли вход?"}));
        // A stopped lane is asked to go on with a message, which the dots announce; the stuck main
        // agent gets "Повторить" instead.
        QCOMPARE(webRow->findChild<QPushButton *>("express.build.agent.continue")->text(), QString("Продолжить…"));
        QCOMPARE(webRow->findChild<QWidget *>("express.team.mark")->toolTip(), QString("остановлен вручную"));

        // A picture of the panel for a look by eye.
        panel->resize(720, panel->sizeHint().height());
        saveScreenshot(panel->grab().toImage(), QStringLiteral("express-team-panel"));

        QWidget *appRow = panel->findChild<QWidget *>("express.team.row.app");
        // The lane has no note of its own, so the line is made from its state.
        QCOMPARE(appRow->findChild<QLabel *>("express.team.line")->text(), QString("ждёт поручения"));
        // An idle agent can be given an instruction, but there is nothing to continue.
        QVERIFY(appRow->findChild<QPushButton *>("express.build.agent.say")->isEnabled());
        QVERIFY(!appRow->findChild<QPushButton *>("express.build.agent.continue"));
        QVERIFY(appRow->findChild<QPushButton *>("express.build.agent.chat"));

        // The work suffix names the lanes' items by value.
        web->item = QStringLiteral("10");
        // The lanes now hold 10 and 2, in that order.
        app->item = QStringLiteral("2");
        team.task = QStringLiteral("item:a");
        // The main agent's item comes first, with "item:" cut off its task. The lanes' items
        // follow by number, 2 before 10: text order would put "10" first, and so would the order
        // of the lanes. The "current" of the status is not repeated in this suffix.
        QCOMPARE(ExpressTeam::nowLine(ExpressBuildViewState::of(b), ExpressBuildStatus::fromJson({{"current", "x"}}),
                                      ExpressBuildStatus()),
                 QString(" · в работе: a, 2, 10"));

        // Without lanes yet: the main row and the note.
        team.laneAgents.clear();
        // The list of agents has just been cleared, so web and app are not used from here on.
        QWidget *empty = ExpressTeam::teamPanel(*state, &host);
        QCOMPARE(texts(empty, "express.team.title"), QStringList{"Главный агент"});
        QVERIFY(empty->findChild<QLabel *>("express.team.none"));
    }

    // "Повторить" on a row hands the agent's open card to the build's retry;
    // its refusal becomes the screen's error. Without a card nothing happens.
    void retryFromRow()
    {
        // The two halves use the same row: the first click finds no card, the second finds one
        // made after the row was built. The button must therefore look for the card when it is
        // pressed.
        auto state = screen();
        ExpressBuild *b = ExpressBuild::of(_project);
        CodingService *main = CodingService::of(_project);
        QWidget host;
        QWidget *row = ExpressTeam::agentRow(*state, {}, "встал", "stuck", main, "Главный агент", {}, false, &host);
        row->findChild<QPushButton *>("express.build.agent.continue")->click();
        // Gives a retry started by the click a chance to show an error before the check that there
        // is none.
        QCoreApplication::processEvents();
        QVERIFY(state->error().isEmpty());

        // A card of version 1 while the build works on version 2.
        ExpressActions::instance()->report(_project, main->actionSource(), "Повторить", "Ход прерван", "Агент встал", 1,
                                           QJsonObject{{"revision", "r1"}});
        // Confirms that the card was filed under the main agent's source, where the row will look
        // for it.
        QVERIFY(ExpressActions::instance()->pending("p1", "agent/main"));
        // The card has the current revision but version 1, and the build is at 2. The differing
        // version is what the refusal below speaks of.
        QCOMPARE(b->number(), 2);
        row->findChild<QPushButton *>("express.build.agent.continue")->click();
        QVERIFY(spinUntil([&] { return !state->error().isEmpty(); }));
        QCOMPARE(state->error(), QString("Откройте исходную версию на машине исполнителя"));
    }

    // "Продолжить…" on a stopped lane: the prepared phrase goes to that
    // lane's agent (here refused: the build is not launched), never to the
    // service as a clarification.
    void continueStoppedLaneGoesToTheAgent()
    {
        auto state = screen();
        // Puts a delivery record for version 2 into the project's folder. With a kit installed an
        // instruction could go out as a clarification, which is just what must not happen to the
        // prepared phrase.
        ExpressDelivery(_root->path(), 2).update(QJsonObject{{"revision", "r1"}});
        _service->clearRequests();
        QWidget host;
        host.show();
        // The lane has no coding service of its own here, so nullptr is passed; the dialog takes
        // its title from the name "Веб".
        QWidget *row = ExpressTeam::agentRow(*state, "web", "остановлен", "stopped", nullptr, "Веб", {}, true, &host);
        row->findChild<QPushButton *>("express.build.agent.continue")->click();
        QDialog *dialog = openDialog("express.say");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Написать: Веб"));
        // The dialog opens with the phrase for a halted agent already filled in, so it can be sent
        // as it is.
        QCOMPARE(dialog->findChild<QPlainTextEdit *>("express.say.text")->toPlainText(),
                 ExpressQuestions::haltedText());
        dialog->findChild<QPushButton *>("express.say.send")->click();
        // The refusal arrives as a snack bar message after some turns of the event loop, so the
        // test waits for its text. It also shows that the message did take the way to the agent.
        QVERIFY(spinUntil([] {
            return SnackBar::lastMessage()
                == QStringLiteral("Откройте текущий этап и получите подтверждённый план перед запуском агента.");
        }));
        // Checked after the refusal has come, when a wrong post would already have been made.
        QVERIFY(_service->requestsTo("POST", "/api/projects/p1/interview/messages").isEmpty());
    }

    // "Написать…" with an instruction while a kit is installed: the screen's
    // operation "clarification" posts it to the version's interview and
    // shows its notice.
    void instructionBecomesAClarification()
    {
        // Starts from the same delivery record as the test above. What differs is the button and a
        // text typed by the user, and these send the message to the service.
        auto state = screen();
        ExpressDelivery(_root->path(), 2).update(QJsonObject{{"revision", "r1"}});
        _service->answer("POST", "/api/projects/p1/interview/messages", 200, QJsonObject{{"ok", true}});
        _service->clearRequests();
        QWidget host;
        host.show();
        QWidget *row
            = ExpressTeam::agentRow(*state, "app", "ждёт поручения", "idle", nullptr, "Приложение", {}, true, &host);
        row->findChild<QPushButton *>("express.build.agent.say")->click();
        QDialog *dialog = openDialog("express.say");
        QVERIFY(dialog);
        // Unlike "Продолжить…", this button opens an empty text box.
        QCOMPARE(dialog->findChild<QPlainTextEdit *>("express.say.text")->toPlainText(), QString());
        dialog->findChild<QPlainTextEdit *>("express.say.text")->setPlainText("Продолжай с пункта 4");
        dialog->findChild<QPushButton *>("express.say.send")->click();
        // The notice is set once the service has answered, so after this wait the request is
        // already recorded.
        QVERIFY(spinUntil([&] {
            return state->notice()
                == QStringLiteral("Уточнение записано. Проверьте его в блоке «Требует действия» вверху Экспресса.");
        }));
        const auto posts = _service->requestsTo("POST", "/api/projects/p1/interview/messages");
        // One press of the button must make exactly one post.
        QCOMPARE(posts.size(), 1);
        // The interview session of the loaded record goes into the query, and the text goes into
        // the JSON body unchanged.
        QCOMPARE(posts.first().query.queryItemValue("interview"), QString("s-7"));
        QCOMPARE(QJsonDocument::fromJson(posts.first().body).object().value("text").toString(),
                 QString("Продолжай с пункта 4"));
        // A recorded clarification leaves a notice and no error beside it.
        QVERIFY(state->error().isEmpty());
    }
};

QTEST_MAIN(TstExpressTeamPanel)
#include "tst_express_team_panel.moc"
