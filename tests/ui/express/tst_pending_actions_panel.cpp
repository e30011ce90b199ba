#include "core/method_channel.h"
#include "core/native_picker.h"
#include "core/test_resets.h"
#include "services/express_build/express_actions.h"
#include "support/dialog_answer.h"
#include "support/manual_clock.h"
#include "support/screenshot.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/express/pending_actions_panel.h"
#include "ui/ports/interviews_views.h"

#include <QClipboard>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString actionsPath = QStringLiteral("/api/projects/p1/express/actions");
// The version number in this path has to match "number" in record(), or the panel's questions
// would be requested from a path with no prepared answer.
const QString questionsPath = QStringLiteral("/api/projects/p1/express/versions/2/questions");
const QString pilotNote = QStringLiteral("Заполните docs/express/evidence/pilot.json по docs/express/pilot.md");

// `versionExtra` goes inside "version" and `extra` beside it. In both, a key that is already there
// is replaced: {"attempt_id", "a2"} turns the default a1 into a2.
QJsonObject record(const QJsonObject &versionExtra = {}, const QJsonObject &extra = {})
{
    QJsonObject version{{"number", 2},      {"state", "building"},  {"attempt_id", "a1"},
                        {"revision", "r1"}, {"device_id", "dev-1"}, {"owner_id", "u1"}};
    for (auto it = versionExtra.begin(); it != versionExtra.end(); ++it)
        version.insert(it.key(), it.value());
    QJsonObject out{{"version", version}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

// Numbers start at 1, so changes(5) gives t1 to t5 and changes(0) an empty list. Every entry
// becomes one row of the panel, which makes this the simplest way to get a list of a wanted
// length.
QJsonArray changes(int count)
{
    QJsonArray list;
    for (int i = 1; i <= count; ++i)
        list.append(QJsonObject{{"turn_id", QString("t%1").arg(i)}, {"text", QString("Уточнение %1").arg(i)}});
    return list;
}

// `machine` decides how the card may be used: the settings make this machine "dev-1", so a card
// with "dev-2" belongs to someone else's computer.
QJsonObject serviceCard(const QString &source, const QString &machine, const QString &owner, const QString &name,
                        int version = 0)
{
    return QJsonObject{{"project", "p1"},      {"source", source},   {"title", "Карточка " + source},
                       {"command", "Открыть"}, {"version", version}, {"machine_id", machine},
                       {"owner_id", owner},    {"owner_name", name}};
}

// Pending layout and paint events are handled first; otherwise the picture could show the widget
// as it was before the last change.
void shot(QWidget &widget, const QString &name)
{
    QApplication::processEvents();
    saveScreenshot(widget.grab().toImage(), name);
}

// The check inside returns from the helper only. The test is marked as failed, yet its caller
// continues with the file missing.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}
} // namespace

class TstPendingActionsPanel : public QObject
{
    Q_OBJECT
private:
    // Held by pointer so that init can build them afresh and cleanup can release them in a chosen
    // order, which plain members of one long-lived test object wouldn't allow.
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<QTemporaryDir> _root;
    Project _project;
    QStringList _calls;
    int _reloads = 0;

    QString folder() const { return _root->filePath("project"); }
    // Counts requests that reached the service, whether or not the panel has handled the answer.
    // That is why the tests pair it with !panel.loading().
    int actionReads() const { return int(_service->requestsTo("GET", actionsPath).size()); }

    // A higher `loadNumber` tells the panel that the record comes from a new load of the screen.
    // Tests that pass a second record raise it, even when the content is the same.
    PendingActionsPanel::Inputs inputs(const QJsonObject &express, int loadNumber = 1)
    {
        PendingActionsPanel::Inputs in;
        in.express = express;
        in.loadNumber = loadNumber;
        in.onReload = [this]() -> QCoro::Task<void> {
            ++_reloads;
            co_return;
        };
        in.onFocusAction = [this](const QString &source) { _calls << "focus:" + source; };
        in.onOpenInterview = [this] { _calls << "interview"; };
        in.onOpenFiles = [this] { _calls << "files"; };
        in.onOpenAgentChat = [this](const QString &lane) { _calls << "chat:" + lane; };
        return in;
    }
    // A shown row of the panel's list and its button, read from the view.
    struct Tile
    {
        // A tile is a position, not a copy: the texts are read from the model at each call. After
        // the list changes, the same tile may describe another card, so the tests look it up again
        // by title.
        PendingRowsView *view = nullptr;
        int row = -1;
        QString data(int role) const { return view->model()->index(row, 0).data(role).toString(); }
        QString title() const { return data(Qt::DisplayRole); }
        QString owner() const { return data(PendingRowsModel::OwnerRole); }
    };
    // The button is no widget of its own. The view draws it, so its text and state come from roles
    // of the model and its place from buttonRect.
    struct RowButton
    {
        Tile tile;
        QString text() const { return tile.data(PendingRowsModel::ButtonRole); }
        bool isEnabled() const
        {
            return tile.view->model()->index(tile.row, 0).data(PendingRowsModel::EnabledRole).toBool();
        }
        // A real click where the button is drawn.
        void click() const
        {
            // buttonRect is in the viewport's coordinates, so the click must go to the viewport
            // and not to the view around it. The view has to be laid out by then for the rectangle
            // to be right.
            QTest::mouseClick(tile.view->viewport(), Qt::LeftButton, {}, tile.view->buttonRect(tile.row).center());
        }
    };
    static QList<Tile> tiles(PendingActionsPanel &panel)
    {
        QList<Tile> out;
        // A view that is missing or hidden counts as no rows. isVisibleTo looks at visibility
        // within the panel, so this also works for a panel that isn't on screen.
        auto *view = panel.findChild<PendingRowsView *>("express.actions.rows");
        if (!view || !view->isVisibleTo(&panel))
            return out;
        for (int i = 0; i < view->model()->rowCount(); ++i)
            out << Tile{view, i};
        return out;
    }
    static std::optional<RowButton> buttonOf(const Tile &tile) { return RowButton{tile}; }
    // Passes "not found" on, so a lookup by title can be chained straight into buttonOf. The
    // overload for a plain tile returns an optional too, which lets callers write -> in both
    // cases.
    static std::optional<RowButton> buttonOf(const std::optional<Tile> &tile)
    {
        return tile ? std::optional<RowButton>(RowButton{*tile}) : std::nullopt;
    }
    // Returns the first match, so the tests use titles that are unique in their list.
    static std::optional<Tile> tileTitled(PendingActionsPanel &panel, const QString &title)
    {
        for (const Tile &tile : tiles(panel))
            if (tile.title() == title)
                return tile;
        return std::nullopt;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // The order matters: folder() needs `_root`, and the settings need both the folder and the
    // port the service gets when it starts.
    void init()
    {
        TestResets::resetAll();
        _root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(folder());
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The usual answer is an empty list, so a test that doesn't care about service cards sees
        // only the rows made from its record. Tests that do care replace it.
        _service->answer("GET", actionsPath, 200, QJsonObject{{"items", QJsonArray{}}});
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service->url().toString()},
                                                               {"token", "t"},
                                                               {"device_id", "dev-1"},
                                                               {"user_id", "u1"},
                                                               {"sync_dir_p1", folder()}});
        _project = Project{};
        _project.id = "p1";
        _calls.clear();
        _reloads = 0;
    }
    // Released in the reverse order of init: the settings point at the service and the folder, so
    // they go first, and the folder is deleted last.
    void cleanup()
    {
        _settings.reset();
        _service.reset();
        _root.reset();
    }

    void collapsedAndExpanded()
    {
        PendingActionsPanel panel(_project);
        panel.resize(720, 400);
        panel.setInputs(inputs(record({{"pending_changes", changes(5)}})));
        panel.show();
        // Both halves are needed. Before the first request loading() may still be false, so the
        // count proves that the read began and the flag that it ended.
        QVERIFY(spinUntil([&] { return actionReads() == 1 && !panel.loading(); }));
        QCOMPARE(panel.findChild<QLabel *>("express.actions.title")->text(), QString("Требует действия · 5"));
        // Five rows with a limit of three leave two for the toggle, whose text gives that
        // remainder. The title counts all five in either state.
        QCOMPARE(tiles(panel).size(), 3);
        auto *toggle = panel.findChild<QPushButton *>("express.actions.toggle");
        QCOMPARE(toggle->text(), QString("Показать ещё 2"));
        shot(panel, "express-actions-collapsed");
        toggle->click();
        QCOMPARE(tiles(panel).size(), 5);
        QCOMPARE(toggle->text(), QString("Свернуть список"));
        // The grown list pushes the toggle down rather than running under it.
        QApplication::processEvents();
        QVERIFY(toggle->geometry().top() > panel.findChild<QWidget *>("express.actions.rows")->geometry().bottom());
        shot(panel, "express-actions-expanded");
        QCOMPARE(buttonOf(tiles(panel).first())->text(), QString("Принять решение"));
    }

    void emptyTakesNoSpace()
    {
        PendingActionsPanel panel(_project);
        panel.setInputs(inputs(record()));
        panel.show();
        QVERIFY(spinUntil([&] { return actionReads() == 1 && !panel.loading(); }));
        QVERIFY(!panel.findChild<QWidget *>("express.actions.box")->isVisibleTo(&panel));
        // No wait follows this call: rows made from the record appear at once and don't depend on
        // a new answer from the service.
        panel.setInputs(inputs(record({{"pending_changes", changes(1)}}), 2));
        QVERIFY(panel.findChild<QWidget *>("express.actions.box")->isVisibleTo(&panel));
        QCOMPARE(panel.findChild<QLabel *>("express.actions.title")->text(), QString("Требует действия · 1"));
    }

    // A row's detail is selectable: a drag across it selects, Ctrl+C copies
    // the selection; a refresh keeps it until the detail itself changes.
    void detailIsSelectable()
    {
        const QString reason = QStringLiteral("Агент брифа остановился: нет ответа от модели за 120 с");
        // Builds the same failed operation with a chosen reason, so the later steps can change
        // nothing but the text of the detail.
        auto failed = [](const QString &why) {
            return record({{"brief_operation", QJsonObject{{"state", "failed"}, {"reason", why}}}});
        };
        PendingActionsPanel panel(_project);
        panel.resize(720, 400);
        panel.setInputs(inputs(failed(reason)));
        panel.show();
        QVERIFY(spinUntil([&] { return actionReads() == 1 && !panel.loading(); }));
        const std::optional<Tile> brief = tileTitled(panel, "Не удалось собрать бриф");
        QVERIFY(brief);
        // The view is kept and used through all later records. The selection belongs to it, so the
        // test relies on the panel refreshing this view rather than making a new one.
        PendingRowsView *view = brief->view;
        // The rectangles below depend on the layout, which is finished by the events handled here.
        QApplication::processEvents();
        const QRect detail = view->detailRect(brief->row);
        QVERIFY(!detail.isEmpty());
        QVERIFY(!detail.intersects(view->buttonRect(brief->row)));
        QWidget *port = view->viewport();
        // From the detail's first letter to beyond its end.
        auto dragAcross = [&] {
            // The drag ends past the right and lower edge of the text. It must still select up to
            // the last letter, as people seldom stop exactly there.
            const QPointF end(detail.right() + 40, detail.bottom() + 20);
            QTest::mousePress(port, Qt::LeftButton, {}, QPoint(detail.left() + 1, detail.top() + 3));
            // Made by hand to carry the state of a drag: a move has no button of its own, but the
            // left one is listed as held down.
            QMouseEvent move(QEvent::MouseMove, end, port->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(port, &move);
            QTest::mouseRelease(port, Qt::LeftButton, {}, end.toPoint());
        };
        dragAcross();
        QCOMPARE(view->selectedText(), reason);
        QVERIFY(_calls.isEmpty()); // the drag pressed no button
        // Emptied first, so that the text found afterwards can only come from this Ctrl+C.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), reason);

        // A new load with an unchanged reason keeps the selection; the next one changes the reason
        // and must drop it, since the selected letters no longer exist.
        panel.setInputs(inputs(failed(reason), 2));
        QCOMPARE(view->selectedText(), reason);
        panel.setInputs(inputs(failed(QStringLiteral("Другая причина")), 3));
        QVERIFY(view->selectedText().isEmpty());
        // A click outside a detail drops the selection.
        panel.setInputs(inputs(failed(reason), 4));
        // `detail` was measured for this same reason, so its coordinates fit again now that the
        // first text is back.
        dragAcross();
        QCOMPARE(view->selectedText(), reason);
        // The point is 8 pixels below the top of the row, in the same column as the detail's start
        // but not on the detail.
        QTest::mouseClick(port, Qt::LeftButton, {},
                          QPoint(detail.left() + 1, view->visualRect(view->model()->index(brief->row, 0)).top() + 8));
        QVERIFY(view->selectedText().isEmpty());
    }

    void serviceCardsAndFailures()
    {
        // The answers are used one per read: the first load gets two cards, the explicit load the
        // 500 and the refresh button the 404. An extra read by the panel would shift them all.
        _service->answerSequence(
            "GET", actionsPath,
            {StandInAnswer::json(200,
                                 QJsonObject{{"items",
                                              QJsonArray{serviceCard("git/finish", "dev-2", "u9", "Иван"),
                                                         serviceCard("run/scenario", "dev-2", "u9", "Иван")}}}),
             StandInAnswer::json(500, QJsonObject{{"detail", "Сбой сервиса"}}),
             StandInAnswer::json(404, QJsonObject{{"detail", "Not Found"}})});
        PendingActionsPanel panel(_project);
        panel.setInputs(inputs(record()));
        panel.show();
        QVERIFY(spinUntil([&] { return actionReads() == 1 && !panel.loading(); }));
        const std::optional<Tile> finish = tileTitled(panel, "Карточка git/finish");
        QVERIFY(finish);
        QCOMPARE(finish->owner(), QString("Исполнитель · Иван"));
        // Both cards belong to dev-2, but they're treated differently: finishing the Git step is
        // tied to the machine that holds the files, while a scenario may be checked here as well.
        QCOMPARE(buttonOf(finish)->text(), QString("На исходной машине"));
        QVERIFY(!buttonOf(finish)->isEnabled());
        const std::optional<Tile> scenario = tileTitled(panel, "Карточка run/scenario");
        QCOMPARE(buttonOf(scenario)->text(), QString("Проверить на этой машине"));
        buttonOf(scenario)->click();
        QVERIFY(spinUntil([&] { return _calls == QStringList{"focus:run/scenario"}; }));
        // The keyboard presses the current row's button; a disabled one does nothing.
        scenario->view->setFocus();
        // The two keys also cover Return and Space. The first falls on the disabled row; exactly
        // two equal entries in the end, one from the mouse and one from Space, show that it did
        // nothing.
        scenario->view->setCurrentIndex(scenario->view->model()->index(finish->row, 0));
        QTest::keyClick(scenario->view, Qt::Key_Return);
        scenario->view->setCurrentIndex(scenario->view->model()->index(scenario->row, 0));
        QTest::keyClick(scenario->view, Qt::Key_Space);
        QVERIFY(spinUntil([&] { return _calls.size() == 2; }));
        QCOMPARE(_calls, (QStringList{"focus:run/scenario", "focus:run/scenario"}));

        // 500: the cards stay, the error and the refresh button show.
        panel.load();
        QVERIFY(spinUntil([&] { return actionReads() == 2 && !panel.loading(); }));
        QCOMPARE(tiles(panel).size(), 2);
        auto *line = panel.findChild<QLabel *>("express.actions.loadError");
        QVERIFY(line->isVisibleTo(&panel));
        // Only the beginning is compared: the panel's own sentence followed by the "detail" the
        // service sent.
        QVERIFY2(line->text().startsWith("Не удалось обновить список действий. Сбой сервиса"),
                 qPrintable(line->text()));
        auto *refresh = panel.findChild<QWidget *>("express.actions.refresh");
        QVERIFY(refresh->isVisibleTo(&panel));
        QVERIFY(refresh->isEnabled());
        // 404: no error, the list is empty.
        QMetaObject::invokeMethod(refresh, "click");
        QVERIFY(!refresh->isEnabled()); // disabled while the retry runs
        QVERIFY(spinUntil([&] { return actionReads() == 3 && !panel.loading(); }));
        QVERIFY(panel.loadError().isEmpty());
        QVERIFY(tiles(panel).isEmpty());
        QVERIFY(!panel.findChild<QWidget *>("express.actions.box")->isVisibleTo(&panel));
    }

    // Time is moved by hand, so the refresh interval and the read limit are checked exactly and
    // without waiting for them.
    void silentWhileHiddenCutWhenHung()
    {
        ManualClock clock;
        Clock::install(&clock);
        // A failed QVERIFY leaves the function early, and the guard still takes the clock out.
        // Locals are destroyed in reverse order: first the panel, then the guard's action, and the
        // clock itself last.
        auto uninstall = qScopeGuard([] { Clock::install(nullptr); });
        PendingActionsPanel panel(_project);
        panel.setInputs(inputs(record()));
        QCoreApplication::processEvents();
        QCOMPARE(actionReads(), 0); // never shown
        panel.show();
        QVERIFY(spinUntil([&] { return actionReads() == 1 && !panel.loading(); }));
        clock.advance(PendingActionsPanel::refreshInterval);
        QVERIFY(spinUntil([&] { return actionReads() == 2 && !panel.loading(); }));
        panel.hide();
        // Three intervals pass while the panel is hidden. The count staying at 2 means that no
        // refresh was sent, and none was saved up.
        clock.advance(PendingActionsPanel::refreshInterval * 3);
        QCoreApplication::processEvents();
        QCOMPARE(actionReads(), 2);
        // Shown again: at once, and this time the service hangs.
        _service->answer("GET", actionsPath, StandInAnswer::stall());
        panel.show();
        QVERIFY(spinUntil([&] { return actionReads() == 3; }));
        QVERIFY(panel.loading());
        // The service never answers this read, so only the limit can end it. The panel then
        // reports an error instead of staying in the loading state.
        clock.advance(PendingActionsPanel::readLimit);
        QVERIFY(spinUntil([&] { return !panel.loading(); }));
        QVERIFY(!panel.loadError().isEmpty());
    }

    void answerBuildQuestion_data()
    {
        QTest::addColumn<QString>("how"); // "cancel", "409" or "200"
        QTest::newRow("cancelled") << "cancel";
        QTest::newRow("refused 409") << "409";
        QTest::newRow("accepted") << "200";
    }
    // All three ways start with the same dialog and a refused blank answer, then part: a cancel
    // must send nothing, while both service answers lead to one reload.
    void answerBuildQuestion()
    {
        QFETCH(QString, how);
        // k1 has an empty answer and becomes a row; k2 is already answered and must not. The
        // attempt and revision of k1 are those of the record's build.
        _service->answer("GET", questionsPath, 200,
                         QJsonObject{{"items",
                                      QJsonArray{QJsonObject{{"key", "k1"},
                                                             {"text", "Какой порт?"},
                                                             {"answer", ""},
                                                             {"attempt_id", "a1"},
                                                             {"revision", "r1"}},
                                                 QJsonObject{{"key", "k2"}, {"text", "Отвечен"}, {"answer", "да"}}}}});
        _service->answer("POST", questionsPath, how == "409" ? 409 : 200, QJsonObject{{"detail", "Вопрос закрыт"}});
        PendingActionsPanel panel(_project);
        panel.setInputs(inputs(record({{"build", QJsonObject{{"state", "blocked"}}}})));
        panel.show();
        QVERIFY(spinUntil([&] { return !panel.loading() && tileTitled(panel, "Какой порт?"); }));
        QVERIFY(!tileTitled(panel, "Отвечен"));
        buttonOf(tileTitled(panel, "Какой порт?"))->click();
        QDialog *dialog = openDialog("express.actions.ask");
        QVERIFY(dialog);
        // Looked up anew while the dialog is open: the row stays in the list and its button shows
        // the running mark.
        QCOMPARE(buttonOf(tileTitled(panel, "Какой порт?"))->text(), QString("В работе…"));
        auto *field = dialog->findChild<QPlainTextEdit *>("express.actions.ask.answer");
        // Three spaces count as no answer. Pressing Send must leave the dialog open, and the
        // checks on requests further down would notice a POST sent here.
        field->setPlainText("   ");
        dialog->findChild<QPushButton *>("express.actions.ask.send")->click();
        QVERIFY(dialog->isVisible()); // blank answers cannot be sent
        if (how == "cancel") {
            dialog->findChild<QPushButton *>("express.actions.ask.cancel")->click();
            // After a cancel the question is still unanswered, so its row stays; only the running
            // mark goes.
            QVERIFY(spinUntil([&] { return panel.rows().size() == 1 && !panel.isRunning(panel.rows().first()); }));
            QVERIFY(_service->requestsTo("POST", questionsPath).isEmpty());
            return;
        }
        if (how == "200") // the service now knows the answer
            _service->answer(
                "GET", questionsPath, 200,
                QJsonObject{
                    {"items", QJsonArray{QJsonObject{{"key", "k1"}, {"text", "Какой порт?"}, {"answer", "8080"}}}}});
        // The spaces and the line break around the number are there to be removed: "  8080 \n" has
        // to arrive as "8080".
        field->setPlainText("  8080 \n");
        dialog->findChild<QPushButton *>("express.actions.ask.send")->click();
        QVERIFY(spinUntil([&] { return _service->requestsTo("POST", questionsPath).size() == 1; }));
        // One condition serves both outcomes. With 200 the question is answered and the rows must
        // be empty; with 409 the service still lists it, so the row must remain. The reload
        // happens either way.
        QVERIFY(
            spinUntil([&] { return _reloads == 1 && !panel.loading() && panel.rows().isEmpty() == (how == "200"); }));
        const QJsonObject body
            = QJsonDocument::fromJson(_service->requestsTo("POST", questionsPath).first().body).object();
        QCOMPARE(body.value("answer").toString(), QString("8080"));
        QCOMPARE(body.value("key").toString(), QString("k1"));
        // Holds for the 409 as well: a question closed in the meantime leads to a fresh list, not
        // to an error of the action.
        QVERIFY(panel.actionError().isEmpty());
    }

    // The panel's state changes while the answer dialog is open (the local
    // cards change, the screen hands over a record of a new load and the
    // rows are read again): the dialog, its text and the running mark stay.
    void answerUnderLiveChange()
    {
        _service->answer("GET", questionsPath, 200,
                         QJsonObject{{"items",
                                      QJsonArray{QJsonObject{{"key", "k1"},
                                                             {"text", "Какой порт?"},
                                                             {"answer", ""},
                                                             {"attempt_id", "a1"},
                                                             {"revision", "r1"}}}}});
        _service->answer("POST", questionsPath, 200, QJsonObject{});
        // The same record is used for both loads, so the second setInputs differs in its load
        // number alone.
        const QJsonObject blocked = record({{"build", QJsonObject{{"state", "blocked"}}}});
        PendingActionsPanel panel(_project);
        panel.setInputs(inputs(blocked));
        panel.show();
        QVERIFY(spinUntil([&] { return !panel.loading() && tileTitled(panel, "Какой порт?"); }));
        buttonOf(tileTitled(panel, "Какой порт?"))->click();
        QDialog *dialog = openDialog("express.actions.ask");
        QVERIFY(dialog);
        // Becomes null if the panel deletes the dialog during the refresh, so the later check
        // fails cleanly instead of touching a freed object.
        QPointer<QDialog> open(dialog);
        auto *field = dialog->findChild<QPlainTextEdit *>("express.actions.ask.answer");
        field->setPlainText("80");
        // Sent by hand in place of a real change of the local attempts, so the panel reacts
        // without any other action running.
        Q_EMIT ExpressActions::instance()->changed();
        const int before = actionReads();
        panel.setInputs(inputs(blocked, 2));
        // A loaded machine may take its time over the new read.
        // A read the local change started may land after `before` was taken.
        QVERIFY(spinUntil([&] { return actionReads() > before && !panel.loading(); }, 60000));
        QVERIFY(open && open->isVisible());
        QCOMPARE(field->toPlainText(), QString("80"));
        // The rows have been read again by now, so the mark must be tied to the action itself and
        // not to the old row object.
        QCOMPARE(buttonOf(tileTitled(panel, "Какой порт?"))->text(), QString("В работе…"));
        field->setPlainText("8080");
        dialog->findChild<QPushButton *>("express.actions.ask.send")->click();
        // The answer typed before the refresh and finished after it is sent once, and the action
        // still ends with its reload.
        QVERIFY(spinUntil([&] { return _service->requestsTo("POST", questionsPath).size() == 1 && _reloads == 1; }));
        const QJsonObject body
            = QJsonDocument::fromJson(_service->requestsTo("POST", questionsPath).first().body).object();
        QCOMPARE(body.value("answer").toString(), QString("8080"));
        QVERIFY(panel.actionError().isEmpty());
    }

    void routing_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QStringList>("calls");
        // Without a machine the key is left out altogether, not sent as an empty text. The version
        // is 0, as these rows belong to no build.
        auto row = [](const QString &source, const QString &machine = {}) {
            QJsonObject r{
                {"project", "p1"}, {"source", source}, {"title", source}, {"command", "Открыть"}, {"version", 0}};
            if (!machine.isEmpty())
                r.insert("machine_id", machine);
            return r;
        };
        // The part after the slash names the lane. "main" is passed on as an empty lane, hence
        // "chat:", while l2 is passed as it is.
        QTest::newRow("main agent's permission") << row("permission/main") << QStringList{"chat:"};
        QTest::newRow("lane's permission") << row("permission/l2") << QStringList{"chat:l2"};
        QTest::newRow("git publish") << row("git/publish") << QStringList{"files"};
        QTest::newRow("interview") << row("interview") << QStringList{"interview"};
        QTest::newRow("interview question") << row("question/q1") << QStringList{"interview"};
        QTest::newRow("critic") << row("critic") << QStringList{"focus:critic"};
        QTest::newRow("agent login") << row("agent/main") << QStringList{"focus:agent/main"};
        QTest::newRow("change without a map") << row("change/t1") << QStringList{"focus:change/t1"};
        QTest::newRow("other machine's scenario") << row("run/scenario", "dev-2") << QStringList{"focus:run/scenario"};
        // The only row with no expected call: the action ends by itself, and the test also demands
        // that it leaves no error.
        QTest::newRow("other machine's card") << row("git/finish", "dev-2") << QStringList{};
    }
    // Runs execute() directly on a panel that is never shown, so the choice of target is checked
    // apart from the list and its buttons.
    void routing()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QStringList, calls);
        PendingActionsPanel panel(_project);
        panel.setInputs(inputs(record()));
        bool done = false;
        // The lambda captures nothing and takes the row by value, so the suspended coroutine
        // doesn't depend on the lambda object. The panel and the flag are pointers to locals that
        // outlive it.
        auto run = [](PendingActionsPanel *p, QJsonObject r, bool *flag) -> QCoro::Task<void> {
            co_await p->execute(PendingAction::of(r));
            *flag = true;
        };
        auto task = run(&panel, row, &done);
        QVERIFY(spinUntil([&] { return done; }));
        QCOMPARE(_calls, calls);
        QVERIFY(panel.actionError().isEmpty());
    }

    // With the interview's dialog offered, a question action opens it for
    // that question; an answer delivered reloads, a cancel does not.
    void questionOpensTheAnswerDialog()
    {
        // Stands in for the interview's dialog. It notes what it was called with and returns the
        // prepared answer at once.
        struct Dialogs final : InterviewsViews
        {
            QStringList asked;
            // Empty means that the user cancelled, true that the answer was delivered.
            std::optional<bool> answer;
            QCoro::Task<std::optional<bool>> showInterviewAnswer(QWidget *, QString projectId, QString questionId,
                                                                 QString title, QString, bool attachmentOnly) override
            {
                // The suffix "/only" appears when the dialog is opened for an attachment alone.
                // The expected texts lack it, so an ordinary question must leave that flag off.
                asked << projectId + "/" + questionId + "/" + title + (attachmentOnly ? "/only" : "");
                co_return answer;
            }
        };
        auto port = std::make_unique<Dialogs>();
        // The plain pointer is taken before ownership moves to the registry. It is valid until the
        // port is removed at the end of the test.
        Dialogs *dialogs = port.get();
        Ports::install<InterviewsViews>(std::move(port));
        PendingActionsPanel panel(_project);
        panel.setInputs(inputs(record()));
        const QJsonObject row{{"project", "p1"},
                              {"source", "question/q1"},
                              {"title", "Кто ваши клиенты?"},
                              {"command", "Ответить"},
                              {"version", 0}};
        // Cancel first, then delivered, on the same panel. Two dialogs and one reload in total
        // then mean that the second run caused it.
        for (const std::optional<bool> &answer : {std::optional<bool>(), std::optional<bool>(true)}) {
            dialogs->answer = answer;
            bool done = false;
            auto run = [](PendingActionsPanel *p, QJsonObject r, bool *flag) -> QCoro::Task<void> {
                co_await p->execute(PendingAction::of(r));
                *flag = true;
            };
            auto task = run(&panel, row, &done);
            QVERIFY(spinUntil([&] { return done; }));
        }
        QCOMPARE(dialogs->asked, (QStringList{"p1/q1/Кто ваши клиенты?", "p1/q1/Кто ваши клиенты?"}));
        QCOMPARE(_reloads, 1);
        // The "interview" callback, which routing() expects for such a question, must not be used
        // once a dialog is on offer.
        QCOMPARE(_calls, QStringList());
        Ports::remove<InterviewsViews>();
    }

    // `freshAttempt` is the attempt the service reports when the record is read again: a1 agrees
    // with the panel's record, a2 means that the build has moved on.
    void pilotProtocol_data()
    {
        QTest::addColumn<QString>("freshAttempt");
        QTest::addColumn<QString>("error");
        QTest::newRow("saved and answered") << "a1" << QString();
        QTest::newRow("attempt moved on") << "a2"
                                          << "Сборка изменилась. Обновите список действий.";
    }
    // Follows the protocol from the row through dialog and picker to the file and the question's
    // answer. No protocol exists at the start, unlike in tests where one is replaced.
    void pilotProtocol()
    {
        QFETCH(QString, freshAttempt);
        QFETCH(QString, error);
        writeFile(folder() + "/docs/express/pilot.md", "Процедура пилота.");
        const QString chosen = _root->filePath("protocol.json");
        writeFile(chosen, "{\"steps\": [1, 2]}");
        // The picker is answered before the panel is used; `chosen` is copied into the handler,
        // which may be called long after this statement.
        MethodChannel(NativePicker::channelName, MethodChannel::Host)
            .setMethodCallHandler([chosen](const MethodCall &call, const MethodReply &reply) {
                if (call.method == "pickFile")
                    reply.success(chosen);
                else
                    reply.notImplemented();
            });
        const QJsonObject build{{"state", "blocked"}, {"note", pilotNote}};
        const QJsonObject shown = record({{"build", build}});
        QJsonObject fresh = record({{"build", build}, {"attempt_id", freshAttempt}});
        _service->answer("GET", "/api/projects/p1/express", 200, fresh);
        // The open question names the protocol file in its text. That links it to the pilot row,
        // and its key k9 must come back in the answer.
        _service->answer(
            "GET", questionsPath, 200,
            QJsonObject{{"items",
                         QJsonArray{QJsonObject{
                             {"key", "k9"}, {"answer", ""}, {"text", "Приложите docs/express/evidence/pilot.json"}}}}});
        _service->answer("POST", questionsPath, 200, QJsonObject{});
        PendingActionsPanel panel(_project);
        panel.setInputs(inputs(shown));
        panel.show();
        QVERIFY(spinUntil([&] { return !panel.loading() && tileTitled(panel, "Нужен фактический протокол пилота"); }));
        buttonOf(tileTitled(panel, "Нужен фактический протокол пилота"))->click();
        QDialog *dialog = openDialog("express.pilot");
        QVERIFY(dialog);
        QVERIFY(
            dialog->findChild<QPlainTextEdit *>()->toPlainText().startsWith("Процедура пилота.\n\nФайл в проекте: "));
        auto *choose = dialog->findChild<QPushButton *>("express.pilot.choose");
        // The wording for a first protocol; with one already in place the button speaks of a
        // replacement.
        QCOMPARE(choose->text(), QString("Выбрать JSON"));
        shot(*dialog, "express-pilot-dialog");
        choose->click();
        const QString protocol = folder() + "/docs/express/evidence/pilot.json";
        // A build that has moved on stops the action before anything is written: no file, no
        // answer to the question, but a recorded failure.
        if (!error.isEmpty()) {
            QVERIFY(spinUntil([&] { return !panel.actionError().isEmpty(); }));
            QCOMPARE(panel.actionError(), error);
            QVERIFY(!QFileInfo::exists(protocol));
            QVERIFY(_service->requestsTo("POST", questionsPath).isEmpty());
            QVERIFY(ExpressActions::instance()->lastFailure("p1", 2, "submit_evidence") > 0);
            return;
        }
        QVERIFY(spinUntil([&] { return _service->requestsTo("POST", questionsPath).size() == 1; }));
        QFile written(protocol);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The bytes must be the chosen file's own, including the space after the comma; a protocol
        // parsed and written out again could differ from it.
        QCOMPARE(written.readAll(), QByteArray("{\"steps\": [1, 2]}"));
        const QJsonObject body
            = QJsonDocument::fromJson(_service->requestsTo("POST", questionsPath).first().body).object();
        QCOMPARE(body.value("key").toString(), QString("k9"));
        QVERIFY(body.value("answer").toString().startsWith(
            "Протокол управляющего приложен в docs/express/evidence/pilot.json."));
        // The POST arrives before the action has finished its last steps. The attempt's outcome is
        // read only after the row has stopped running.
        QVERIFY(spinUntil([&] {
            return panel.actionError().isEmpty()
                && !panel.isRunning(
                    PendingAction::of(QJsonObject{{"source", "pilot-evidence"}, {"machine_id", "dev-1"}}));
        }));
        // Zero means that no failure is recorded for this version, the counterpart of the positive
        // id in the refused case.
        QCOMPARE(ExpressActions::instance()->lastFailure("p1", 2, "submit_evidence"), 0);
    }
};

QTEST_MAIN(TstPendingActionsPanel)
#include "tst_pending_actions_panel.moc"
