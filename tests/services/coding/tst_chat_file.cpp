// The chat file: what a chat is written as, byte for byte, and what is read
// from files that are damaged or written by hand.
#include "services/coding/coding_chat.h"

#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QtTest>

// Runs ChatFile::encode() and decode() on bytes in memory; the fixture is the only file read. The
// time of reading is passed to decode() as an argument, so results that fall back on it can be
// compared exactly.
class TstChatFile : public QObject
{
    Q_OBJECT

    static QByteArray fixture()
    {
        QFile file(QStringLiteral(NOLVA_TEST_DATA_DIR "/coding/chat.json"));
        // A file that cannot be opened gives empty bytes, which the test using it checks for
        // before comparing.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }
    static QDateTime local(int y, int mo, int d, int h, int mi, int s, int ms = 0)
    {
        // Local time, because the file holds times without a zone: the same clock reading then
        // gives the same bytes in whatever time zone the test runs.
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
    }
    // Lies years away from the times written in the test data, so a message that has it can only
    // have got it as the fallback.
    static QDateTime readAt() { return local(2030, 1, 1, 0, 0, 0); }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // A chat made in memory is written exactly as the fixture; reading the
    // fixture and writing it again gives the same bytes.
    void savedChatEqualsTheFixture()
    {
        CodingChat chat;
        chat.id = "1767000000000";
        chat.title = "Чат \"1\"";
        chat.epic = "EPIC-1";
        chat.kind = "dev";
        chat.reworkFor = "r-7";
        // Gathers what JSON writing can get wrong: quotes, two backslashes, a newline, a tab, the
        // control character U+0001 and an emoji that takes two UTF-16 units.
        CodingMsg user = CodingMsg::make("user",
                                         QString::fromUtf8("Сделай /api \\\\ и \"кавычки\"\n\tвторая строка ")
                                             + QChar(1) + QString::fromUtf8(" 🚀"),
                                         {}, "Начать эпик");
        // Set by hand on each message, as the fixture's bytes hold fixed times.
        user.at = local(2026, 1, 15, 12, 0, 0);
        CodingMsg tool = CodingMsg::make("tool", "{\"command\":\"ls\"}", "Bash");
        tool.at = local(2026, 1, 15, 12, 0, 1, 250);
        CodingMsg answer = CodingMsg::make("assistant", "Готово");
        answer.at = local(2026, 1, 15, 12, 0, 2);
        // QDateTime goes no finer than milliseconds, so the rest of the time needs a field of its
        // own to survive reading and writing.
        answer.micros = 123;
        CodingMsg status = CodingMsg::make("status", "", {}, "questions");
        status.at = local(2026, 1, 16, 9, 5, 0, 999);
        chat.messages = {user, tool, answer, status};

        const QByteArray expected = fixture();
        QVERIFY(!expected.isEmpty());
        QCOMPARE(ChatFile::encode(chat), expected);

        const auto read = ChatFile::decode(expected, readAt());
        QVERIFY(read);
        QCOMPARE(read->messages.size(), 4);
        QCOMPARE(read->messages.at(2).micros, 123);
        QCOMPARE(read->messages.at(0).text, user.text);
        // Encoding what was decoded shows that reading loses nothing that the file holds,
        // including fields not compared above.
        QCOMPARE(ChatFile::encode(*read), expected);
    }

    // Empty optional keys are left out; "session_id" is always written.
    void optionalKeys()
    {
        CodingChat chat;
        chat.id = "1";
        chat.title = "t";
        CodingMsg m = CodingMsg::make("assistant", "x");
        m.at = local(2026, 3, 5, 7, 8, 9, 10);
        chat.messages = {m};
        // Fixes the order of the keys and the lack of blanks as well. The 10 milliseconds are
        // padded to three digits, ".010".
        QCOMPARE(ChatFile::encode(chat),
                 QByteArray("{\"id\":\"1\",\"title\":\"t\",\"session_id\":\"\",\"messages\":[{\"role\":\"assistant\","
                            "\"text\":\"x\",\"at\":\"2026-03-05T07:08:09.010\"}]}"));
    }

    void lonelySurrogatesSurviveTheRoundTrip()
    {
        CodingChat chat;
        chat.id = "1";
        chat.title = QString(QChar(0xD83D)) + "x" + QChar(0xDE80);
        const QByteArray bytes = ChatFile::encode(chat);
        QVERIFY(bytes.contains("\\ud83dx\\ude80"));
        const auto read = ChatFile::decode(bytes, readAt());
        QVERIFY(read);
        QCOMPARE(read->title.size(), 3);
    }

    void damagedFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("messages");

        QTest::newRow("not JSON") << QByteArray("{\"id\":") << false << "" << 0;
        // The bytes FF and FE never occur in UTF-8. The whole file is refused, though its
        // structure is otherwise intact.
        QTest::newRow("not UTF-8") << QByteArray("{\"id\":\"a\xff\xfe\",\"messages\":[]}") << false << "" << 0;
        QTest::newRow("a list") << QByteArray("[{\"id\":\"1\"}]") << false << "" << 0;
        // A "messages" value of the wrong type makes the file unreadable, whereas null or a
        // missing key, further down, reads as a chat without messages.
        QTest::newRow("messages an object") << QByteArray("{\"id\":\"1\",\"messages\":{}}") << false << "" << 0;
        QTest::newRow("messages a text") << QByteArray("{\"id\":\"1\",\"messages\":\"x\"}") << false << "" << 0;
        QTest::newRow("messages null") << QByteArray("{\"id\":\"1\",\"messages\":null}") << true << "1" << 0;
        QTest::newRow("messages missing") << QByteArray("{\"id\":\"1\"}") << true << "1" << 0;
        // Of the five elements only {"role":"user"} is an object, so one message remains and the
        // others are skipped.
        QTest::newRow("non-object elements")
            << QByteArray("{\"id\":\"1\",\"messages\":[1,\"a\",null,{\"role\":\"user\"},[]]}") << true << "1" << 1;
        // The number must come out with all its digits, not rounded or in exponent form.
        QTest::newRow("numeric id") << QByteArray("{\"id\":1767000000000}") << true << "1767000000000" << 0;
        QTest::newRow("no id") << QByteArray("{\"title\":\"x\"}") << true << "" << 0;
    }
    void damagedFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readable);
        QFETCH(QString, id);
        QFETCH(int, messages);
        const auto chat = ChatFile::decode(bytes, readAt());
        QCOMPARE(bool(chat), readable);
        // For unreadable rows there is no chat to look into, and their id and message count are
        // mere fillers.
        if (chat) {
            QCOMPARE(chat->id, id);
            QCOMPARE(chat->messages.size(), messages);
        }
    }

    // Every key takes any value as text; a missing or bad time is the time
    // of reading.
    void messageFields()
    {
        const QByteArray bytes = "{\"id\":\"1\",\"messages\":["
                                 "{\"role\":\"user\",\"text\":42,\"tool\":true,\"label\":{\"a\":1}},"
                                 "{\"role\":\"user\",\"text\":\"x\",\"at\":\"вчера\"},"
                                 "{\"role\":\"user\",\"text\":\"y\",\"at\":\"2026-01-15T10:00:00Z\"},"
                                 "{\"role\":\"user\",\"text\":\"z\",\"at\":\"2026-01-15 10:00:00.5\"}]}";
        const auto chat = ChatFile::decode(bytes, readAt());
        QVERIFY(chat);
        QCOMPARE(chat->messages.at(0).text, QString("42"));
        QCOMPARE(chat->messages.at(0).tool, QString("true"));
        // An object given where a text is expected is kept as its compact JSON.
        QCOMPARE(chat->messages.at(0).label, QString("{\"a\":1}"));
        // The first message has no "at" and the second has one that is no date; both get the time
        // passed to decode().
        QCOMPARE(chat->messages.at(0).at, readAt());
        QCOMPARE(chat->messages.at(1).at, readAt());
        // The "Z" makes this time UTC, while the next one has no zone and is read as local. That
        // one also shows that a blank may stand for the "T" and that ".5" means 500 milliseconds.
        QCOMPARE(chat->messages.at(2).at, QDateTime(QDate(2026, 1, 15), QTime(10, 0), Qt::UTC));
        QCOMPARE(chat->messages.at(3).at, local(2026, 1, 15, 10, 0, 0, 500));
        // The file gives no uid, so reading has to assign a different one to each message.
        QVERIFY(chat->messages.at(0).uid != chat->messages.at(1).uid);
    }

    void safeIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("safe");
        QTest::newRow("digits") << "1767000000000" << true;
        QTest::newRow("word") << "chat-a" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("slash") << "../x" << false;
        QTest::newRow("inner slash") << "a/b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        // A leading dot is enough for a refusal, even with no separator in the id.
        QTest::newRow("dot") << ".hidden" << false;
        QTest::newRow("dot dot") << ".." << false;
        // Put together from pieces because a plain literal would end at the NUL and test only "a".
        QTest::newRow("nul") << QString("a") + QChar(0) + "b" << false;
    }
    void safeIds()
    {
        QFETCH(QString, id);
        QFETCH(bool, safe);
        QCOMPARE(ChatFile::safeId(id), safe);
    }
};

QTEST_GUILESS_MAIN(TstChatFile)
#include "tst_chat_file.moc"
