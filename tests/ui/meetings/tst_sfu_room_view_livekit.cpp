// test-processors: 3
// The LiveKit room view offscreen over the real room client on the LiveKit
// stand-in (in a network namespace of its own): a remote pattern camera is
// drawn in its tile and the local camera in the self view, frame by frame,
// until the participant leaves. Skips without the library or the namespace.
#include "core/test_resets.h"
#include "services/meetings/sfu_conference.h"
#include "services/meetings/sfu_livekit.h"
#include "services/meetings/sfu_livekit_room.h"
#include "support/await.h"
#include "support/livekit_stand_in.h"
#include "support/net_namespace.h"
#include "support/private_mic.h"
#include "ui/meetings/sfu_room_view.h"

#include <QApplication>
#include <QLabel>
#include <QStandardPaths>
#include <QtTest>

namespace {

QString tokenFor(const QString &identity)
{
    const auto part = [](const QByteArray &json) {
        return json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(part(R"({"alg":"HS256","typ":"JWT"})") + '.'
                               + part(QByteArray(R"({"sub":")") + identity.toUtf8() + R"(","video":{"room":"r1"}})")
                               + '.' + part("signature"));
}

// Pixels of a widget's picture that are clearly not the tile's near-black.
int litPixels(QWidget *widget)
{
    const QImage shot = widget->grab().toImage();
    int lit = 0;
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4)
            if (qMax(qMax(qRed(shot.pixel(x, y)), qGreen(shot.pixel(x, y))), qBlue(shot.pixel(x, y))) > 96)
                ++lit;
    return lit;
}

QColor centreOf(QWidget *widget)
{
    const QImage shot = widget->grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

} // namespace

class TstSfuRoomViewLiveKit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        const QString network = TestNetwork::reason();
        if (!network.isEmpty())
            QSKIP(qPrintable(network));
        QString why;
        if (!LiveKitClient::load(&why))
            QSKIP(qPrintable(QStringLiteral("LiveKit client not loaded: ") + why));
        if (!_mic.skipReason().isEmpty())
            QSKIP(qPrintable(_mic.skipReason()));
    }

    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            delete w;
        if (SfuConference::instance()->active())
            awaitTask(SfuConference::instance()->leave(), 20000);
        SfuConference::resetForTests();
        TestResets::resetAll();
    }

    // The remote tile shows the pattern camera (green bar in the middle)
    // and keeps up with frames; the self view shows the local red camera.
    // The participant leaving while the view is open takes the tile away.
    void tilesDrawTheRoomsVideo()
    {
        LiveKitStandIn standIn;
        QVERIFY(standIn.listen(QHostAddress::LocalHost));
        standIn.addParticipant({QStringLiteral("anna"), QStringLiteral("Анна"), {}, true});
        LiveKitRoom::setSources({_mic.device().toUtf8(), QStringLiteral("videotestsrc is-live=true pattern=red"), {}});
        SfuConference *c = SfuConference::instance();
        SfuRoomView view(std::nullopt, QStringLiteral("Встреча"), {});
        view.resize(900, 700);
        view.show();
        QVERIFY2(awaitTask(c->join(QStringLiteral("p1"), QStringLiteral("conf-1"), tokenFor(QStringLiteral("me")),
                                   standIn.url(), true),
                           40000),
                 qPrintable(c->error()));

        QWidget *tile = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (tile = view.findChild<QWidget *>(QStringLiteral("conference.tile"))) && tile->isVisible(), 20000);
        auto *video = tile->findChild<QWidget *>(QStringLiteral("conference.video"));
        QVERIFY(video);
        QTRY_VERIFY_WITH_TIMEOUT(video->isVisible() && litPixels(video) > 100, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            centreOf(video).green() > 150 && centreOf(video).red() < 100 && centreOf(video).blue() < 100, 10000);
        // New frames keep coming as room events.
        QSignalSpy changes(c, &SfuConference::changed);
        QTRY_VERIFY_WITH_TIMEOUT(changes.size() >= 3, 10000);

        auto *self = view.findChild<QWidget *>(QStringLiteral("conference.self.video"));
        QVERIFY(self);
        QTRY_VERIFY_WITH_TIMEOUT(self->isVisible() && centreOf(self) == QColor(Qt::red), 10000);

        standIn.removeParticipant(QStringLiteral("anna"));
        QTRY_VERIFY_WITH_TIMEOUT(view.findChild<QLabel *>(QStringLiteral("conference.waiting"))->isVisible(), 10000);
        awaitTask(c->leave(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!self->isVisible(), 10000);
    }

private:
    PrivateMic _mic;
};

int main(int argc, char **argv)
{
    TestNetwork::enter(argc, argv);
    QApplication app(argc, argv);
    TstSfuRoomViewLiveKit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sfu_room_view_livekit.moc"
