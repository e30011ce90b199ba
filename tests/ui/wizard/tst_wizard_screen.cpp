// The wizard tab against the loopback stand-in service: its frame (loading,
// error and retry, a failed reload), the blocks of a phase in their order,
// the phase grid's widths, following the hint, the working texts, and the
// blocks' own rules (gate, preparation, development track, documents,
// conclusion, changes, components and prototypes), with screenshots.
#include "core/ports.h"
#include "core/test_resets.h"
#include "services/api/request_path.h"
#include "services/wizard/wizard_busy.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/git_fixture.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/option_tile.h"
#include "ui/common/snack_bar.h"
#include "ui/ports/documents_views.h"
#include "ui/project/stage_gate_dialog.h"
#include "ui/project_tabs/project_tab_registry.h"
#include "ui/wizard/wizard_area.h"
#include "ui/wizard/wizard_blocks.h"
#include "ui/wizard/wizard_change_dialog.h"
#include "ui/wizard/wizard_conclusion.h"
#include "ui/wizard/wizard_keyed.h"
#include "ui/wizard/wizard_screen.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {
// The project that the screens here are opened on. Its id has to stay "p1": the request paths
// built on base spell the same id, and track() stores its synchronised folder under it.
Project project()
{
    Project p;
    p.id = "p1";
    p.name = "Флора";
    return p;
}

// Path prefix of the scripted answers and the request counts in this file. Answers are registered
// per method and path, so a request whose path is spelled differently will not meet its scripted
// answer.
const QString base = QStringLiteral("/api/projects/p1");

// Builds the smallest phase the screen can draw. The title is derived from the key, and the card
// puts the stage before it: phase("req", 2, ...) shows as "2. Этап req". The phase starts as
// "current" with can_act true; a test that needs something else inserts the key again, which
// replaces the value.
QJsonObject phase(const QString &key, int stage, const QStringList &blocks, const QString &state = "current")
{
    return QJsonObject{{"key", key},
                       {"stage", stage},
                       {"title", "Этап " + key},
                       {"summary", "Что делаем на этапе " + key},
                       {"state", state},
                       {"blocks", QJsonArray::fromStringList(blocks)},
                       {"can_act", true}};
}

// Collects the texts of the labels with this object name from the whole subtree. The list follows
// the order of child objects, not positions on screen, and hidden labels are included. Expected
// lists compared with the result therefore check creation order and count as well as wording.
QStringList labelsOf(QWidget *root, const QString &name)
{
    QStringList out;
    for (QLabel *l : root->findChildren<QLabel *>(name))
        out << l->text();
    return out;
}

// Captions of the push buttons below root. Buttons without a caption are left out, and a
// QToolButton such as the refresh control is not found at all because it is a different class.
QStringList buttonTexts(QWidget *root)
{
    QStringList out;
    for (QPushButton *b : root->findChildren<QPushButton *>())
        if (!b->text().isEmpty())
            out << b->text();
    return out;
}

// Returns null both when root is null and when no such button exists. That lets tests assert
// absence with bool(buttonNamed(...)), and lets a lookup be chained on a widget that may not be
// there.
QPushButton *buttonNamed(QWidget *root, const QString &name)
{
    return root ? root->findChild<QPushButton *>(name) : nullptr;
}

// Writes a picture of the widget to the build directory, replacing one of the same name. It proves
// that the widget can be rendered and the file written; the picture is not compared with anything.
// A failed QVERIFY leaves this helper alone, so the calling test carries on after it while being
// marked as failed.
void save(QWidget &widget, const QString &name)
{
    const QString dir = QStringLiteral(NOLVA_BUILD_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    // Pending layout and paint work has to run first, otherwise a picture taken right after show()
    // or resize() would have the old geometry.
    QApplication::processEvents();
    const QImage image = widget.grab().toImage();
    QVERIFY(!image.isNull());
    QVERIFY(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}
} // namespace

// The tests share one pattern: script the service's answers, open a screen, spin until the state
// has what the test needs, then call settled() and look at the widgets by object name. Answers go
// in before the screen opens, because opening starts the first load. Pointers into the page may be
// stale after a rebuild, which is why many checks call settled() again instead of reusing an
// earlier widget.
class TstWizardScreen : public QObject
{
    Q_OBJECT
private:
    // Owned by hand: created in init() and deleted in cleanup(), so each test function and each
    // data row has its own service with its own request log.
    StandInService *_service = nullptr;
    // Temporary settings with the same life as the service. track() writes the project's folder
    // here, so nothing it stores reaches the next row.
    std::unique_ptr<TempSettings> _settings;

    // Builds the wizard's answer with usable defaults. The stage is fixed at 2 whatever the phases
    // say, so with one phase of stage 1 the chip reads "этап 2 из 1". Nothing checks that current
    // names a phase in the list; unknownSelection() makes use of that.
    QJsonObject record(bool team, const QJsonArray &phases, const QString &current, const QJsonObject &extra = {}) const
    {
        QJsonObject r{{"team", team},
                      {"phases", phases},
                      {"current_phase", current},
                      {"stage", 2},
                      {"stage_name", "Требования"},
                      {"next_stage_name", "Разработка"},
                      {"hint", QJsonObject{{"text", "Соберите BRD"}}}};
        // Keys in extra replace the defaults whole, they are not merged. A "hint" passed here
        // drops the default text along with the rest of the default hint object.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            r.insert(it.key(), it.value());
        return r;
    }
    // Can be called again in the middle of a test: the next load then sees the new answer. frame()
    // and typedTextSurvivesReload() stage their reloads this way.
    void answerWizard(const QJsonObject &r, int status = 200) { _service->answer("GET", base + "/wizard", status, r); }

    // Opens a shown screen with a fresh WizardMemory, so no answer remembered by another screen
    // can stand in for a request. The caller owns the screen, and as a local of the test it is
    // destroyed before cleanup() deletes the service it talks to.
    std::unique_ptr<WizardScreen> open(WizardCallbacks callbacks = {}, int width = 1200)
    {
        auto screen
            = std::make_unique<WizardScreen>(project(), std::move(callbacks), 0, std::make_shared<WizardMemory>());
        // The height lets most blocks fit without scrolling; tests that need a scroll range or a
        // certain picture resize the screen afterwards.
        screen->resize(width, 1400);
        screen->show();
        return screen;
    }
    // Both halves matter: during a reload the previous record is still there, so has_value() alone
    // would be true too early. It speaks for the wizard's record alone. Runs, questions, changes,
    // the critic and the conclusion come from requests of their own, and tests that need them add
    // their own condition.
    static bool loaded(WizardScreen &s) { return s.state()->wizard().has_value() && !s.state()->loading(); }
    // The page after every queued rebuild ran.
    static QWidget *settled(WizardScreen &s)
    {
        // Two passes, because handling the first batch of events can queue another, such as a
        // rebuild that in turn asks for a layout.
        QApplication::processEvents();
        QApplication::processEvents();
        return s.page();
    }
    // Reads the order from the column that lays the blocks out. findChildren() would give the
    // order of child objects, which need not match the screen once blocks have been moved or built
    // again.
    static QStringList blockOrder(WizardScreen &s)
    {
        QStringList out;
        // The blocks in the order the card shows them.
        auto *items = settled(s)->findChild<KeyedColumn *>("wizard.phase-card.items");
        // Without a phase card the list stays empty, so a comparison with an expected order fails
        // with a readable difference instead of a crash.
        if (!items)
            return out;
        // Widgets in the column that do not carry the wizardBlock property are skipped; the
        // property's value is the block's name in the expected lists.
        for (QWidget *w : items->widgets())
            if (w->property("wizardBlock").isValid())
                out << w->property("wizardBlock").toString();
        return out;
    }

private Q_SLOTS:
    // Sends QStandardPaths to its test locations, so the run does not touch the user's own
    // configuration and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before each test function and each data row. The process-wide state is reset first,
    // then the settings and the service are made anew, so a row cannot see what the row before it
    // left behind.
    void init()
    {
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>();
        _service = new StandInService;
        QVERIFY(_service->start());
        // Has to follow start(), because the address is taken from the running service. From here
        // until cleanup() the application's requests go to it.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        // Baseline answers for the requests the screen makes beside the wizard's own. They say
        // "nothing there", so a test scripts just the path it is about by answering it again.
        _service->answer("GET", base + "/estimate", 200, QJsonObject{{"estimate", QJsonValue::Null}});
        for (const char *path : {"/prep/runs", "/prep/questions", "/reviews", "/changes"})
            _service->answer("GET", base + path, 200, QJsonObject{{"items", QJsonArray{}}});
        // An empty object means that no conclusion exists yet; the conclusion tests replace it
        // with one that has an id and a state.
        _service->answer("GET", base + "/review-conclusion", 200, QJsonObject{});
    }
    // Takes things down in reverse order of use: first the widgets that may still send requests,
    // then the address override, then the service, and the settings last.
    void cleanup()
    {
        // A test that stops at a failed check can leave its dialog open, and the next test would
        // find that dialog by name. Screens need no such care, as their tests own them.
        // topLevelWidgets() returns a list of its own, so deleting widgets during the loop does
        // not disturb the iteration.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                delete w;
        // Cleared before the service goes away, so no later request is directed at an address
        // nobody listens on.
        RequestPath::setEndpointOverride(std::nullopt);
        delete _service;
        _service = nullptr;
        _settings.reset();
    }

    // The rows sit on both sides of each limit, which shows that the limits are inclusive: 700
    // still gives 2 columns and 701 gives 4, 1100 still gives 4 and 1101 gives 8.
    void columns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("700") << 700 << 2;
        QTest::newRow("701") << 701 << 4;
        QTest::newRow("1100") << 1100 << 4;
        QTest::newRow("1101") << 1101 << 8;
    }
    // columnsFor() is a pure function of the width, so no screen and no service answer is needed.
    void columns()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QCOMPARE(WizardScreen::columnsFor(width), columns);
    }

    // Loading tiles while the first answer is out, the error view with its
    // retry, and a failed reload that keeps the record shown.
    void frame()
    {
        // The last argument holds the answer back far longer than the test runs, so the screen
        // stays in its loading state and the status 500 never comes into play.
        _service->answer("GET", base + "/wizard", 500, QJsonObject{{"detail", "Сервис прилёг"}}, 600000);
        auto held = open();
        QCOMPARE(settled(*held)->findChildren<QWidget *>("wizard.loading.tile").size(), 8);
        // The screen with the unanswered request is destroyed before the path gets its new answer,
        // so the two parts of the test cannot mix.
        held.reset();

        answerWizard(QJsonObject{{"detail", "Сервис прилёг"}}, 500);
        auto s = open();
        // loaded() cannot be used here, since it asks for a record and the first load brings none.
        // The error text is the sign that the load has ended.
        QVERIFY(spinUntil([&] { return !s->state()->error().isEmpty(); }));
        QWidget *error = settled(*s)->findChild<QWidget *>("wizard.error");
        QVERIFY(error);
        // The good answer must be in place before the retry is clicked, or the click would fetch
        // the same error again.
        answerWizard(record(true, QJsonArray{phase("req", 2, {"documents"})}, "req"));
        // The button is picked by its caption within the error view, so a retry offered elsewhere
        // on the page would not satisfy the test.
        QPushButton *retry = nullptr;
        for (QPushButton *b : error->findChildren<QPushButton *>())
            if (b->text().contains("Повтор"))
                retry = b;
        QVERIFY(retry);
        retry->click();
        // Success has to clear the error as well as bring a record; an error left behind would
        // pass a check of loaded() alone.
        QVERIFY(spinUntil([&] { return loaded(*s) && s->state()->error().isEmpty(); }));
        QCOMPARE(settled(*s)->findChild<QLabel *>("wizard.phase-card.title")->text(), QString("2. Этап req"));

        // The second failure differs from the first in that a record is already shown. The state
        // reports the error, yet the page keeps the phase card and does not switch to the error
        // view.
        answerWizard(QJsonObject{{"detail", "снова"}}, 500);
        // Awaiting the task means the load is over when the checks run, so the absence of the
        // error view is not just a matter of looking too early.
        awaitTask(s->state()->load());
        QVERIFY(!s->state()->error().isEmpty());
        QVERIFY(!settled(*s)->findChild<QWidget *>("wizard.error"));
        QCOMPARE(settled(*s)->findChild<QLabel *>("wizard.phase-card.title")->text(), QString("2. Этап req"));
    }

    // The blocks column is what the service sends, the order column is what the card shows. The
    // two differ: "tasks" and "gate" are expected without ever being sent, and some blocks that
    // were sent are dropped.
    void blockOrder_data()
    {
        QTest::addColumn<bool>("team");
        QTest::addColumn<QStringList>("blocks");
        QTest::addColumn<QStringList>("order");
        // The interview moves to the front although components are listed before it, and "tasks"
        // follows the preparation. Components stay ahead of the documents here because they are
        // listed ahead of them.
        QTest::newRow("early components")
            << true << QStringList{"components", "interview", "mockups", "prep", "documents"}
            << QStringList{"interview", "components", "mockups", "prep", "tasks", "documents", "gate"};
        // The counterpart of the row above: with documents listed first, components and prototypes
        // come after them. The interview still moves to the front, although it is listed last.
        QTest::newRow("late components") << true << QStringList{"documents", "components", "mockups", "interview"}
                                         << QStringList{"interview", "documents", "components", "mockups", "gate"};
        // While a phase has a review, its changes and releases stay out of the card; the gate
        // remains.
        QTest::newRow("review holds changes")
            << true << QStringList{"review", "changes", "releases"} << QStringList{"review", "gate"};
        // The same two blocks without the review: the changes appear, and "tasks" is shown where
        // the service sent "releases".
        QTest::newRow("changes and releases")
            << true << QStringList{"changes", "releases"} << QStringList{"changes", "tasks", "gate"};
        // The customer gets a short card whatever the phase lists: eight blocks are sent, tasks
        // and the estimate are shown, and there is no gate, which the team's rows end with.
        QTest::newRow("customer") << false << QStringList{"interview", "components", "prep",    "estimate",
                                                          "review",    "documents",  "changes", "releases"}
                                  << QStringList{"tasks", "estimate"};
        QTest::newRow("customer releases") << false << QStringList{"releases"} << QStringList{"tasks"};
    }
    // An answer without phases shows the wizard's empty state, no shells:
    // no stage chip, no hint bar, no phase card.
    void emptyAnswer_data()
    {
        // Both forms of "nothing" must look the same: keys that are absent, and keys that are
        // present with empty lists and objects.
        QTest::addColumn<QJsonObject>("answer");
        QTest::newRow("empty map") << QJsonObject{};
        QTest::newRow("empty lists") << QJsonObject{{"team", true}, {"phases", QJsonArray{}}, {"hint", QJsonObject{}}};
    }
    void emptyAnswer()
    {
        QFETCH(QJsonObject, answer);
        answerWizard(answer);
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s); }));
        QWidget *page = settled(*s);
        QVERIFY(page->findChild<QWidget *>("wizard.empty"));
        QVERIFY(!labelsOf(page, "wizard.empty.text").join("").isEmpty());
        // The refresh control has to exist in the empty state too, because it is the way out of
        // it; the end of this test uses it.
        QVERIFY(page->findChild<QToolButton *>("wizard.refresh"));
        QVERIFY(!page->findChild<QWidget *>("wizard.stage"));
        QVERIFY(!page->findChild<QWidget *>("wizard.hint"));
        QVERIFY(!page->findChild<QWidget *>("wizard.phase-card"));
        // Phases arriving with a refresh replace the empty state.
        answerWizard(record(true, QJsonArray{phase("a", 1, {"documents"})}, "a"));
        page->findChild<QToolButton *>("wizard.refresh")->click();
        // The page is fetched again on each poll, because the rebuild that brings the phase card
        // runs only when events are processed.
        QVERIFY(spinUntil([&] { return settled(*s)->findChild<QWidget *>("wizard.phase-card") != nullptr; }));
        QVERIFY(!settled(*s)->findChild<QWidget *>("wizard.empty"));
    }

    // A hint without a target is a plain line that offers no move; the actor
    // of a phase is named in words, never by a role id.
    void hintWithoutTargetAndActor_data()
    {
        // Covers a known role id, the client, a plain name and an id that is not known. Known ids
        // are translated and a name is shown as it came, while "ops_lead" is replaced by general
        // wording so that a raw id never reaches the page.
        QTest::addColumn<QString>("actor");
        QTest::addColumn<QString>("line");
        QTest::newRow("role id") << "analyst"
                                 << "действует аналитик";
        QTest::newRow("client") << "client"
                                << "действует заказчик";
        QTest::newRow("a name") << "Анна Петрова"
                                << "действует Анна Петрова";
        QTest::newRow("unknown id") << "ops_lead"
                                    << "действует другой участник команды";
    }
    void hintWithoutTargetAndActor()
    {
        QFETCH(QString, actor);
        QFETCH(QString, line);
        // phase() makes a phase the user can act on. These inserts turn it into one that waits for
        // somebody else.
        QJsonObject p = phase("a", 1, {"documents"});
        p.insert("can_act", false);
        p.insert("actor", actor);
        // This hint replaces the default one and has no target key at all, which is a different
        // case from the empty target object in hint_data().
        answerWizard(record(true, QJsonArray{p}, "a", QJsonObject{{"hint", QJsonObject{{"text", "Ждём заказчика"}}}}));
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s); }));
        QWidget *page = settled(*s);
        QCOMPARE(labelsOf(page, "wizard.phase.actor"), QStringList{line});
        QWidget *hint = page->findChild<QWidget *>("wizard.hint");
        QVERIFY(hint);
        // The leads property and the arrow cursor together say that the line cannot be clicked;
        // the loop below makes sure that the words do not invite a click either.
        QCOMPARE(hint->property("leads").toBool(), false);
        QCOMPARE(hint->cursor().shape(), Qt::ArrowCursor);
        for (QLabel *l : hint->findChildren<QLabel *>())
            QVERIFY2(!l->text().contains("нажмите"), qPrintable(l->text()));
        // The two numbers have different sources: 2 is the record's own stage, 1 comes from the
        // single phase in the list. They are not expected to agree.
        QCOMPARE(labelsOf(page, "wizard.stage"), QStringList{"этап 2 из 1 · Требования"});
    }

    // Opens one phase of stage 3 with the row's blocks and compares what the card shows, then
    // checks two things that depend on the same data: the screen's name and the actor line.
    void blockOrder()
    {
        QFETCH(bool, team);
        QFETCH(QStringList, blocks);
        QFETCH(QStringList, order);
        answerWizard(record(team, QJsonArray{phase("w", 3, blocks)}, "w"));
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s); }));
        QCOMPARE(blockOrder(*s), order);
        // The name takes the first block as sent, not as shown. In the "early components" row that
        // is "components" although the interview is drawn first, and for the customer it can be a
        // block that is not shown at all.
        QCOMPARE(s->screenName(), "project/wizard/" + blocks.first());
        // The actor line only for the team.
        QCOMPARE(settled(*s)->findChildren<QLabel *>("wizard.phase.actor").size(), team ? 1 : 0);
    }

    // The tab of a project screen keeps its memory in the screen's store: a
    // tab built again with the same event count shows the answer without a
    // request; one built after an event loads.
    void memoryOfTheProjectScreen()
    {
        // Registers the wizard with the tab registry. Without it ProjectTabRegistry::create()
        // below has nothing to build a WizardScreen from.
        WizardScreenArea::install();
        answerWizard(record(true, QJsonArray{phase("a", 1, {"interview"})}, "a"));
        ProjectTabContext context;
        context.project = project();
        // The store is shared through the context and outlives each tab built from it, so it is
        // the one place where an answer can survive.
        context.store = std::make_shared<ProjectScreenStore>();
        // Builds the tab the way a project screen does, from the context as it is at the time of
        // the call. Because the context is captured by reference, the changed wizardGeneration
        // below reaches the third tab.
        auto build = [&] {
            return std::unique_ptr<QWidget>(ProjectTabRegistry::create(ProjectTabId::Wizard, context, nullptr));
        };
        auto first = build();
        auto *screen = qobject_cast<WizardScreen *>(first.get());
        QVERIFY(screen);
        QVERIFY(spinUntil([&] { return loaded(*screen); }));
        // The first tab is destroyed before the second is built, so whatever the second one shows
        // has come from the store and not from a living screen.
        first.reset();
        // Counted after the first load has ended. The later checks compare with this number
        // instead of a fixed one, so they do not depend on how many requests a first load makes.
        const int gets = int(_service->requestsTo("GET", base + "/wizard").size());
        auto again = build();
        // Checked right after construction and without spinning: the remembered answer must be
        // there at once, not after a quick request.
        QVERIFY(qobject_cast<WizardScreen *>(again.get())->state()->wizard().has_value());
        // Gives a queued request the chance to be sent, so an unwanted one would show in the
        // count.
        QApplication::processEvents();
        QCOMPARE(int(_service->requestsTo("GET", base + "/wizard").size()), gets);
        again.reset();
        // The remembered answer belongs to event count 0. With 1 the tab no longer accepts it and
        // makes exactly one new request.
        context.wizardGeneration = 1;
        auto later = build();
        QVERIFY(spinUntil([&] { return int(_service->requestsTo("GET", base + "/wizard").size()) == gets + 1; }));
    }

    // Broken data must not stop the page: the current phase "zz" is not in the list, and one entry
    // of the list is a string instead of an object.
    void unknownSelection()
    {
        answerWizard(record(true, QJsonArray{phase("a", 1, {}), "не фаза"}, "zz"));
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s); }));
        // No phase matches "zz", so the stage and the title are both blank and just the separator
        // of "stage. title" is left.
        QCOMPARE(settled(*s)->findChild<QLabel *>("wizard.phase-card.title")->text(), QString(". "));
        QCOMPARE(settled(*s)->findChildren<QWidget *>().size() > 0, true);
        s->state()->select("a");
        // Phase "a" has no blocks to take a name from, so the screen name falls back to the stage
        // number.
        QCOMPARE(s->screenName(), QString("project/wizard/stage-1"));
        // The string in the list is not counted as a phase: the total is 1 although the array has
        // two entries.
        QCOMPARE(settled(*s)->findChild<QLabel *>("wizard.stage")->text(), QString("этап 2 из 1 · Требования"));
    }

    // Following the hint: asked first or not, then where it leads.
    void hint_data()
    {
        // The asked column says whether a confirmation comes before the move; the opened column
        // names the callback, phase or dialog the hint must end at.
        QTest::addColumn<QJsonObject>("target");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("opened");
        QTest::newRow("empty target") << QJsonObject{} << false << "";
        QTest::newRow("interview") << QJsonObject{{"route", "interview"}} << true << "interview";
        QTest::newRow("tasks") << QJsonObject{{"route", "tasks"}} << true << "tasks";
        // The callback gets false: following a hint opens the coding view without asking it to
        // start.
        QTest::newRow("coding") << QJsonObject{{"app", "coding"}} << true << "coding:false";
        // The test sets no callback for a local app, so the hint falls back to its route and opens
        // the tasks.
        QTest::newRow("local without callback") << QJsonObject{{"app", "local"}, {"route", "tasks"}} << true << "tasks";
        // The component id comes from the hint itself, next to the target, which is why the row's
        // target does not mention c9.
        QTest::newRow("mockup") << QJsonObject{{"app", "mockup"}} << true << "mockup:c9";
        // A phase target calls no callback; the result is read from the selected phase after the
        // hint has been followed.
        QTest::newRow("phase") << QJsonObject{{"phase", "b"}} << true << "phase:b";
        // The value arrives as a number, not as a flag or a string, and must still count as a
        // request to advance. The gate dialog is itself the question, so no confirmation comes
        // before it.
        QTest::newRow("numeric advance") << QJsonObject{{"advance", 3}} << false << "gate";
    }
    void hint()
    {
        QFETCH(QJsonObject, target);
        QFETCH(bool, asked);
        QFETCH(QString, opened);
        // One hint serves all rows: the component is always present, and just the mockup row is
        // expected to use it.
        QJsonObject hint{{"text", "Перейдите"}, {"target", target}, {"component", "c9"}};
        answerWizard(record(true, QJsonArray{phase("a", 1, {"documents"}), phase("b", 2, {"changes"}, "upcoming")}, "a",
                            QJsonObject{{"hint", hint}}));
        // The gate dialog asks for this path when it opens; an empty object is enough for it to
        // appear.
        _service->answer("GET", base + "/gates", 200, QJsonObject{});
        QString got;
        // Each callback writes what it was called with into got, so a single string comparison
        // covers both the choice of callback and its argument.
        WizardCallbacks cb;
        cb.openInterview = [&] { got = "interview"; };
        cb.openTasks = [&] { got = "tasks"; };
        cb.openCoding = [&](bool start) { got = start ? "coding:true" : "coding:false"; };
        cb.openMockup = [&](const QString &c) { got = "mockup:" + c; };
        int cards = 0;
        cb.loadCard = [&] { ++cards; };
        auto s = open(cb);
        QVERIFY(spinUntil([&] { return loaded(*s); }));
        // followHint() returns a task that stays pending while a dialog is open. Keeping it in a
        // variable lets the test answer the dialog first and await the rest afterwards.
        auto follow = s->followHint();
        if (asked) {
            QVERIFY(answerDialog("dialog/estimate-confirm", "estimate-confirm.ok"));
        } else if (opened == "gate") {
            QDialog *gate = nullptr;
            // The gate dialog is found by its class among the visible top-level windows, since it
            // is opened from inside the pending task and nothing returns a pointer to it.
            QVERIFY(spinUntil([&] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (auto *d = qobject_cast<StageGateDialog *>(w); d && d->isVisible())
                        gate = d;
                return gate != nullptr;
            }));
            // Rejecting closes the dialog without moving the stage. The card and the wizard are
            // still expected to reload, as the checks at the end show.
            gate->reject();
            got = "gate";
        }
        // Has to come after the dialog was answered: awaiting earlier would wait for a task that
        // itself waits for the user.
        awaitTask(std::move(follow));
        if (opened.startsWith("phase:"))
            got = "phase:" + s->state()->phase();
        QCOMPARE(got, opened);
        if (opened == "gate") {
            // The card and the wizard reload after the dialog, back on the current phase.
            QCOMPARE(cards, 1);
            QCOMPARE(s->state()->phase(), QString("a"));
        }
        // Nothing else was asked.
        QApplication::processEvents();
        // With a zero wait this asks whether a second confirmation is open at this moment; the
        // events have just been processed, so one that was queued would be visible.
        QVERIFY(!openDialog("dialog/estimate-confirm", 0));
    }

    // Two phases have a preparation block, but there is one running preparation. The text must
    // appear at one of them and not at both.
    void workingTexts()
    {
        answerWizard(record(
            true, QJsonArray{phase("a", 1, {"documents"}), phase("p", 2, {"prep"}), phase("q", 3, {"prep"})}, "p"));
        _service->answer(
            "GET", base + "/prep/runs", 200,
            QJsonObject{{"items",
                         QJsonArray{QJsonObject{
                             {"id", "r1"}, {"state", "running"}, {"summary", QJsonObject{{"progress", "эпики"}}}}}}});
        auto s = open();
        // The run comes from its own request and can arrive after the wizard's record, so both are
        // waited for.
        QVERIFY(spinUntil([&] { return loaded(*s) && s->state()->prepRun().has_value(); }));
        // The text is built from the run's progress: "эпики" becomes "подготовка: эпики". The
        // phase is addressed by its stage number as a string, and stage 3 stays without a text
        // although it has the same block.
        QCOMPARE(s->workingAt("2"), QStringList{"подготовка: эпики"});
        QCOMPARE(s->workingAt("3"), QStringList());
        // The page puts "Сейчас: " before the same text, and the single entry shows that the line
        // is not repeated for the other phase.
        QCOMPARE(labelsOf(settled(*s), "wizard.working.text"), QStringList{"Сейчас: подготовка: эпики"});
        QVERIFY(s->prepRunning());
    }

    // The suffix that follows a gate item's label, by kind of item and by how far it has come.
    void gateState_data()
    {
        QTest::addColumn<QJsonObject>("item");
        QTest::addColumn<QString>("state");
        QTest::newRow("no label") << QJsonObject{{"done", true}} << "";
        // For a finished item the status is a statement; compare the next row, where the same
        // field becomes something still needed.
        QTest::newRow("done") << QJsonObject{{"done", true}, {"status_label", "утверждён"}} << " — утверждён";
        QTest::newRow("condition") << QJsonObject{{"kind", "epics"}, {"status_label", "эпики"}} << " — нужно: эпики";
        // A document item without a current status means that the document does not exist yet, and
        // the wording says so instead of naming a status.
        QTest::newRow("no document") << QJsonObject{{"kind", "document"}, {"status_label", "подписан"}}
                                     << ": нужен «подписан», документа ещё нет";
        // The wanted status is shown as the service labelled it, while the current one arrives as
        // an id and is translated: pending_signature becomes «на подписи».
        QTest::newRow("on signature") << QJsonObject{{"kind", "document"},
                                                     {"status_label", "подписан"},
                                                     {"current_status", "pending_signature"}}
                                      << ": нужен «подписан», сейчас «на подписи»";
        // A status id with no translation is shown as it came, so a new status on the service side
        // still gives a readable line.
        QTest::newRow("unknown status") << QJsonObject{{"kind", "document"},
                                                       {"status_label", "подписан"},
                                                       {"current_status", "archived"}}
                                        << ": нужен «подписан», сейчас «archived»";
    }
    void gateState()
    {
        QFETCH(QJsonObject, item);
        QFETCH(QString, state);
        // The item goes through fromJson(), so the row also covers how absent keys are read: an
        // item without "done" counts as not done.
        QCOMPARE(WizardBlocks::gateState(WizardGateItem::fromJson(item)), state);
    }

    // Which control closes the gate block, and how its items read, by the phase's state, the gate
    // and the right to move the stage.
    void gate_data()
    {
        QTest::addColumn<QString>("state");
        // A QJsonValue and not an object, so that the last row can carry null for a phase that has
        // no gate.
        QTest::addColumn<QJsonValue>("gate");
        QTest::addColumn<bool>("mayMove");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("control");
        // Two items show the defaults. The first is done and explicitly not blocking, hence "(по
        // желанию)". The second has neither key, so it is open and gets no such mark: an item
        // blocks unless the service says otherwise.
        const QJsonObject g{
            {"to_name", "Разработка"},
            {"items",
             QJsonArray{QJsonObject{{"label", "BRD"}, {"done", true}, {"blocking", false}},
                        QJsonObject{{"label", "Смета"}, {"kind", "estimate"}, {"status_label", "подписана"}}}}};
        // The first two rows differ in the right to move alone: with it there is the advance
        // button, without it a note that an admin makes the move.
        QTest::newRow("current, may move")
            << "current" << QJsonValue(g) << true << QStringList{"✓ BRD (по желанию)", "○ Смета — нужно: подписана"}
            << "wizard.advance";
        QTest::newRow("current, admin moves")
            << "current" << QJsonValue(g) << false << QStringList{"✓ BRD (по желанию)", "○ Смета — нужно: подписана"}
            << "wizard.gate.admin";
        // For a phase that is not the current one the items are still listed, but the stage cannot
        // be moved from there, even by somebody who may move it.
        QTest::newRow("not current") << "done" << QJsonValue(g) << true
                                     << QStringList{"✓ BRD (по желанию)", "○ Смета — нужно: подписана"} << "";
        // Without a gate there is no next stage: no items, and the end note in place of a button.
        QTest::newRow("last stage") << "current" << QJsonValue() << true << QStringList{} << "wizard.gate.end";
    }
    void gate()
    {
        QFETCH(QString, state);
        QFETCH(QJsonValue, gate);
        QFETCH(bool, mayMove);
        QFETCH(QStringList, lines);
        QFETCH(QString, control);
        QJsonObject p = phase("g", 2, {"documents"}, state);
        // The key is left out rather than set to null, which is how the service's answer looks for
        // the last stage in this test.
        if (!gate.isNull())
            p.insert("gate", gate);
        // The two flags are on in all rows, so whether their widgets appear is decided by the
        // phase's state and gate, as the checks below spell out.
        answerWizard(record(true, QJsonArray{p}, "g",
                            QJsonObject{{"can_move_stage", mayMove}, {"gates_off", true}, {"early_repo", true}}));
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s); }));
        QWidget *page = settled(*s);
        QCOMPARE(labelsOf(page, "wizard.gate.item"), lines);
        // The early repository needs both a current phase and a gate, while the note about gates
        // being off needs the gate alone. The "not current" row tells them apart: the note is
        // there, the repository is not.
        QCOMPARE(bool(page->findChild<QWidget *>("wizard.early-repo")), state == "current" && !gate.isNull());
        QCOMPARE(bool(page->findChild<QWidget *>("wizard.gate.off")), !gate.isNull());
        // Checks all three controls in every row, so a second one shown by mistake next to the
        // right one is caught too.
        for (const QString name : {"wizard.advance", "wizard.gate.admin", "wizard.gate.end"})
            QCOMPARE(bool(page->findChild<QWidget *>(name)), name == control);
    }

    // The gate's item list is empty, so nothing is left to do and the page says that everything is
    // ready. Creating the repository then fails, and the failure must not leave the button stuck.
    void earlyRepository()
    {
        QJsonObject p = phase("g", 2, {"documents"});
        p.insert("gate", QJsonObject{{"to_name", "Разработка"}, {"items", QJsonArray{}}});
        answerWizard(record(true, QJsonArray{p}, "g", QJsonObject{{"early_repo", true}}));
        // The failure carries a detail text, and that text is what the user has to see in the
        // snack bar.
        _service->answer("POST", base + "/repo", 502, QJsonObject{{"detail", "Git-хостинг недоступен"}});
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s); }));
        QPushButton *create = buttonNamed(settled(*s), "wizard.repo.create");
        QVERIFY(create && create->isEnabled());
        QVERIFY(labelsOf(s->page(), "").contains("всё готово"));
        create->click();
        // Waits for two things that may not come at the same moment: the action key is cleared,
        // and the message from the service is shown.
        QVERIFY(spinUntil(
            [&] { return s->state()->acting().isEmpty() && SnackBar::lastMessage().contains("Git-хостинг"); }));
        // The button is looked up again because the page may have been rebuilt when the action
        // started and when it ended.
        QVERIFY(buttonNamed(settled(*s), "wizard.repo.create")->isEnabled());
    }

    // The one-line summary of a preparation run: words for the state, then whichever counts the
    // summary has.
    void runLine_data()
    {
        QTest::addColumn<QJsonObject>("run");
        QTest::addColumn<QString>("line");
        // Counts are appended in a fixed form after the state: 3 epics and 12 tasks give " ·
        // эпиков 3 · задач 12". Counts that are absent are not mentioned.
        QTest::newRow("ok with counts") << QJsonObject{{"state", "ok"},
                                                       {"summary", QJsonObject{{"epics", 3}, {"tasks", 12}}}}
                                        << "готово · эпиков 3 · задач 12";
        QTest::newRow("noop") << QJsonObject{{"state", "noop"}, {"summary", QJsonObject{{"requirements", 4}}}}
                              << "документы не менялись — подготовка не нужна · требований 4";
        // A failed run shows its reason and nothing more. The two epics in its summary are left
        // out, since counts after a failure would read like a result.
        QTest::newRow("failed with counts")
            << QJsonObject{{"state", "failed"}, {"summary", QJsonObject{{"error", "нет BRD"}, {"epics", 2}}}}
            << "не прошла: нет BRD";
        // One of the pair is enough to show both: 3 from memory with no model count is written as
        // "из памяти 3, модели 0".
        QTest::newRow("memory without model")
            << QJsonObject{{"state", "waiting_for_user"}, {"summary", QJsonObject{{"from_memory", 3}}}}
            << "ждёт ответа на вопросы · из памяти 3, модели 0";
        // An unknown state is shown by its id, without a translation.
        QTest::newRow("unknown") << QJsonObject{{"state", "paused"}} << "paused";
    }
    void runLine()
    {
        QFETCH(QJsonObject, run);
        QFETCH(QString, line);
        QCOMPARE(WizardBlocks::runLine(PrepRun::fromJson(run)), line);
    }

    // The preparation's question: an option, an own answer, blanks sending nothing.
    void prepAnswer()
    {
        // The prep action in the record is what lets the user answer; the block itself comes from
        // the phase.
        answerWizard(record(true, QJsonArray{phase("p", 4, {"prep"})}, "p",
                            QJsonObject{{"actions", QJsonObject{{"prep", true}}}}));
        // The id is a number here, while typedTextSurvivesReload() uses strings: both must work,
        // and 17 has to appear in the answer's path. The second option is a string instead of an
        // object and must be dropped.
        _service->answer("GET", base + "/prep/questions", 200,
                         QJsonObject{{"items",
                                      QJsonArray{QJsonObject{
                                          {"id", 17},
                                          {"state", "open"},
                                          {"summary", "Какая оплата?"},
                                          {"blocking_scope", "global"},
                                          {"recommendation", "Карта"},
                                          {"options", QJsonArray{QJsonObject{{"label", "Карта"}}, "не вариант"}}}}}});
        _service->answer("POST", base + "/prep/questions/17/answer", 200, QJsonObject{});
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s) && !s->state()->prepQuestions().isEmpty(); }));
        QWidget *page = settled(*s);
        // One button for two entries: the malformed option is skipped and does not spoil the valid
        // one beside it.
        QCOMPARE(page->findChildren<QPushButton *>("wizard.prep-question.option").size(), 1);
        QLineEdit *field = page->findChild<QLineEdit *>("wizard.prep-question.field");
        QVERIFY(field);
        // Spaces alone count as no answer. The events are processed before the check, so a request
        // that was queued by the click would already be in the log.
        field->setText("   ");
        buttonNamed(page, "wizard.prep-question.answer")->click();
        QApplication::processEvents();
        QVERIFY(_service->requestsTo("POST", base + "/prep/questions/17/answer").isEmpty());
        field->setText("  Через СБП ");
        buttonNamed(page, "wizard.prep-question.answer")->click();
        QVERIFY(spinUntil([&] { return !_service->requestsTo("POST", base + "/prep/questions/17/answer").isEmpty(); }));
        const QJsonObject body
            = QJsonDocument::fromJson(_service->requestsTo("POST", base + "/prep/questions/17/answer").first().body)
                  .object();
        // The text is trimmed before it is sent: "  Через СБП " arrives without its outer spaces.
        QCOMPARE(body.value("answer").toString(), QString("Через СБП"));
        // An own answer names no option. The comparison accepts both an absent key and an empty
        // one.
        QCOMPARE(body.value("option").toString(), QString());
        // The confirmation appears after the service has answered, which is later than the moment
        // the request is logged, hence a second wait.
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage() == "Ответ принят — подготовка продолжит с ним"; }));
    }

    // The track's steps by the development step and whether the folder is a
    // synchronised git working copy.
    void track_data()
    {
        QTest::addColumn<QJsonValue>("step");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<QStringList>("states");
        // With nothing started, the first step that is not fulfilled is the current one: the
        // folder without a working copy, and the step after it once the folder is there.
        QTest::newRow("no step, no folder")
            << QJsonValue() << false << QStringList{"now", "todo", "todo", "todo", "todo"};
        QTest::newRow("no step, folder") << QJsonValue() << true << QStringList{"done", "now", "todo", "todo", "todo"};
        // The service can be further along than this computer: the audit is current although the
        // folder step is still open, and the steps before it are not claimed as done.
        QTest::newRow("audit, no folder")
            << QJsonValue("audit") << false << QStringList{"todo", "todo", "now", "todo", "todo"};
        QTest::newRow("done, folder") << QJsonValue("done") << true
                                      << QStringList{"done", "done", "done", "done", "done"};
        // A step the screen does not know marks nothing as current and nothing as passed; only the
        // folder, which is checked locally, counts as done.
        QTest::newRow("unknown, folder") << QJsonValue("later") << true
                                         << QStringList{"done", "todo", "todo", "todo", "todo"};
    }
    void track()
    {
        QFETCH(QJsonValue, step);
        QFETCH(bool, synced);
        QFETCH(QStringList, states);
        // Declared before the screen, so it is removed after the screen is destroyed. It exists in
        // both kinds of row; what differs is whether it is a git repository.
        QTemporaryDir folder;
        if (synced) {
            git_fixture::IsolatedGit git;
            git_fixture::must(folder.path(), {"init", "-q"});
        }
        // The folder is set in all rows. A plain directory therefore does not count as
        // synchronised; it must also be a git working copy.
        awaitTask(_settings->settings()->setSyncDir("p1", folder.path()));
        QJsonObject dev{{"round", 3}, {"accepted", 0}};
        // "No step" means the key is absent, not that it is null.
        if (!step.isNull())
            dev.insert("step", step);
        answerWizard(record(true, QJsonArray{phase("d", 5, {"review"})}, "d",
                            QJsonObject{{"development", dev}, {"actions", QJsonObject{{"review", true}}}}));
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s); }));
        QWidget *page = settled(*s);
        QStringList got;
        // The order of the rows matters here: the states are compared with the expected list
        // position by position.
        for (QWidget *row : page->findChildren<QWidget *>("wizard.track.step"))
            got << row->property("state").toString();
        QCOMPARE(got, states);
        QCOMPARE(labelsOf(page, "wizard.track.heading"), QStringList{"🛠 Ход разработки · круг 3"});
        // The start button belongs to the second step and exists only while that step is current,
        // which among the rows happens with a folder and no development step.
        QCOMPARE(bool(buttonNamed(page, "wizard.dev.start")), states.value(1) == "now");
        if (buttonNamed(page, "wizard.dev.start"))
            QCOMPARE(buttonNamed(page, "wizard.dev.start")->text(), QString("Продолжить разработку"));
        // The note at the end is tied to the step "done" itself and not to the individual step
        // marks.
        QCOMPARE(bool(page->findChild<QWidget *>("wizard.track.done")), step == QJsonValue("done"));
    }

    // "Проверено — работает": a refused mark shows the error, not the done text.
    void localChecked_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("snack");
        QTest::newRow("recorded") << 200 << "Отмечено: проект работает локально";
        QTest::newRow("refused") << 503 << "Журнал не принял отметку";
    }
    void localChecked()
    {
        QFETCH(int, status);
        QFETCH(QString, snack);
        answerWizard(record(true, QJsonArray{phase("d", 5, {"review"})}, "d",
                            QJsonObject{{"development", QJsonObject{{"step", "local"}}}}));
        // Both rows send the same body. With status 200 the detail must be ignored and the done
        // text shown; with 503 the detail itself is the message.
        _service->answer("POST", base + "/app-events", status, QJsonObject{{"detail", "Журнал не принял отметку"}});
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s); }));
        QPushButton *checked = buttonNamed(settled(*s), "wizard.local.checked");
        QVERIFY(checked && checked->isEnabled());
        checked->click();
        // The first wait ends once the action is over and some message is shown, the second
        // compares the message, so a failure tells whether the answer or its wording is at fault.
        QVERIFY(spinUntil([&] { return s->state()->acting().isEmpty() && !SnackBar::lastMessage().isEmpty(); }));
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage() == snack; }));
    }

    void documentRows()
    {
        // Three documents for three cases: one that does not exist yet and can be generated; a
        // signed one, whose "how" also allows generation; and one with an unknown status and
        // source, an open question count of 2 and a gate that does not block. The last must be
        // drawn without failing and shows its question count and the "по желанию" mark.
        const QJsonArray docs{
            QJsonObject{
                {"id", "d1"}, {"type", "brd"}, {"label", "BRD"}, {"exists", false}, {"how", QJsonArray{"generate"}}},
            QJsonObject{{"id", "d2"},
                        {"type", "srs"},
                        {"label", "SRS"},
                        {"exists", true},
                        {"status", "signed"},
                        {"version", 3},
                        {"source", "upload"},
                        {"how", QJsonArray{"generate"}}},
            QJsonObject{{"id", "d3"},
                        {"type", "frs"},
                        {"label", "FRS"},
                        {"exists", true},
                        {"status", "archived"},
                        {"version", 2},
                        {"source", "robot"},
                        {"contradictions_asked", 2},
                        {"how", QJsonArray{"generate"}},
                        {"gate", QJsonObject{{"blocking", false}}}},
        };
        QJsonObject p = phase("r", 2, {"documents"});
        p.insert("documents", docs);
        answerWizard(record(true, QJsonArray{p}, "r", QJsonObject{{"actions", QJsonObject{{"documents", true}}}}));
        _service->answer("POST", base + "/documents/generate", 500, QJsonObject{{"detail", "Генерация выключена"}});
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s); }));
        QWidget *page = settled(*s);
        const auto rows = page->findChildren<QWidget *>("wizard.document");
        QCOMPARE(rows.size(), 3);
        // The state line joins the translated status and the version: "signed" with version 3
        // becomes "подписан · v3". An unknown status such as "archived" is shown as it came.
        auto state = [](QWidget *row) { return row->findChild<QLabel *>("wizard.document.state")->text(); };
        QCOMPARE(state(rows[0]), QString("ещё нет"));
        QCOMPARE(state(rows[1]), QString("подписан · v3"));
        QCOMPARE(state(rows[2]), QString("archived · v2"));
        // A document that does not exist can be generated but has no history; the signed one is
        // the reverse, even though its "how" still lists generation.
        QVERIFY(buttonNamed(rows[0], "wizard.document.generate"));
        QVERIFY(!buttonNamed(rows[0], "wizard.document.history"));
        QVERIFY(!buttonNamed(rows[1], "wizard.document.generate"));
        QVERIFY(buttonNamed(rows[1], "wizard.document.history"));
        QVERIFY(labelsOf(rows[2], "").contains("уточняется у заказчика: 2"));
        QVERIFY(labelsOf(rows[2], "").contains("по желанию"));
        // None of the documents lists uploading under "how", so no file button may appear. That
        // the second one was uploaded in the past does not bring it back.
        QVERIFY(!buttonTexts(page).contains("📎 Файл"));

        // A generation: confirmed, refused by the service, `_acting` empty again.
        buttonNamed(rows[0], "wizard.document.generate")->click();
        // Generation asks first, with the same confirmation dialog the hint uses; no request is
        // made until it is answered.
        QVERIFY(answerDialog("dialog/estimate-confirm", "estimate-confirm.ok"));
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage() == "Генерация выключена"; }));
        QVERIFY(spinUntil([&] { return s->state()->acting().isEmpty(); }));
        // The rows are looked up again since the page may have been rebuilt by the action. An
        // enabled button shows that the same document can be tried again.
        QVERIFY(buttonNamed(settled(*s)->findChildren<QWidget *>("wizard.document").first(), "wizard.document.generate")
                    ->isEnabled());
    }

    // The critic's next step of a main document: its request, the spinner
    // key, `_acting` empty again after a failure and the overview re-read.
    void criticStep_data()
    {
        // The endpoint column differs in what it addresses: a new review is started on the
        // document d1, a check on the existing review rv1.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("canEdit");
        QTest::addColumn<bool>("button");
        QTest::newRow("review") << "review"
                                << "/critic/documents/d1/review" << true << true;
        QTest::newRow("check") << "check"
                               << "/critic/reviews/rv1/check" << true << true;
        // Without edit rights the hint and the critic's chip are still shown, but there is no
        // button and so no request to expect.
        QTest::newRow("review without edit rights") << "review"
                                                    << "" << false << false;
    }
    void criticStep()
    {
        QFETCH(QString, action);
        QFETCH(QString, endpoint);
        QFETCH(bool, canEdit);
        QFETCH(bool, button);
        QJsonObject p = phase("r", 2, {"documents"});
        p.insert("documents",
                 QJsonArray{QJsonObject{{"id", "d1"},
                                        {"type", "srs"},
                                        {"label", "SRS"},
                                        {"exists", true},
                                        {"status", "draft"},
                                        {"version", 1}}});
        answerWizard(record(true, QJsonArray{p}, "r", QJsonObject{{"actions", QJsonObject{{"documents", true}}}}));
        // The overview is a separate answer, joined to the document row by document_id. It holds
        // check_ids in all rows, though only the "check" action is expected to send them.
        _service->answer("GET", base + "/critic", 200,
                         QJsonObject{{"can_edit", canEdit},
                                     {"items",
                                      QJsonArray{QJsonObject{
                                          {"document_id", "d1"},
                                          {"critic",
                                           QJsonObject{{"review", QJsonObject{{"id", "rv1"}, {"score", 6}}},
                                                       {"next",
                                                        QJsonObject{{"action", action},
                                                                    {"hint", "Критик ждёт проверки"},
                                                                    {"check_ids", QJsonArray{"f1", "f2"}}}}}}}}}});
        // The request is made to fail on purpose, because the rows are about what is left behind
        // after a failure.
        if (!endpoint.isEmpty())
            _service->answer("POST", base + endpoint, 500, QJsonObject{{"detail", "Критик занят"}});
        auto s = open();
        // The critic's overview arrives on its own, so the row can be drawn before it has its hint
        // and button; both loads are awaited.
        QVERIFY(spinUntil([&] { return loaded(*s) && s->state()->critic().has_value(); }));
        QWidget *page = settled(*s);
        QCOMPARE(labelsOf(page, "wizard.document.critic-hint"), QStringList{"Критик ждёт проверки"});
        QVERIFY(page->findChild<QWidget *>("critic.chip"));
        // The action is part of the button's object name, so a button for the wrong action is not
        // found.
        QPushButton *next = buttonNamed(page, "wizard.document.critic-" + action);
        QCOMPARE(bool(next), button);
        if (!button)
            return;
        // Taken before the click, so the wait further down can tell the re-read from the overview
        // that was loaded when the screen opened.
        const int overviews = int(_service->requestsTo("GET", base + "/critic").size());
        next->click();
        // Checked straight after the click with no events in between: the key has to be set at
        // once, so that the spinner shows and the action cannot be started twice. It names the
        // document, which keeps other rows free.
        QCOMPARE(s->state()->acting(), QString("critic-d1"));
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage() == "Критик занят"; }));
        QVERIFY(spinUntil([&] { return s->state()->acting().isEmpty(); }));
        // The overview is read again after a failure too, since the refusal may mean that the row
        // was out of date.
        QVERIFY(spinUntil([&] { return int(_service->requestsTo("GET", base + "/critic").size()) > overviews; }));
        const auto sent = _service->requestsTo("POST", base + endpoint);
        QCOMPARE(sent.size(), 1);
        // The ids the overview proposed for checking go out under another name, as findings, and
        // in the same order.
        if (action == "check")
            QCOMPARE(QJsonDocument::fromJson(sent.first().body).object().value("findings").toArray(),
                     (QJsonArray{"f1", "f2"}));
    }

    // Fifty requirements give thirty rows. With 5 implemented and 45 missing, the cap is reached
    // whether or not the implemented ones are listed.
    void requirements()
    {
        QJsonArray reqs;
        for (int i = 0; i < 50; ++i)
            reqs << QJsonObject{{"id", QString("R-%1").arg(i)},
                                {"title", "Требование"},
                                {"status", i < 5 ? "implemented" : "missing"},
                                {"status_label", "нет"}};
        answerWizard(record(true, QJsonArray{phase("v", 6, {"review"})}, "v",
                            QJsonObject{{"matrix",
                                         QJsonObject{{"has_registry", true},
                                                     {"total", 50},
                                                     {"requirements", reqs},
                                                     {"summary", QJsonObject{{"implemented", 5}, {"missing", 45}}}}}}));
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s); }));
        QCOMPARE(settled(*s)->findChildren<QWidget *>("wizard.requirement").size(), 30);
        // The conclusion block is there even though no conclusion exists yet, because it belongs
        // to the review and not to the answer.
        QVERIFY(s->page()->findChild<QWidget *>("wizard.conclusion"));
    }

    // Checks the pure functions of the conclusion without a screen: grouping of gaps, the round's
    // line and the fallback for a cause.
    void gapSorting()
    {
        const QJsonObject c{{"gaps",
                             QJsonArray{QJsonObject{{"id", "R1"}, {"cause", "not_planned"}},
                                        QJsonObject{{"id", "R2"}, {"cause", "asked"}, {"stuck", true}},
                                        QJsonObject{{"id", "R3"}, {"cause", "decided"}, {"stuck", true}}, "не пробел",
                                        QJsonObject{{"id", "R4"}, {"cause", "not_planned"}}}}};
        // R1 and R4 share a cause and form one group of two. R2 is stuck and undecided, so it is
        // listed with the stuck gaps and its cause "asked" gets no group. R3 is stuck but has a
        // decision in the map passed here, so it also appears under its cause. The string among
        // the gaps is dropped.
        const auto sorted = WizardConclusion::sortGaps(Conclusion::fromJson(c), {{"R3", GapDecision{"Принять", {}}}});
        QCOMPARE(sorted.groups.size(), 2);
        QCOMPARE(sorted.groups[0].first, QString("not_planned"));
        QCOMPARE(sorted.groups[0].second.size(), 2);
        QCOMPARE(sorted.groups[1].first, QString("decided"));
        QCOMPARE(sorted.stuck.size(), 2);
        // A round number without any totals has nothing to report, so there is no line at all,
        // rather than one full of zeros.
        QCOMPARE(WizardConclusion::roundLine(ConclusionTotals::fromJson({{"round", 2}}), {}), QString());
        // Once there is a total, absent numbers are read as 0: nothing implemented out of 9 and no
        // plan gaps. The previous count is added at the end when it is known.
        QCOMPARE(WizardConclusion::roundLine(
                     ConclusionTotals::fromJson({{"round", 2}, {"total", 9}, {"prev_open_gaps", 4}}), {}),
                 QString("Круг 2 из 3: реализовано 0 из 9, пробелов плана 0, было 4"));
        // A cause without a label is shown by its id.
        QCOMPARE(WizardConclusion::causeLabel("weird"), QString("weird"));
    }

    // "Принять как есть" asks a reason of at least three characters, then
    // decides and fetches the conclusion again.
    void decideWithReason()
    {
        // No action rights are set in the record; the right to decide comes with the conclusion's
        // own answer, as its can_act.
        answerWizard(record(true, QJsonArray{phase("v", 6, {"review"})}, "v"));
        _service->answer(
            "GET", base + "/review-conclusion", 200,
            QJsonObject{
                {"can_act", true},
                {"conclusion",
                 QJsonObject{{"id", "c1"},
                             {"state", "proposed"},
                             {"gaps", QJsonArray{QJsonObject{{"id", "R2"}, {"stuck", true}, {"cause", "asked"}}}}}}});
        _service->answer("POST", base + "/requirements/R2/decision", 200, QJsonObject{});
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s) && s->state()->conclusion().has_value(); }));
        // The decision buttons of a gap share one object name, so the right one is picked by its
        // decision property.
        QPushButton *accept = nullptr;
        for (QPushButton *b : settled(*s)->findChildren<QPushButton *>("wizard.gap.decide"))
            if (b->property("decision") == "accepted")
                accept = b;
        QVERIFY(accept);
        accept->click();
        // The click opens the dialog asynchronously, so it is awaited by name rather than expected
        // at once.
        QDialog *note = openDialog("dialog/wizard-note");
        QVERIFY(note);
        auto *field = note->findChild<QLineEdit *>("wizard-note.field");
        auto *ok = note->findChild<QPushButton *>("wizard-note.ok");
        // Four characters with the spaces but two without them: the length is measured after
        // trimming, so the button stays disabled.
        field->setText("ок  ");
        QVERIFY(!ok->isEnabled());
        field->setText("так решили");
        QVERIFY(ok->isEnabled());
        // Counted before the decision is sent, so that the loads made when the screen opened are
        // left out of the comparison at the end.
        const int before = int(_service->requestsTo("GET", base + "/review-conclusion").size());
        ok->click();
        QVERIFY(spinUntil([&] { return !_service->requestsTo("POST", base + "/requirements/R2/decision").isEmpty(); }));
        const QJsonObject body
            = QJsonDocument::fromJson(_service->requestsTo("POST", base + "/requirements/R2/decision").first().body)
                  .object();
        QCOMPARE(body.value("decision").toString(), QString("accepted"));
        QCOMPARE(body.value("note").toString(), QString("так решили"));
        // At least two further reads are expected after the decision; "at least" leaves room for a
        // reload that happens to overlap.
        QVERIFY(spinUntil(
            [&] { return int(_service->requestsTo("GET", base + "/review-conclusion").size()) >= before + 2; }));
    }

    // A blocked automatic round: only the forced one is offered, and it is
    // sent with force after its confirmation.
    void forcedApply()
    {
        answerWizard(record(true, QJsonArray{phase("v", 6, {"review"})}, "v"));
        // The reason for the block is a text, and it is repeated to the user word for word in the
        // line checked below. One proposed epic is enough for there to be something to apply.
        _service->answer("GET", base + "/review-conclusion", 200,
                         QJsonObject{{"can_act", true},
                                     {"blocked", "пройден предел кругов"},
                                     {"conclusion",
                                      QJsonObject{{"id", "c7"},
                                                  {"state", "proposed"},
                                                  {"epics", QJsonArray{QJsonObject{{"title", "Экспорт"}}}}}}});
        _service->answer("POST", base + "/review-conclusion/c7/apply", 200,
                         QJsonObject{{"applied", QJsonArray{QJsonObject{{"id", "E-9"}, {"title", "Экспорт"}}}}});
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s) && s->state()->conclusion().has_value(); }));
        QWidget *page = settled(*s);
        // The ordinary button is gone rather than disabled. Finishing without the epics stays
        // possible, so the user is not left with the forced way alone.
        QVERIFY(!buttonNamed(page, "wizard.conclusion.apply"));
        QVERIFY(buttonNamed(page, "wizard.conclusion.finish"));
        QVERIFY(labelsOf(page, "").contains("Эпики сами не вносятся: пройден предел кругов."));
        // Forcing goes against a limit, so the click must lead to a confirmation and not straight
        // to the request.
        buttonNamed(page, "wizard.conclusion.apply-force")->click();
        QVERIFY(answerDialog("dialog/estimate-confirm", "estimate-confirm.ok"));
        // The message lists the ids the service gave the new epics, not their titles, so it
        // depends on the answer and not on what was proposed.
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage() == "В план внесены эпики: E-9"; }));
        const auto sent = _service->requestsTo("POST", base + "/review-conclusion/c7/apply");
        // Exactly one request: a double send would enter the epics into the plan twice.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(sent.first().body).object().value("force").toBool(), true);
    }

    // The change dialog's main button.
    void changeMain_data()
    {
        // The same dialog has one main button whose meaning depends on the change: apply, analyse
        // again, decide, or none.
        QTest::addColumn<QJsonObject>("change");
        QTest::addColumn<bool>("actionable");
        QTest::addColumn<QString>("main");
        QTest::addColumn<bool>("enabled");
        const QJsonObject docs{{"documents", QJsonArray{QJsonObject{{"title", "SRS"}}}}};
        // The point's recommendation matches its option, so a choice is already made when the
        // dialog opens and the "decide" row expects an enabled button without a pick.
        const QJsonObject point{{"id", "a1"},
                                {"change", "Стек"},
                                {"options", QJsonArray{QJsonObject{{"id", "o1"}, {"title", "Так"}}}},
                                {"recommended", "o1"}};
        QTest::newRow("apply") << QJsonObject{{"state", "proposed"}, {"proposal", docs}} << true << "Принять" << true;
        // A blocked audit keeps the button and its caption but disables it, so the user sees what
        // is being held back; the reason is in a label of its own.
        QTest::newRow("blocked apply") << QJsonObject{{"state", "proposed"},
                                                      {"proposal", docs},
                                                      {"audit_block", "нужна смета"}}
                                       << true << "Принять" << false;
        // Without proposed documents there is nothing to accept, and the main action becomes
        // another analysis.
        QTest::newRow("no documents") << QJsonObject{{"state", "failed"}} << true << "Разобрать ещё раз" << true;
        // A finished audit with points has to be decided before the documents can be accepted. In
        // the next row the same points are already decided, and the button is back to accepting.
        QTest::newRow("decide") << QJsonObject{{"state", "proposed"},
                                               {"proposal", docs},
                                               {"tech_audit",
                                                QJsonObject{{"state", "done"}, {"items", QJsonArray{point}}}}}
                                << true << "Принять решения" << true;
        QTest::newRow("decided") << QJsonObject{{"state", "proposed"},
                                                {"proposal", docs},
                                                {"tech_audit",
                                                 QJsonObject{{"state", "decided"}, {"items", QJsonArray{point}}}}}
                                 << true << "Принять" << true;
        // A change the user may not act on has no main button, although everything needed to apply
        // it is there.
        QTest::newRow("not actionable") << QJsonObject{{"state", "proposed"}, {"proposal", docs}} << false << ""
                                        << false;
    }
    void changeMain()
    {
        QFETCH(QJsonObject, change);
        QFETCH(bool, actionable);
        QFETCH(QString, main);
        QFETCH(bool, enabled);
        // Built directly from JSON and never shown, so no service or screen takes part.
        ChangeDialog dialog(WizardChange::fromJson(change), actionable);
        QCOMPARE(dialog.mainAction(), main);
        if (!main.isEmpty()) {
            QPushButton *b = nullptr;
            // The button is looked up by its caption, so mainAction() and the text on the visible
            // button cannot drift apart.
            for (QPushButton *x : dialog.findChildren<QPushButton *>())
                if (x->text() == main)
                    b = x;
            QCOMPARE(b->isEnabled(), enabled);
        }
        // The label with the reason needs both the block and the right to act; somebody who merely
        // reads the change is not told about it.
        QCOMPARE(bool(dialog.findChild<QLabel *>("change.audit-blocked")),
                 change.contains("audit_block") && actionable);
    }

    // The decision map holds every point; a point with no choice holds the
    // button back until one is chosen.
    void changeDecisions()
    {
        // Makes a point with two options whose ids are derived from the point's own, so "p3-b" is
        // unambiguous in the whole dialog.
        auto point = [](const QString &id, const QString &recommended) {
            return QJsonObject{{"id", id},
                               {"change", "Пункт " + id},
                               {"risk", "high"},
                               {"recommended", recommended},
                               {"options",
                                QJsonArray{QJsonObject{{"id", id + "-a"}, {"title", "А"}, {"effort", "S"}},
                                           QJsonObject{{"id", id + "-b"}, {"title", "Б"}, {"effort", "XL"}}}}};
        };
        // Three points for three starting situations: p1 has a saved decision that differs from
        // its recommendation, p2 has just the recommendation, and p3 starts without a choice.
        const QJsonObject change{
            {"state", "proposed"},
            {"number", 4},
            {"text", "Оплата через WhatsApp"},
            {"proposal", QJsonObject{{"documents", QJsonArray{QJsonObject{{"title", "SRS"}}}}}},
            {"tech_audit",
             QJsonObject{{"state", "done"},
                         {"decisions", QJsonObject{{"p1", "p1-b"}}},
                         {"question_ids", QJsonArray{"q1"}},
                         {"items", QJsonArray{point("p1", "p1-a"), point("p2", "p2-a"), point("p3", "")}}}}};
        ChangeDialog dialog(WizardChange::fromJson(change), true);
        dialog.show();
        // The saved decision wins: p1 is recommended "p1-a" but starts with "p1-b". Where nothing
        // was saved, as for p2, the recommendation is taken.
        QCOMPARE(dialog.choice().value("p1"), QString("p1-b"));
        QCOMPARE(dialog.choice().value("p2"), QString("p2-a"));
        QPushButton *decide = dialog.findChild<QPushButton *>("change.decide");
        // One open point out of three is enough to hold the button back.
        QVERIFY(decide && !decide->isEnabled());
        OptionTile *pick = nullptr;
        for (OptionTile *t : dialog.findChildren<OptionTile *>("change.option"))
            if (t->property("optionId") == "p3-b")
                pick = t;
        QVERIFY(pick);
        // The tap goes through the tile, so the path from a visible option to the dialog's map is
        // covered and not just the map itself.
        pick->tap();
        QVERIFY(decide->isEnabled());
        decide->click();
        QCOMPARE(dialog.result().kind, ChangeDialog::Result::Kind::Decide);
        // The result includes the points the user never touched, so the caller can send it as it
        // is without adding the defaults again.
        QCOMPARE(dialog.result().decisions, (QHash<QString, QString>{{"p1", "p1-b"}, {"p2", "p2-a"}, {"p3", "p3-b"}}));
    }

    // Lists one failed and one applied change, then enters a new one. The documents action is what
    // allows entering it.
    void changesBlock()
    {
        answerWizard(record(true, QJsonArray{phase("c", 7, {"changes"})}, "c",
                            QJsonObject{{"actions", QJsonObject{{"documents", true}}}}));
        _service->answer(
            "GET", base + "/changes", 200,
            QJsonObject{
                {"items",
                 QJsonArray{QJsonObject{{"id", "c1"}, {"number", 1}, {"text", "Счёт"}, {"state", "failed"}},
                            QJsonObject{{"id", "c2"}, {"number", 2}, {"text", "Логотип"}, {"state", "applied"}}}}});
        _service->answer("POST", base + "/changes", 200, QJsonObject{{"id", "c3"}, {"number", 3}});
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s) && s->state()->changes().size() == 2; }));
        QWidget *page = settled(*s);
        // The subtitle of a failed change ends with a colon, after which the reason would follow;
        // this change has none.
        QCOMPARE(labelsOf(page, "wizard.change.subtitle"), (QStringList{"не разобралась:", "принята"}));
        // Two changes but one retry button: only the failed change can be analysed again.
        QCOMPARE(page->findChildren<QPushButton *>("wizard.change.retry").size(), 1);
        // Blank text is not a change. As in prepAnswer(), the events run before the log is checked
        // for a request.
        s->changeText()->setPlainText("   ");
        buttonNamed(page, "wizard.change.submit")->click();
        QApplication::processEvents();
        QVERIFY(_service->requestsTo("POST", base + "/changes").isEmpty());
        s->changeText()->setPlainText("Счёт ещё и в WhatsApp");
        buttonNamed(page, "wizard.change.submit")->click();
        // The number comes from the service's answer, so the message cannot appear before the
        // change has been accepted.
        QVERIFY(spinUntil(
            [&] { return SnackBar::lastMessage() == "Правка №3 заведена — агент разбирает её по документам"; }));
        // The field is cleared after the change was accepted, so a typed text is not lost while
        // the request is under way.
        QVERIFY(spinUntil([&] { return s->changeText()->toPlainText().isEmpty(); }));
    }

    // A reload updates the page in place: the text typed in a block's field
    // keeps its widget, cursor and focus, the scroll position stays, an
    // unchanged row is the same widget and only the changed rows are new.
    // The own answer sits in a block that is built again (another question
    // was answered): the field moves to the new block with its focus.
    void typedTextSurvivesReload_data()
    {
        // The two fields survive in different ways: the change entry's block stays, while the own
        // answer's block is replaced and its field has to be carried over.
        QTest::addColumn<QString>("field");
        QTest::newRow("change entry") << "change";
        QTest::newRow("own answer, block built again") << "answer";
    }
    void typedTextSurvivesReload()
    {
        QFETCH(QString, field);
        // Twenty-five rows make the page long enough to scroll. Between two calls just document 5
        // can differ, so it is the one row that may be rebuilt.
        auto documents = [](int changedVersion) {
            QJsonArray docs;
            for (int i = 0; i < 25; ++i)
                docs << QJsonObject{{"id", QString("d%1").arg(i)},
                                    {"type", QString("t%1").arg(i)},
                                    {"label", QString("Документ %1").arg(i)},
                                    {"exists", true},
                                    {"status", "draft"},
                                    {"version", i == 5 ? changedVersion : 1}};
            return docs;
        };
        // Scripts all three answers that feed the page, with one variable part in each: the
        // version of document 5, the state of question q18 and the state of change c2. The rest is
        // identical between calls, which is what "unchanged" means in the checks below.
        auto answer = [&](int version, const QString &secondQuestion, const QString &secondChange) {
            QJsonObject p = phase("w", 4, {"prep", "documents", "changes"});
            p["documents"] = documents(version);
            answerWizard(record(true, QJsonArray{p}, "w",
                                QJsonObject{{"actions", QJsonObject{{"prep", true}, {"documents", true}}}}));
            _service->answer(
                "GET", base + "/prep/questions", 200,
                QJsonObject{
                    {"items",
                     QJsonArray{QJsonObject{{"id", "q17"}, {"state", "open"}, {"summary", "Оплата?"}},
                                QJsonObject{{"id", "q18"}, {"state", secondQuestion}, {"summary", "Доставка?"}}}}});
            _service->answer(
                "GET", base + "/changes", 200,
                QJsonObject{
                    {"items",
                     QJsonArray{
                         QJsonObject{{"id", "c1"}, {"number", 1}, {"text", "Счёт"}, {"state", "applied"}},
                         QJsonObject{{"id", "c2"}, {"number", 2}, {"text", "Логотип"}, {"state", secondChange}}}}});
        };
        answer(1, "open", "applied");
        auto s = open();
        // A low window, so that the content is certainly taller than the view and a scroll
        // position can be kept or lost.
        s->resize(1200, 500);
        // Three separate requests fill the page. Starting before the last one is in would let a
        // late first load pass for the reload under test.
        QVERIFY(spinUntil([&] {
            return loaded(*s) && s->state()->prepQuestions().size() == 2 && s->state()->changes().size() == 2;
        }));
        QWidget *page = settled(*s);
        // The screen hands out the field of either kind; the own answer's is addressed by its
        // question's id.
        QWidget *typed = field == "change" ? static_cast<QWidget *>(s->changeText()) : s->answerField("q17");
        QVERIFY(typed->isVisible());
        s->activateWindow();
        // Qt gives keyboard focus to a widget only in an active window, so without this wait the
        // focus checks would fail for a reason that has nothing to do with the page.
        QVERIFY(QTest::qWaitForWindowActive(s.get()));
        typed->setFocus();
        QTRY_VERIFY(typed->hasFocus());
        QTest::keyClicks(typed, "Invoice via WhatsApp");
        // The two field classes have no common interface for text and cursor, so these two lambdas
        // hide the difference from the checks.
        auto cursorOf = [&] {
            if (auto *line = qobject_cast<QLineEdit *>(typed))
                return line->cursorPosition();
            return static_cast<QPlainTextEdit *>(typed)->textCursor().position();
        };
        auto textOf = [&] {
            if (auto *line = qobject_cast<QLineEdit *>(typed))
                return line->text();
            return static_cast<QPlainTextEdit *>(typed)->toPlainText();
        };
        // The cursor goes inside the first word on purpose. The text has 20 characters, and
        // setting it anew would put the cursor at the end of a line edit or at the start of a
        // plain text edit, so 4 remains only if the field was left alone.
        if (auto *line = qobject_cast<QLineEdit *>(typed)) {
            line->setCursorPosition(4);
        } else {
            auto *edit = static_cast<QPlainTextEdit *>(typed);
            QTextCursor c = edit->textCursor();
            c.setPosition(4);
            edit->setTextCursor(c);
        }
        // The range has to exceed 200 first, since a scroll bar cuts a larger value down to its
        // maximum and the later comparison would then fail.
        QTRY_VERIFY(s->verticalScrollBar()->maximum() > 200);
        s->verticalScrollBar()->setValue(200);
        // Replaced rows can stay children of the page until their deletion is delivered, so hidden
        // ones have to be passed over to find the row that is on show.
        auto documentRow = [&](const QString &type) -> QWidget * {
            for (QWidget *row : page->findChildren<QWidget *>("wizard.document"))
                if (row->property("documentType").toString() == type && row->isVisibleTo(page))
                    return row;
            return nullptr;
        };
        // Takes the index among the shown change rows, for the same reason as above, and returns
        // null when there are fewer.
        auto changeRow = [&](int index) -> QWidget * {
            const QList<QPushButton *> rows = page->findChildren<QPushButton *>("wizard.change");
            QList<QPushButton *> shown;
            for (QPushButton *r : rows)
                if (r->isVisibleTo(page))
                    shown << r;
            return index < shown.size() ? shown[index] : nullptr;
        };
        // QPointer turns null when its widget is deleted, so the comparisons after the reload
        // never use a dangling address.
        const QPointer<QWidget> unchangedDocument = documentRow("t3");
        const QPointer<QWidget> changedDocument = documentRow("t5");
        const QPointer<QWidget> unchangedChange = changeRow(0);
        QVERIFY(unchangedDocument && changedDocument && unchangedChange);
        int updates = 0;
        // Counts the updates, so the test can show that the page was really brought up to date;
        // otherwise everything would "survive" simply because nothing happened.
        connect(s.get(), &WizardScreen::rebuilt, this, [&updates] { ++updates; });

        // One change in each list: document 5 goes from version 1 to 7, q18 is answered, c2 is
        // rejected.
        answer(7, "answered", "rejected");
        awaitTask(s->state()->load());
        settled(*s);
        QVERIFY(updates > 0);

        // The page itself must be the same widget; the row pointers and the lambdas captured above
        // depend on it too.
        QCOMPARE(s->page(), page);
        QWidget *now = field == "change" ? static_cast<QWidget *>(s->changeText()) : s->answerField("q17");
        // Comparing addresses is stricter than comparing text: a new field filled with the old
        // text would lose its undo history and input state.
        QCOMPARE(now, typed);
        QVERIFY(typed->isVisible());
        QCOMPARE(textOf(), QString("Invoice via WhatsApp"));
        QCOMPARE(cursorOf(), 4);
        // When a field moves to another parent it loses the focus for a moment, so the check waits
        // for it to come back.
        QTRY_VERIFY(typed->hasFocus());
        QCOMPARE(s->verticalScrollBar()->value(), 200);
        QCOMPARE(documentRow("t3"), unchangedDocument.data());
        // The changed document has a new row, and the next line makes sure that it shows the new
        // version and is not just rebuilt with old data.
        QVERIFY(documentRow("t5") != changedDocument.data());
        QVERIFY(labelsOf(documentRow("t5"), "wizard.document.state").value(0).contains("v7"));
        // In the list of changes too the first row is kept, while the second carries the new
        // state.
        QCOMPARE(changeRow(0), unchangedChange.data());
        QCOMPARE(changeRow(1)->property("changeState").toString(), QString("rejected"));
        // One own-answer field per open question, the answered one gone from view.
        int shownFields = 0;
        // Counts what is visible and not what exists, since the answered question's field may
        // still be waiting for its deletion.
        for (QLineEdit *f : page->findChildren<QLineEdit *>("wizard.prep-question.field"))
            shownFields += f->isVisibleTo(page) ? 1 : 0;
        QCOMPARE(shownFields, 1);
    }

    void components()
    {
        // The list of components and the prototypes are separate: two of the prototypes belong to
        // components that are not in the list. Between them they cover an approved prototype, one
        // shown to the customer, a draft and none at all.
        const QJsonObject comps{
            {"can_lead", true},
            {"items",
             QJsonArray{QJsonObject{{"id", "b"}, {"name", "API"}, {"kind", "backend"}, {"state", "approved"}},
                        QJsonObject{{"id", "w"}, {"name", "Сайт"}, {"kind", "web"}},
                        QJsonObject{{"id", "m"}, {"name", "Приложение"}, {"kind", "mobile"}}}},
            {"mockups",
             QJsonArray{QJsonObject{{"component", QJsonObject{{"id", "w"}, {"name", "Сайт"}, {"kind", "web"}}},
                                    {"approved", QJsonObject{{"version", 2}}}},
                        QJsonObject{{"component", QJsonObject{{"id", "m"}, {"name", "Приложение"}, {"kind", "mobile"}}},
                                    {"latest", QJsonObject{{"status", "shared"}, {"version", 3}}}},
                        QJsonObject{{"component", QJsonObject{{"id", "x"}, {"name", "Киоск"}, {"kind", "kiosk"}}},
                                    {"latest", QJsonObject{{"status", "draft"}, {"version", 1}}}},
                        QJsonObject{{"component", QJsonObject{{"id", "y"}, {"name", "Пульт"}, {"kind", "desktop"}}}}}}};
        answerWizard(record(true, QJsonArray{phase("k", 1, {"components", "mockups"})}, "k",
                            QJsonObject{{"components", comps}}));
        QString opened;
        WizardCallbacks cb;
        cb.openMockup = [&](const QString &c) { opened = c; };
        auto s = open(cb);
        QVERIFY(spinUntil([&] { return loaded(*s); }));
        QWidget *page = settled(*s);
        // The number counts the components still to be approved: of three, one has the state
        // "approved", which leaves 2.
        QVERIFY(buttonTexts(page).contains("Утвердить состав (2)"));
        QVERIFY(buttonTexts(page).contains("Предложить заново"));
        // The approved version takes the first text; otherwise the latest version's status
        // decides, and with neither the line says there is no prototype yet.
        QCOMPARE(labelsOf(page, "wizard.mockup.status"),
                 (QStringList{"✓ утверждён, версия 2", "● у заказчика, версия 3 — ждёт утверждения",
                              "◐ черновик, версия 1 — покажите заказчику", "○ прототипа ещё нет"}));
        const auto opens = page->findChildren<QPushButton *>("wizard.mockup.open");
        QCOMPARE(opens.first()->text(), QString("Собрать прототип →"));
        QCOMPARE(opens[1]->text(), QString("Открыть «Прототип и дизайн» →"));
        // The second button belongs to the second prototype, so the callback must receive "m"; a
        // wrong link between button and component would show here.
        opens[1]->click();
        QCOMPARE(opened, QString("m"));
    }

    // "Добавить" in the components block opens the component editor; what
    // it saves goes to the service as a new component.
    void addingAComponentOpensItsEditor()
    {
        // can_lead is what gives the user the right to change the set of components, and so
        // enables the button.
        const QJsonObject comps{
            {"can_lead", true},
            {"items",
             QJsonArray{QJsonObject{{"id", "b"}, {"name", "API"}, {"kind", "backend"}, {"state", "approved"}}}}};
        answerWizard(record(true, QJsonArray{phase("k", 1, {"components"})}, "k", QJsonObject{{"components", comps}}));
        _service->answer("POST", base + "/dev-components", 200, QJsonObject{{"id", "s"}});
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s); }));
        QPushButton *add = buttonNamed(settled(*s), "wizard.components.add");
        QVERIFY(add && add->isEnabled());
        add->click();
        QDialog *dialog = openDialog("component");
        QVERIFY(dialog);
        // Only the name is filled in, so the editor's own defaults have to be enough to save a
        // component.
        dialog->findChild<QLineEdit *>("component.name")->setText("Склад");
        dialog->findChild<QPushButton *>("component.save")->click();
        QVERIFY(spinUntil([&] { return !_service->requestsTo("POST", base + "/dev-components").isEmpty(); }));
        const QJsonObject sent
            = QJsonDocument::fromJson(_service->requestsTo("POST", base + "/dev-components").first().body).object();
        QCOMPARE(sent.value("name").toString(), QString("Склад"));
        // The message follows the service's answer, so it is awaited separately from the request.
        QVERIFY(spinUntil([&] { return SnackBar::lastMessage() == "Компонент добавлен"; }));
    }

    // The version history: only the current version's tile offers to
    // resolve its contradictions; that closes the history and opens the
    // contradictions dialog of the document.
    void historyResolvesTheCurrentVersion()
    {
        // Replaces the documents port, so the test sees which document the wizard asks for without
        // opening the real dialog. The methods finish at once, which lets the calling task in the
        // wizard run on to its end.
        struct Contradictions final : DocumentsViews
        {
            QStringList opened;
            QCoro::Task<bool> showDocumentViewer(QWidget *, DocumentRef) override { co_return false; }
            QCoro::Task<bool> showContradictions(QWidget *, DocumentRef document) override
            {
                opened << document.documentId;
                co_return false;
            }
            QCoro::Task<std::optional<QJsonObject>> showDocumentEditor(QWidget *, QString, QJsonObject) override
            {
                co_return std::nullopt;
            }
        };
        // The port takes ownership; the raw pointer is kept only to read what was recorded and is
        // valid until the port is removed at the end.
        auto *views = new Contradictions;
        Ports::install<DocumentsViews>(std::unique_ptr<DocumentsViews>(views));
        QJsonObject p = phase("r", 2, {"documents"});
        p.insert("documents",
                 QJsonArray{QJsonObject{{"id", "d2"},
                                        {"type", "srs"},
                                        {"label", "SRS"},
                                        {"exists", true},
                                        {"status", "draft"},
                                        {"version", 3}}});
        answerWizard(record(true, QJsonArray{p}, "r", QJsonObject{{"actions", QJsonObject{{"documents", true}}}}));
        // Both versions have the same contradiction, so the only difference between the tiles is
        // that 3 is the document's current version and 2 is not.
        const QJsonObject contradicted{{"questions_contradicted", QJsonArray{"Оплата картой"}}};
        _service->answer(
            "GET", base + "/documents/d2/versions", 200,
            QJsonObject{{"items",
                         QJsonArray{QJsonObject{{"version", 3}, {"source_label", "ИИ"}, {"audit", contradicted}},
                                    QJsonObject{{"version", 2}, {"source_label", "файл"}, {"audit", contradicted}}}}});
        auto s = open();
        QVERIFY(spinUntil([&] { return loaded(*s); }));
        buttonNamed(settled(*s)->findChild<QWidget *>("wizard.document"), "wizard.document.history")->click();
        QDialog *history = openDialog("dialog/doc-history");
        QVERIFY(history);
        // Watches the dialog, which must not just be hidden but destroyed after the resolve button
        // was used.
        QPointer<QDialog> alive(history);
        const auto tiles = history->findChildren<QWidget *>("wizard.version");
        QCOMPARE(tiles.size(), 2);
        QVERIFY(!tiles[1]->findChild<QPushButton *>("wizard.prep-question.resolve"));
        // The details of a version start folded; the button is a child of the tile but becomes
        // visible only after the toggle.
        tiles[0]->findChild<QPushButton *>("wizard.version.toggle")->click();
        QPushButton *resolve = tiles[0]->findChild<QPushButton *>("wizard.prep-question.resolve");
        QVERIFY(resolve && resolve->isVisibleTo(history));
        QCOMPARE(resolve->text(), QString("Разобрать: исправить, спросить заказчика или оставить"));
        resolve->click();
        // The recorded id shows that the dialog is opened for the document d2, not for a version
        // number.
        QVERIFY(spinUntil([&] { return views->opened == QStringList{"d2"}; }));
        QVERIFY(spinUntil([&] {
            // Deferred deletions are not delivered by plain event processing outside a running
            // event loop, so they are sent by hand. Without this the pointer would never turn null
            // and the wait would run out.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !alive;
        }));
        // Done once the history is gone, because this destroys the object that views points to.
        Ports::remove<DocumentsViews>();
    }

    // Produces pictures of the main views from realistic data. Apart from the waits, the checks
    // are those in save(): a picture was made and written.
    void screenshots()
    {
        QJsonObject req = phase("req", 2, {"documents"});
        req.insert("documents",
                   QJsonArray{QJsonObject{{"id", "d1"},
                                          {"type", "brd"},
                                          {"label", "BRD"},
                                          {"exists", true},
                                          {"status", "approved"},
                                          {"version", 2},
                                          {"source", "ai"}},
                              QJsonObject{{"id", "d2"},
                                          {"type", "srs"},
                                          {"label", "SRS"},
                                          {"exists", false},
                                          {"how", QJsonArray{"generate"}}}});
        req.insert(
            "gate",
            QJsonObject{
                {"to_name", "Разработка"},
                {"items",
                 QJsonArray{QJsonObject{{"label", "BRD"}, {"done", true}, {"status_label", "утверждён"}},
                            QJsonObject{{"label", "SRS"}, {"kind", "document"}, {"status_label", "утверждён"}}}}});
        // The four phases include each of the three states, done, current and upcoming, so the
        // phase grid shows them side by side.
        QJsonArray phases{phase("idea", 1, {"interview"}, "done"), req, phase("dev", 3, {"review"}, "upcoming"),
                          phase("acc", 4, {"releases"}, "upcoming")};
        answerWizard(
            record(true, phases, "req",
                   QJsonObject{{"can_move_stage", true},
                               {"actions", QJsonObject{{"documents", true}}},
                               {"changes_waiting", 2},
                               {"development", QJsonObject{{"step", "audit"}, {"accepted", 4}, {"epics", 6}}}}));
        _service->answer(
            "GET", base + "/review-conclusion", 200,
            QJsonObject{
                {"can_act", true},
                {"live", QJsonObject{{"has_registry", true}}},
                {"conclusion",
                 QJsonObject{
                     {"id", "c1"},
                     {"state", "proposed"},
                     {"summary_md", "Два пробела плана."},
                     {"totals", QJsonObject{{"round", 2}, {"total", 12}, {"implemented", 10}, {"open_gaps", 2}}},
                     {"gaps",
                      QJsonArray{QJsonObject{
                          {"id", "R-4"}, {"title", "Экспорт"}, {"cause", "not_planned"}, {"status_label", "нет"}}}},
                     {"epics",
                      QJsonArray{QJsonObject{{"title", "Экспорт в 1С"},
                                             {"tasks",
                                              QJsonArray{QJsonObject{{"title", "Выгрузка"},
                                                                     {"requirement_ids", QJsonArray{"R-4"}},
                                                                     {"result", "файл"}}}}}}}}}});
        // 1180 is above the limit of 1100, so the first two pictures have the phase grid with
        // eight columns.
        auto s = open({}, 1180);
        QVERIFY(spinUntil([&] { return loaded(*s); }));
        settled(*s);
        save(*s, "wizard-documents-gate");
        s->state()->select("dev");
        // The conclusion is fetched by a request of its own, and without this wait the picture
        // could show the block before its data.
        QVERIFY(spinUntil([&] { return s->state()->conclusion().has_value(); }));
        settled(*s);
        // Tall enough to get the long conclusion into one picture, since grab() takes just the
        // visible part of a scrolled page.
        s->resize(1180, 2200);
        save(*s, "wizard-conclusion");
        // At 900 the grid falls to four columns. The view is scrolled back to the top afterwards,
        // because the phases are what this picture is for.
        s->resize(900, 700);
        s->ensureVisible(0, 0);
        settled(*s);
        save(*s, "wizard-phases");

        // Shows the dialog in its fullest form: a summary, an effect on the estimate, an edited
        // document and an audit point with two options, one of them recommended.
        ChangeDialog dialog(
            WizardChange::fromJson(QJsonObject{
                {"state", "proposed"},
                {"number", 5},
                {"text", "Отправлять счёт ещё и в WhatsApp"},
                {"proposal",
                 QJsonObject{{"summary", "Меняет уведомления"},
                             {"affects_estimate", true},
                             {"documents",
                              QJsonArray{QJsonObject{
                                  {"title", "SRS"},
                                  {"why", "канал"},
                                  {"edits", QJsonArray{QJsonObject{{"action", "add"}, {"section", "4.2"}}}}}}}}},
                {"tech_audit",
                 QJsonObject{
                     {"state", "done"},
                     {"items",
                      QJsonArray{QJsonObject{
                          {"id", "p"},
                          {"change", "Новый канал"},
                          {"risk", "medium"},
                          {"recommended", "o1"},
                          {"options",
                           QJsonArray{QJsonObject{{"id", "o1"}, {"title", "Шлюз"}, {"effort", "M"}},
                                      QJsonObject{{"id", "o2"}, {"title", "Свой бот"}, {"effort", "L"}}}}}}}}}}),
            true);
        dialog.resize(700, 640);
        dialog.show();
        save(dialog, "wizard-change-dialog");
    }
};

// Creates the application object and runs the slots above. The include after it is needed because
// a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TstWizardScreen)
#include "tst_wizard_screen.moc"
