// test-kind: end-to-end
// test-processors: 3
// The meeting tab joins a peer-to-peer meeting for real: the project screen's
// socket to the stand-in's "/api/ws", a second participant in a process of
// its own with a red pattern camera, webrtcbin connections in a network
// namespace of the test's own. The peer's tile shows its video, "В эталоны"
// keeps one frame of it as a reference, and "Выйти" leaves the meeting.
#include <QAudioDevice>

#include "core/test_resets.h"
#include "services/meetings/conference_service.h"
#include "services/meetings/sfu_conference.h"
#include "services/navigation/project_navigation.h"
#include "services/project_events/project_events.h"
#include "services/voice/voice_area.h"
#include "support/await.h"
#include "support/dialog_answer.h"
#include "support/net_namespace.h"
#include "support/private_mic.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"
#include "ui/common/snack_bar.h"
#include "ui/meetings/conference_room_view.h"
#include "ui/meetings/conference_screen.h"
#include "ui/meetings/meetings_area.h"
#include "ui/project/project_screen.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// The other participant: commands on its standard input, status lines out.
class PeerProcess
{
public:
    // The peer reports as JSON lines, which arrive through the event loop: connected() and
    // status() only change while the test is spinning it, as the QTRY macros do.
    PeerProcess(const QUrl &socket, const QString &mic)
    {
        // One signal may bring several lines or half of one. The loop takes the complete lines and
        // leaves a partial one buffered for the next signal. A line that isn't a JSON object
        // parses to an empty object and changes nothing.
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
            while (_process.canReadLine()) {
                const QJsonObject line = QJsonDocument::fromJson(_process.readLine()).object();
                if (line.contains(QLatin1String("status")))
                    _status = line.value(QLatin1String("status")).toObject();
                if (line.contains(QLatin1String("connected")))
                    _connected = true;
            }
        });
        // Only standard error is passed through to the test's own, so standard output stays
        // readable here for the status lines.
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral(NOLVA_TEST_BIN_DIR "/conference-peer"),
                       {socket.toString(), mic, QStringLiteral("videotestsrc is-live=true pattern=red")});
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
    // Doesn't wait for the reply: it asks for a fresh status and returns the count from the last
    // one parsed, 0 before the first. Call it inside a retrying check, where each poll picks up
    // the answer to an earlier request.
    int peerCount()
    {
        command("status");
        return int(_status.value(QLatin1String("peers")).toArray().size());
    }

private:
    QProcess _process;
    QJsonObject _status;
    bool _connected = false;
};

// Folders under the temporary directory, which on Unix follows TMPDIR. initTestCase points that at
// _tmp, so leftovers of other runs aren't counted.
QStringList frameFolders()
{
    return QDir(QDir::tempPath()).entryList({"nolva-frame-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

} // namespace

class TstConferenceTabMesh : public QObject
{
    Q_OBJECT

    PrivateMic _mic;
    QTemporaryDir _tmp;
    StandInService _service;
    // Stays null until initTestCase has passed its skip checks and started the service;
    // cleanupTestCase reads that as "there is something to undo".
    std::unique_ptr<TempSettings> _settings;

    QUrl socketUrl() const
    {
        QUrl url = _service.url();
        url.setScheme(QStringLiteral("ws"));
        url.setPath(QStringLiteral("/api/ws"));
        return url;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString network = TestNetwork::reason();
        if (!network.isEmpty())
            QSKIP(qPrintable(network));
        if (!_mic.skipReason().isEmpty())
            QSKIP(qPrintable(_mic.skipReason()));
        QString why;
        if (!conferenceMediaReady(&why))
            QSKIP(qPrintable(why));
        // From here on QStandardPaths resolves to test locations, so the user's own settings and
        // data stay untouched.
        QStandardPaths::setTestModeEnabled(true);
        qputenv("TMPDIR", _tmp.path().toUtf8());
        QVERIFY(_service.start());
        // Needs the service already started, since its URL goes into the settings.
        _settings = std::make_unique<TempSettings>(QVariantMap{{"server_url", _service.url().toString()}});
        ConferenceSources sources;
        // Blue here against the peer's red: the colour of the saved frame then tells whose camera
        // it came from.
        sources.camera = QStringLiteral("videotestsrc is-live=true pattern=blue");
        sources.microphone = _mic.device();
        sources.width = 160;
        sources.height = 120;
        sources.fps = 10;
        sources.silentPlayback = true;
        ConferenceService::setSources(sources);
        VoiceArea::install();
        MeetingsArea::install();
    }

    // Also runs when initTestCase skipped or the test failed midway, so it may have to leave a
    // meeting that is still joined. Leaving comes first, while the settings with the server
    // address still exist.
    void cleanupTestCase()
    {
        if (_settings) {
            awaitTask(ConferenceService::instance()->leave());
            _settings.reset();
        }
    }

    void peerFrameIntoReference()
    {
        _service.answer(
            "GET", "/api/projects/p1/conferences", 200,
            QJsonObject{{"items", QJsonArray{QJsonObject{{"id", "m1"}, {"title", "Созвон"}, {"status", "live"}}}}});
        _service.answer("POST", "/api/projects/p1/conferences/m1/join", 200, QJsonObject{});
        _service.answer("POST", "/api/projects/p1/conferences/m1/leave", 200, QJsonObject{});
        _service.answer("POST", "/api/projects/p1/mockup-refs", 200, QJsonObject{{"id", "r1"}});
        PeerProcess other(socketUrl(), _mic.device());
        QTRY_VERIFY_WITH_TIMEOUT(other.connected(), 10000);
        other.command("join m1");
        // status() sends no request, so this waits for the peer to report by itself. The peer has
        // to be in the meeting before the screen joins, or there would be nobody to show a tile
        // for.
        QTRY_VERIFY_WITH_TIMEOUT(other.status().value(QLatin1String("active")).toBool(), 10000);

        Project project;
        project.id = "p1";
        project.slug = "shop";
        project.name = "Магазин";
        project.func = "dev";
        ProjectScreen screen(project);
        // The meeting's frames go out on the project's socket.
        ConferenceService::instance()->send
            = [](const QJsonObject &frame) { ProjectEvents::sendMeetingMessage(QStringLiteral("p1"), frame); };
        screen.resize(1200, 800);
        screen.show();
        screen.open(ProjectRoutes::tab(ProjectTabId::Chats));
        QTest::mouseClick(screen.findChild<QToolButton *>("chats.section.conferences"), Qt::LeftButton);
        auto *tab = screen.findChild<ConferenceScreen *>();
        QVERIFY(tab);
        QPushButton *join = nullptr;
        // The lookup sits inside the condition so that every retry searches again; the button
        // isn't expected to exist right after the tab opens.
        QTRY_VERIFY((join = tab->findChild<QPushButton *>("conference.join")));
        // Joining sends frames through this socket, so it must be up before the click.
        QTRY_VERIFY(ProjectEvents::of("p1")->connected());
        join->click();
        QTRY_COMPARE(tab->face(), "mesh");
        auto *room = tab->findChild<ConferenceRoomView *>();
        // Both ends are checked: one tile here, then one peer in the other process's own report.
        QTRY_COMPARE_WITH_TIMEOUT(room->tileIds().size(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(other.peerCount(), 1, 30000);
        // The button shows with the peer's first frame.
        QPushButton *capture = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (capture = room->findChild<QPushButton *>("conference.capture")) && capture->isVisible(), 30000);

        capture->click();
        // If no dialog appears within a minute, the last snack bar message becomes the failure
        // text.
        QDialog *dialog = openDialog("conference-reference", 60000);
        QVERIFY2(dialog, qPrintable(SnackBar::lastMessage()));
        dialog->findChild<QLineEdit *>("conference-reference.title")->setText("Экран собеседника");
        // The captured frame lies in one folder while the dialog is open, and that folder must be
        // gone after saving.
        QCOMPARE(frameFolders().size(), 1);
        QVERIFY(answerDialog("conference-reference", "conference-reference.save"));
        QTRY_COMPARE(SnackBar::lastMessage(), "Эталон сохранён — агент увидит его в задании");
        QTRY_VERIFY(frameFolders().isEmpty());
        const auto uploads = _service.requestsTo("POST", "/api/projects/p1/mockup-refs");
        QCOMPARE(uploads.size(), 1);
        // Stays null if the upload has no "file" part or its bytes aren't an image, which the
        // check after the loop catches.
        QImage picture;
        for (const RecordedRequest::Part &part : uploads[0].multipart())
            if (part.name == "file")
                picture = QImage::fromData(part.content);
        QVERIFY(!picture.isNull());
        // The other one's red camera, not our blue one.
        const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
        // The limits leave room for colour drift in lossy video: pure red (255, 0, 0) passes,
        // while pure blue (0, 0, 255) fails both halves.
        QVERIFY2(centre.red() > 150 && centre.blue() < 100, qPrintable(centre.name()));

        room->findChild<QPushButton *>("conference.leave")->click();
        QTRY_COMPARE(tab->face(), "list");
        QTRY_COMPARE(_service.requestsTo("POST", "/api/projects/p1/conferences/m1/leave").size(), 1);
        // The other participant must notice the departure too, not just the server.
        QTRY_COMPARE_WITH_TIMEOUT(other.peerCount(), 0, 15000);
    }
};

// Written out instead of using QTEST_MAIN so that TestNetwork::enter runs before QApplication
// exists. The peer process is started later as a child and inherits this process's network
// namespace, so both ends can reach each other.
int main(int argc, char **argv)
{
    TestNetwork::enter(argc, argv);
    QApplication app(argc, argv);
    TstConferenceTabMesh test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_conference_tab_mesh.moc"
