// The design brief dialog against the loopback stand-in of the service and
// a scripted agent that answers the brief proposal: the steps of a brief
// taken from another component and what saving it sends, a source without
// a brief of its own, the proposal's refusal with nothing to go on, a typed
// description kept and the palettes applied, references added from a
// picked file with their thumbnails in the private cache, and the
// screenshot button while no screenshot tool is found.
#include "../../services/agent_runs/runner_fixture.h"
#include "core/method_channel.h"
#include "core/native_picker.h"
#include "services/api/request_path.h"
#include "services/design_tab/design_brief_state.h"
#include "services/designs/design_service.h"
#include "services/screen_shot/screen_shot.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/screenshot.h"
#include "support/stand_in_service.h"
#include "ui/designs/design_brief_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

namespace {

// Touching $RAN leaves proof that the agent was started. The brief is written into the current
// folder only when $BRIEF_JSON is not empty, and printf '%s' passes percent signs and backslashes
// through unchanged. The explicit exit matters: with an empty $BRIEF_JSON the line before it would
// end with status 1.
const QByteArray kAgent = "touch \"$RAN\"\n"
                          "[ -n \"$BRIEF_JSON\" ] && printf '%s' \"$BRIEF_JSON\" > brief.json\n"
                          "exit 0\n";

// A null parent gives null instead of a crash. The result is also null when no child has both the
// name and the type, so a caller that dereferences it at once counts on the widget being there.
template<typename W>
W *child(QWidget *in, const QString &name)
{
    return in ? in->findChild<W *>(name) : nullptr;
}

// The dialog is opened for c1, so these are the candidates to borrow a brief from. The fourth, c4,
// has no entry in briefs().
const QList<DesignComponent> others{{"c2", "Кабинет"}, {"c3", "Админка"}, {"c4", "Почта"}};

// Three kinds of entry: c2 with a full brief, c3 marked as having none, and a bare string that is
// not an object and must not upset the reading of the list.
QJsonObject briefs()
{
    return QJsonObject{{"items",
                        QJsonArray{QJsonObject{{"component_id", "c2"},
                                               {"has_design", true},
                                               {"description", " Строгий "},
                                               {"refs", 2},
                                               {"status", "approved"},
                                               {"tokens", QJsonObject{{"color", QJsonObject{{"primary", "#112233"}}}}}},
                                   QJsonObject{{"component_id", "c3"}, {"has_design", false}}, QJsonValue("мусор")}}};
}

// Reads the heading font from what would be sent on saving, not from the drop-down, so the tests
// see the stored choice. A missing level gives an empty string.
QString headingOf(DesignBriefDialog *d)
{
    return d->state()->saveBody().value("tokens").toObject().value("font").toObject().value("heading").toString();
}

// One of the widgets of that name is shown (the shared preview stands on
// two steps).
bool shown(QWidget *in, const QString &name)
{
    // Plain isVisible() works here because the dialog is really shown; a widget on a step that is
    // not current counts as hidden.
    for (QWidget *w : in->findChildren<QWidget *>(name))
        if (w->isVisible())
            return true;
    return false;
}

} // namespace

class TestDesignBriefDialog : public QObject
{
    Q_OBJECT

    RunnerFixture f;
    // One folder for all tests of the class. It holds the work folder, the agent's "ran" marker
    // and the pictures, so whatever would mislead a later test has to be removed in cleanup().
    QTemporaryDir own;
    // Declared before the dialog and therefore destroyed after it, so the dialog never outlives
    // the service it talks to.
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<DesignBriefDialog> _dialog;

    // Answers for the brief have to be registered before this call, because the dialog starts
    // loading at once. Returns null if loading does not end in time. The pointer belongs to
    // _dialog and is valid until the next open() or cleanup().
    DesignBriefDialog *open()
    {
        Project project;
        project.id = "p1";
        project.slug = "shop";
        project.name = "Магазин";
        _dialog = std::make_unique<DesignBriefDialog>(project, "c1", "Витрина", others);
        _dialog->show();
        if (!spinUntil([this] { return !_dialog->state()->loading(); }))
            return nullptr;
        return _dialog.get();
    }
    // Needs an open dialog: the label is dereferenced without a check.
    QString stepLine() const { return child<QLabel>(_dialog.get(), "design-brief.step")->text(); }

private Q_SLOTS:
    void initTestCase()
    {
        // Sends the standard cache and data locations to Qt's test folders, so the tests do not
        // touch the user's own files.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(own.isValid());
    }

    void init()
    {
        f.setUp({{"work_dir", own.filePath("work")}});
        // The agent is a script written into a folder of the fixture; its path is then set as the
        // command of the "cli" engine. Both settings are awaited, so they are in place before a
        // dialog can read them.
        const QString agent = TempSearchPath::script(f.path->second(), "brief-agent", kAgent);
        awaitTask(f.settings->settings()->setCodingEngine("cli"));
        awaitTask(f.settings->settings()->setAgentCli(agent));
        // The script learns the marker's path from the environment it inherits from the test
        // process.
        qputenv("RAN", own.filePath("ran").toUtf8());
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
        // Answers common to the tests: the list of briefs and a successful save. The brief of c1
        // itself is left for each test to give.
        _service->answer("GET", "/api/projects/p1/design-briefs", 200, briefs());
        _service->answer("PUT", "/api/projects/p1/design-brief", 200, QJsonObject{});
        // Thumbnails stay on disk between tests and runs. One left over could be taken for a fresh
        // download.
        QDir(DesignBriefState::thumbsDir()).removeRecursively();
    }

    // The dialog goes first, while the service and the address are still in place; only then are
    // the things it uses taken down.
    void cleanup()
    {
        _dialog.reset();
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
        // Drops the picker handler that referenceFromFile registers, so it cannot answer in a
        // later test.
        MethodChannel::resetForTests();
        TestResets::resetAll();
        f.tearDown();
        qunsetenv("RAN");
        // Without this the next agent run would write the brief of the previous test.
        qunsetenv("BRIEF_JSON");
        // proposalWithNothingToGoOn takes the absence of this file as proof that the agent did not
        // run.
        QFile::remove(own.filePath("ran"));
    }

    // A brief taken from another component: two steps, and saving sends
    // only the source and the switch.
    void sourceOffersTwoSteps()
    {
        // The component has a description of its own next to the source; it must not appear in
        // what is saved.
        _service->answer("GET", "/api/projects/p1/design-brief", 200,
                         QJsonObject{{"same_as", "c2"}, {"client_review", true}, {"description", "не моё"}});
        DesignBriefDialog *d = open();
        QVERIFY(d);
        QCOMPARE(stepLine(), QString("1 / 2 · Словами"));
        // open() waits only for loading() to end, so the preview of the source gets a wait of its
        // own.
        QVERIFY(spinUntil([d] { return shown(d, "design-brief.shared"); }));
        // "refs": 2 gives the number of examples and "status": "approved" the words after the dot.
        QCOMPARE(child<QLabel>(d, "design-brief.shared.count")->text(), QString("Примеров: 2 · утверждён заказчиком"));
        auto *sources = child<QComboBox>(d, "design-brief.same-as");
        // c3 and c4 have no brief of their own: not offered.
        QCOMPARE(sources->count(), 2);
        // Item 0 is the component's own brief, so the first source stands at index 1.
        QCOMPARE(sources->itemText(1), QString("Как у компонента «Кабинет»"));
        QVERIFY(!child<QPushButton>(d, "design-brief.back")->isVisible());
        child<QPushButton>(d, "design-brief.next")->click();
        QCOMPARE(stepLine(), QString("2 / 2 · Итог"));
        saveScreenshot(d->grab().toImage(), "design-brief-shared");
        auto *save = child<QPushButton>(d, "design-brief.save");
        QVERIFY(save->isVisible() && save->isEnabled());
        save->click();
        // Saving goes through the service, so the dialog closes some time after the click; both
        // the result and the closing are waited for.
        QVERIFY(spinUntil([d] { return d->result() == QDialog::Accepted && !d->isVisible(); }));
        const auto sent = _service->requestsTo("PUT", "/api/projects/p1/design-brief");
        QCOMPARE(sent.size(), 1);
        // The component travels in the query, not in the body.
        QCOMPARE(sent.first().query.queryItemValue("component"), QString("c1"));
        // The whole object is compared, so a description or tokens sent along would fail here.
        QCOMPARE(sent.first().json().toObject(), (QJsonObject{{"same_as", "c2"}, {"client_review", true}}));
    }

    // The specimen of a source's look whose corner radius lies past the
    // range of int: drawn with the radius held at the range's end.
    void sharedLookPastInt_data()
    {
        // Converting a double outside the range of int is undefined in C++, so the value has to be
        // held to the range before it becomes pixels. 1e300 ends at 2147483647, and 7.9 loses its
        // fraction instead of being rounded to 8.
        QTest::addColumn<double>("md");
        QTest::addColumn<QString>("radius");
        QTest::newRow("huge") << 1e300 << "2147483647px";
        QTest::newRow("huge negative") << -1e300 << "-2147483648px";
        QTest::newRow("fraction") << 7.9 << "7px";
    }
    void sharedLookPastInt()
    {
        QFETCH(double, md);
        QFETCH(QString, radius);
        // Takes the place of the list given in init(): c2 now has nothing but the radius under
        // test.
        _service->answer(
            "GET", "/api/projects/p1/design-briefs", 200,
            QJsonObject{{"items",
                         QJsonArray{QJsonObject{{"component_id", "c2"},
                                                {"has_design", true},
                                                {"tokens", QJsonObject{{"radius", QJsonObject{{"md", md}}}}}}}}});
        _service->answer("GET", "/api/projects/p1/design-brief", 200, QJsonObject{{"same_as", "c2"}});
        DesignBriefDialog *d = open();
        QVERIFY(d);
        QVERIFY(spinUntil([d] { return shown(d, "design-brief.specimen"); }));
        QLabel *button = nullptr;
        // The specimen stands on two steps under the same name, so the button is taken from a
        // visible one; a hidden copy proves nothing about what the user sees.
        for (QWidget *specimen : d->findChildren<QWidget *>("design-brief.specimen"))
            for (QLabel *l : specimen->findChildren<QLabel *>())
                if (specimen->isVisible() && l->text() == QStringLiteral("Главная кнопка"))
                    button = l;
        QVERIFY(button);
        QVERIFY2(button->styleSheet().contains("border-radius: " + radius), qPrintable(button->styleSheet()));
    }

    // A source without a brief of its own: the red notice on both steps and
    // no saving; back to an own brief offers four steps with empty fields
    // and default tokens.
    void sourceWithoutBrief()
    {
        // The description and the dark theme that come with the source must not leak into the own
        // brief chosen later in this test.
        _service->answer(
            "GET", "/api/projects/p1/design-brief", 200,
            QJsonObject{{"same_as", "c3"}, {"description", "чужое"}, {"tokens", QJsonObject{{"theme", "dark"}}}});
        DesignBriefDialog *d = open();
        QVERIFY(d);
        QVERIFY(spinUntil([d] { return shown(d, "design-brief.shared.missing"); }));
        auto *sources = child<QComboBox>(d, "design-brief.same-as");
        // c3 is listed although it has no brief, because it is the source now in use; c4 stays
        // out. Together with the own brief and c2 that makes three.
        QCOMPARE(sources->count(), 3);
        QCOMPARE(sources->currentText(), QString("Как у компонента «Админка» — своего брифа у него нет"));
        child<QPushButton>(d, "design-brief.next")->click();
        QVERIFY(!child<QPushButton>(d, "design-brief.save")->isEnabled());
        QVERIFY(spinUntil([d] { return shown(d, "design-brief.shared.missing"); }));

        child<QPushButton>(d, "design-brief.back")->click();
        // Emits the signal that a choice by the user gives. Setting the current index from code
        // would not emit activated().
        sources->activated(0);
        QCOMPARE(stepLine(), QString("1 / 4 · Словами"));
        QCOMPARE(child<QPlainTextEdit>(d, "design-brief.description")->toPlainText(), QString());
        // Compared as JSON with freshly made tokens: the "dark" theme from the answer is gone.
        QCOMPARE(d->state()->tokens().toJson(), DesignTokens().toJson());
        // The order is part of the check: each click moves exactly one step and the count stays at
        // four.
        for (const QString step : {"2 / 4 · Примеры", "3 / 4 · Палитра и шрифты", "4 / 4 · Итог"}) {
            child<QPushButton>(d, "design-brief.next")->click();
            QCOMPARE(stepLine(), step);
        }
        QVERIFY(child<QPushButton>(d, "design-brief.save")->isEnabled());
        saveScreenshot(d->grab().toImage(), "design-brief-summary");
    }

    // "Снимок экрана" takes the picture with the session's picker into the
    // private shots folder and adds it like a picked file; a cancelled
    // picker adds nothing.
    void referenceFromScreenshot()
    {
        // An X11 session as far as the picker's choice goes; the stand-in
        // needs no server.
        const QByteArray display = qgetenv("DISPLAY");
        // qgetenv gives an empty array for an unset variable, so the guard below treats empty as
        // "was not set" and unsets it again.
        const QByteArray session = qgetenv("XDG_SESSION_TYPE");
        const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
        // The guard holds copies of the old values and runs on every way out, including the early
        // return of a failed QVERIFY, so later tests get the real session back.
        const auto restore = qScopeGuard([=] {
            for (const auto &[name, value] : {std::pair{"DISPLAY", display}, std::pair{"XDG_SESSION_TYPE", session},
                                              std::pair{"WAYLAND_DISPLAY", wayland}})
                value.isEmpty() ? qunsetenv(name) : qputenv(name, value);
        });
        if (display.isEmpty())
            qputenv("DISPLAY", ":0");
        qputenv("XDG_SESSION_TYPE", "x11");
        qunsetenv("WAYLAND_DISPLAY");
        QImage noise(64, 64, QImage::Format_RGB32);
        // Each pixel is computed from its position. At x = 2, y = 3 red is (74 + 273) % 256 = 91,
        // green is 6 and blue is (2 ^ 3) * 5 = 5.
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, qRgb((x * 37 + y * 91) % 256, (x * y) % 256, (x ^ y) * 5 % 256));
        QVERIFY(noise.save(own.filePath("noise.png")));
        qputenv("SHOT_SOURCE", own.filePath("noise.png").toUtf8());
        // The picker stand-in: "maim -s <path>" copies the picture, or
        // fails like a cancelled drag while CANCEL_SHOT is set.
        TempSearchPath::script(f.path->first(), "maim",
                               "[ -n \"$CANCEL_SHOT\" ] && exit 1\ncp \"$SHOT_SOURCE\" \"$2\"\n");
        // Checked before the dialog opens, because the state of its screenshot button depends on
        // it.
        QVERIFY(ScreenShot::availability().available);
        // The brief keeps an empty list even after the upload: this test counts the reads and does
        // not look for the new reference.
        _service->answer("GET", "/api/projects/p1/design-brief", 200, QJsonObject{{"refs", QJsonArray{}}});
        _service->answer("POST", "/api/projects/p1/design-refs", 200, QJsonObject{{"id", "r9"}});
        DesignBriefDialog *d = open();
        QVERIFY(d);
        d->state()->next();
        auto *shot = child<QPushButton>(d, "design-brief.ref.screenshot");
        QVERIFY(shot->isEnabled());

        qputenv("CANCEL_SHOT", "1");
        // The number of reads before the cancelled shot. The later check for exactly one more also
        // proves that cancelling did not fetch the brief again.
        const int fetched = int(_service->requestsTo("GET", "/api/projects/p1/design-brief").size());
        shot->click();
        // The button is off while the tool runs, and its return to enabled is the sign that the
        // cancelled shot has ended.
        QVERIFY(!shot->isEnabled());
        QVERIFY(spinUntil([shot] { return shot->isEnabled(); }));
        // A zero wait asks about this moment only: the shot is over, so a dialog would already be
        // there.
        QVERIFY(!openDialog("dialog/design-ref-kind", 0));
        qunsetenv("CANCEL_SHOT");

        shot->click();
        QVERIFY(answerDialog("dialog/design-ref-kind", "design-ref-kind.add"));
        QVERIFY(_service->waitForRequests(1) && spinUntil([this] {
                    return !_service->requestsTo("POST", "/api/projects/p1/design-refs").isEmpty();
                }));
        // One read more than before both clicks: the successful upload fetches the brief again,
        // once.
        QVERIFY(spinUntil(
            [&] { return _service->requestsTo("GET", "/api/projects/p1/design-brief").size() == fetched + 1; }));
        QByteArray name;
        // The upload has several parts; the name of the picture is in the one marked as a file.
        for (const auto &p : _service->requestsTo("POST", "/api/projects/p1/design-refs").first().multipart())
            if (p.isFile)
                name = p.fileName;
        QVERIFY(name.startsWith("shot-") && name.endsWith(".png"));
        QCOMPARE(_service->requestsTo("POST", "/api/projects/p1/design-refs").size(), 1);
        // In Qt's permission flags 0x0070 stands for the group and 0x0007 for others. An empty
        // result under the mask means that only the owner can get into the shots folder.
        QCOMPARE(QFileInfo(DesignBriefState::shotsDir()).permissions() & 0x0077, QFileDevice::Permissions());
        qunsetenv("SHOT_SOURCE");
    }

    // A loaded font stack outside the choices is one more item of its
    // drop-down and survives saving.
    void unknownFontKept()
    {
        _service->answer(
            "GET", "/api/projects/p1/design-brief", 200,
            QJsonObject{{"tokens", QJsonObject{{"font", QJsonObject{{"heading", "Comic Neue, cursive"}}}}}});
        DesignBriefDialog *d = open();
        QVERIFY(d);
        auto *heading = child<QComboBox>(d, "design-brief.font.heading");
        // The loaded stack makes eight items against the seven of the body font below, which has
        // nothing unusual loaded.
        QCOMPARE(heading->count(), 8);
        QCOMPARE(heading->currentText(), QString("Comic Neue, cursive"));
        QCOMPARE(child<QComboBox>(d, "design-brief.font.body")->count(), 7);
        QCOMPARE(headingOf(d), QString("Comic Neue, cursive"));
        // Once a listed font is chosen, the value to be saved changes from the loaded stack to
        // that item's full stack, not just to its name.
        heading->activated(1);
        QCOMPARE(headingOf(d), QString("Inter, system-ui, sans-serif"));
    }

    // Nothing to go on: the error text, and the agent never runs.
    void proposalWithNothingToGoOn()
    {
        // Material made of spaces counts as none; otherwise the agent would be started with
        // nothing to read.
        _service->answer("GET", "/api/projects/p1/design-brief", 200, QJsonObject{{"material", "  "}});
        DesignBriefDialog *d = open();
        QVERIFY(d);
        child<QPushButton>(d, "design-brief.propose")->click();
        // Read straight after the click, without waiting: the refusal is decided before any
        // process starts.
        QCOMPARE(child<QLabel>(d, "design-brief.error")->text(),
                 QString("В проекте пока нет материалов, а описания и примеров нет — ИИ не из чего составить бриф"));
        QVERIFY(!d->state()->proposing());
        QVERIFY(!QFile::exists(own.filePath("ran")));
    }

    // A typed description stays; an answer without palettes keeps the
    // tokens and says "(0)"; one with palettes applies the first.
    void proposal()
    {
        _service->answer("GET", "/api/projects/p1/design-brief", 200,
                         QJsonObject{{"material", "# Кофейня"}, {"tokens", QJsonObject{{"theme", "dark"}}}});
        // The first answer has a description and a brief text but no palettes.
        qputenv("BRIEF_JSON", "{\"description\": \"Составлено\", \"brief_md\": \"## Аудитория\"}");
        DesignBriefDialog *d = open();
        QVERIFY(d);
        auto *description = child<QPlainTextEdit>(d, "design-brief.description");
        description->setPlainText("Моё описание");
        saveScreenshot(d->grab().toImage(), "design-brief-words");
        // The loaded dark theme is part of this picture of the tokens, so the later comparison
        // shows that an answer without palettes does not reset them.
        const QJsonObject before = d->state()->tokens().toJson();
        child<QPushButton>(d, "design-brief.propose")->click();
        // A real process runs here, hence the long limit. Waiting for a note or an error ends the
        // wait on failure too, and the next line then prints the error.
        QVERIFY(spinUntil([d] { return !d->state()->note().isEmpty() || !d->state()->error().isEmpty(); }, 30000));
        QCOMPARE(d->state()->error(), QString());
        QCOMPARE(d->state()->note(), QString("Бриф и палитры (0) — на шаге «Палитра и шрифты»."));
        QCOMPARE(description->toPlainText(), QString("Моё описание"));
        QCOMPARE(child<QPlainTextEdit>(d, "design-brief.brief-md")->toPlainText(), QString("## Аудитория"));
        QCOMPARE(d->state()->tokens().toJson(), before);

        // An emptied field allows the next answer to fill it; the typed text had blocked that in
        // the first run.
        description->setPlainText(QString());
        // The second answer is uneven on purpose of the check: spaces around the description, a
        // background that is no colour, and a second palette with no name and empty tokens, which
        // still counts as one of the two.
        qputenv("BRIEF_JSON",
                "{\"description\": \" Составлено \", \"palettes\": [{\"name\": \"Кофе\", \"tokens\": "
                "{\"color\": {\"primary\": \"#6F4E37\", \"background\": \"zzz\"}, \"radius\": {\"md\": 4}}}, "
                "{\"tokens\": {}}]}");
        child<QPushButton>(d, "design-brief.propose")->click();
        // The note of the first run cannot serve as the signal here, so the palettes are waited
        // for, and then the end of the run.
        QVERIFY(spinUntil([d] { return d->state()->palettes().size() == 2; }, 30000));
        QVERIFY(spinUntil([d] { return !d->state()->proposing(); }));
        QCOMPARE(description->toPlainText(), QString("Составлено"));
        // The note gains its first sentence because this time the description came from the agent.
        QCOMPARE(d->state()->note(),
                 QString("Описание составлено по материалам проекта — поправьте его. Бриф и палитры (2) "
                         "— на шаге «Палитра и шрифты»."));
        // The first palette is applied without a click: its primary colour is in the field and its
        // radius of 4 in the tokens.
        QCOMPARE(child<QLineEdit>(d, "design-brief.color.primary")->text(), QString("#6F4E37"));
        QCOMPARE(d->state()->tokens().radius(), 4.0);
        const auto chips = d->findChildren<QPushButton *>("design-brief.palette");
        QCOMPARE(chips.size(), 2);
        // Two steps on from the words is the palette step, which the picture is meant to show.
        d->state()->next();
        d->state()->next();
        saveScreenshot(d->grab().toImage(), "design-brief-palette");
        // A colour typed in lower case is saved in upper case.
        auto *primary = child<QLineEdit>(d, "design-brief.color.primary");
        primary->clear();
        // The "g" is refused because it is no hexadecimal digit, not for length: "#abcdeg" is as
        // long as a full colour. The field keeps the lower case; only the saved value is raised.
        QTest::keyClicks(primary, "#abcdeg");
        QCOMPARE(primary->text(), QString("#abcde"));
        QCOMPARE(
            d->state()->saveBody().value("tokens").toObject().value("color").toObject().value("primary").toString(),
            QString("#ABCDE"));
    }

    // A picked file becomes a reference of the chosen kind; the brief is
    // fetched again and the thumbnail lands under a plain name in the
    // private folder.
    void referenceFromFile()
    {
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const QString file = own.filePath("пример.png");
        QVERIFY(picture.save(file));
        QJsonObject brief{{"refs", QJsonArray{}}};
        // Answers with whatever "brief" holds at the moment of the request, so the read after the
        // upload already sees the new reference.
        _service->handle("GET", "/api/projects/p1/design-brief",
                         [&brief](const RecordedRequest &) { return StandInAnswer::json(200, brief); });
        // The file name comes back with "../" in front, to check that a name from the service
        // cannot lead the thumbnail out of its folder.
        _service->handle("POST", "/api/projects/p1/design-refs", [&brief](const RecordedRequest &) {
            brief = QJsonObject{{"refs",
                                 QJsonArray{QJsonObject{
                                     {"id", "r1"}, {"file_name", "../пример.png"}, {"kind", "logo"}, {"note", "x"}}}}};
            return StandInAnswer::json(200, QJsonObject{{"id", "r1"}});
        });
        QFile png(file);
        QVERIFY(png.open(QIODevice::ReadOnly));
        _service->answer("GET", "/api/projects/p1/design-refs/r1/file", 200, png.readAll());
        // Stands in for the system's file dialog: a request to pick a file gets the prepared path
        // at once, and other methods are reported as not implemented.
        MethodChannel(NativePicker::channelName, MethodChannel::Host)
            .setMethodCallHandler([file](const MethodCall &call, const MethodReply &reply) {
                if (call.method == "pickFile")
                    reply.success(file);
                else
                    reply.notImplemented();
            });
        DesignBriefDialog *d = open();
        QVERIFY(d);
        d->state()->next();
        QVERIFY(child<QLabel>(d, "design-brief.no-refs")->isVisible());
        auto *shot = child<QPushButton>(d, "design-brief.ref.screenshot");
        // Compared with the actual availability, so the test holds on machines with a screenshot
        // tool and on those without.
        QCOMPARE(shot->isEnabled(), ScreenShot::availability().available);
        if (!ScreenShot::availability().available)
            QCOMPARE(shot->toolTip(), ScreenShot::availability().missingHint);

        // "Отмена" in the kind dialog adds nothing.
        child<QPushButton>(d, "design-brief.ref.file")->click();
        QVERIFY(answerDialog("dialog/design-ref-kind", "design-ref-kind.cancel"));
        // Waits for the cancelled dialog to go, so that the next search by the same name finds the
        // new one.
        QVERIFY(spinUntil([] { return !openDialog("dialog/design-ref-kind", 0); }));

        child<QPushButton>(d, "design-brief.ref.file")->click();
        QDialog *kind = openDialog("dialog/design-ref-kind");
        QVERIFY(kind);
        child<QPushButton>(kind, "design-ref-kind.kind.logo")->click();
        // The spaces are there to be cut: the upload below must carry just "крупно".
        child<QPlainTextEdit>(kind, "design-ref-kind.note")->setPlainText("  крупно  ");
        // One read of the brief after the reference is added.
        const qsizetype readsBefore = _service->requestsTo("GET", "/api/projects/p1/design-brief").size();
        child<QPushButton>(kind, "design-ref-kind.add")->click();
        // The thumbnail is the last link of the chain, after the upload, the new read of the brief
        // and the download of the file. Once it is there, the requests can be counted.
        QVERIFY(spinUntil([d] { return !d->state()->thumbnail("r1").isEmpty(); }));
        const auto sent = _service->requestsTo("POST", "/api/projects/p1/design-refs");
        QCOMPARE(sent.size(), 1);
        // Keeps the file name for the file part and the content for the others, so one map covers
        // both kinds of field.
        QMap<QByteArray, QByteArray> fields;
        for (const auto &p : sent.first().multipart())
            fields.insert(p.name, p.isFile ? p.fileName : p.content);
        QCOMPARE(fields.value("component_id"), QByteArray("c1"));
        QCOMPARE(fields.value("kind"), QByteArray("logo"));
        QCOMPARE(fields.value("note"), QByteArray("крупно"));
        QCOMPARE(fields.value("file"), QString("пример.png").toUtf8());
        QCOMPARE(_service->requestsTo("GET", "/api/projects/p1/design-brief").size(), readsBefore + 1);

        const QString thumb = d->state()->thumbnail("r1");
        // The id goes in front, and each of the three characters of "../" becomes an underscore:
        // "../пример.png" turns into "r1-___пример.png". The dot before the extension and the
        // Cyrillic letters stay.
        QCOMPARE(QFileInfo(thumb).fileName(), QString("r1-___пример.png"));
        // The file lies directly in the thumbnail folder, neither above it nor in a subfolder.
        QCOMPARE(QFileInfo(thumb).absolutePath(), QFileInfo(DesignBriefState::thumbsDir()).absoluteFilePath());
        // The same mask as for the shots folder: no rights for the group or for others.
        QCOMPARE(QFileInfo(DesignBriefState::thumbsDir()).permissions() & 0x0077, QFileDevice::Permissions());
        QVERIFY(d->findChild<QWidget *>("design-brief.ref"));
        saveScreenshot(d->grab().toImage(), "design-brief-examples");
    }
};

QTEST_MAIN(TestDesignBriefDialog)
#include "tst_design_brief_dialog.moc"
