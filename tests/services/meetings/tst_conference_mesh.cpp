// test-kind: end-to-end
// test-processors: 3
// Two participants of a peer-to-peer meeting in two processes, signalled
// through the stand-in's "/api/ws" meeting rooms, with real webrtcbin
// connections in a network namespace of the test's own: a pattern camera,
// the private sound server's test microphone, the screen of a private X server.
#include <QAudioDevice>

#include "support/net_namespace.h"
#include "support/private_mic.h"
#include "support/private_x_server.h"
#include "support/stand_in_service.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

namespace {

class PeerProcess
{
public:
    PeerProcess(const QUrl &socket, const QString &mic)
    {
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
            while (_process.canReadLine()) {
                const QJsonObject line = QJsonDocument::fromJson(_process.readLine()).object();
                if (line.contains(QLatin1String("status")))
                    _status = line.value(QLatin1String("status")).toObject();
                if (line.contains(QLatin1String("sent")))
                    _sent.append(line.value(QLatin1String("sent")).toObject());
                if (line.contains(QLatin1String("connected")))
                    _connected = true;
            }
        });
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral(NOLVA_TEST_BIN_DIR "/conference-peer"),
                       {socket.toString(), mic, QStringLiteral("videotestsrc is-live=true pattern=red"),
                        QStringLiteral("ximagesrc use-damage=false")});
    }
    ~PeerProcess()
    {
        _process.write("quit\n");
        if (!_process.waitForFinished(10000))
            _process.kill();
    }
    void command(const QByteArray &line) { _process.write(line + '\n'); }
    bool connected() const { return _connected; }
    QJsonObject status() const { return _status; }
    QJsonArray peers() const { return _status.value(QLatin1String("peers")).toArray(); }
    QJsonObject firstPeer() const { return peers().at(0).toObject(); }
    int peerCount() const { return int(peers().size()); }
    QList<QJsonObject> sent() const { return _sent; }
    QList<QJsonObject> descriptions(const QString &type) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &frame : _sent)
            if (frame.value(QLatin1String("payload")).toObject().value(QLatin1String("sdpType")).toString() == type)
                found.append(frame);
        return found;
    }
    // Asks for a fresh status line.
    void poll() { command("status"); }

private:
    QProcess _process;
    QJsonObject _status;
    QList<QJsonObject> _sent;
    bool _connected = false;
};

bool flowing(PeerProcess &peer, int frames, int audio)
{
    peer.poll();
    const QJsonObject p = peer.firstPeer();
    return p.value(QLatin1String("video")).toBool() && p.value(QLatin1String("frames")).toInt() >= frames
        && p.value(QLatin1String("audio")).toInt() >= audio;
}

// Both sides are asked every time, so a failure shows both as they are.
bool bothFlowing(PeerProcess &a, PeerProcess &b, int frames, int audio)
{
    const bool first = flowing(a, frames, audio);
    const bool second = flowing(b, frames, audio);
    return first && second;
}

// Both sides' last status, for a failure to say how far each got.
QByteArray states(const PeerProcess &a, const PeerProcess &b)
{
    return QJsonDocument(QJsonArray{a.status(), b.status()}).toJson(QJsonDocument::Compact);
}

} // namespace

class TestConferenceMesh : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const QString network = TestNetwork::reason();
        if (!network.isEmpty())
            QSKIP(qPrintable(network));
        if (!_mic.skipReason().isEmpty())
            QSKIP(qPrintable(_mic.skipReason()));
        QVERIFY(_x.start("640x480x24"));
        QVERIFY(_service.start());
    }

    // The newcomer offers to the one already there; both see the other's
    // pattern camera and hear its microphone.
    void newcomerOffersAndMediaFlows()
    {
        PeerProcess a(socketUrl(), _mic.device());
        PeerProcess b(socketUrl(), _mic.device());
        QTRY_VERIFY_WITH_TIMEOUT(a.connected() && b.connected(), 10000);
        a.command("join m1");
        QTRY_VERIFY_WITH_TIMEOUT(a.status().value(QLatin1String("active")).toBool(), 10000);
        b.command("join m1");
        QTRY_VERIFY_WITH_TIMEOUT(!b.descriptions(QStringLiteral("offer")).isEmpty(), 15000);
        QVERIFY(a.descriptions(QStringLiteral("offer")).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!a.descriptions(QStringLiteral("answer")).isEmpty(), 15000);
        // The failure says how far each side got.
        QTRY_VERIFY2_WITH_TIMEOUT(bothFlowing(a, b, 15, 20), states(a, b).constData(), 60000);
        QVERIFY2(a.firstPeer().value(QLatin1String("red")).toInt() > 150,
                 qPrintable(QJsonDocument(a.firstPeer()).toJson()));

        // Sharing swaps the sent picture for the screen; the sound goes on.
        b.command("share");
        QTRY_VERIFY_WITH_TIMEOUT(b.status().value(QLatin1String("sharing")).toBool(), 15000);
        const int audioBefore = (a.poll(), a.firstPeer().value(QLatin1String("audio")).toInt());
        QTRY_VERIFY_WITH_TIMEOUT((a.poll(), a.firstPeer().value(QLatin1String("red")).toInt() < 80), 20000);
        QTRY_VERIFY_WITH_TIMEOUT((a.poll(), a.firstPeer().value(QLatin1String("audio")).toInt() > audioBefore + 20),
                                 20000);
        b.command("share");
        QTRY_VERIFY_WITH_TIMEOUT((a.poll(), a.firstPeer().value(QLatin1String("red")).toInt() > 150), 20000);

        // Leaving removes the tile; joining again connects anew with the microphone on.
        b.command("leave");
        QTRY_COMPARE_WITH_TIMEOUT(a.peerCount(), 0, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!b.status().value(QLatin1String("active")).toBool(), 10000);
        b.command("join m1");
        QTRY_VERIFY2_WITH_TIMEOUT(bothFlowing(a, b, 5, 5), states(a, b).constData(), 30000);
        QVERIFY(b.status().value(QLatin1String("micOn")).toBool());
    }

private:
    QUrl socketUrl() const
    {
        QUrl url = _service.url();
        url.setScheme(QStringLiteral("ws"));
        url.setPath(QStringLiteral("/api/ws"));
        return url;
    }

    PrivateMic _mic;
    PrivateXServer _x;
    StandInService _service;
};

int main(int argc, char **argv)
{
    TestNetwork::enter(argc, argv);
    QGuiApplication app(argc, argv);
    TestConferenceMesh test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_conference_mesh.moc"
