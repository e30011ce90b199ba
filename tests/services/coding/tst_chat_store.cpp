// The chat store of the coding service over real chat files in temporary
// folders: loading a folder of good and bad files, new chats, failed and
// serial writes, deleting, lanes and the status texts other areas read.
#include "core/async.h"
#include "core/test_resets.h"
#include "services/coding/chat_store.h"
#include "services/coding/coding_service.h"
#include "support/manual_clock.h"
#include "support/test_settings.h"

#include "coding_fixture.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

using namespace std::chrono_literals;

// Checks the chat list in memory against the JSON files on disk. Each test takes its service from
// CodingService::of or forLane, waits for a load where chats must come from disk, then compares
// ids, signals and files. Services are shared by the whole process, so init and cleanup both reset
// them, and a test imitates a restart with resetForTests followed by a second load. Agent activity
// is played through a ScriptedSession, so no agent process is needed.
class TstChatStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> _clock;
    // Released in cleanup after the services are reset and before the clock.
    std::unique_ptr<TempSettings> _settings;
    // cleanup leaves this folder in place; the next init replaces it once the services that wrote
    // into it have been reset.
    std::unique_ptr<QTemporaryDir> _tmp;
    QString _folder;

    // Valid only while the project is bound to _folder. Tests that clear the binding look under
    // support/coding/<project id> instead.
    QString chats() const { return _folder + "/.nolva/chats"; }
    // A failed QVERIFY in here marks the test as failed but returns from this helper only, so the
    // calling test carries on.
    static void put(const QString &path, const QByteArray &bytes)
    {
        // QFile::open does not create missing folders, and the lane tests write several levels
        // deep.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The JSON is glued together without escaping, so id and title must not contain quotes or
    // backslashes.
    static QByteArray chatBytes(const QString &id, const QString &title = "t")
    {
        return "{\"id\":\"" + id.toUtf8() + "\",\"title\":\"" + title.toUtf8()
            + "\",\"session_id\":\"\",\"messages\":[{\"role\":\"user\",\"text\":\"hi\","
              "\"at\":\"2026-01-15T12:00:00.000\"}]}";
    }
    // Keeps the order of the service, so comparing the result checks the sorting as well as the
    // contents.
    static QStringList ids(CodingService *svc)
    {
        QStringList out;
        for (const ChatPtr &c : svc->chats())
            out << c->id;
        return out;
    }
    // Makes the service busy the way an express agent working on its own does.
    static ScriptedSession *working(CodingService *svc, const QString &kind = "express")
    {
        // The chat is handed straight to attachSession and is not created through newChat, so no
        // file is written for it here.
        auto chat = std::make_shared<CodingChat>();
        chat->id = "9";
        chat->kind = kind;
        auto *session = new ScriptedSession;
        svc->attachSession(session, chat);
        // A tool call with no result after it leaves the turn open, which is what keeps the
        // service busy until something stops it.
        session->play({AgentToolUse{"Bash", {}}});
        return session;
    }

private Q_SLOTS:
    // Sends QStandardPaths to its test locations, away from the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // The reset comes before the new settings and folder, so no service from the previous test
    // sees them.
    void init()
    {
        _clock = std::make_unique<ManualClock>();
        TestResets::resetAll();
        _settings = std::make_unique<TempSettings>();
        _tmp = std::make_unique<QTemporaryDir>();
        // Projects without a folder keep their chats below this path, so it must lie inside the
        // temporary folder too.
        ProjectPaths::setSupportForTests(_tmp->path() + "/support");
        _folder = bindFolder(*_tmp, "p1");
    }
    // Services go first, while the settings and the clock they were built on still exist.
    void cleanup()
    {
        TestResets::resetAll();
        _settings.reset();
        _clock.reset();
    }

    // A folder of well-formed, malformed, duplicate and id-less files,
    // lane.json and a left-over ".tmp" gives the good chats newest first.
    void loadsTheGoodChatsNewestFirst()
    {
        // The files are created in the order 100, 300, 200, so neither creation order nor plain
        // name order gives the expected 300, 200, 100.
        put(chats() + "/100.json", chatBytes("100", "oldest"));
        put(chats() + "/300.json", chatBytes("300", "newest"));
        put(chats() + "/200.json", chatBytes("200", "middle"));
        // Same id as 300.json under a later file name. The title check below shows that "newest"
        // wins over "duplicate".
        put(chats() + "/zz-dup.json", chatBytes("300", "duplicate"));
        put(chats() + "/noid.json", "{\"title\":\"no id\",\"messages\":[]}");
        put(chats() + "/emptyid.json", "{\"id\":\"\",\"messages\":[]}");
        put(chats() + "/broken.json", "{\"id\":\"400\",");
        // The byte 0xff never occurs in valid UTF-8, so this file fails on its encoding although
        // its JSON structure is complete.
        put(chats() + "/latin.json", "{\"id\":\"401\xff\"}");
        // The messages are an object where an array is expected.
        put(chats() + "/badmessages.json", "{\"id\":\"402\",\"messages\":{\"a\":1}}");
        put(chats() + "/list.json", "[1,2]");
        // An id becomes a file name, so one with path separators would lead out of the chats
        // folder.
        put(chats() + "/evil.json", "{\"id\":\"../../escape\",\"messages\":[]}");
        put(chats() + "/dot.json", "{\"id\":\".hidden\",\"messages\":[]}");
        put(chats() + "/lane.json", "{\"title\":\"x\",\"dir\":\"/y\"}");
        // If temporary files were read, 500 would head the list and become the current chat.
        put(chats() + "/500.json.tmp", chatBytes("500"));
        put(chats() + "/600.txt", chatBytes("600"));
        // A folder with a chat's file name: a listing by suffix alone would pick it up.
        QDir().mkpath(chats() + "/700.json");

        CodingService *svc = CodingService::of(testProject());
        // Connected before the load so that the one signal of the load is counted.
        QSignalSpy changed(svc, &CodingService::changed);
        awaitTask(svc->load());
        QCOMPARE(ids(svc), (QStringList{"300", "200", "100"}));
        QCOMPARE(svc->current()->id, QString("300"));
        QCOMPARE(svc->current()->title, QString("newest"));
        QCOMPARE(changed.count(), 1);
        // Files that were skipped stay on disk.
        QVERIFY(QFile::exists(chats() + "/broken.json"));

        // A second load does nothing.
        awaitTask(svc->load());
        QCOMPARE(changed.count(), 1);
    }

    // The folder's chats decode in parallel and get their messages' times
    // afterwards: each message keeps its own, past an element that is no
    // message, and a missing or unreadable time stands for the load's.
    void loadedMessagesKeepTheirTimes()
    {
        // A plain local time, one with microseconds, one in UTC and one that cannot be parsed.
        // 02:30 on 29 March 2026 also falls into the hour that Central European clocks skip.
        const QByteArray times[]
            = {"2026-01-15T12:00:00.000", "2026-03-29T02:30:00.123456", "2026-07-01T09:15:30Z", "nonsense"};
        QByteArray first = "{\"id\":\"10\",\"messages\":[";
        // Each message is followed by the number 7. With the last message the array has nine
        // elements, of which five are messages, so times assigned by raw array index would drift.
        for (const QByteArray &at : times)
            first += "{\"role\":\"user\",\"text\":\"" + at + "\",\"at\":\"" + at + "\"},7,";
        first += "{\"role\":\"user\",\"text\":\"none\"}]}";
        put(chats() + "/10.json", first);
        put(chats() + "/20.json",
            "{\"id\":\"20\",\"messages\":[{\"role\":\"assistant\",\"text\":\"b\",\"at\":\"2025-12-31T23:59:59.999\"}]"
            "}");

        CodingService *svc = CodingService::of(testProject());
        awaitTask(svc->load());
        QCOMPARE(ids(svc), (QStringList{"20", "10"}));
        // The manual clock moves only when a test advances it, so reading it after the load still
        // gives the load's own time.
        const QDateTime loadedAt = Clock::instance()->now();
        // Builds the expected pair of time and microseconds with the parser of the chat file. The
        // comparison therefore tests which time lands on which message, not the parsing itself.
        const auto timeOf = [&](const QString &text) {
            int micros = 0;
            const auto at = ChatFile::parseTime(text, &micros);
            return std::pair(at ? *at : loadedAt, at ? micros : 0);
        };
        const auto timeIn = [](const CodingMsg &m) { return std::pair(m.at, m.micros); };
        const QList<CodingMsg> &messages = svc->chats().at(1)->messages;
        QCOMPARE(messages.size(), 5);
        for (int i = 0; i < 4; ++i) {
            // The text repeats the time string, so a message that got its neighbour's time is
            // noticed.
            QCOMPARE(messages.at(i).text, QString::fromUtf8(times[i]));
            QCOMPARE(timeIn(messages.at(i)), timeOf(messages.at(i).text));
        }
        // The fraction .123456 splits in two: QDateTime keeps the 123 milliseconds and micros
        // keeps the remaining 456.
        QCOMPARE(messages.at(1).micros, 456);
        QCOMPARE(timeIn(messages.at(4)), timeOf(QString()));
        QCOMPARE(timeIn(svc->chats().at(0)->messages.at(0)), timeOf("2025-12-31T23:59:59.999"));
    }

    // Two chats made in one millisecond get different ids (and files).
    void newChatsInOneMillisecond()
    {
        CodingService *svc = CodingService::of(testProject());
        awaitTask(svc->load());
        // The clock stands still between the two calls, so both start from the same millisecond.
        const ChatPtr a = awaitTask(svc->newChat());
        const ChatPtr b = awaitTask(svc->newChat({}, "dev", "Эпик"));
        QCOMPARE(a->id, QString::number(_clock->nowMs()));
        // The id is already taken by the first chat, so the second moves on by one.
        QCOMPARE(b->id, QString::number(_clock->nowMs() + 1));
        // Without a title the chat gets a numbered one; a given title is kept as it is.
        QCOMPARE(a->title, QString("Чат 1"));
        QCOMPARE(b->title, QString("Эпик"));
        QCOMPARE(svc->current(), b);
        QCOMPARE(ids(svc), (QStringList{b->id, a->id}));
        QVERIFY(QFile::exists(chats() + "/" + a->id + ".json"));
        QVERIFY(QFile::exists(chats() + "/" + b->id + ".json"));
        QVERIFY(!QFile::exists(chats() + "/" + b->id + ".json.tmp"));

        // After a restart the chats come back in the same order.
        CodingService::resetForTests();
        // The new service knows nothing until it loads, so the order and the kind below can come
        // only from the files.
        CodingService *again = CodingService::of(testProject());
        awaitTask(again->load());
        QCOMPARE(ids(again), (QStringList{b->id, a->id}));
        QCOMPARE(again->chats().at(0)->kind, QString("dev"));
    }

    // A write that fails fails only its waiting caller; the chain goes on.
    void aFailedWriteFailsOnlyItsCaller()
    {
        CodingService *svc = CodingService::of(testProject());
        awaitTask(svc->load());
        // Ids come from the clock, so the id of the next chat is known before it is made and its
        // path can be blocked.
        const QString blockedId = QString::number(_clock->nowMs());
        // The temporary file's place is taken by a folder: that write fails.
        QDir().mkpath(chats() + "/" + blockedId + ".json.tmp");
        QSignalSpy changed(svc, &CodingService::changed);
        QString failure;
        try {
            awaitTask(svc->newChat());
        } catch (const ChatWriteError &e) {
            failure = e.text();
        }
        QVERIFY2(failure.contains(blockedId), qPrintable(failure));
        // A chat that could not be written is not announced.
        QCOMPARE(changed.count(), 0);
        // The blocking folder is still there and the clock has not moved, so this write succeeds
        // only because the chat gets a different id.
        const ChatPtr next = awaitTask(svc->newChat());
        QVERIFY(QFile::exists(chats() + "/" + next->id + ".json"));
    }

    // Writes of one service run one after another in call order.
    void writesRunInOrder()
    {
        CodingService *svc = CodingService::of(testProject());
        awaitTask(svc->load());
        const ChatPtr chat = awaitTask(svc->newChat());
        // Each save is started without waiting, so up to twenty writes are pending when the loop
        // ends.
        for (int i = 0; i < 20; ++i) {
            chat->append(CodingMsg::make("user", QString::number(i)));
            detach(svc->save(chat), nullptr, "test write");
        }
        // Without this wait the file could be read before the last write has reached it.
        awaitTask(svc->drainWrites());
        QFile f(chats() + "/" + chat->id + ".json");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const auto read = ChatFile::decode(f.readAll(), QDateTime::currentDateTime());
        QVERIFY(read);
        // If an older write finished last, the file could end before message "19".
        QCOMPARE(read->messages.size(), 20);
        QCOMPARE(read->messages.last().text, QString("19"));
    }

    // A long chat goes on changing while its file is written (the write
    // reads the messages themselves, not a copy): the file read back is
    // whole, and the next write has every message as it is.
    void writeWhileTheChatChanges()
    {
        CodingService *svc = CodingService::of(testProject());
        awaitTask(svc->load());
        const ChatPtr chat = awaitTask(svc->newChat());
        // The phrase has 21 characters, 39 bytes in UTF-8, so 20 repeats make 780 bytes and 20000
        // messages about 15.6 MB. A write of that size lasts long enough to overlap with the
        // changes below.
        const QString text = QString("строка ответа агента ").repeated(20);
        for (int i = 0; i < 20000; ++i)
            chat->append(CodingMsg::make("assistant", text + QString::number(i)));
        detach(svc->save(chat), nullptr, "test write");
        // Each pass adds one message and rewrites message i; every third pass also drops the one
        // just added. Of 300 added messages 100 go again, which leaves 20200, the last being
        // "299".
        for (int i = 0; i < 300; ++i) {
            chat->append(CodingMsg::make("user", QString::number(i)));
            CodingMsg changed = chat->messages.at(i);
            changed.text = "изменено";
            chat->change(i, changed);
            if (i % 3 == 0)
                chat->removeLast();
            // Gives the pending write a chance to make progress between two changes.
            QCoreApplication::processEvents();
        }
        awaitTask(svc->drainWrites());
        // Opens the file anew on each call; an unreadable or undecodable file gives nullopt.
        const auto read = [&] {
            QFile f(chats() + "/" + chat->id + ".json");
            return f.open(QIODevice::ReadOnly) ? ChatFile::decode(f.readAll(), QDateTime::currentDateTime())
                                               : std::nullopt;
        };
        const auto first = read();
        QVERIFY(first);
        // Only a lower bound, because the write may catch the chat at different moments. It holds
        // throughout: removeLast follows an append in the same pass, so the chat never drops below
        // 20000.
        QVERIFY(first->messages.size() >= 20000);
        awaitTask(svc->save(chat));
        const auto second = read();
        QVERIFY(second);
        QCOMPARE(second->messages.size(), chat->messages.size());
        QCOMPARE(second->messages.first().text, QString("изменено"));
        QCOMPARE(second->messages.last().text, chat->messages.last().text);
    }

    // Deleting the current chat moves to the remaining one, and deleting the last leaves no
    // current chat.
    void deleteAndSwitch()
    {
        CodingService *svc = CodingService::of(testProject());
        awaitTask(svc->load());
        const ChatPtr a = awaitTask(svc->newChat());
        const ChatPtr b = awaitTask(svc->newChat());
        // Makes the older chat current, so its deletion has to choose a new current chat.
        awaitTask(svc->switchTo(a));
        QCOMPARE(svc->current(), a);
        awaitTask(svc->deleteChat(a));
        QCOMPARE(svc->current(), b);
        QVERIFY(!QFile::exists(chats() + "/" + a->id + ".json"));
        // Deleting the chat whose turn runs stops its agent first.
        auto *session = new ScriptedSession;
        // Turns null when the session is destroyed, which shows that the service disposes of a
        // session it was given.
        QPointer<ScriptedSession> guard(session);
        svc->attachSession(session, b);
        awaitTask(svc->deleteChat(b));
        QVERIFY(!svc->current());
        QVERIFY(!svc->session());
        // The session may still be read here because its destruction is only posted; the next
        // statement carries it out.
        QCOMPARE(session->stops, 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!guard);
    }

    // A message sent while the deletion waits for the pending writes goes to
    // the next chat; the deleted chat is not written again and stays gone
    // after a restart.
    void aDeletedChatStaysDeleted()
    {
        // Without a folder the send fails before any agent starts.
        awaitTask(AppSettings::instance()->setSyncDir("p1", QString()));
        CodingService *svc = CodingService::of(testProject());
        awaitTask(svc->load());
        const ChatPtr kept = awaitTask(svc->newChat());
        const ChatPtr gone = awaitTask(svc->newChat());
        QCOMPARE(svc->current(), gone);
        // With the binding cleared, chats() would point to the wrong place.
        const QString dir = _tmp->path() + "/support/coding/p1";
        QVERIFY(QFile::exists(dir + "/" + gone->id + ".json"));

        gone->append(CodingMsg::make("user", "pending"));
        detach(svc->save(gone), nullptr, "test write");
        // Started but not awaited. The checks below show that the call gives up the current chat
        // at once and then waits for the write queued before it.
        auto deleting = svc->deleteChat(gone);
        QVERIFY(!deleting.isReady());
        QVERIFY(svc->current() != gone);
        awaitTask(svc->send("после удаления"));
        awaitTask(std::move(deleting));
        awaitTask(svc->drainWrites());

        QCOMPARE(ids(svc), QStringList{kept->id});
        QCOMPARE(svc->current(), kept);
        QCOMPARE(kept->messages.size(), 1);
        QCOMPARE(kept->messages.first().text, QString("после удаления"));
        QVERIFY(!QFile::exists(dir + "/" + gone->id + ".json"));
        // A write of the deleted chat asked for later writes nothing.
        awaitTask(svc->save(gone));
        QVERIFY(!QFile::exists(dir + "/" + gone->id + ".json"));

        // The reload shows that the file is gone for good, not merely the entry in memory.
        CodingService::resetForTests();
        CodingService *again = CodingService::of(testProject());
        awaitTask(again->load());
        QCOMPARE(ids(again), QStringList{kept->id});
    }

    // Lanes found on disk, lane.json written through a rename, and lane
    // chats opened from the main service.
    void lanesOnDisk()
    {
        // The folder name is the key of the lane, while the title and working folder come from
        // lane.json.
        put(chats() + "/lanes/ui/lane.json", "{\"title\":\"Интерфейс\",\"dir\":\"/w/ui\"}");
        put(chats() + "/lanes/ui/11.json", chatBytes("11"));
        put(chats() + "/lanes/api/12.json", chatBytes("12"));
        // A cut-off record does not lose the lane: it is still loaded, with its key "api" as the
        // title and no folder.
        put(chats() + "/lanes/api/lane.json", "{\"title\":");
        const Project p = testProject();
        const QList<CodingService *> lanes = awaitTask(CodingService::loadLanes(p));
        QCOMPARE(lanes.size(), 2);
        QCOMPARE(lanes.at(0)->lane(), QString("api"));
        QCOMPARE(lanes.at(0)->laneTitle(), QString("api"));
        QCOMPARE(lanes.at(0)->laneFolder(), QString());
        QCOMPARE(lanes.at(1)->laneTitle(), QString("Интерфейс"));
        QCOMPARE(lanes.at(1)->laneFolder(), QString("/w/ui"));
        QCOMPARE(lanes.at(1)->workDir(), QString("/w/ui"));
        QCOMPARE(ids(lanes.at(1)), QStringList{"11"});

        awaitTask(lanes.at(0)->setLane("Сервер", _folder + "/api-tree"));
        QFile record(chats() + "/lanes/api/lane.json");
        QVERIFY(record.open(QIODevice::ReadOnly));
        // Compares exact bytes: compact JSON, title before dir, and Cyrillic written as UTF-8
        // rather than as escapes.
        QCOMPARE(record.readAll(),
                 QByteArray("{\"title\":\"Сервер\",\"dir\":\"") + (_folder + "/api-tree").toUtf8() + "\"}");
        QVERIFY(!QFile::exists(chats() + "/lanes/api/lane.json.tmp"));

        CodingService *main = CodingService::of(p);
        // The main service only remembers which lane is shown; the opened chat becomes current in
        // the lane's own service.
        awaitTask(main->openChat("ui", "11"));
        QCOMPARE(main->viewLane(), QString("ui"));
        QCOMPARE(CodingService::forLane(p, "ui")->current()->id, QString("11"));
        // An unknown chat id leaves the shown lane as it was.
        awaitTask(main->openChat("ui", "nope"));
        QCOMPARE(main->viewLane(), QString("ui"));
    }

    // The texts for a project combine its main service with its lanes, while writing and unread
    // look further apart, as each step below shows.
    void statusOverMainAndLanes()
    {
        const Project p = testProject();
        CodingService *main = CodingService::of(p);
        // An idle project and an unknown one both give an empty text.
        QCOMPARE(CodingService::statusFor("p1"), QString());
        QCOMPARE(CodingService::statusFor("nobody"), QString());
        QCOMPARE(CodingService::unreadFor("nobody"), 0);

        CodingService *ui = CodingService::forLane(p, "ui");
        CodingService *api = CodingService::forLane(p, "api");
        awaitTask(ui->setLane("Интерфейс", {}));
        awaitTask(api->setLane("Сервер", {}));
        // Two working lanes make the project busy but not writing; that changes once the main
        // service works too.
        working(ui);
        working(api);
        QCOMPARE(CodingService::statusFor("p1"), QString("работают помощники: 2"));
        QVERIFY(CodingService::busyFor("p1"));
        QVERIFY(!CodingService::writingFor("p1"));

        working(main);
        QCOMPARE(CodingService::statusFor("p1"), QString("работает агент; работают помощники: 2"));
        QVERIFY(CodingService::writingFor("p1"));
        QCOMPARE(CodingService::workingNow(),
                 (QStringList{"Кодинг «Проект p1»: работает агент",
                              "Кодинг «Проект p1» · помощник «Интерфейс»: работает агент",
                              "Кодинг «Проект p1» · помощник «Сервер»: работает агент"}));

        // Unread counts the main service only.
        auto laneChat = std::make_shared<CodingChat>();
        laneChat->id = "5";
        auto *laneSession = new ScriptedSession;
        // This session belongs to chat "5", not to the chat "9" of the first one, and its answer
        // raises the lane's own unread count.
        ui->attachSession(laneSession, laneChat);
        laneSession->play({AgentText{"answer"}});
        QCOMPARE(ui->unread(), 1);
        QCOMPARE(CodingService::unreadFor("p1"), 0);

        awaitTask(CodingService::stopAll());
        QCOMPARE(CodingService::statusFor("p1"), QString());
        // Stopping ends the work but keeps the services: main, ui and api. Only closing the
        // project removes them.
        QCOMPARE(CodingService::all().size(), 3);
        awaitTask(CodingService::closeProject("p1"));
        QVERIFY(CodingService::all().isEmpty());
        // find reports a missing service as null, whereas of would create one.
        QVERIFY(!CodingService::find("p1"));
    }

    // Without a folder the chats live in the support folder.
    void withoutAFolder()
    {
        // A project id of its own, so the folder bound to p1 in init plays no part.
        awaitTask(AppSettings::instance()->setSyncDir("p2", QString()));
        CodingService *svc = CodingService::of(testProject("p2"));
        QCOMPARE(svc->workDir(), QString());
        awaitTask(svc->load());
        const ChatPtr chat = awaitTask(svc->newChat());
        QVERIFY(QFile::exists(_tmp->path() + "/support/coding/p2/" + chat->id + ".json"));
    }
};

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstChatStore)
#include "tst_chat_store.moc"
