// The user's own picture in the peer-to-peer room names the user as a
// participant's tile does: the name at the bottom left, the initials in the
// middle while no frame has come.
#include "core/test_resets.h"
#include "models/project.h"
#include "services/meetings/conference_service.h"
#include "services/meetings/conference_streams.h"
#include "support/spin.h"
#include "support/test_settings.h"
#include "ui/meetings/conference_room_view.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QStandardPaths>
#include <QtTest>

// Each data row stores a name and an address in temporary settings, opens a real room view and
// reads the labels laid over its preview. No meeting is joined, so no camera is needed: the row
// that wants a picture hands an image straight to the service's local renderer. The renderer
// belongs to the shared service instance, which is why cleanup resets that service after each row.
class TestConferencePreview : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanup()
    {
        ConferenceService::resetForTests();
        TestResets::resetAll();
    }

    void ownPictureNamesTheUser_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("frame");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("initials");
        QTest::newRow("name, no frame yet") << "Анна Петрова"
                                            << "anna@example.com" << false << "Анна Петрова"
                                            << "АП";
        QTest::newRow("name over the camera") << "Анна Петрова"
                                              << "anna@example.com" << true << "Анна Петрова"
                                              << "АП";
        // Initials are upper-cased and one word gives one letter: "анна" is shown as typed but
        // yields "А".
        QTest::newRow("one word") << "анна"
                                  << "" << false << "анна"
                                  << "А";
        // With an empty name the address takes its place in full, and its first letter alone
        // becomes the initial, although a dot splits the part before "@".
        QTest::newRow("only the address") << ""
                                          << "anna.petrova@example.com" << false << "anna.petrova@example.com"
                                          << "A";
        QTest::newRow("nobody") << ""
                                << "" << false << "—"
                                << "—";
    }
    void ownPictureNamesTheUser()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(bool, frame);
        QFETCH(QString, shown);
        QFETCH(QString, initials);
        // The settings have to be in place before the view is built, because the texts are
        // compared without waiting for an update.
        TempSettings settings({{"user_name", name}, {"user_email", email}});
        Project project;
        project.id = QStringLiteral("p1");
        ConferenceRoomView view(project, false);
        view.resize(1000, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *preview = view.findChild<ConferenceVideo *>(QStringLiteral("conference.preview"));
        QVERIFY(preview);
        auto *nameLabel = preview->findChild<QLabel *>(QStringLiteral("conference.preview.name"));
        auto *initialsLabel = preview->findChild<QLabel *>(QStringLiteral("conference.preview.initials"));
        QVERIFY(nameLabel && initialsLabel);
        QCOMPARE(nameLabel->toolTip(), shown);
        QVERIFY(nameLabel->isVisible());
        // A child's geometry is given in its parent's coordinates, so a label pushed over the edge
        // of the preview fails here although it still counts as visible.
        QVERIFY(preview->rect().contains(nameLabel->geometry()));
        QCOMPARE(initialsLabel->text(), initials);
        if (frame) {
            QImage picture(160, 120, QImage::Format_RGB32);
            picture.fill(Qt::red);
            ConferenceService::instance()->localRenderer()->present(picture);
        }
        // Without a frame the condition holds at once; with one it waits until the picture has
        // arrived and the initials are hidden.
        QVERIFY(spinUntil([&] { return initialsLabel->isVisible() == !frame; }));
        QVERIFY(nameLabel->isVisible());
    }
};

QTEST_MAIN(TestConferencePreview)
#include "tst_conference_preview.moc"
