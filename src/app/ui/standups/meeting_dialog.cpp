/*
 * Builds the calendar's dialog of one meeting and waits for it to close. showStandupMeetingDialog
 * fetches the meeting first, then fills the dialog either with the error text or with the
 * meeting's details. The buttons and the link to the previous meeting don't navigate themselves:
 * they write their choice into the shared `next` and accept the dialog, and the coroutine pushes
 * the page once the wait is over. The time line and the attendance test are free functions that
 * read nothing but the record they are given.
 */
#include "ui/standups/meeting_dialog.h"
#include "ui/common/telemetry_watch.h"

#include "core/nolva_theme.h"
#include "services/api/error_text.h"
#include "services/standups/standup_state.h"
#include "services/standups/standup_texts.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/flow_layout.h"
#include "ui/common/markdown_view.h"
#include "ui/ports/meetings_views.h"
#include "ui/standups/standup_pages.h"
#include "ui/standups/standup_ui.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>

#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// The minutes a meeting's end is reckoned with at most: a year's.
constexpr qint64 longest = 366LL * 24 * 60;

// A meeting that has not begun yet counts as active just like one under way. This decides whether
// the link and join buttons exist and how timeLine finds the end.
bool activeStatus(const QString &status)
{
    return status == QLatin1String("scheduled") || status == QLatin1String("live");
}

// The real start wins over the planned one. A missing startedAt becomes an empty string, and when
// that gives no valid time the planned time is used, which may be invalid too, so callers test the
// result.
QDateTime startOf(const StandupMeeting &meeting)
{
    const QDateTime started = StandupTexts::at(meeting.startedAt.value_or(QString()));
    return started.isValid() ? started : StandupTexts::at(meeting.scheduledAt);
}

} // namespace

namespace StandupMeetingDialog {

QString timeLine(const StandupMeeting &meeting)
{
    const QDateTime start = startOf(meeting);
    if (!start.isValid())
        return {};
    // A finished meeting with a valid end time shows that time; otherwise the end is reckoned from
    // the start. Planned for 10:00 with 45 minutes gives 10:45, and with no duration 30 minutes
    // are taken, so 10:30. The clamp holds the minutes within 527040 either way, which keeps the
    // multiplication by 60 small.
    QDateTime end;
    const QDateTime ended = StandupTexts::at(meeting.endedAt);
    if (!activeStatus(meeting.status) && ended.isValid())
        end = ended;
    else
        end = start.addSecs(60 * std::clamp(meeting.durationMin.value_or(30), -longest, longest));
    // The minutes at the end come from durationText, not from the two times, so a meeting that
    // ended early can show a shorter span than its stated duration.
    return QStringLiteral("%1, %2–%3 · %4 мин")
        .arg(StandupTexts::dayTitle(start.date()), StandupTexts::hhmm(start), StandupTexts::hhmm(end),
             meeting.durationText);
}

bool attended(const StandupMeeting &meeting, const QString &memberId)
{
    return meeting.attended.contains(memberId);
}

} // namespace StandupMeetingDialog

QCoro::Task<void> showStandupMeetingDialog(QWidget *contextWidget, QString meetingId)
{
    // The widget may be destroyed while the coroutine waits, so it is held weakly and tested after
    // each wait. The meeting id is taken by value for the same reason: the caller's string need
    // not outlive the first wait.
    QPointer<QWidget> context(contextWidget);
    StandupMeeting meeting;
    QString failure;
    try {
        auto loading = Standups::meeting(meetingId);
        meeting = co_await std::move(loading);
    } catch (...) {
        // The failure is kept as text, so that the dialog is built in one place below for both
        // outcomes.
        failure = errorText(std::current_exception());
    }
    // A context that is merely hidden counts as gone too: the user has moved on, and neither the
    // meeting nor the error is shown.
    if (!context || !context->isVisible())
        co_return;
    const NolvaTokens tokens = NolvaTokens::current();
    auto *dialog = new QDialog(context);
    dialog->setObjectName(QStringLiteral("standup-meeting"));
    // The dialog deletes itself on closing, so the choice made in it can't be stored in it. `next`
    // is shared between the click handlers and this coroutine and outlives the dialog.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *column = new QVBoxLayout(dialog);
    // What opens after the dialog has closed: the meeting page for an id and a join.
    auto next = std::make_shared<std::optional<std::pair<QString, StandupJoin>>>();
    // The row is filled before the branch because the error form needs the close button too. It
    // joins the column at the very end, below whatever the branch adds.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *close
        = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("standup-meeting.close"));
    // Rejecting leaves `next` empty, so nothing opens afterwards.
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(close);
    if (!failure.isEmpty()) {
        QLabel *error = build::label(failure, TextStyle::BodyMedium, NolvaTokens::red(), true);
        error->setObjectName(QStringLiteral("standup-meeting.error"));
        column->addWidget(error);
    } else {
        const QString status = meeting.status;
        const bool active = activeStatus(status);
        dialog->setWindowTitle(meeting.title);
        auto *titleRow = new QHBoxLayout;
        titleRow->addWidget(build::label(meeting.title, TextStyle::TitleMedium, {}, true), 1);
        QLabel *chip = build::label(StandupTexts::meetingStatus(status), TextStyle::LabelMedium);
        chip->setObjectName(QStringLiteral("standup-meeting.status"));
        chip->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 2px 8px; }")
                                .arg(NolvaTokens::css(tokens.subtle())));
        titleRow->addWidget(chip);
        column->addLayout(titleRow);
        auto *content = new QWidget;
        // The fixed width gives the wrapped labels a definite line length; height is left to the
        // scroll area around the content.
        content->setFixedWidth(640);
        auto *body = new QVBoxLayout(content);
        body->setContentsMargins(0, 0, 0, 0);
        // Recordings appear only when the meetings port is there, and a recording for which it
        // returns no view is skipped.
        if (auto *views = Ports::get<MeetingsViews>()) {
            for (const StandupVideo &video : meeting.videos)
                if (QWidget *view = views->videoRecordingView(content, video.asSent))
                    body->addWidget(view);
        }
        if (const QString line = StandupMeetingDialog::timeLine(meeting); !line.isEmpty()) {
            QLabel *time = build::label(line);
            time->setObjectName(QStringLiteral("standup-meeting.time"));
            body->addWidget(time);
        }
        body->addWidget(build::label(QStringLiteral("Команда: %1 · %2").arg(meeting.team.name, meeting.workgroup)));
        QStringList projects;
        for (const TeamProject &project : meeting.projects)
            projects << project.name;
        if (!projects.isEmpty())
            body->addWidget(build::label(QStringLiteral("Проекты: ") + projects.join(QStringLiteral(", ")),
                                         TextStyle::BodyMedium, {}, true));
        body->addWidget(build::label(QStringLiteral("Участники команды"), TextStyle::LabelMedium, tokens.muted()));
        auto *members = new QWidget;
        auto *flow = new FlowLayout(members, 6, 4);
        for (const TeamPerson &member : meeting.members) {
            // Attendance changes both the object name and the background. fromRgb ignores the
            // alpha byte, so the six-digit colour is opaque.
            const bool was = StandupMeetingDialog::attended(meeting, member.id);
            QLabel *m = build::label(member.name, TextStyle::LabelMedium);
            m->setObjectName(was ? QStringLiteral("standup-meeting.member.attended")
                                 : QStringLiteral("standup-meeting.member"));
            m->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 2px 8px; }")
                                 .arg(NolvaTokens::css(was ? QColor::fromRgb(0xDCFCE7) : tokens.subtle())));
            flow->addWidget(m);
        }
        body->addWidget(members);
        QFrame *previousBox
            = Card(QStringLiteral("standup-meeting.previous-box")).border(tokens.border()).radius(8).inset(8).frame();
        // The rows below are added to the card's own layout, which relies on Card laying out its
        // frame in a QVBoxLayout.
        auto *previousColumn = qobject_cast<QVBoxLayout *>(previousBox->layout());
        previousColumn->addWidget(build::label(QStringLiteral("Прошлое обсуждение"), TextStyle::LabelLarge));
        if (!meeting.previous) {
            previousColumn->addWidget(build::label(QStringLiteral("Прошлых разобранных встреч у команды нет."),
                                                   TextStyle::BodyMedium, tokens.muted()));
        } else {
            const PreviousStandup &previous = *meeting.previous;
            // The id is copied for the click handler, which then needs nothing from the loaded
            // record.
            const QString previousId = previous.id;
            QString label = previous.title + QStringLiteral(" · ");
            if (const QDateTime at = StandupTexts::at(previous.at); at.isValid())
                label += StandupTexts::dayTitle(at.date());
            previousColumn->addWidget(
                StandupUi::link(label,
                                Telemetry::on(QStringLiteral("standup-meeting.previous"),
                                              [dialog, next, previousId] {
                                                  *next = std::pair{previousId, StandupJoin::None};
                                                  dialog->accept();
                                              }),
                                QStringLiteral("standup-meeting.previous")));
            auto *summary = new MarkdownView(previous.summaryMd);
            summary->setObjectName(QStringLiteral("standup-meeting.summary"));
            summary->setMaximumHeight(220);
            previousColumn->addWidget(summary);
        }
        body->addWidget(previousBox);
        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(content);
        // The stretch gives spare height to the scrolled content, so the title row and the buttons
        // stay in view however long the meeting's details are.
        column->addWidget(scroll, 1);
        if (active) {
            QPushButton *copy = build::button(build::Button::Text, QStringLiteral("Ссылка на встречу"),
                                              QStringLiteral("standup-meeting.copy-link"), QStringLiteral("link"));
            StandupUi::onClick(copy, QStringLiteral("standup-meeting.copy-link"),
                               [dialog, meetingId] { StandupUi::copyLink(dialog, meetingId); });
            buttons->addWidget(copy);
        }
        QPushButton *openPage = build::button(build::Button::Outlined, QStringLiteral("Открыть встречу"),
                                              QStringLiteral("standup-meeting.open"));
        StandupUi::onClick(openPage, QStringLiteral("standup-meeting.open"), [dialog, next, meetingId] {
            *next = std::pair{meetingId, StandupJoin::None};
            dialog->accept();
        });
        buttons->addWidget(openPage);
        if (active) {
            QPushButton *join = build::button(build::Button::Filled, QStringLiteral("Войти во встречу в браузере"),
                                              QStringLiteral("standup-meeting.join"), QStringLiteral("video_call"));
            // Without a conference server the button stays visible but can't be pressed.
            join->setEnabled(meeting.sfu);
            // The browser isn't opened from here. The wish to join travels with the page, which is
            // pushed after the dialog has closed.
            StandupUi::onClick(join, QStringLiteral("standup-meeting.join"), [dialog, next, meetingId] {
                *next = std::pair{meetingId, StandupJoin::Normal};
                dialog->accept();
            });
            buttons->addWidget(join);
        }
    }
    column->addLayout(buttons);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("standup-meeting"));
    auto waiting = awaitDialog(dialog);
    co_await std::move(waiting);
    // The context is tested again because it may have gone while the dialog was open. An empty
    // `next` means the dialog was closed without a choice.
    if (context && *next)
        StandupUi::push(StandupPages::meeting((*next)->first, (*next)->second));
}
