/*
 * Plugs the meeting widgets into the rest of the program. install() registers a MeetingsViews
 * implementation through which other parts obtain the meeting tab, the video view and the room
 * view, then the shortcut and the final step of quitting. The shortcut keeps one dialog at a time
 * through a weak pointer, and the final step stops a local recording that is still running.
 */
#include "ui/meetings/meetings_area.h"

#include "core/app_shortcuts.h"
#include "core/async.h"
#include "core/exit_guard.h"
#include "core/open_projects.h"
#include "core/test_resets.h"
#include "services/meetings/conf_video.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/snack_bar.h"
#include "ui/meetings/conference_screen.h"
#include "ui/meetings/meetings_dialog.h"
#include "ui/meetings/sfu_room_view.h"
#include "ui/meetings/video_recording_view.h"
#include "ui/ports/meetings_views.h"

#include <QApplication>
#include <QPointer>

namespace {

bool &installed()
{
    static bool done = false;
    return done;
}

// The dialog deletes itself on close and the QPointer then turns null, so the next shortcut builds
// a new one.
QPointer<MeetingsDialog> &openDialog()
{
    static QPointer<MeetingsDialog> dialog;
    return dialog;
}

QCoro::Task<void> stopRecording()
{
    ConfVideo *video = ConfVideo::instance();
    if (!video->recording())
        co_return;
    auto stopping = video->stop();
    co_await std::move(stopping);
}

// Returns false only when the program has no active window. A hint about a missing project and an
// already open dialog brought to the front both return true.
bool openMeetings()
{
    QWidget *window = QApplication::activeWindow();
    if (!window)
        return false;
    const std::optional<Project> project = OpenProjects::instance()->activeProject();
    if (!project) {
        SnackBar::show(window, QStringLiteral("Откройте проект — встречи показываются по проекту"));
        return true;
    }
    if (openDialog()) {
        openDialog()->raise();
        openDialog()->activateWindow();
        return true;
    }
    auto *dialog = new MeetingsDialog(*project, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    openDialog() = dialog;
    detach(awaitDialog(dialog), nullptr, QStringLiteral("MeetingsDialog"));
    return true;
}

class MeetingsWidgets final : public MeetingsViews
{
public:
    using MeetingsViews::MeetingsViews;

    // ---- The chats tab ----

    bool offersMeetingTab() const override { return true; }
    QWidget *meetingTab(QWidget *parent, const Project &project) override
    {
        return new ConferenceScreen(project, parent);
    }

    // ---- Stand-up meeting page ----

    QWidget *videoRecordingView(QWidget *parent, const QJsonObject &video) override
    {
        return new VideoRecordingView(MeetingVideo::fromJson(video), parent);
    }

    // The stand-up page has no project to give, so the view gets nullopt and works through the
    // callbacks: no local recording button and no interview bar. onCapture stays unset, which
    // leaves the tiles without a capture button.
    QWidget *sfuRoomView(QWidget *parent, const QString &title, StandupRoomCalls calls) override
    {
        SfuRoomCallbacks callbacks;
        callbacks.onLeave = std::move(calls.leave);
        callbacks.onEnd = std::move(calls.end);
        callbacks.onKelra = std::move(calls.kelra);
        callbacks.onServerVideo = std::move(calls.serverVideo);
        return new SfuRoomView(std::nullopt, title, std::move(callbacks), parent);
    }
};

} // namespace

// Further calls return at once, so the shortcut and the quitting step are registered a single
// time.
void MeetingsArea::install()
{
    if (installed())
        return;
    installed() = true;
    // Clearing the flag lets a later test run install() again.
    TestResets::add(QStringLiteral("MeetingsArea"), [] { installed() = false; });
    Ports::install<MeetingsViews>(std::make_unique<MeetingsWidgets>());
    AppShortcuts::listen(QStringLiteral("meetings"), meetingsKeys, [] { return openMeetings(); });
    // Closes the part so its file and sidecar are whole; ffmpeg goes with the program otherwise.
    ExitGuard::instance()->registerFinal(
        QStringLiteral("Запись встречи"), [] { return stopRecording(); }, std::chrono::milliseconds(3000));
}
