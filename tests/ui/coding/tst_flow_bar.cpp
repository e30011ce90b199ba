// The development flow bar of the coding screen over the loopback service's
// epic flow: its states (loading error, no epics, the current epic, all
// accepted, stalled), the epic header and strip, review findings and the
// documents-impact banner cut at six, the questions notice, the start
// button's label and its dialog.
#include "core/app_settings.h"
#include "services/api/request_path.h"
#include "services/reviews/review_panel_state.h"
#include "support/dialog_answer.h"
#include "support/fit_check.h"
#include "support/stand_in_service.h"
#include "ui/coding/confirm_dialog.h"
#include "ui/coding/conversation_view.h"
#include "ui/coding/flow_bar.h"
#include "ui/reviews/independent_review_panel.h"
#include "ui/reviews/reviews_area.h"

#include "coding_screen_fixture.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QtTest>

namespace {

// Builds one epic as the flow answer carries it, one of four tasks done unless told otherwise. The
// keys of `more` are merged last and QJsonObject::insert replaces a value already there, so
// {{"tasks_done", 4}} gives an epic at 4/4 while "tasks_total" stays 4.
QJsonObject epic(const QString &id, const QString &title, QJsonObject more = {})
{
    QJsonObject e{{"id", id}, {"title", title}, {"tasks_done", 1}, {"tasks_total", 4}};
    for (auto it = more.begin(); it != more.end(); ++it)
        e.insert(it.key(), it.value());
    return e;
}

// Numbers the findings from 1, so a test can tell by text which ones were cut. The first is tied
// to task T-1 and the rest carry an empty task id, which covers both forms of the line: "•
// Замечание 1 (T-1)" and "• Замечание 6" without brackets.
QJsonArray findings(int n)
{
    QJsonArray out;
    for (int i = 1; i <= n; ++i)
        out << QJsonObject{{"title", QString("Замечание %1").arg(i)}, {"task_id", i == 1 ? "T-1" : ""}};
    return out;
}

// Collects the label texts a user could read under `root`. isVisibleTo(root) ignores whether
// `root` itself is on screen but leaves out labels hidden by themselves or by a parent in between,
// so leftovers of another state do not count.
QStringList texts(QWidget *root)
{
    QStringList out;
    for (QLabel *l : root->findChildren<QLabel *>())
        if (!l->text().isEmpty() && l->isVisibleTo(root))
            out << l->text();
    return out;
}

// Compares whole label texts, not parts of them: "задачи 1/4" is found just when some visible
// label says exactly that.
bool hasText(QWidget *root, const QString &text)
{
    return texts(root).contains(text);
}

// The path without its query. The tests read the target and the subject from the recorded
// request's query instead.
const QString latestPath = QStringLiteral("/api/projects/p1/code-review/latest");

// A review run in the given state, wrapped by the callers under "run". Its id and head_sha matter
// beyond display: acceptFromThePanelUnderChange expects them back in the posted summary and
// commit.
QJsonObject reviewRun(const QString &state)
{
    return QJsonObject{{"id", "run-7"},
                       {"state", state},
                       {"head_sha", "abc1234def5678"},
                       {"result",
                        QJsonObject{{"summary", "Проверено"},
                                    {"findings", QJsonArray{}},
                                    {"checks", QJsonArray{QJsonObject{{"task", "T-1"}, {"exit_code", 0}}}}}}};
}

} // namespace

// Each test describes the service's answers with answerFlow(), then opens the screen and reads the
// bar. The order matters, since opening sends the requests. init() and cleanup() rebuild the stand
// around every data row, so no answer or recorded request passes from one row to the next.
class TstFlowBar : public QObject
{
    Q_OBJECT

    CodingScreenStand _stand;

    // Sets the answers to the GET requests of the flow, merge requests, questions, documents
    // impact and skip-coding. It can be called again on an open screen to change the flow before a
    // loadFlow(). Questions and impact left out of such a call become empty lists; they do not
    // keep their former content.
    void answerFlow(int status, const QJsonObject &flow, const QList<QJsonObject> &questions = {},
                    const QList<QJsonObject> &impact = {})
    {
        // The one answer that takes the caller's status; the others stay at 200, so an error row
        // fails the flow alone.
        _stand.service->answer("GET", "/api/projects/p1/coding/flow", status, flow);
        _stand.service->answer("GET", "/api/projects/p1/merge-requests", 200, QJsonObject{});
        QJsonArray q;
        for (const QJsonObject &o : questions)
            q << o;
        _stand.service->answer("GET", "/api/projects/p1/prep/questions", 200, QJsonObject{{"items", q}});
        QJsonArray t;
        for (const QJsonObject &o : impact)
            t << o;
        _stand.service->answer("GET", "/api/projects/p1/docs/impact", 200, QJsonObject{{"tasks", t}});
        _stand.service->answer("GET", "/api/projects/p1/skip-coding", 200, QJsonObject{});
    }
    // The screen once the flow bar shows the loaded flow (or its error).
    CodingScreen *open()
    {
        CodingScreen *screen = _stand.open();
        _stand.loaded(screen);
        // Either outcome ends the wait. With a 500 answer there is an error text to wait for, and
        // waiting for a flow value alone would run to the timeout.
        spinUntil([&] {
            CodingService *svc = _stand.main();
            return svc->flow().has_value() || !svc->flowError().isEmpty();
        });
        // The flow may be there before the other loads have gone out. Waiting for four recorded
        // requests, then running the event loop twice, gives their replies and the events those
        // post a chance to reach the widgets.
        spinUntil([&] { return _stand.service->requests().size() >= 4; });
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return screen;
    }

private Q_SLOTS:
    // Qt's test mode sends the standard writable locations to separate test folders, which keeps
    // the run away from the user's own settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // Runs before each data row, not just before each test function. A service that does not
        // listen fails the row here, ahead of less telling timeouts.
        _stand.setUp();
        QVERIFY(_stand.service->isListening());
    }
    void cleanup() { _stand.tearDown(); }

    // Each row gives the HTTP status, the flow's body, texts that must all appear in the bar, and
    // the start button's label. An empty label means that the button must be absent.
    void states_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("flow");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("start");
        // Two accepted epics, shared by the rows that end in "all accepted". The 2 in their
        // expected text is the length of this list.
        const QJsonArray two{epic("EPIC-1", "Вход", {{"review", QJsonObject{{"verdict", "accepted"}}}}),
                             epic("EPIC-2", "Профиль", {{"review", QJsonObject{{"verdict", "accepted"}}}})};
        // The service's own message is expected after the bar's prefix, so the body of a failed
        // answer counts too.
        QTest::newRow("error") << 500 << QJsonObject{{"message", "Сервис недоступен"}}
                               << QStringList{"Эпики не загрузились: Сервис недоступен"} << "";
        QTest::newRow("no epics")
            << 200 << QJsonObject{{"epics", QJsonArray{}}}
            << QStringList{"Эпиков пока нет — их собирает подготовка к разработке в ИИ-мастере. "
                           "Тогда здесь появятся команды: начать проект, ревью эпика, доработка и "
                           "следующий эпик."}
            << "";
        // The place comes from the list: EPIC-2 is the second of three, hence "Эпик 2 из 3" and
        // the ▶ at 2 in the strip. "задачи 1/4" are the defaults of epic(), and EPIC-3 shows that
        // an empty title still gets its place.
        QTest::newRow("current epic, not started")
            << 200
            << QJsonObject{{"epics", QJsonArray{epic("EPIC-1", "Вход"), epic("EPIC-2", "Профиль"), epic("EPIC-3", "")}},
                           {"current", "EPIC-2"}}
            << QStringList{"Эпик 2 из 3", "EPIC-2 · Профиль", "задачи 1/4", "1. ○ 1", "2. ▶ 2", "3. ○ 3"}
            << "Начать разработку";
        // The flow's "accepted" count of 1 goes with "Продолжить" in place of "Начать". The epic
        // itself is in rework, so the verdict and its round are expected beside it.
        QTest::newRow("current epic after an accepted one")
            << 200
            << QJsonObject{{"epics",
                            QJsonArray{epic("EPIC-1", "Вход",
                                            {{"review", QJsonObject{{"verdict", "rework"}, {"round", 2}}}})}},
                           {"current", "EPIC-1"},
                           {"accepted", 1}}
            << QStringList{"Эпик 1 из 1", "на доработке · раунд 2"} << "Продолжить разработку";
        // EPIC-9 matches no epic in the list, so there is no current one to show, and the accepted
        // epics lead to the closing step.
        QTest::newRow("current names no epic: all accepted")
            << 200 << QJsonObject{{"epics", two}, {"current", "EPIC-9"}}
            << QStringList{"✓ Все эпики приняты: 2. Дальше — сверка: что запланировано и что сделано; пробелы станут "
                           "эпиками следующего круга."}
            << "Сверить и закончить круг";
        // A string and a number stand where objects are expected. Neither counts as a stalled
        // entry, so the outcome equals that of the row above.
        QTest::newRow("stalled without map entries: all accepted")
            << 200 << QJsonObject{{"epics", two}, {"stalled", QJsonArray{"EPIC-1", 3}}}
            << QStringList{"✓ Все эпики приняты: 2. Дальше — сверка: что запланировано и что сделано; пробелы станут "
                           "эпиками следующего круга."}
            << "Сверить и закончить круг";
        // Work is stalled while the questions answer is empty, so the bar offers to lift the
        // blocks and no start button. Q-1 is expected with its summary; Q-2 has none and no text
        // is asked of it. Compare stalledOnQuestions(), where a matching open question exists.
        QTest::newRow("stalled")
            << 200
            << QJsonObject{{"epics", QJsonArray{epic("EPIC-1", "Вход", {{"blocked", true}})}},
                           {"stalled",
                            QJsonArray{QJsonObject{{"id", "Q-1"}, {"summary", "Нужен ключ API"}},
                                       QJsonObject{{"id", "Q-2"}}}}}
            << QStringList{"Кодинг стоит: эпики заблокированы, но вопросов без ответа нет — блокировки снимет "
                           "подготовка.",
                           "Q-1: Нужен ключ API"}
            << "";
    }
    void states()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, flow);
        QFETCH(QStringList, shown);
        QFETCH(QString, start);
        answerFlow(status, flow);
        CodingScreen *screen = open();
        FlowBar *bar = screen->flowBar();
        QVERIFY(bar);
        // Waits for each text by itself, since parts of the bar may be filled at different
        // moments. On failure the message lists what the bar showed instead.
        for (const QString &text : shown)
            QVERIFY2(spinUntil([&] { return hasText(bar, text); }), qPrintable(text + " | " + texts(bar).join(" | ")));
        auto *button = bar->findChild<QPushButton *>("coding.auto.start");
        // Checks both directions at once: a button where a label is expected, and none where the
        // label is empty.
        QCOMPARE(button != nullptr, !start.isEmpty());
        if (button) {
            QCOMPARE(button->text(), start);
            QVERIFY(button->isEnabled());
        }
        // The retry button belongs to the failed load and the unblock button to the "stalled" row.
        // Comparing for equality also catches either one turning up in another state.
        QCOMPARE(bar->findChild<QPushButton *>("coding.flow.retry") != nullptr, status != 200);
        // The QString on the right makes this a comparison of text; two plain char pointers would
        // compare addresses.
        QCOMPARE(bar->findChild<QPushButton *>("coding.auto.unblock") != nullptr,
                 QTest::currentDataTag() == QString("stalled"));
        // The empty chat's hint names the start button only where there is one.
        const QString hint = screen->conversation()->emptyText()->text();
        // The hint quotes the button's label in «», so without a button the quote mark must be
        // missing altogether.
        if (start.isEmpty())
            QVERIFY2(hint.startsWith("Спросите агента о проекте") && !hint.contains("«"), qPrintable(hint));
        else
            QVERIFY2(hint.startsWith("Начните кнопкой сверху: «" + start + "»"), qPrintable(hint));
    }

    // A narrow bar (the chat beside a side panel) puts the header's items
    // on more lines, each whole: the start button, the task count and the
    // verdict with its round; only the epic's name may end in "…".
    void narrowHeaderWraps()
    {
        // A long title, a rework verdict with its round and a start button together give the
        // header more than a narrow line can hold.
        answerFlow(200,
                   QJsonObject{{"epics",
                                QJsonArray{epic("EPIC-1", "Вход"),
                                           epic("EPIC-2", "Перемещение остатков между складами",
                                                {{"review", QJsonObject{{"verdict", "rework"}, {"round", 2}}}}),
                                           epic("EPIC-3", "Отчёты")}},
                               {"current", "EPIC-2"},
                               {"accepted", 1}});
        CodingScreen *screen = open();
        FlowBar *bar = screen->flowBar();
        QVERIFY(bar);
        // The verdict must be there before the resize, so that the layout is measured with its
        // full content.
        QVERIFY(spinUntil([&] { return hasText(bar, "на доработке · раунд 2"); }));
        // The chats tab beside a side panel in a 1000-wide window.
        screen->resize(464, 560);
        fit::settle();
        // Guards the premise: if the bar stayed wide, the checks below would pass without any
        // wrapping.
        QVERIFY2(bar->width() < 330, qPrintable(QString::number(bar->width())));
        auto *start = bar->findChild<QPushButton *>("coding.auto.start");
        QVERIFY(start && start->isVisible());
        // A button narrower than its minimum hint would have its label squeezed, even though it
        // counts as visible.
        QVERIFY2(start->width() >= start->minimumSizeHint().width(), qPrintable(QString::number(start->width())));
        // Width and height are both checked: a wrapped row can leave a label wide enough and still
        // cut it from below.
        for (const char *name : {"coding.flow.tasks", "coding.flow.verdict"}) {
            auto *label = bar->findChild<QLabel *>(name);
            QVERIFY2(label && label->isVisible(), name);
            QVERIFY2(label->width() >= label->minimumSizeHint().width(), name);
            QVERIFY2(label->height() >= label->sizeHint().height(), name);
        }
        // The general checks go over the whole bar for parts out of reach and cut labels, and the
        // failure names each of them.
        QStringList faults = fit::unreachable(bar) + fit::cutLabels(bar);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    }

    // Six findings and six impact tasks are listed whole; a seventh makes
    // "…и ещё 1".
    void cutAtSix_data()
    {
        // Six is the last count shown whole and seven the first one cut, so the two rows sit on
        // either side of the limit.
        QTest::addColumn<int>("count");
        QTest::newRow("6") << 6;
        QTest::newRow("7") << 7;
    }
    void cutAtSix()
    {
        QFETCH(int, count);
        // The epic's file says all tasks are done and the review wants rework.
        QList<QJsonObject> impact;
        // One count drives both lists: the same number of impact tasks here and of findings in the
        // epic below.
        for (int i = 1; i <= count; ++i)
            impact << QJsonObject{{"id", QString("T-%1").arg(i)}, {"title", "Задача"}, {"epic", "EPIC-1"}};
        // "tasks_done" of 4 overrides the default 1, so the epic stands at 4/4 with a rework
        // verdict.
        answerFlow(
            200,
            QJsonObject{
                {"epics",
                 QJsonArray{epic(
                     "EPIC-1", "Вход",
                     {{"tasks_done", 4},
                      {"review", QJsonObject{{"verdict", "rework"}, {"round", 1}, {"findings", findings(count)}}}})}},
                {"current", "EPIC-1"}},
            {}, impact);
        _stand.putChat("100", "Эпик", "dev");
        CodingScreen *screen = open();
        FlowBar *bar = screen->flowBar();
        // The header's text comes from FlowBar::impactHeader itself, so this waits for the banner
        // with the right count and leaves the wording to that method.
        QVERIFY(spinUntil([&] { return hasText(bar, FlowBar::impactHeader(count)); }));
        // The sixth task is on the list in both rows. With seven, the last one is folded into "…и
        // ещё 1" (7 - 6 = 1) and must not have a line of its own.
        QVERIFY(hasText(bar, "• T-6 «Задача» (EPIC-1)"));
        QCOMPARE(hasText(bar, "…и ещё 1"), count == 7);
        QCOMPARE(hasText(bar, "• T-7 «Задача» (EPIC-1)"), false);
        // The findings and the phase must agree: they are listed exactly when the service puts the
        // current epic in reworkNeeded. The limit of the findings is then checked where they are
        // shown.
        QCOMPARE(_stand.main()->phaseOf(*_stand.main()->currentEpic()) == EpicPhase::reworkNeeded,
                 hasText(bar, "• Замечание 1 (T-1)"));
        if (hasText(bar, "• Замечание 1 (T-1)")) {
            QVERIFY(hasText(bar, "• Замечание 6"));
            QVERIFY(!hasText(bar, "• Замечание 7"));
        }
    }

    // The questions notice counts open questions; critical ones hold work.
    void questionsNotice_data()
    {
        // `critical` is how many of the five questions hold work; `text` is the whole notice
        // expected for it.
        QTest::addColumn<int>("critical");
        QTest::addColumn<QString>("text");
        QTest::newRow("none critical") << 0 << "У агента есть вопросы: 5";
        QTest::newRow("two critical") << 2 << "Агент ждёт ответа: вопросов 5, из них держат работу — 2";
    }
    void questionsNotice()
    {
        QFETCH(int, critical);
        QFETCH(QString, text);
        QList<QJsonObject> questions;
        // The first `critical` questions get the flag: with 2, q0 and q1 are critical and q2 to q4
        // are not. All five stay open, so the total remains 5 in both rows.
        for (int i = 0; i < 5; ++i)
            questions << QJsonObject{{"id", QString("q%1").arg(i)},
                                     {"state", "open"},
                                     {"origin", "dev_agent"},
                                     {"critical", i < critical},
                                     {"summary", "Вопрос"}};
        answerFlow(200, QJsonObject{{"epics", QJsonArray{epic("EPIC-1", "Вход")}}, {"current", "EPIC-1"}}, questions);
        CodingScreen *screen = open();
        auto *notice = screen->findChild<QWidget *>("coding.questions-notice");
        // The notice is found while still hidden, so the test waits for its own hidden flag to
        // clear and does not search for it again.
        QVERIFY(spinUntil([&] { return !notice->isHidden(); }));
        QCOMPARE(screen->findChild<QLabel *>("coding.questions-notice.text")->text(), text);
        auto *button = notice->findChild<QPushButton *>("coding.questions");
        // The button counts all open questions, critical or not, so its number is the same for
        // both rows.
        QCOMPARE(button->text(), QString("Посмотреть вопросы (5)"));
        QVERIFY(button->isEnabled());
    }

    // All remaining work stalled on questions: the bar says so and the
    // screen's own notice stays away.
    void stalledOnQuestions()
    {
        // The stalled entry and the open question share the id q0, and the entry names EPIC-1, the
        // one epic left. That match sets this flow apart from the "stalled" row of states(), which
        // has no open questions.
        answerFlow(200,
                   QJsonObject{{"epics", QJsonArray{epic("EPIC-1", "Вход")}},
                               {"stalled", QJsonArray{QJsonObject{{"id", "q0"}, {"epics", QJsonArray{"EPIC-1"}}}}}},
                   {QJsonObject{{"id", "q0"}, {"state", "open"}, {"critical", true}}});
        CodingScreen *screen = open();
        FlowBar *bar = screen->flowBar();
        QVERIFY(spinUntil([&] { return hasText(bar, "Кодинг стоит: вся оставшаяся работа ждёт ответа человека."); }));
        // Checks the rule behind the text as well. The hidden notice on the next line shows that
        // the same question is not announced twice, once in the bar and once by the screen.
        QVERIFY(FlowBar::stalledAll(_stand.main()));
        QVERIFY(screen->findChild<QWidget *>("coding.questions-notice")->isHidden());
    }

    // The start dialog opens ticked; a cleared box leaves allow-all off,
    // "Отмена" changes nothing.
    void startDialog_data()
    {
        // `confirm` picks the button and `tick` the state of the box at that moment. Cancelling
        // with the box still ticked is the telling case: the tick must not reach the settings.
        // Both rows therefore end with allow-all off.
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("tick");
        QTest::newRow("cancel") << false << true;
        QTest::newRow("start without allow-all") << true << false;
    }
    void startDialog()
    {
        QFETCH(bool, confirm);
        QFETCH(bool, tick);
        answerFlow(200, QJsonObject{{"epics", QJsonArray{epic("EPIC-1", "Вход")}}, {"current", "EPIC-1"}});
        CodingScreen *screen = open();
        QPushButton *start = nullptr;
        // The lambda stores the found button as it tests it, so `start` is set once the wait
        // succeeds. The same pattern finds the dialog below.
        QVERIFY(spinUntil([&] { return (start = screen->flowBar()->findChild<QPushButton *>("coding.auto.start")); }));
        start->click();
        ConfirmDialog *dialog = nullptr;
        // The dialog is found after click() has returned, so it is driven from here and needs no
        // helper timer.
        QVERIFY(spinUntil([&] { return (dialog = screen->findChild<ConfirmDialog *>()) != nullptr; }));
        QCOMPARE(dialog->windowTitle(), QString("Непрерывная разработка"));
        QVERIFY(dialog->checkBox()->isChecked());
        dialog->checkBox()->setChecked(tick);
        if (confirm)
            dialog->confirmButton()->click();
        else
            dialog->reject();
        // Waits until the dialog is no longer among the screen's children, then runs the event
        // loop once more so that work following its end is done before the setting is read.
        QVERIFY(spinUntil([&] { return !screen->findChild<ConfirmDialog *>(); }));
        QCoreApplication::processEvents();
        QVERIFY(!AppSettings::instance()->codingAllowAll());
    }

    // The current epic carries the independent review panel while the
    // project's policy is not off; its acceptances only where the service
    // is idle and the epic is not accepted yet.
    void independentReviewPanel_data()
    {
        // The first four columns are input. `panel`, `manual` and `admin` are expectations: the
        // panel exists, its accept button shows, its override button shows.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<bool>("canOverride");
        QTest::addColumn<QString>("runState");
        QTest::addColumn<bool>("panel");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<bool>("admin");
        QTest::newRow("off") << "off"
                             << "" << false << "pass" << false << false << false;
        // A flow without a mode counts as one whose policy is off.
        QTest::newRow("no mode") << ""
                                 << "" << false << "pass" << false << false << false;
        // A passed run and the right to override still give no acceptance buttons here, because
        // the review is advisory.
        QTest::newRow("advisory") << "advisory"
                                  << "" << true << "pass" << true << false << false;
        QTest::newRow("required, passed") << "required"
                                          << "" << false << "pass" << true << true << false;
        // The pass and the override right are both present, yet an epic already accepted has
        // nothing more to accept, so both buttons stay away.
        QTest::newRow("required, already accepted") << "required"
                                                    << "accepted" << true << "pass" << true << false << false;
        // The run did not pass, so plain acceptance is closed; the right to override opens the
        // other button. The next row takes that right away and loses both.
        QTest::newRow("required, changes requested, may override")
            << "required"
            << "rework" << true << "changes_requested" << true << false << true;
        QTest::newRow("required, changes requested, no override")
            << "required"
            << "" << false << "changes_requested" << true << false << false;
    }
    void independentReviewPanel()
    {
        QFETCH(QString, mode);
        QFETCH(QString, verdict);
        QFETCH(bool, canOverride);
        QFETCH(QString, runState);
        QFETCH(bool, panel);
        QFETCH(bool, manual);
        QFETCH(bool, admin);
        ReviewsArea::install();
        QJsonObject more{{"tasks_done", 4}};
        // With no verdict the "review" key is left out entirely, as for an epic nobody has
        // reviewed; an empty verdict is not sent. The mode below is treated the same way.
        if (!verdict.isEmpty())
            more.insert("review", QJsonObject{{"verdict", verdict}, {"round", 1}});
        QJsonObject flow{{"epics", QJsonArray{epic("EPIC-1", "Вход", more)}},
                         {"current", "EPIC-1"},
                         {"can_override_code_review", canOverride}};
        if (!mode.isEmpty())
            flow.insert("code_review_mode", mode);
        answerFlow(200, flow);
        _stand.service->answer("GET", latestPath, 200, QJsonObject{{"run", reviewRun(runState)}});
        CodingScreen *screen = open();
        FlowBar *bar = screen->flowBar();
        QVERIFY(spinUntil([&] { return hasText(bar, "EPIC-1 · Вход"); }));
        auto *shown = qobject_cast<IndependentReviewPanel *>(bar->reviewPanel());
        QCOMPARE(shown != nullptr, panel);
        // Without a panel the service must not be asked for a run either, so the policy being off
        // costs no request.
        if (!panel) {
            QVERIFY(!bar->findChild<QWidget *>("code-review.panel"));
            QVERIFY(_stand.service->requestsTo("GET", latestPath).isEmpty());
            return;
        }
        QVERIFY(bar->isAncestorOf(shown));
        // Both conditions are needed: the run has arrived and no load is still going on. The
        // buttons depend on the run's state.
        QVERIFY(spinUntil([&] { return shown->state()->run().has_value() && !shown->state()->loading(); }));
        const QList<RecordedRequest> asked = _stand.service->requestsTo("GET", latestPath);
        // One request, for this epic. A second would mean that the panel was built or loaded twice
        // while the screen opened.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().query.queryItemValue("target"), QString("epic"));
        QCOMPARE(asked.first().query.queryItemValue("subject"), QString("EPIC-1"));
        // The panel is unfolded first: isVisibleTo() is false for a button under a hidden parent,
        // whatever the button's own state.
        shown->findChild<QToolButton *>("code-review.panel.toggle")->click();
        QCOMPARE(shown->findChild<QPushButton *>("code-review.panel.accept")->isVisibleTo(shown), manual);
        QCOMPARE(shown->findChild<QPushButton *>("code-review.panel.override")->isVisibleTo(shown), admin);
    }

    // The manual acceptance from the panel records the epic's review, and
    // the flow changing while its dialog is open keeps the panel, the
    // dialog and what it loaded.
    void acceptFromThePanelUnderChange()
    {
        ReviewsArea::install();
        // Kept in a variable because the test changes the epics later and serves the same flow
        // again.
        QJsonObject flow{{"epics", QJsonArray{epic("EPIC-1", "Вход", {{"tasks_done", 4}})}},
                         {"current", "EPIC-1"},
                         {"code_review_mode", "required"}};
        answerFlow(200, flow);
        _stand.service->answer("GET", latestPath, 200, QJsonObject{{"run", reviewRun("pass")}});
        _stand.service->answer("POST", "/api/projects/p1/coding/epics/EPIC-1/review", 200, QJsonObject{});
        CodingScreen *screen = open();
        FlowBar *bar = screen->flowBar();
        // A QPointer turns null when its widget is destroyed, which is how the test later tells a
        // kept panel from a rebuilt one.
        QPointer<QWidget> panel;
        QVERIFY(spinUntil([&] { return (panel = bar->reviewPanel()) != nullptr; }));
        auto *shown = qobject_cast<IndependentReviewPanel *>(panel.data());
        QVERIFY(spinUntil([&] { return shown->state()->run().has_value() && !shown->state()->loading(); }));
        shown->findChild<QToolButton *>("code-review.panel.toggle")->click();
        auto *accept = shown->findChild<QPushButton *>("code-review.panel.accept");
        QVERIFY(accept->isVisibleTo(shown));
        accept->click();
        QPointer<QDialog> dialog = openDialog("code-review-accept");
        QVERIFY(dialog);
        auto *field = dialog->findChild<QPlainTextEdit *>("code-review-accept.text");
        // Half of the note is typed before the flow changes and half after, with spaces around it.
        // "  Вход " and "проверен вручную  " join to "Вход проверен вручную" once the ends are
        // trimmed, which proves that the first half survived.
        field->insertPlainText("  Вход ");

        // The flow moves on meanwhile: the bar is drawn again around the same panel.
        flow["epics"] = QJsonArray{epic("EPIC-1", "Вход", {{"tasks_done", 4}, {"tasks_total", 5}})};
        answerFlow(200, flow);
        // The key is taken before the reload. Its change, together with "задачи 4/5", shows that
        // the bar was really redrawn; otherwise the checks that follow would prove nothing.
        const QString before = bar->shownKey();
        awaitTask(_stand.main()->loadFlow());
        QVERIFY(spinUntil([&] { return bar->shownKey() != before && hasText(bar, "задачи 4/5"); }));
        // Widgets given to deleteLater() die when this event is delivered. Delivering it now makes
        // a discarded panel vanish before its pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(panel);
        QCOMPARE(bar->reviewPanel(), panel.data());
        QVERIFY(bar->isAncestorOf(panel));
        QVERIFY(panel->isVisible());
        // Still the one request from the opening: the kept panel did not load its run again.
        QCOMPARE(_stand.service->requestsTo("GET", latestPath).size(), 1);
        QVERIFY(dialog && dialog->isVisible());

        // Puts the second half after the first, wherever the redraw left the cursor.
        field->moveCursor(QTextCursor::End);
        field->insertPlainText("проверен вручную  ");
        dialog->findChild<QPushButton *>("code-review-accept.ok")->click();
        const QString reviewPath = "/api/projects/p1/coding/epics/EPIC-1/review";
        QVERIFY(spinUntil([&] { return _stand.service->requestsTo("POST", reviewPath).size() == 1; }));
        const QJsonObject body
            = QJsonDocument::fromJson(_stand.service->requestsTo("POST", reviewPath).first().body).object();
        // The acceptance is tied to what was reviewed: the commit is the run's head_sha, the
        // summary names its id, and the typed note travels apart from both. There is no
        // "review_override", since this run passed.
        QCOMPARE(body.value("verdict").toString(), QString("accepted"));
        QCOMPARE(body.value("commit").toString(), QString("abc1234def5678"));
        QCOMPARE(body.value("summary_md").toString(), QString("Независимая проверка run-7."));
        QCOMPARE(body.value("manual_note").toString(), QString("Вход проверен вручную"));
        QVERIFY(!body.contains("review_override"));
        QVERIFY(_stand.settleRequests());
    }

    // Another epic or another mode gives a fresh panel; the policy turned
    // off takes it away.
    void panelFollowsEpicAndMode()
    {
        ReviewsArea::install();
        QJsonObject flow{{"epics", QJsonArray{epic("EPIC-1", "Вход"), epic("EPIC-2", "Профиль")}},
                         {"current", "EPIC-1"},
                         {"code_review_mode", "advisory"}};
        answerFlow(200, flow);
        _stand.service->answer("GET", latestPath, 200, QJsonObject{{"run", reviewRun("pass")}});
        CodingScreen *screen = open();
        FlowBar *bar = screen->flowBar();
        QPointer<QWidget> first;
        QVERIFY(spinUntil([&] { return (first = bar->reviewPanel()) != nullptr; }));
        // Serves the new flow, loads it and lets the bar redraw. The deferred deletions come last,
        // so that on return a replaced panel is gone and its QPointer null.
        auto reloadWith = [&](const QJsonObject &next) {
            answerFlow(200, next);
            awaitTask(_stand.main()->loadFlow());
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        // The epic stays the same and just the mode changes, so the loss of the first panel is due
        // to the mode alone. The next step changes the epic under an unchanged mode.
        flow["code_review_mode"] = "required";
        reloadWith(flow);
        QVERIFY(!first);
        QPointer<QWidget> second = bar->reviewPanel();
        QVERIFY(second);
        flow["current"] = "EPIC-2";
        reloadWith(flow);
        QVERIFY(!second);
        QVERIFY(bar->reviewPanel());
        // Earlier requests for EPIC-1 are still on record, so the last one is read: the fresh
        // panel must ask about its own epic.
        QVERIFY(spinUntil([&] {
            const QList<RecordedRequest> asked = _stand.service->requestsTo("GET", latestPath);
            return !asked.isEmpty() && asked.last().query.queryItemValue("subject") == "EPIC-2";
        }));
        flow["code_review_mode"] = "off";
        reloadWith(flow);
        QVERIFY(!bar->reviewPanel());
        // Looks for the widget by name too, so a panel the bar has let go of but left among its
        // children would be noticed.
        QVERIFY(!bar->findChild<QWidget *>("code-review.panel"));
        QVERIFY(_stand.settleRequests());
    }

    // The start button remains in place when the stand is set up with false, but it is disabled.
    void noFolderDisablesStart()
    {
        // init() has already set up a stand with the defaults, so it is taken down first.
        // cleanup() then takes down the second one.
        _stand.tearDown();
        _stand.setUp(false);
        answerFlow(200, QJsonObject{{"epics", QJsonArray{epic("EPIC-1", "Вход")}}, {"current", "EPIC-1"}});
        CodingScreen *screen = open();
        QPushButton *start = nullptr;
        QVERIFY(spinUntil([&] { return (start = screen->flowBar()->findChild<QPushButton *>("coding.auto.start")); }));
        QVERIFY(!start->isEnabled());
    }
};

// The class with Q_OBJECT lives in this .cpp, so its generated moc code is included after it,
// where the full class is known.
QTEST_MAIN(TstFlowBar)
#include "tst_flow_bar.moc"
