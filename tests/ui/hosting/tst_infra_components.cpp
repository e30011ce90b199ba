// test-kind: widget
// The components card of the "Инфраструктура" tab over the loopback
// stand-in: its rows per section and permission, the component editor's
// round trip (the words of a command, a worker's port, the seven keys, no
// digest sent), cancel, the reads after a save, a refused save, and no list
// change while a save runs.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include "infra_tab_fixture.h"
#include "support/dialog_answer.h"
#include "ui/hosting/infra_components.h"

Q_DECLARE_METATYPE(QJsonObject)

namespace {

// A record with traps for the round trip: "extra" is no key the editor sends, the last command
// word holds spaces and so needs quotes in a one-line field, and the port is set although a
// worker's row does not show it. TOKEN has a digest and no value, MODE a plain value.
const QJsonObject worker{{"name", "jobs"},
                         {"kind", "worker"},
                         {"port", 9000},
                         {"extra", true},
                         {"command", QJsonArray{"sh", "-c", "a && b"}},
                         {"source", QJsonObject{{"type", "build"}, {"path", "svc/jobs"}}},
                         {"resources", QJsonObject{{"cpu_m", 250}, {"ram_mb", 256}}},
                         {"env",
                          QJsonArray{QJsonObject{{"name", "TOKEN"}, {"secret", true}, {"digest", "ab12"}},
                                     QJsonObject{{"name", "MODE"}, {"value", "fast"}, {"secret", false}}}}};

// Two usable components and three hosts, each list ending in an entry that is no object. The tests
// expect two rows, so the string and the 7 must be passed over without upsetting the rest. The
// host of "jobs" exists in prod alone, which makes its subtitle differ between the sections.
QJsonObject componentsData()
{
    return QJsonObject{{"components",
                        QJsonArray{QJsonObject{{"name", "web"},
                                               {"kind", "web"},
                                               {"port", 3000},
                                               {"source", QJsonObject{{"type", "build"}, {"path", "web"}}},
                                               {"resources", QJsonObject{{"cpu_m", 500}, {"ram_mb", 256}}}},
                                   worker, "not a component"}},
                       {"domains",
                        QJsonArray{QJsonObject{{"component", "web"}, {"env", "prod"}, {"host", "shop.ru"}},
                                   QJsonObject{{"component", "web"}, {"env", "dev"}, {"host", "dev.shop.ru"}},
                                   QJsonObject{{"component", "jobs"}, {"env", "prod"}, {"host", "j.shop.ru"}}, 7}},
                       {"primary", "web"}};
}

} // namespace

// The tests share no state but f. The helpers take the screen as an argument because each test
// opens its own.
class TestInfraComponents : public QObject
{
    Q_OBJECT
    InfraTabFixture f;

    QWidget *card(InfraScreen *screen) { return screen->findChild<QWidget *>("infra.card.components"); }
    // Looks the rows up anew on each call, so a test that calls it after a reload or a save does
    // not go on using widgets of the earlier list.
    QList<QWidget *> rows(InfraScreen *screen)
    {
        return InfraTabFixture::visible<QWidget>(card(screen), "infra.component.row");
    }
    // The index must lie inside the visible rows and the membership must allow editing, since a
    // viewer's row has no edit button and the click would go through a null pointer. The callers
    // check the returned dialog before they use it.
    QDialog *editRow(InfraScreen *screen, int index)
    {
        rows(screen).at(index)->findChild<QToolButton *>("infra.component.edit")->click();
        return openDialog("component-edit");
    }
    // Gives an empty array both when nothing was sent and when an empty list was sent. Waiting for
    // a non-empty result therefore works just for saves that leave at least one component, as the
    // ones here do.
    QJsonArray lastSent()
    {
        const auto puts = f.service->requestsTo("PUT", f.base + "/components");
        return puts.isEmpty() ? QJsonArray{} : puts.last().json().toObject().value("components").toArray();
    }

private Q_SLOTS:
    // Test mode points the standard paths at separate test directories, so a run does not touch
    // the user's own settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // When the check fails here, Qt Test skips the test function, so no test runs on a half-built
    // fixture.
    void init() { QVERIFY(f.setUp()); }
    void cleanup() { f.tearDown(); }

    void rows_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QJsonObject>("membership");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QStringList>("subtitles");
        QTest::addColumn<bool>("controls");
        // The parts are joined by " · " and a part without a value is left out. In dev the worker
        // gives its source, 250m, 256 МБ and two variables: its port 9000 is not shown because of
        // its kind, and it has no dev host.
        const QStringList devRows{"сборка из web · порт 3000 · 500m CPU · 256 МБ · dev.shop.ru",
                                  "сборка из svc/jobs · 250m CPU · 256 МБ · переменных: 2"};
        const QStringList prodRows{"сборка из web · порт 3000 · 500m CPU · 256 МБ · shop.ru",
                                   "сборка из svc/jobs · 250m CPU · 256 МБ · переменных: 2 · j.shop.ru"};
        QTest::newRow("dev, editor") << "dev" << QJsonObject{{"permission", "edit"}} << componentsData() << devRows
                                     << true;
        // The membership holds no "permission" key, so the controls must come from the owner role
        // by itself.
        QTest::newRow("prod, owner") << "prod" << QJsonObject{{"wg_role", "owner"}} << componentsData() << prodRows
                                     << true;
        QTest::newRow("prod, viewer") << "prod" << QJsonObject{{"permission", "view"}} << componentsData() << prodRows
                                      << false;
        QTest::newRow("empty, editor") << "dev" << QJsonObject{{"permission", "edit"}} << QJsonObject{} << QStringList{}
                                       << true;
        // A string where the list belongs and an object where the hosts belong must end in the
        // same empty card as no data at all.
        QTest::newRow("wrong shapes") << "dev" << QJsonObject{{"permission", "edit"}}
                                      << QJsonObject{{"components", "web"}, {"domains", QJsonObject{}}} << QStringList{}
                                      << true;
    }
    // Each component's row: the kind's icon, the main one marked, the
    // source, port, resources, variables and the host of the open section.
    void rows()
    {
        QFETCH(QString, section);
        QFETCH(QJsonObject, membership);
        QFETCH(QJsonObject, data);
        QFETCH(QStringList, subtitles);
        QFETCH(bool, controls);
        f.service->answer("GET", f.base + "/components", 200, data);
        InfraScreen *screen = f.open(section, membership);
        QVERIFY(screen);
        QWidget *c = card(screen);
        QCOMPARE(InfraTabFixture::labelText(c, "infra.card.components.title"), QStringLiteral("Компоненты"));
        const auto list = rows(screen);
        // The sizes are compared first, which keeps the index into subtitles in the loop below
        // within range.
        QCOMPARE(list.size(), subtitles.size());
        for (int i = 0; i < list.size(); ++i)
            QCOMPARE(InfraTabFixture::labelText(list.at(i), "infra.component.subtitle"), subtitles.at(i));
        // An empty expected text means that the label must not be showing, so the hint appears
        // exactly when there are no rows.
        QCOMPARE(InfraTabFixture::labelText(c, "infra.components.none"),
                 subtitles.isEmpty() ? QStringLiteral("Компонентов пока нет") : QString());
        // isVisibleTo asks whether the button would show if the card did, so the answer does not
        // depend on the window being on screen. The add button exists for a viewer too and is
        // merely hidden.
        QCOMPARE(c->findChild<QPushButton *>("infra.component.add")->isVisibleTo(c), controls);
        // The checks below read rows 0 and 1, so a data row needs either no components or at least
        // two.
        if (list.isEmpty())
            return;
        QCOMPARE(list.at(0)->findChild<QWidget *>("infra.component.icon")->property("icon").toString(),
                 QStringLiteral("public"));
        QCOMPARE(list.at(1)->findChild<QWidget *>("infra.component.icon")->property("icon").toString(),
                 QStringLiteral("memory"));
        QCOMPARE(InfraTabFixture::labelText(list.at(0), "infra.component.primary"), QStringLiteral("главный"));
        QCOMPARE(InfraTabFixture::labelText(list.at(1), "infra.component.primary"), QString());
        // findChild also finds hidden widgets, so a false here means that the viewer's row was
        // built without the button, not that it was hidden.
        QCOMPARE(bool(list.at(1)->findChild<QToolButton *>("infra.component.edit")), controls);
        QCOMPARE(bool(list.at(1)->findChild<QToolButton *>("infra.component.remove")), controls);
        // The other section shows the other hosts of the same list.
        const QString other = section == "dev" ? "prod" : "dev";
        screen->findChild<QToolButton *>("infra.section." + other)->click();
        // Switching the section starts work under the "files" key; the rows are read once that has
        // ended.
        QVERIFY(spinUntil([screen] { return !screen->state()->busy("files"); }));
        // The separator is part of the expected ending on purpose: "dev.shop.ru" also ends with
        // "shop.ru", so without "· " the prod check would accept the dev host.
        QVERIFY(InfraTabFixture::labelText(rows(screen).at(0), "infra.component.subtitle")
                    .endsWith(other == "dev" ? QStringLiteral("· dev.shop.ru") : QStringLiteral("· shop.ru")));
    }

    // The editor starts from a copy of the record, keeps what is typed while
    // the tab changes under it and while kind and source switch, and sends
    // the whole list with the seven keys; the domains and builds are read
    // again after the save, in that order.
    void editRoundTrip()
    {
        f.service->answer("GET", f.base + "/components", 200, componentsData());
        // Echoes the list it was sent and adds the main component's name, so the rows compared
        // after the save come from what the editor sent and not from the first answer.
        f.service->handle("PUT", f.base + "/components", [](const RecordedRequest &request) {
            QJsonObject answer = request.json().toObject();
            answer.insert("primary", "web");
            return StandInAnswer::json(200, answer);
        });
        InfraScreen *screen = f.open("dev");
        QVERIFY(screen);
        QDialog *editor = editRow(screen, 1);
        QVERIFY(editor);
        QCOMPARE(editor->windowTitle(), QStringLiteral("Компонент"));
        auto *command = editor->findChild<QLineEdit *>("component-edit.command");
        // The third word holds spaces and is quoted as a whole, so the line can be split into the
        // same three words again on saving.
        QCOMPARE(command->text(), QStringLiteral("sh -c 'a && b'"));
        QCOMPARE(editor->findChild<QLineEdit *>("component-edit.path")->text(), QStringLiteral("svc/jobs"));
        auto *port = editor->findChild<QLineEdit *>("component-edit.port");
        // The port field is hidden for a worker but keeps its 9000, which comes back when the kind
        // changes further down.
        QVERIFY(!port->isVisibleTo(editor));
        auto envRows = InfraTabFixture::visible<QWidget>(editor, "component-edit.env.row");
        QCOMPARE(envRows.size(), 2);
        // The record carries no secret value to show, so the hint names the digest and says that
        // leaving the field empty keeps the stored one.
        auto *secretValue = envRows.at(0)->findChild<QPlainTextEdit *>("component-edit.env.value");
        QCOMPARE(secretValue->placeholderText(), QStringLiteral("сохранено (ab12) — пусто оставит как есть"));
        // Unticking turns the hint into the plain one. The second click ticks the box again, so
        // TOKEN is still a secret when the list is sent.
        envRows.at(0)->findChild<QCheckBox *>("component-edit.env.secret")->click();
        QCOMPARE(secretValue->placeholderText(), QStringLiteral("значение"));
        envRows.at(0)->findChild<QCheckBox *>("component-edit.env.secret")->click();

        // Typing while the tab changes: nothing typed is lost.
        QTest::keyClicks(command, " --fast");
        // Drops the requests made while opening; otherwise the wait below would be met by those
        // and would not show that the reload went out.
        f.service->clearRequests();
        Q_EMIT screen->state()->changed();
        screen->projectCall("reloadErrors", {});
        QVERIFY(f.service->waitForRequests(1));
        QCOMPARE(command->text(), QStringLiteral("sh -c 'a && b' --fast"));
        auto *kind = editor->findChild<QComboBox *>("component-edit.kind");
        kind->setCurrentIndex(0);
        // Setting the index from code does not emit activated, which Qt keeps for a choice made by
        // the user, so the test emits it itself. Index 0 is the web kind, as the sent record
        // shows.
        Q_EMIT kind->activated(0);
        QVERIFY(port->isVisibleTo(editor));
        QCOMPARE(port->text(), QStringLiteral("9000"));
        auto *source = editor->findChild<QComboBox *>("component-edit.source");
        source->setCurrentIndex(1);
        Q_EMIT source->activated(1);
        QVERIFY(!editor->findChild<QLineEdit *>("component-edit.path")->isVisibleTo(editor));
        // An image is typed and the source then switched back to a build. The sent source holds
        // just type and path, so this text must not leak into it.
        editor->findChild<QLineEdit *>("component-edit.image")->setText(" registry.example.com/jobs:2 ");
        source->setCurrentIndex(0);
        Q_EMIT source->activated(0);
        QCOMPARE(editor->findChild<QLineEdit *>("component-edit.path")->text(), QStringLiteral("svc/jobs"));
        editor->findChild<QPushButton *>("component-edit.env.add")->click();
        // The list is fetched again because the earlier one does not contain the new row. The
        // order is now TOKEN, MODE and the blank one at index 2.
        envRows = InfraTabFixture::visible<QWidget>(editor, "component-edit.env.row");
        QCOMPARE(envRows.size(), 3);
        envRows.at(2)->findChild<QLineEdit *>("component-edit.env.name")->setText(" LEVEL ");
        envRows.at(2)->findChild<QPlainTextEdit *>("component-edit.env.value")->setPlainText("a\nb");
        // MODE goes last, after the new row was filled through its index, so the indices used
        // above stay valid.
        envRows.at(1)->findChild<QToolButton *>("component-edit.env.remove")->click();
        // This is no number, and the save sends 1000 for it, not the 250 the record had.
        editor->findChild<QLineEdit *>("component-edit.cpu")->setText("half");
        // The name is trimmed and put in lower case: "  Jobs " is sent as "jobs".
        editor->findChild<QLineEdit *>("component-edit.name")->setText("  Jobs ");
        f.service->clearRequests();
        editor->findChild<QPushButton *>("component-edit.save")->click();
        // Both conditions are needed: before the PUT goes out the state may not be busy yet, and
        // once it is recorded the answer and the reads after it are still to come.
        QVERIFY(spinUntil([&] { return !lastSent().isEmpty() && !screen->state()->busy("comps"); }));

        const QJsonArray sent = lastSent();
        QCOMPARE(sent.size(), 2);
        // The component that was not edited goes back exactly as it was read.
        QCOMPARE(sent.at(0).toObject(), componentsData().value("components").toArray().at(0).toObject());
        const QJsonObject jobs = sent.at(1).toObject();
        // QJsonObject returns its keys sorted, so the expected list is alphabetical. Comparing the
        // whole list also proves that "extra" was dropped.
        QCOMPARE(jobs.keys(), (QStringList{"command", "env", "kind", "name", "port", "resources", "source"}));
        QCOMPARE(jobs.value("name").toString(), QStringLiteral("jobs"));
        QCOMPARE(jobs.value("kind").toString(), QStringLiteral("web"));
        QCOMPARE(jobs.value("port").toInt(), 9000);
        QCOMPARE(jobs.value("source").toObject(), (QJsonObject{{"type", "build"}, {"path", "svc/jobs"}}));
        QCOMPARE(jobs.value("command").toArray(), (QJsonArray{"sh", "-c", "a && b", "--fast"}));
        QCOMPARE(jobs.value("resources").toObject(), (QJsonObject{{"cpu_m", 1000}, {"ram_mb", 256}}));
        // The exact comparison shows three things: TOKEN goes without its digest, the removed MODE
        // is absent, and LEVEL lost the spaces round its name but kept the line break in its
        // value.
        QCOMPARE(jobs.value("env").toArray(),
                 (QJsonArray{QJsonObject{{"name", "TOKEN"}, {"value", ""}, {"secret", true}},
                             QJsonObject{{"name", "LEVEL"}, {"value", "a\nb"}, {"secret", false}}}));
        // The save, then the domains, then the builds.
        QStringList order;
        // Cuts the common base off the path, leaving entries such as "PUT /components". The
        // requests were cleared just before the save, so nothing from opening is in the list.
        for (const RecordedRequest &r : f.service->requests())
            order << r.method + " " + r.path.mid(f.base.size());
        QCOMPARE(order, (QStringList{"PUT /components", "GET /domains", "GET /builds"}));
        QCOMPARE(InfraTabFixture::labelText(screen, "infra.note"), QStringLiteral("✓ Компоненты сохранены"));
        // The port now shows because the kind became web. The count is two again, with TOKEN and
        // LEVEL, and there is still no dev host to add.
        QCOMPARE(InfraTabFixture::labelText(rows(screen).at(1), "infra.component.subtitle"),
                 QStringLiteral("сборка из svc/jobs · порт 9000 · 1000m CPU · 256 МБ · переменных: 2"));
    }

    // A new component starts from the defaults and is appended; cancel and
    // a declined removal send nothing.
    void addCancelAndDecline()
    {
        // In prod with a deployment that exists, the note after the save also says that the
        // changes are being applied in the cluster. The dev test above expects the shorter note.
        f.service->answer("GET", f.base + "/deploy", 200, QJsonObject{{"exists", true}});
        f.service->answer("GET", f.base + "/components", 200, componentsData());
        f.service->handle("PUT", f.base + "/components", [](const RecordedRequest &request) {
            return StandInAnswer::json(200, request.json().toObject());
        });
        InfraScreen *screen = f.open("prod");
        QVERIFY(screen);
        QDialog *editor = editRow(screen, 0);
        QVERIFY(editor);
        editor->findChild<QLineEdit *>("component-edit.name")->setText("changed");
        editor->findChild<QPushButton *>("component-edit.env.add")->click();
        editor->findChild<QPushButton *>("component-edit.cancel")->click();
        // Waits until the editor is really gone, so that the later lookup by the same name finds
        // the new dialog and not this one.
        QVERIFY(spinUntil([] { return !openDialog("component-edit", 0); }));
        rows(screen).at(0)->findChild<QToolButton *>("infra.component.remove")->click();
        QDialog *ask = openDialog("infra-confirm");
        QVERIFY(ask);
        QCOMPARE(ask->windowTitle(), QStringLiteral("Удалить компонент «web»?"));
        ask->findChild<QPushButton *>("infra-confirm.no")->click();
        QVERIFY(spinUntil([] { return !openDialog("infra-confirm", 0); }));

        card(screen)->findChild<QPushButton *>("infra.component.add")->click();
        editor = openDialog("component-edit");
        QVERIFY(editor);
        QCOMPARE(editor->windowTitle(), QStringLiteral("Новый компонент"));
        // The defaults of a new component are port 8080 and the project's root as the path.
        QCOMPARE(editor->findChild<QLineEdit *>("component-edit.port")->text(), QStringLiteral("8080"));
        QCOMPARE(editor->findChild<QLineEdit *>("component-edit.path")->text(), QStringLiteral("."));
        // Covers both the cancelled edit and the declined removal, so it has to stand before the
        // save below sends its PUT.
        QVERIFY(f.service->requestsTo("PUT", f.base + "/components").isEmpty());
        editor->findChild<QLineEdit *>("component-edit.name")->setText("admin");
        editor->findChild<QPushButton *>("component-edit.save")->click();
        QVERIFY(spinUntil([&] { return !lastSent().isEmpty() && !screen->state()->busy("comps"); }));
        const QJsonArray sent = lastSent();
        // Two loaded components and the new one at the end make three; the entry that is no object
        // is not sent along.
        QCOMPARE(sent.size(), 3);
        QCOMPARE(sent.at(2).toObject().value("name").toString(), QStringLiteral("admin"));
        QCOMPARE(sent.at(2).toObject().value("port").toInt(), 8080);
        QCOMPARE(InfraTabFixture::labelText(screen, "infra.note"),
                 QStringLiteral("✓ Компоненты сохранены, изменения применяются в кластере"));
        QCOMPARE(rows(screen).size(), 3);
    }

    // The list changes while the removal is asked: the component named in
    // the question goes, the others stay whatever their places now.
    void removalUnderReload()
    {
        f.service->answer("GET", f.base + "/components", 200, componentsData());
        f.service->handle("PUT", f.base + "/components", [](const RecordedRequest &request) {
            return StandInAnswer::json(200, request.json().toObject());
        });
        InfraScreen *screen = f.open("dev");
        QVERIFY(screen);
        rows(screen).at(1)->findChild<QToolButton *>("infra.component.remove")->click();
        QDialog *ask = openDialog("infra-confirm");
        QVERIFY(ask);
        QCOMPARE(ask->windowTitle(), QStringLiteral("Удалить компонент «jobs»?"));
        const QJsonObject api{{"name", "api"}, {"kind", "web"}};
        // Changes the list behind the open question. The component "jobs" was at index 1 and is
        // now at 0, with "api" in its old place, so a removal by position would take "api"
        // instead.
        f.service->answer("GET", f.base + "/components", 200,
                          QJsonObject{{"components", QJsonArray{worker, api, QJsonObject{{"name", "web"}}}}});
        screen->findChild<QToolButton *>("infra.refresh")->click();
        // Waiting for three rows makes sure the new list has arrived before the question is
        // answered.
        QVERIFY(spinUntil([&] { return !screen->state()->busy("all") && rows(screen).size() == 3; }));
        ask->findChild<QPushButton *>("infra-confirm.yes")->click();
        QVERIFY(spinUntil([&] { return !lastSent().isEmpty() && !screen->state()->busy("comps"); }));
        // The list is built from the reloaded records, and the short "web" entry goes back without
        // added keys.
        QCOMPARE(lastSent(), (QJsonArray{api, QJsonObject{{"name", "web"}}}));
    }

    // While a save runs, the card offers no list change and an open editor
    // cannot save: a removal sent during it cannot revive or drop an
    // entry. A refused save shows its text and keeps the loaded list.
    void noListChangeWhileSaving()
    {
        // Puts the fixture on a clock that the test drives. The refusal below is delayed by 1000,
        // so the save stays under way until tickUntil lets it end.
        f.useClock();
        f.service->answer("GET", f.base + "/components", 200, componentsData());
        f.service->answer("PUT", f.base + "/components",
                          StandInAnswer::json(422, QJsonObject{{"detail", "Имя занято"}}, 1000));
        InfraScreen *screen = f.open("dev");
        QVERIFY(screen);
        QWidget *c = card(screen);
        rows(screen).at(1)->findChild<QToolButton *>("infra.component.remove")->click();
        QVERIFY(answerDialog("infra-confirm", "infra-confirm.yes"));
        QVERIFY(spinUntil([&] { return screen->state()->busy("comps"); }));
        QVERIFY(spinUntil([&] { return !f.service->requestsTo("PUT", f.base + "/components").isEmpty(); }));
        // The list sent holds "web" alone, so the removal of "jobs" was really under way during
        // the checks that follow.
        QCOMPARE(lastSent().size(), 1);
        QVERIFY(!c->findChild<QPushButton *>("infra.component.add")->isEnabled());
        for (QWidget *row : rows(screen)) {
            QVERIFY(!row->findChild<QToolButton *>("infra.component.edit")->isEnabled());
            QVERIFY(!row->findChild<QToolButton *>("infra.component.remove")->isEnabled());
        }
        // An editor opened before the save began cannot send a second list.
        auto editing = qobject_cast<InfraComponentsCard *>(c)->editComponent(0);
        // The row's edit button is disabled at this point, so the test asks the card itself for
        // the editor of component 0 and keeps the returned task until the dialog has been closed.
        QDialog *editor = openDialog("component-edit");
        QVERIFY(editor);
        QVERIFY(!editor->findChild<QPushButton *>("component-edit.save")->isEnabled());
        QVERIFY(f.tickUntil([&] { return !screen->state()->busy("comps"); }));
        // The same open dialog gets its save button back once the other save has ended; it need
        // not be opened again.
        QVERIFY(editor->findChild<QPushButton *>("component-edit.save")->isEnabled());
        editor->findChild<QPushButton *>("component-edit.cancel")->click();
        // Lets the editor's task run to its end before the test returns, so that it does not
        // outlive the screen it works on.
        awaitTask(std::move(editing));
        QCOMPARE(f.service->requestsTo("PUT", f.base + "/components").size(), 1);
        QVERIFY(InfraTabFixture::labelText(screen, "infra.error").contains(QStringLiteral("Имя занято")));
        QCOMPARE(InfraTabFixture::labelText(screen, "infra.note"), QString());
        // Both rows are still there: the refused removal did not take "jobs" out of the loaded
        // list.
        QCOMPARE(rows(screen).size(), 2);
        QVERIFY(c->findChild<QPushButton *>("infra.component.add")->isEnabled());
        // The single read comes from opening the screen. A save that succeeds reads the builds
        // again, as editRoundTrip shows, and a refused one must not.
        QVERIFY(f.service->requestsTo("GET", f.base + "/builds").size() == 1);
    }
};

// Supplies main with an application object and runs the slots. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestInfraComponents)
#include "tst_infra_components.moc"
