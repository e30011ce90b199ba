// The installed LiveKit client library: it loads behind the Node-API
// stand-ins and answers a request. Skips when scripts/install-livekit
// could not install it.
#include "core/loaded_module.h"
#include "services/meetings/sfu_conference.h"
#include "services/meetings/sfu_livekit.h"
#include "support/await.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <optional>

namespace {

// Whether the media module is mapped into this process.
bool mediaModuleLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(QFile::encodeName(LoadedModule::path("media")));
}

} // namespace

namespace {

// Just enough protobuf wire format to write a request and read answers.
QByteArray varint(quint64 v)
{
    QByteArray out;
    do {
        char byte = char(v & 0x7f);
        v >>= 7;
        if (v)
            byte = char(byte | 0x80);
        out.append(byte);
    } while (v);
    return out;
}

QByteArray field(int number, quint64 value)
{
    return varint(quint64(number) << 3) + varint(value);
}

QByteArray field(int number, const QByteArray &bytes)
{
    return varint((quint64(number) << 3) | 2) + varint(quint64(bytes.size())) + bytes;
}

struct Wire
{
    QByteArray data;
    int at = 0;
    bool atEnd() const { return at >= data.size(); }
    std::optional<quint64> next()
    {
        quint64 v = 0;
        for (int shift = 0; at < data.size() && shift < 64; shift += 7) {
            const auto byte = quint8(data[at++]);
            v |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return v;
        }
        return std::nullopt;
    }
};

// The fields of one message by number: varints as numbers, the rest as bytes.
QMap<int, QVariant> fields(const QByteArray &message)
{
    QMap<int, QVariant> out;
    Wire w{message};
    while (!w.atEnd()) {
        const auto key = w.next();
        if (!key)
            break;
        const int number = int(*key >> 3);
        if ((*key & 7) == 0) {
            out.insert(number, QVariant::fromValue(w.next().value_or(0)));
        } else if ((*key & 7) == 2) {
            const int size = int(w.next().value_or(0));
            out.insert(number, message.mid(w.at, size));
            w.at += size;
        } else {
            break;
        }
    }
    return out;
}

} // namespace

class TstSfuLiveKit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadsAndAnswersARequest()
    {
        const QDir dir(LiveKitClient::libraryDir());
        QFile failed(dir.absoluteFilePath(QStringLiteral("install-failed.txt")));
        if (failed.open(QIODevice::ReadOnly))
            QSKIP(qPrintable(QStringLiteral("LiveKit client not installed: ") + QString::fromUtf8(failed.readAll())));
        if (!QFile::exists(dir.absoluteFilePath(QStringLiteral("lib/liblivekit_ffi.so"))))
            QSKIP(qPrintable(QStringLiteral("LiveKit client not installed in %1 (run scripts/install-livekit)")
                                 .arg(dir.absolutePath())));
        QString why;
        LiveKitClient *client = LiveKitClient::load(&why);
        QVERIFY2(client, qPrintable(why));
        QCOMPARE(LiveKitClient::load(), client);

        // A new audio source: 48 kHz mono, native type, default options.
        const QByteArray request = QByteArray::fromHex("d2010a080012001880f7022001");
        const QByteArray response = client->request(request);
        // The answer is the new_audio_source response holding an owned source.
        QVERIFY2(response.startsWith(QByteArray::fromHex("d201")), response.toHex().constData());
        QVERIFY(response.size() > 4);

        // A request the library cannot read is refused, not answered.
        QVERIFY_THROWS_EXCEPTION(std::exception, client->request(QByteArray::fromHex("ffffffff")));
    }

    // The codec built into the program is the one cut out of the pinned
    // client's field lists.
    void codecMatchesTheInstalledFieldLists()
    {
        QFile installed(QDir(LiveKitClient::libraryDir()).absoluteFilePath(QStringLiteral("proto/livekit_room.proto")));
        if (!installed.open(QIODevice::ReadOnly))
            QSKIP("LiveKit client not installed (run scripts/install-livekit)");
        QFile built(QStringLiteral(NOLVA_SOURCE_DIR "/src/app/services/meetings/sfu_livekit.proto"));
        QVERIFY(built.open(QIODevice::ReadOnly));
        QCOMPARE(built.readAll(), installed.readAll());
    }

    // A connect to a port that refuses: the answer names the call, and its
    // outcome arrives later as an event on this thread, with the error.
    void connectFailureArrivesAsAnEvent()
    {
        QString why;
        LiveKitClient *client = LiveKitClient::load(&why);
        if (!client)
            QSKIP(qPrintable(QStringLiteral("LiveKit client not loaded: ") + why));
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();

        QSignalSpy events(client, &LiveKitClient::libraryEvent);
        const QByteArray options = field(6, quint64(0)) + field(9, quint64(3000));
        const QByteArray connect = field(1, QStringLiteral("ws://127.0.0.1:%1").arg(port).toUtf8())
            + field(2, QByteArrayLiteral("token")) + field(3, options);
        const QMap<int, QVariant> response = fields(client->request(field(3, connect)));
        QVERIFY(response.contains(3));
        const quint64 asyncId = fields(response.value(3).toByteArray()).value(1).toULongLong();
        QVERIFY(asyncId != 0);

        QString error;
        const auto answered = [&] {
            for (const QList<QVariant> &e : std::as_const(events)) {
                const QMap<int, QVariant> event = fields(e.first().toByteArray());
                const QMap<int, QVariant> callback = fields(event.value(5).toByteArray());
                if (event.contains(5) && callback.value(1).toULongLong() == asyncId) {
                    error = QString::fromUtf8(callback.value(2).toByteArray());
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(answered(), 15000);
        QVERIFY2(!error.isEmpty(), "the connect callback carries no error");
    }

    // The meeting room over the installed client: a join to a port that
    // refuses ends with the client's own reason and no room held. The room
    // client comes from the media module, loaded by the first join (this
    // test does not link it).
    void joinThroughTheClientReportsItsFailure()
    {
        QString why;
        if (!LiveKitClient::load(&why))
            QSKIP(qPrintable(QStringLiteral("LiveKit client not loaded: ") + why));
        QVERIFY2(!mediaModuleLoaded(), "the media module is loaded before a room needs it");
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        SfuConference::resetForTests();
        SfuConference *c = SfuConference::instance();
        QVERIFY(!awaitTask(c->join("p1", "conf-1", "token", QStringLiteral("ws://127.0.0.1:%1").arg(port)), 20000));
        QVERIFY(!c->active());
        QVERIFY2(c->error().startsWith(QStringLiteral("Не удалось войти в комнату: ")), qPrintable(c->error()));
        QVERIFY2(c->error().contains(QStringLiteral("refused")), qPrintable(c->error()));
        QVERIFY(mediaModuleLoaded());
        SfuConference::resetForTests();
    }

    // The room token goes only to a wss:// address, or a plain ws:// one
    // on this computer: any other address is refused before the client
    // connects anywhere.
    void onlySecureOrLoopbackRoomAddresses_data()
    {
        QTest::addColumn<QString>("url"); // %1: a closed loopback port
        QTest::addColumn<bool>("refused");
        QTest::newRow("https") << "https://127.0.0.1:%1" << true;
        QTest::newRow("plain ws to another computer") << "ws://0.0.0.0:%1" << true;
        QTest::newRow("no scheme") << "127.0.0.1:%1" << true;
        QTest::newRow("wss") << "wss://127.0.0.1:%1" << false;
        QTest::newRow("ws to localhost") << "ws://localhost:%1" << false;
        QTest::newRow("ws to ::1") << "ws://[::1]:%1" << false;
    }
    void onlySecureOrLoopbackRoomAddresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, refused);
        QString why;
        if (!LiveKitClient::load(&why))
            QSKIP(qPrintable(QStringLiteral("LiveKit client not loaded: ") + why));
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString address = url.arg(closed.serverPort());
        closed.close();
        SfuConference::resetForTests();
        SfuConference *c = SfuConference::instance();
        QVERIFY(!awaitTask(c->join("p1", "conf-1", "token", address), 20000));
        const QString ours = QStringLiteral("Не удалось войти в комнату: адрес комнаты %1 не защищён: ").arg(address);
        QVERIFY2(c->error().startsWith(ours) == refused, qPrintable(c->error()));
        SfuConference::resetForTests();
    }
};

QTEST_GUILESS_MAIN(TstSfuLiveKit)
#include "tst_sfu_livekit.moc"
