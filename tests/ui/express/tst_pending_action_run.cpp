// test-kind: end-to-end
// Carrying out pending actions of the express tab with real parts: saving
// the build result over real git (a folder cloned from the smart-HTTP
// stand-in's bare repository, the service's repository record from the
// loopback stand-in) into the branch "local", and nothing committed when
// the folder or the build changed while the dialog was open or the user
// went to the files instead; attaching the pilot protocol with real files
// and links, where every fault leaves the old protocol as it was and
// records the attempt with the reason of the step it failed in.
#include "core/app_settings.h"
#include "core/method_channel.h"
#include "core/native_picker.h"
#include "core/test_resets.h"
#include "services/express_build/express_actions.h"
#include "services/express_build/express_build.h"
#include "services/express_build/express_delivery.h"
#include "services/git_sync/git_sync.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/express_build_probe.h"
#include "support/git_fixture.h"
#include "support/spin.h"
#include "support/stand_in_service.h"
#include "support/sync_stand.h"
#include "support/test_settings.h"
#include "ui/express/pending_actions_panel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The paths carry project p1 and version 2, the same values the records below hold; a test that
// used another version number would have to answer other paths too.
const QString expressPath = QStringLiteral("/api/projects/p1/express");
const QString questionsPath = QStringLiteral("/api/projects/p1/express/versions/2/questions");
const QString protocolFile = QStringLiteral("docs/express/evidence/pilot.json");
// The note of a blocked build. It names both the protocol file and its procedure, and with it in
// the record the panel offers the "pilot-evidence" row without any card from the service.
const QString pilotNote = QStringLiteral("Заполните docs/express/evidence/pilot.json по docs/express/pilot.md");
// One message covers two causes: saveResult expects it both when another folder was bound and when
// the build's attempt changed.
const QString changedText = QStringLiteral("Рабочая папка или сборка изменились. Откройте действие заново.");

// QVERIFY returns from this helper alone: a file that can't be opened marks the test as failed,
// but the calling test still runs on to its own next check. The bytes reach the disk when `file`
// is destroyed at the end, so a caller may read them back at once.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that is missing and one that is empty both give an empty array. The tests compare with
// non-empty bytes, so a missing file still fails the comparison.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The defaults describe version 2 under attempt a1 and revision r1, owned by the user the tests
// sign in as. A key in `extra` replaces the default of the same name, and a new key such as
// "build" is added.
QJsonObject buildingVersion(const QString &device, const QJsonObject &extra = {})
{
    QJsonObject version{{"number", 2},      {"state", "building"}, {"attempt_id", "a1"},
                        {"revision", "r1"}, {"device_id", device}, {"owner_id", "u1"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        version.insert(it.key(), it.value());
    return version;
}

// Answers the native file picker with one path; `before` runs first (the
// user's folder may change while the picker is open).
void answerPicker(const QString &path, std::function<void()> before = {})
{
    // The test takes the host's side of the channel, so no real file window opens. Methods other
    // than pickFile are declined explicitly, which gives their caller an answer instead of leaving
    // it waiting.
    MethodChannel(NativePicker::channelName, MethodChannel::Host)
        .setMethodCallHandler([path, before](const MethodCall &call, const MethodReply &reply) {
            if (call.method != "pickFile") {
                reply.notImplemented();
                return;
            }
            // The change has to be complete before the reply goes out: the panel then gets the
            // chosen path when the folder or protocol it had looked at is already different.
            if (before)
                before();
            reply.success(path);
        });
}
} // namespace

class TstPendingActionRun : public QObject
{
    Q_OBJECT
private:
    // The callbacks in inputs() write here, in the order they were called, so one comparison with
    // a list checks both what was opened and that nothing else was.
    QStringList _calls;
    int _reloads = 0;

    PendingActionsPanel::Inputs inputs(const QJsonObject &express)
    {
        PendingActionsPanel::Inputs in;
        in.express = express;
        in.loadNumber = 1;
        // The coroutine returns without suspending, so a reload adds no wait to the action; only
        // the number of reloads is of interest.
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
    // Starts the row's action; `done` turns true when it ended.
    static QCoro::Task<void> run(PendingActionsPanel *panel, PendingAction row, bool *done)
    {
        // The row is a parameter taken by value, so the coroutine owns a copy across its
        // suspensions. `panel` and `done` are plain pointers and must outlive the task. The flag
        // is set after the whole action, dialogs included, has come back.
        co_await panel->execute(row);
        *done = true;
    }

private Q_SLOTS:
    // Qt's test mode moves the standard locations to separate test folders, so a run doesn't write
    // over the settings of the person who starts it.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Qt Test calls init and cleanup around each data row, not once per test function, so the four
    // ways of saveResult start from the same state.
    void init()
    {
        TestResets::resetAll();
        _calls.clear();
        _reloads = 0;
    }
    void cleanup() { TestResets::resetAll(); }

    void saveResult_data()
    {
        QTest::addColumn<QString>("how"); // "send", "folder", "attempt" or "files"
        QTest::newRow("sent to local") << "send";
        QTest::newRow("folder changed mid-dialog") << "folder";
        QTest::newRow("build moved mid-dialog") << "attempt";
        QTest::newRow("files chosen instead") << "files";
    }
    // The action is started first and halts at its dialog; the test then changes the world behind
    // it, presses a button and waits for the end. All four rows share this path and part at `how`.
    void saveResult()
    {
        QFETCH(QString, how);
        SyncStand stand;
        stand.seed({{"src/app.c", "int main() { return 0; }\n"}}, "v1", "local");
        const QString folder = stand.path("build");
        awaitTask(GitSync::receiveExpress("p1", folder, "local", false), 60000);
        stand.bindFolder(folder);
        AppSettings *settings = stand.settings->settings();
        // The user and this machine's device id must equal the owner and device in the version
        // record, since the build is presented as this user's own on this machine.
        awaitTask(settings->setUserId("u1"));
        const QString device = settings->deviceId();
        ExpressBuildProbe::number(*ExpressBuild::of(stand.project)) = 2;
        // The delivery record in the folder repeats the revision, attempt and device of the
        // service's version, so at the start both sides describe the same build. Each later
        // difference is one the test brings in.
        ExpressDelivery(folder, 2).update(
            {{"phase", "building"}, {"revision", "r1"}, {"attempt_id", "a1"}, {"device_id", device}});
        // The agent wrote its report but git refused it the commit.
        writeFile(folder + "/docs/express/REPORT.md", "# Итог\n");
        writeFile(folder + "/.nolva/express/evidence/run.log", "ok\n");
        // Both tips are taken before the action. The rows that must not save compare against them
        // afterwards, the local one to show no commit and the remote one to show no push.
        const QString before = git_fixture::must(folder, {"rev-parse", "HEAD"}).trimmed();
        const QString remoteBefore = stand.remoteTip("local");
        const QJsonObject version = buildingVersion(device);
        // The panel is given `version` while the service answers with `fresh`. In the "attempt"
        // row they differ, a1 against a2, so the change can be noticed just by reading the record
        // again.
        QJsonObject fresh = version;
        if (how == "attempt")
            fresh.insert("attempt_id", "a2");
        stand.service.answer("GET", expressPath, 200, QJsonObject{{"version", fresh}});
        stand.service.answer("GET", expressPath + "/actions", 200, QJsonObject{{"items", QJsonArray{}}});

        PendingActionsPanel panel(stand.project);
        panel.setInputs(inputs(QJsonObject{{"version", version}}));
        bool done = false;
        auto task = run(&panel,
                        PendingAction::of(QJsonObject{{"project", "p1"},
                                                      {"source", "git/finish"},
                                                      {"title", "Сохраните итог сборки в Git"},
                                                      {"command", "Сохранить и синхронизировать"},
                                                      {"version", 2}}),
                        &done);
        // Real git works out what the dialog shows, hence the long limit of 60 seconds.
        QDialog *dialog = openDialog("express.result", 60000);
        QVERIFY(dialog);
        const QString text = dialog->findChild<QPlainTextEdit *>("express.result.text")->toPlainText();
        QVERIFY2(text.startsWith("Папка: " + folder + "\nВетка: local\nТекущий коммит: " + before + "\n\n"),
                 qPrintable(text));
        // Only the two files written after the clone are listed; src/app.c, which came with it, is
        // not. The hidden folder's file is part of the result as well and comes first in the list.
        QVERIFY2(text.contains("В коммит войдут:\n.nolva/express/evidence/run.log\ndocs/express/REPORT.md\n\n"),
                 qPrintable(text));
        QVERIFY(text.endsWith("Helper отправит сохранённые коммиты ветки local в репозиторий проекта."));
        // The dialog already names the first folder. Binding another one now means that pressing
        // Send would act on something other than what the user read.
        if (how == "folder") {
            const QString other = stand.path("other");
            QDir().mkpath(other);
            stand.bindFolder(other);
        }
        dialog->findChild<QPushButton *>(how == "files" ? "express.result.files" : "express.result.send")->click();
        QVERIFY(spinUntil([&] { return done; }, 120000));

        const QString after = git_fixture::must(folder, {"rev-parse", "HEAD"}).trimmed();
        if (how != "send") {
            // Nothing was committed or pushed; the result files wait where they were.
            QCOMPARE(after, before);
            QCOMPARE(stand.remoteTip("local"), remoteBefore);
            QVERIFY(QFileInfo::exists(folder + "/docs/express/REPORT.md"));
            // A non-empty short status means the files are still uncommitted changes, not merely
            // present on disk.
            QVERIFY(!git_fixture::must(folder, {"status", "--porcelain"}).trimmed().isEmpty());
            QCOMPARE(_reloads, 0);
            if (how == "files") {
                QCOMPARE(_calls, QStringList{"files"});
                QVERIFY(panel.actionError().isEmpty());
                // The record is not requested when the user leaves for the files. This also shows
                // that opening the dialog didn't read it: the second look belongs to Send.
                QVERIFY(stand.service.requestsTo("GET", expressPath).isEmpty());
            } else {
                QCOMPARE(panel.actionError(), changedText);
                QVERIFY(_calls.isEmpty());
            }
            return;
        }
        QVERIFY2(panel.actionError().isEmpty(), qPrintable(panel.actionError()));
        QVERIFY(after != before);
        // Equal tips mean that the new commit itself arrived on the remote branch, with no further
        // commit on either side.
        QCOMPARE(stand.remoteTip("local"), after);
        QCOMPARE(git_fixture::must(folder, {"log", "-1", "--format=%s"}).trimmed(),
                 QString("Сохранить результат сборки v2"));
        const QStringList remote = stand.remoteFiles("local");
        QVERIFY(remote.contains("docs/express/REPORT.md"));
        QVERIFY(remote.contains(".nolva/express/evidence/run.log"));
        QCOMPARE(stand.remoteFile("docs/express/REPORT.md", "local"), QByteArray("# Итог\n"));
        QCOMPARE(_reloads, 1);
        QVERIFY(_calls.isEmpty());
    }

    // `fault` names the disturbance, and for "{}" and "42" it is also the content of the chosen
    // file. An empty `error` means that some message must appear, without fixing its wording.
    void pilotFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty object") << "{}"
                                      << "Выберите заполненный JSON-протокол по процедуре проекта."
                                      << "evidence_failed";
        QTest::newRow("a number") << "42"
                                  << "Выберите заполненный JSON-протокол по процедуре проекта."
                                  << "evidence_failed";
        QTest::newRow("over 8 MiB") << "big"
                                    << "Файл больше 8 МБ."
                                    << "evidence_failed";
        QTest::newRow("not JSON") << "text" << QString() << "evidence_failed";
        QTest::newRow("a link in the path") << "link"
                                            << "В пути к протоколу обнаружена символическая ссылка."
                                            << "evidence_failed";
        QTest::newRow("changed while choosing") << "changed"
                                                << "Протокол в папке проекта изменился. Откройте действие ещё раз."
                                                << "evidence_failed";
        QTest::newRow("attempt moved on") << "attempt"
                                          << "Сборка изменилась. Обновите список действий."
                                          << "evidence_failed";
        QTest::newRow("folder changed while choosing") << "folder"
                                                       << "Сборка изменилась. Обновите список действий."
                                                       << "evidence_failed";
        // The one row in which the new protocol is kept: the file step succeeds and the hand-over
        // fails, so the recorded reason differs from that of the other rows.
        QTest::newRow("saved, not handed over")
            << "delivery"
            << "Протокол сохранён. Для передачи агенту повторите действие. Сначала утвердите план сборки."
            << "evidence_delivery_failed";
    }
    // Every row uses the same project, record and dialog, and adds one fault. What is checked at
    // the end is the message, the recorded attempt and the bytes left in the protocol file.
    void pilotFaults()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        QFETCH(QString, reason);
        QTemporaryDir root;
        StandInService service;
        QVERIFY(service.start());
        const QString folder = root.filePath("project");
        TempSettings settings(QVariantMap{{"server_url", service.url().toString()},
                                          {"token", "t"},
                                          {"device_id", "dev-1"},
                                          {"user_id", "u1"},
                                          {"sync_dir_p1", folder}});
        Project project;
        project.id = "p1";
        // Written before the link is made, because it also creates docs/express, the folder in
        // which the link "evidence" is placed.
        writeFile(folder + "/docs/express/pilot.md", "Процедура пилота.");
        const QByteArray old("{\"steps\": [\"старый\"]}");
        const QString protocol = folder + "/" + protocolFile;
        if (fault == "link") {
            // The evidence folder leads out of the project.
            writeFile(root.filePath("outside/pilot.json"), old);
            QVERIFY(QFile::link(root.filePath("outside"), folder + "/docs/express/evidence"));
        } else {
            writeFile(protocol, old);
        }
        const QString chosen = root.filePath("chosen.json");
        // The "big" file is "[1", 8,388,608 spaces and "]", which makes 8,388,611 bytes. It is
        // valid JSON just over 8 MiB, so its size is the thing wrong with it. Faults that lie
        // elsewhere use a good protocol.
        if (fault == "{}" || fault == "42")
            writeFile(chosen, fault.toUtf8());
        else if (fault == "big")
            writeFile(chosen, "[1" + QByteArray(8 * 1024 * 1024, ' ') + "]");
        else if (fault == "text")
            writeFile(chosen, "протокол: да");
        else
            writeFile(chosen, "{\"steps\": [\"новый\"]}");
        // Stays empty for most rows, and answerPicker then replies at once. The lambda for
        // "folder" refers to locals of this function, which live until the action has ended.
        std::function<void()> whilePicking;
        if (fault == "changed")
            whilePicking = [protocol] { writeFile(protocol, "{\"steps\": [\"чужой\"]}"); };
        else if (fault == "folder")
            whilePicking = [&settings, &root] {
                QDir().mkpath(root.filePath("elsewhere"));
                awaitTask(settings.settings()->setSyncDir("p1", root.filePath("elsewhere")));
            };
        answerPicker(chosen, whilePicking);
        const QJsonObject build{{"state", "blocked"}, {"note", pilotNote}};
        const QJsonObject version = buildingVersion("dev-1", {{"build", build}});
        QJsonObject fresh = version;
        if (fault == "attempt")
            fresh.insert("attempt_id", "a2");
        service.answer("GET", expressPath, 200, QJsonObject{{"version", fresh}});
        service.answer("GET", expressPath + "/actions", 200, QJsonObject{{"items", QJsonArray{}}});
        // No build question asks for the protocol: it goes to the agent, whose build is not running here.
        service.answer("GET", questionsPath, 200, QJsonObject{{"items", QJsonArray{}}});

        PendingActionsPanel panel(project);
        panel.setInputs(inputs(QJsonObject{{"version", version}}));
        // The panel isn't shown and has read nothing from the service; the single row comes
        // straight from the record passed to setInputs.
        const QList<PendingAction> rows = panel.rows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().source, QString("pilot-evidence"));
        bool done = false;
        auto task = run(&panel, rows.first(), &done);
        // With the link in the path the action has to end without a dialog, so there is no button
        // to press and the test goes straight to waiting for the end.
        if (fault != "link") {
            // A protocol is there: the dialog says it will be replaced.
            QDialog *dialog = openDialog("express.pilot", 60000);
            QVERIFY(dialog);
            QVERIFY(dialog->findChild<QPlainTextEdit *>()->toPlainText().endsWith(
                "Файл в проекте: docs/express/evidence/pilot.json\nВыбранный файл заменит текущий протокол."));
            auto *choose = dialog->findChild<QPushButton *>("express.pilot.choose");
            QCOMPARE(choose->text(), QString("Выбрать JSON для замены"));
            choose->click();
        }
        QVERIFY(spinUntil([&] { return done; }, 30000));
        if (error.isEmpty())
            QVERIFY(!panel.actionError().isEmpty()); // the decoder's own words
        else
            QCOMPARE(panel.actionError(), error);
        // The failure is looked up by project, version and kind of action. A positive id is that
        // of a recorded attempt, whose reason tells which step stopped it.
        const qint64 failed = ExpressActions::instance()->lastFailure("p1", 2, "submit_evidence");
        QVERIFY(failed > 0);
        QCOMPARE(ExpressActions::instance()->attempt(failed).value("reason").toString(), reason);
        QVERIFY(service.requestsTo("POST", questionsPath).isEmpty());
        // What must be on disk depends on who wrote last: the new protocol after a failed
        // hand-over, the foreign text when someone changed the file meanwhile, and otherwise the
        // old one. For the link the file outside the project is the one compared.
        if (fault == "delivery") {
            QCOMPARE(readFile(protocol), QByteArray("{\"steps\": [\"новый\"]}"));
        } else if (fault == "changed") {
            QCOMPARE(readFile(protocol), QByteArray("{\"steps\": [\"чужой\"]}"));
        } else if (fault == "link") {
            QCOMPARE(readFile(root.filePath("outside/pilot.json")), old);
        } else {
            QCOMPARE(readFile(protocol), old);
        }
        // No temporary folder is left beside the protocol.
        if (fault != "link") {
            // QDir leaves out names that start with a dot on Unix unless Hidden is given; without
            // it the loop couldn't find the very names it looks for.
            const QStringList left = QDir(folder + "/docs/express/evidence").entryList(QDir::AllEntries | QDir::Hidden);
            for (const QString &name : left)
                QVERIFY2(!name.startsWith(".pilot-"), qPrintable(name));
        }
    }
};

QTEST_MAIN(TstPendingActionRun)
#include "tst_pending_action_run.moc"
