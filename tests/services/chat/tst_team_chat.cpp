// The team chat service and its records against the stand-in service.
#include "models/chat_records.h"
#include "services/api/request_path.h"
#include "services/chat/team_chat.h"
#include "support/await.h"
#include "support/spin.h"
#include "support/stand_in_service.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

class TstTeamChat : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<StandInService> _service;

    // Wraps a list in the {"items": [...]} object that the successful chat answers here have as
    // their body.
    static QJsonObject items(const QJsonArray &list) { return QJsonObject{{"items", list}}; }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        _service = std::make_unique<StandInService>();
        QVERIFY(_service->start());
        // The override is static state of RequestPath, so it outlives the test unless cleanup()
        // takes it back. A failed start() returns from init() before this line and leaves no
        // override behind.
        RequestPath::setEndpointOverride(RequestPath::Endpoint{_service->url().toString(), "token-1", "device-1"});
    }
    void cleanup()
    {
        // Taken back before the service is destroyed, so that the override does not name a service
        // that is gone.
        RequestPath::setEndpointOverride(std::nullopt);
        _service.reset();
    }

    void recordsFromTheService()
    {
        // Both ids arrive as JSON numbers and must come out as text, 17 as "17", because ids are
        // compared as strings everywhere else.
        const ChatMessage m = ChatMessage::fromJson({{"id", 17},
                                                     {"author_id", 4},
                                                     {"author", "Анна"},
                                                     {"is_agent", "yes"},
                                                     {"body", "текст"},
                                                     {"file_name", "a.pdf"},
                                                     {"question_id", "q1"},
                                                     {"created_at", "2026-03-05T09:07:00Z"}});
        QCOMPARE(m.id, QString("17"));
        QCOMPARE(m.authorId, QString("4"));
        QVERIFY(!m.isAgent); // only the boolean true is the agent
        QCOMPARE(m.fileName, QString("a.pdf"));
        QCOMPARE(m.questionId, QString("q1"));
        QVERIFY(m.createdAt.isValid());
        QVERIFY(m.isOwn("4"));
        QVERIFY(!m.isOwn(""));
        // A text that is no date leaves createdAt invalid; it is not replaced by the current time.
        QVERIFY(!ChatMessage::fromJson({{"created_at", "вчера"}}).createdAt.isValid());

        // One member id is a text, one is a number and one element is no object: the object ids
        // become "u1" and "2", and "junk" is skipped without spoiling the rest.
        const ChatChannel dm = ChatChannel::fromJson(
            {{"id", "c1"},
             {"kind", "dm"},
             {"members", QJsonArray{QJsonObject{{"id", "u1"}}, "junk", QJsonObject{{"id", 2}}}}});
        QVERIFY(dm.isDirect());
        QCOMPARE(dm.memberIds, (QStringList{"u1", "2"}));
        // The lookup goes by a member's id and gives the channel's id, or an empty string when no
        // direct channel has that member.
        QCOMPARE(TeamChat::dmChannelOf({dm}, "2"), QString("c1"));
        QCOMPARE(TeamChat::dmChannelOf({dm}, "u9"), QString());

        // The full name is trimmed before it is used. A name of blanks only counts as missing, and
        // the email takes its place.
        QCOMPARE(ChatMember::fromJson({{"full_name", "  Борис  "}, {"email", "b@x.ru"}}).name(), QString("Борис"));
        QCOMPARE(ChatMember::fromJson({{"full_name", " "}, {"email", "b@x.ru"}}).name(), QString("b@x.ru"));
        QCOMPARE(ChatMember::functionLabel("finance"), QString("финдиректор"));
        QCOMPARE(ChatMember::functionLabel("client"), QString());

        const ChatCommand withArgs = ChatCommand::fromJson({{"command", "/deploy"}, {"args", "<env>"}});
        // A command with args ends in a space, so an argument can follow directly; one without
        // args gets no space.
        QCOMPARE(withArgs.pickText(), QString("/deploy "));
        QCOMPARE(ChatCommand::fromJson({{"command", "/stop"}}).pickText(), QString("/stop"));
    }

    // An answer that arrives for a channel the user has left is dropped,
    // success or failure alike.
    void answerForAChannelNoLongerShown_data()
    {
        QTest::addColumn<int>("lateStatus");
        QTest::newRow("late messages") << 200;
        QTest::newRow("late failure") << 503;
    }
    void answerForAChannelNoLongerShown()
    {
        QFETCH(int, lateStatus);
        // Answers by the "channel" query item. The general answer must come in after the internal
        // one, since the test is about an answer that is overtaken.
        _service->handle("GET", "/api/projects/p1/chat", [lateStatus](const RecordedRequest &r) {
            const QString channel = r.query.queryItemValue("channel");
            if (channel == "general")
                return StandInAnswer::json(lateStatus,
                                           lateStatus == 200
                                               ? QJsonValue(items({QJsonObject{{"id", "old"}, {"body", "общий"}}}))
                                               : QJsonValue(QJsonObject{{"detail", "недоступно"}}),
                                           300);
            return StandInAnswer::json(200, items({QJsonObject{{"id", "new"}, {"body", "внутренний"}}}));
        });
        TeamChat chat("p1", "u1");
        QCOMPARE(chat.channel(), QString("general"));
        // Started but not awaited: the task is kept so that the channel can change while its
        // request is still open.
        auto late = chat.load();
        // The general request must have reached the service before the switch; otherwise there
        // might be no late answer to drop.
        QVERIFY(spinUntil([&] { return _service->requestsTo("GET", "/api/projects/p1/chat").size() == 1; }));
        // No load() follows, so select() itself has to fetch the messages of the channel it
        // switches to.
        chat.select("internal", "Внутренний");
        QVERIFY(chat.messages().isEmpty()); // emptied at once
        // value(0) gives a default message while the list is still empty, so polling it is fine
        // where first() would not be.
        QVERIFY(spinUntil([&] { return chat.messages().value(0).id == "new"; }));
        // The old load has to finish before the checks below. Without this wait they could pass
        // merely because the late answer had not arrived yet.
        awaitTask(std::move(late));
        QCOMPARE(chat.channel(), QString("internal"));
        QCOMPARE(chat.messages().size(), 1);
        QCOMPARE(chat.messages().first().id, QString("new"));
        // Matters for the 503 row: the failure of the channel that was left must not show up in
        // the new one.
        QVERIFY(chat.error().isEmpty());
    }

    void failedLoadKeepsMessagesAndTheNextClearsTheError()
    {
        // Each load() takes the next answer: m1, then the failure, then m2.
        _service->answerSequence("GET", "/api/projects/p1/chat",
                                 {StandInAnswer::json(200, items({QJsonObject{{"id", "m1"}}})),
                                  StandInAnswer::json(503, QJsonObject{{"detail", "Нет связи с чатом"}}),
                                  StandInAnswer::json(200, items({QJsonObject{{"id", "m2"}}}))});
        TeamChat chat("p1", "u1");
        awaitTask(chat.load());
        awaitTask(chat.load());
        QVERIFY(chat.error().contains("Нет связи с чатом"));
        QVERIFY(chat.failure());
        // The failed second load leaves m1 from the first in place, with the error set beside it.
        QCOMPARE(chat.messages().value(0).id, QString("m1"));
        awaitTask(chat.load());
        QVERIFY(chat.error().isEmpty());
        QVERIFY(!chat.failure());
        QCOMPARE(chat.messages().value(0).id, QString("m2"));
    }

    // A channel read again holds exactly what the service sent this time,
    // whatever of it was there before and wherever it moved.
    void readAgainHoldsTheNewAnswer_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // Even an unchanged answer must give one messagesChanged, as the test counts the signal
        // for this row as well.
        QTest::newRow("the same") << "a:1 b:2 c:3"
                                  << "a:1 b:2 c:3";
        QTest::newRow("a body changed") << "a:1 b:2 c:3"
                                        << "a:1 b:x c:3";
        QTest::newRow("new at the end") << "a:1 b:2"
                                        << "a:1 b:2 c:3";
        // Three changes in one read: "a" goes, "c" turns from 3 to x, and "d" is added, while "b"
        // and "c" each move up one place.
        QTest::newRow("oldest gone, one new, the one before changed") << "a:1 b:2 c:3"
                                                                      << "b:2 c:x d:4";
        QTest::newRow("new at the start") << "b:2 c:3"
                                          << "a:1 b:2 c:3";
        // The ids and bodies are the same as before and only the order differs, so comparing them
        // as a set would miss the change.
        QTest::newRow("ids swapped") << "a:1 b:2"
                                     << "b:2 a:1";
        // Only the author changes, from the default u2 to u9; comparing ids and bodies alone would
        // miss it.
        QTest::newRow("another author") << "a:1 b:2"
                                        << "a:1 b:2@u9";
        QTest::newRow("emptied") << "a:1 b:2"
                                 << "";
    }
    void readAgainHoldsTheNewAnswer()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        // "id:body" or "id:body@author" each.
        const auto answer = [](const QString &list) {
            QJsonArray out;
            for (const QString &item : list.split(' ', Qt::SkipEmptyParts)) {
                // For "b:2@u9" the part after the first colon is "2@u9", cut at "@" to the body
                // "2", and the author is "u9". A plain "b:2" gets the author "u2".
                const QString body = item.section(':', 1).section('@', 0, 0);
                const QString author = item.contains('@') ? item.section('@', 1) : QString("u2");
                out.append(QJsonObject{{"id", item.section(':', 0, 0)},
                                       {"author_id", author},
                                       {"body", body},
                                       {"created_at", "2026-03-05T09:07:00Z"}});
            }
            return out;
        };
        _service->answerSequence(
            "GET", "/api/projects/p1/chat",
            {StandInAnswer::json(200, items(answer(before))), StandInAnswer::json(200, items(answer(after)))});
        TeamChat chat("p1", "u1");
        awaitTask(chat.load());
        // Created after the first load, so it counts only the signals of the second.
        QSignalSpy changed(&chat, &TeamChat::messagesChanged);
        awaitTask(chat.load());
        QCOMPARE(changed.size(), 1);
        QList<QJsonObject> expected;
        for (const QJsonValue &v : answer(after))
            expected << v.toObject();
        // The expected list comes from "after" alone, so a message or field left over from
        // "before" makes the two differ.
        QCOMPARE(chat.messages(), ChatMessage::listFromJson(expected));
    }

    // A long answer reads as a short one does, first and again: the same
    // messages (texts with quotes, brackets and commas inside; elements that
    // are no object skipped), and the same failure for a list that is no JSON.
    void longAnswerReadsAsAShortOne_data()
    {
        QTest::addColumn<QByteArray>("around"); // the list goes at "%"
        QTest::addColumn<bool>("open");         // the list without its "]"
        QTest::addColumn<bool>("fails");
        QTest::newRow("the list alone") << QByteArray("{\"items\": %}") << false << false;
        QTest::newRow("blanks around") << QByteArray(" \n{ \"items\" :\t% }\n") << false << false;
        QTest::newRow("another key after") << QByteArray("{\"items\": %, \"total\": 3}") << false << false;
        QTest::newRow("another key before") << QByteArray("{\"total\": 3, \"items\": %}") << false << false;
        // With the list [1,2] this gives {"items": [1,2,]}: open drops the list's own bracket and
        // the pattern puts one back after the comma.
        QTest::newRow("a comma after the last") << QByteArray("{\"items\": %,]}") << true << true;
        // The same pattern as the first row, but without the list's bracket: [1,2] gives {"items":
        // [1,2}.
        QTest::newRow("the list not closed") << QByteArray("{\"items\": %}") << true << true;
        QTest::newRow("no end") << QByteArray("{\"items\": %") << false << true;
        QTest::newRow("more after the end") << QByteArray("{\"items\": %} x") << false << true;
    }
    void longAnswerReadsAsAShortOne()
    {
        QFETCH(QByteArray, around);
        QFETCH(bool, open);
        QFETCH(bool, fails);
        QJsonArray list;
        for (int i = 0; i < 4000; ++i) {
            list.append(QJsonObject{{"id", QString("m%1").arg(i)},
                                    {"author_id", "u2"},
                                    {"body", QString("текст \"%1\", [скобки] {и} запятые, \\ \n конец").arg(i)},
                                    {"created_at", "2026-03-05T09:07:00Z"}});
            // True for i = 7, 1007, 2007 and 3007, so the list has 4004 elements, of which 4000
            // are objects.
            if (i % 1000 == 7)
                list.append(QJsonValue(i)); // not an object
        }
        // The compact form ends in "]" with no newline after it, so chop(1) below removes exactly
        // that bracket.
        QByteArray text = QJsonDocument(list).toJson(QJsonDocument::Compact);
        if (open)
            text.chop(1);
        const QByteArray body = QByteArray(around).replace("%", text);
        // Makes sure the generated text really is long, above 524288 bytes; a shorter one would no
        // longer test what the test is for.
        QVERIFY(body.size() > 512 * 1024);
        _service->answer("GET", "/api/projects/p1/chat", StandInAnswer::bytes(200, body, "application/json"));
        TeamChat chat("p1", "u1");
        awaitTask(chat.load());
        if (fails) {
            QVERIFY(!chat.error().isEmpty());
            // A damaged answer gives no messages at all, not even the intact ones that stand
            // before the damage.
            QVERIFY(chat.messages().isEmpty());
            return;
        }
        QVERIFY(chat.error().isEmpty());
        QList<QJsonObject> expected;
        for (const QJsonValue &v : std::as_const(list))
            if (v.isObject())
                expected << v.toObject();
        QCOMPARE(chat.messages().size(), 4000);
        QCOMPARE(chat.messages(), ChatMessage::listFromJson(expected));
        // Read again while shown (in fewer stretches): the same.
        awaitTask(chat.load());
        QVERIFY(chat.error().isEmpty());
        QCOMPARE(chat.messages(), ChatMessage::listFromJson(expected));
    }

    void deletedWhileLoading()
    {
        _service->answer("GET", "/api/projects/p1/chat", 200, items({}), 200);
        auto *chat = new TeamChat("p1", "u1");
        // The task is held apart from the chat, so it can still be awaited after the chat is
        // deleted.
        auto task = chat->load();
        delete chat;
        bool gone = false;
        // Awaiting must throw: a load that finished normally after the deletion would leave gone
        // false and fail the test.
        try {
            awaitTask(std::move(task));
        } catch (const std::exception &) {
            gone = true; // the coroutine ended without touching the chat
        }
        QVERIFY(gone);
    }
};

QTEST_MAIN(TstTeamChat)
#include "tst_team_chat.moc"
