#pragma once
// The page of one stand-up meeting: its state and agenda, joining in the
// browser, the transcript that grows while the meeting runs (read every
// 3 s) and, while the service analyses it (re-read every 15 s), then its
// summary, the draft tasks to confirm and the items it found; a finished
// meeting's server videos. While the program's one LiveKit room is joined
// to this meeting the page shows the room view (from the meetings views)
// beside the agenda and the transcript, or above the transcript below
// 1000 px; back then leaves the room and the meeting first. The page never
// joins the room itself. Timers run on Clock.
#include "models/standup_records.h"
#include "ui/standups/standup_pages.h"
#include "ui/standups/standup_ui.h"

#include <QCoro/QCoroTask>

#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class ClockTimer;
class KeyedRows;
class MarkdownView;
class QPushButton;
class StandupRoomLayout;
class ErrorNotice;
class MeetingTranscript;
class QListView;
class QScrollArea;
class QScrollBar;
class QStackedWidget;
class QStandardItemModel;

class StandupMeetingScreen final : public StandupPage
{
    Q_OBJECT
public:
    StandupMeetingScreen(const QString &meetingId, StandupJoin join, QWidget *parent = nullptr);
    ~StandupMeetingScreen() override;

    const std::optional<StandupMeeting> &meeting() const { return _meeting; }
    MeetingTranscript *transcript() const { return _transcript; }
    QListView *lines() const { return _lines; }
    QCoro::Task<void> load();
    // The transcript as copied: a header, an empty line, a line per phrase.
    QString transcriptText() const;
    // The file name now being downloaded ("" when none).
    QString fetching() const { return _fetching; }
    // Plays a whole track or one transcript line's slice, or stops it when it plays.
    void playTrack(const QString &trackId);
    void playLine(int index);
    // True while the page shows the room (joined to this meeting).
    bool inRoom() const { return _inRoom; }
    // Leaves the room and tells the service (ends the meeting for everyone
    // with `end`), then reads the meeting and its transcript again.
    QCoro::Task<void> leave(bool end = false);

protected:
    void back() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<void> start();
    void join();
    void render();
    void renderTranscript();
    QCoro::Task<void> confirm(QString taskId);
    QCoro::Task<void> review();
    // The overview's sections, built once; render() updates them.
    void buildOverview();
    void buildTracks();
    void renderTracks(const StandupMeeting &meeting);
    void renderDrafts(const StandupMeeting &meeting);
    void renderItems(const StandupMeeting &meeting);
    void renderVideos(const StandupMeeting &meeting);
    // False when meetings give no room view.
    bool renderRoom(const StandupMeeting &meeting);
    bool roomShown() const;
    // Where the transcript card is: the overview, the room's side column
    // or below the room.
    enum class Place { Overview, Side, Below };
    void placeTranscript(Place place);
    // The list's height for its place: full in the overview, else scrolling.
    void fitLines();
    // What scrolls the transcript: the page in the overview, else the list.
    QScrollBar *transcriptScroll() const;
    QCoro::Task<void> leaveAndClose();
    QCoro::Task<void> saveTrack(SpeakerTrack track);
    QCoro::Task<void> play(QString trackId, std::optional<double> start, std::optional<double> end);
    // The line's slice file when its track is available, else "".
    QString piecePath(int index) const;

    QString _id;
    StandupJoin _join;
    std::optional<StandupMeeting> _meeting;
    QString _error;
    QStackedWidget *_stack = nullptr;
    ErrorNotice *_notice = nullptr;
    QVBoxLayout *_overview = nullptr;
    QWidget *_copy = nullptr;
    QWidget *_toTeam = nullptr;
    MeetingTranscript *_transcript = nullptr;
    QFrame *_transcriptCard = nullptr;
    // The server videos' section and its views by record key; a view lives
    // as long as its record is listed, so its player survives every redraw.
    QFrame *_videosCard = nullptr;
    QList<std::pair<QString, QPointer<QWidget>>> _videoViews;
    QLabel *_transcriptTitle = nullptr;
    QLabel *_transcriptEmpty = nullptr;
    QListView *_lines = nullptr;
    QScrollArea *_overviewScroll = nullptr;
    bool _tracksOpen = false; // the tracks card, folded until opened
    QStandardItemModel *_model = nullptr;
    QWidget *_copyTranscript = nullptr;
    ClockTimer *_poll = nullptr;
    ClockTimer *_reviewTimer = nullptr;
    QString _fetching;
    Place _place = Place::Overview;
    bool _inRoom = false;
    bool _leaving = false;
    StandupRoomLayout *_room = nullptr;
    QPointer<QWidget> _roomView;
    QFrame *_agendaCard = nullptr;
    std::unique_ptr<KeyedRows> _roomAgenda;
    // The overview: header, videos, the transcript's place, tracks, summary,
    // drafts and the found items, each shown while the meeting has it.
    QFrame *_header = nullptr;
    QLabel *_headerTitle = nullptr;
    QPushButton *_joinButton = nullptr;
    QLabel *_noSfu = nullptr;
    QWidget *_liveAgenda = nullptr;
    std::unique_ptr<KeyedRows> _headerAgenda;
    QLabel *_reviewNote = nullptr;
    QVBoxLayout *_transcriptSlot = nullptr;
    QFrame *_tracksCard = nullptr;
    std::unique_ptr<KeyedRows> _trackRows;
    QLabel *_retention = nullptr;
    QFrame *_summary = nullptr;
    MarkdownView *_summaryText = nullptr;
    QFrame *_drafts = nullptr;
    std::unique_ptr<KeyedRows> _draftRows;
    struct ItemSection
    {
        QString kind;
        QFrame *card = nullptr;
        std::unique_ptr<KeyedRows> rows;
    };
    std::vector<ItemSection> _itemSections;
};
