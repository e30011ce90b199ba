/*
 * Shows a project's meetings above the recordings kept on this computer. The constructor builds
 * the fixed frame and starts load(), which fetches the meetings and hands them to render();
 * render() replaces all cards at once. A failed fetch shows its text in the error label, and
 * loaded() is emitted after success and failure alike.
 */
#include "ui/meetings/meetings_dialog.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "services/meetings/meetings_calls.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_size.h"
#include "ui/common/elided_label.h"
#include "ui/common/telemetry_watch.h"
#include "ui/meetings/conf_record_button.h"
#include "ui/meetings/conf_recordings_list.h"
#include "ui/meetings/video_recording_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

// Cards and recordings share one scroll area, while the title, the error label and the close
// button stay outside it and remain visible. `_meetings` is a layout of its own within the
// scrolled column, so cards added later still land above the recordings.
MeetingsDialog::MeetingsDialog(Project project, QWidget *parent) : QDialog(parent), _project(std::move(project))
{
    setObjectName(QStringLiteral("meetings.dialog"));
    setWindowTitle(QStringLiteral("Встречи · ") + _project.name);
    TelemetryWatch::nameDialog(this, QStringLiteral("meetings"));
    DialogSize::fit(this, QSize(720, 640));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(build::label(QStringLiteral("Встречи · ") + _project.name, TextStyle::TitleMedium));
    _error = build::label(QString(), TextStyle::BodySmall, NolvaTokens::red(), true);
    _error->setObjectName(QStringLiteral("meetings.error"));
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _error->hide();
    column->addWidget(_error);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *inner = new QVBoxLayout(content);
    _meetings = new QVBoxLayout;
    _meetings->setSpacing(8);
    inner->addLayout(_meetings);
    _recordings = new ConfRecordingsList(_project.id, content);
    inner->addWidget(_recordings);
    inner->addStretch();
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    auto *close = build::button(build::Button::Text, QStringLiteral("Закрыть"), QStringLiteral("meetings.close"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    column->addWidget(close, 0, Qt::AlignRight);
    // Started last, since load() writes to the error label and the cards' layout, which must exist
    // by then.
    detach(load(), this, QStringLiteral("MeetingsDialog::load"));
}

// The status itself is the default of the lookup, so an unmapped text is shown unchanged and not
// as a blank.
QString MeetingsDialog::statusLabel(const QString &status)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("scheduled"), QStringLiteral("запланирована")},
        {QStringLiteral("live"), QStringLiteral("идёт сейчас")},
        {QStringLiteral("ended"), QStringLiteral("завершена")},
        {QStringLiteral("processing"), QStringLiteral("обрабатывается")},
        {QStringLiteral("transcribed"), QStringLiteral("расшифрована")},
    };
    return labels.value(status, status);
}

// The dialog can be closed and deleted while the request runs, so each step after the wait first
// passes the guard. May be called again later: success hides an old error and redraws the list,
// while failure leaves the cards of the previous load in place under the error text.
QCoro::Task<void> MeetingsDialog::load()
{
    const CoGuard guard(this);
    try {
        auto asking = Meetings::ofProject(_project.id);
        const QList<Meeting> meetings = co_await guard(asking);
        _error->hide();
        render(meetings);
    } catch (const ContextGone &) {
        // ContextGone means that the dialog no longer exists. It is passed on ahead of the general
        // handler, which would write to the deleted label.
        throw;
    } catch (const std::exception &e) {
        // The request may also fail after the dialog has gone, so the guard is asked again before
        // the label is touched.
        guard.check();
        _error->setText(QString::fromUtf8(e.what()));
        _error->show();
    }
    Q_EMIT loaded();
}

// Rebuilds the list from nothing. `_cards` holds each widget added here, and deleting a widget
// also takes it out of its layout, so no trace of the previous list is left.
void MeetingsDialog::render(const QList<Meeting> &meetings)
{
    qDeleteAll(_cards);
    _cards.clear();
    const NolvaTokens tokens = NolvaTokens::current();
    static const QStringList finished{QStringLiteral("ended"), QStringLiteral("processing"),
                                      QStringLiteral("transcribed"), QStringLiteral("failed")};
    for (const Meeting &meeting : meetings) {
        const QString &id = meeting.id;
        const QString &title = meeting.title;
        const QString &status = meeting.status;
        const QString &participants = meeting.participants;
        // Copied, together with the title, into the click handler below, which runs long after
        // this loop and the `meetings` argument are gone.
        const QList<MeetingVideo> videos = meeting.videos;
        const bool live = status == QLatin1String("live");

        // A live meeting with participants "3" reads "идёт сейчас · участников: 3"; without
        // participants only the status remains.
        QString subtitle = statusLabel(status);
        if (!participants.isEmpty())
            subtitle += QStringLiteral(" · участников: ") + participants;
        auto *name = new ElidedLabel(title);
        name->setFont(Typography::font(TextStyle::BodyLarge));
        auto *texts = new QVBoxLayout;
        texts->addWidget(name);
        texts->addWidget(build::label(subtitle, TextStyle::BodySmall, tokens.muted()));
        Card card(QStringLiteral("meetings.card"), Qt::Horizontal);
        card.fill(tokens.surface()).border(tokens.border()).radius(10).inset(10);
        card.add(build::icon(live ? QStringLiteral("fiber_manual_record") : QStringLiteral("videocam_off"), 20,
                             live ? NolvaTokens::red() : tokens.muted()));
        card.add(texts, 1);
        // Recording on this computer is offered only while the meeting is live.
        if (live)
            card.add(new ConfRecordButton(_project.id, id, title, true));
        // Both conditions are needed: a finished meeting may have no video, and videos of a
        // meeting that is still live are not offered yet.
        if (finished.contains(status) && !videos.isEmpty()) {
            auto *watch = build::button(build::Button::Outlined, QStringLiteral("Видео"),
                                        QStringLiteral("conference.videos"), QStringLiteral("movie"));
            connect(watch, &QPushButton::clicked, this,
                    Telemetry::on(QStringLiteral("conference.videos"), [this, title, videos] {
                        detach(showVideoRecordings(this, title, videos), this, QStringLiteral("showVideoRecordings"));
                    }));
            card.add(watch);
        }
        _meetings->addWidget(card.frame());
        _cards << card.frame();
    }
    if (meetings.isEmpty()) {
        auto *none = build::note(QStringLiteral("У проекта пока нет встреч на платформе."));
        none->setObjectName(QStringLiteral("meetings.none"));
        _meetings->addWidget(none);
        // The note is kept among the cards so that the next render() removes it as well.
        _cards << none;
    }
}
