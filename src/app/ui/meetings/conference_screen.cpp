#include "ui/meetings/conference_screen.h"

#include "core/async.h"
#include "core/nolva_theme.h"
#include "models/json_read.h"
#include "services/api/error_text.h"
#include "services/meetings/conference_screen_state.h"
#include "services/meetings/conference_service.h"
#include "services/meetings/sfu_conference.h"
#include "services/telemetry/telemetry.h"
#include "ui/common/card_builder.h"
#include "ui/common/dialog_wait.h"
#include "ui/common/elided_label.h"
#include "ui/common/error_notice.h"
#include "ui/common/material_icons.h"
#include "ui/common/snack_bar.h"
#include "ui/common/telemetry_watch.h"
#include "ui/meetings/conf_recordings_list.h"
#include "ui/meetings/conference_room_view.h"
#include "ui/meetings/sfu_room_view.h"
#include "ui/meetings/video_recording_view.h"

#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// One meeting of the list, updated in place.
class MeetingCard : public QFrame
{
public:
    MeetingCard(ConferenceScreenState *state, QWidget *context)
    {
        setObjectName(QStringLiteral("conference.card"));
        const NolvaTokens tokens = NolvaTokens::current();
        setStyleSheet(QStringLiteral("QFrame#conference\\.card { background: %1; border: 1px solid %2; "
                                     "border-radius: 10px; }")
                          .arg(NolvaTokens::css(tokens.surface()), NolvaTokens::css(tokens.border())));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 10, 10, 10);
        _icon = new QLabel(this);
        _icon->setObjectName(QStringLiteral("conference.card.icon"));
        _icon->setFixedSize(20, 20);
        row->addWidget(_icon);
        auto *texts = new QVBoxLayout;
        _title = new ElidedLabel(this);
        _title->setObjectName(QStringLiteral("conference.card.title"));
        _title->setFont(Typography::font(TextStyle::BodyLarge));
        _subtitle = build::label(QString(), TextStyle::BodySmall, tokens.muted());
        _subtitle->setObjectName(QStringLiteral("conference.card.subtitle"));
        texts->addWidget(_title);
        texts->addWidget(_subtitle);
        row->addLayout(texts, 1);
        _join = build::button(build::Button::Filled, QStringLiteral("Войти"), QStringLiteral("conference.join"),
                              QStringLiteral("login"));
        connect(_join, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("conference.join"), [this, state] {
                    detach(state->join(_id), state, QStringLiteral("ConferenceScreenState::join"));
                }));
        _videos = build::button(build::Button::Outlined, QStringLiteral("Видео"), QStringLiteral("conference.videos"),
                                QStringLiteral("movie"));
        connect(_videos, &QPushButton::clicked, this,
                Telemetry::on(QStringLiteral("conference.videos"), [this, context] {
                    detach(showVideoRecordings(context, _titleText, _videoList), context,
                           QStringLiteral("showVideoRecordings"));
                }));
        row->addWidget(_join);
        row->addWidget(_videos);
    }

    void update(const QJsonObject &meeting, bool busy)
    {
        _id = json_read::text(meeting.value(QLatin1String("id")));
        setProperty("conferenceId", _id);
        _titleText = json_read::text(meeting.value(QLatin1String("title")));
        const QString status = json_read::text(meeting.value(QLatin1String("status")));
        const QString participants = json_read::text(meeting.value(QLatin1String("participants")));
        _videoList = meeting.value(QLatin1String("videos")).toArray();
        const bool live = status == QLatin1String("live");
        const NolvaTokens tokens = NolvaTokens::current();
        _icon->setPixmap(
            MaterialIcons::icon(live ? QStringLiteral("fiber_manual_record") : QStringLiteral("videocam_off"), 20,
                                live ? NolvaTokens::red() : tokens.muted())
                .pixmap(20, 20));
        _icon->setProperty("live", live);
        _title->setText(_titleText);
        QString subtitle = ConferenceScreenState::statusLabel(status);
        if (!participants.isEmpty())
            subtitle += QStringLiteral(" · участников: ") + participants;
        _subtitle->setText(subtitle);
        const bool finished = ConferenceScreenState::finished(status);
        _join->setVisible(!finished);
        _join->setEnabled(!busy);
        _videos->setVisible(finished && !_videoList.isEmpty());
    }

private:
    QString _id;
    QString _titleText;
    QJsonArray _videoList;
    QLabel *_icon;
    QLabel *_title;
    QLabel *_subtitle;
    QPushButton *_join;
    QPushButton *_videos;
};

} // namespace

ConferenceScreen::ConferenceScreen(Project project, QWidget *parent)
    : QWidget(parent), _project(std::move(project)), _state(new ConferenceScreenState(_project, this))
{
    setObjectName(QStringLiteral("conference.screen"));
    const NolvaTokens tokens = NolvaTokens::current();
    _faces = new QStackedLayout(this);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("conference.list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _list = new QWidget;
    auto *column = new QVBoxLayout(_list);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    _error = new ErrorNotice(CaughtError(QString()), {}, true, _list);
    _error->setObjectName(QStringLiteral("conference.error"));
    _error->hide();
    column->addWidget(_error);
    if (!_project.isClient()) {
        _create = build::button(build::Button::Filled, QStringLiteral("Начать конференцию"),
                                QStringLiteral("conference.create"), QStringLiteral("video_call"));
        connect(_create, &QPushButton::clicked, this, Telemetry::on(QStringLiteral("conference.create"), [this] {
                    detach(createMeeting(), this, QStringLiteral("ConferenceScreen::create"));
                }));
        column->addWidget(_create, 0, Qt::AlignLeft);
    }
    _empty = build::label(QStringLiteral("Конференций пока не было"), TextStyle::BodyMedium, tokens.muted());
    _empty->setObjectName(QStringLiteral("conference.empty"));
    column->addWidget(_empty);
    _cards = new QVBoxLayout;
    _cards->setSpacing(8);
    column->addLayout(_cards);
    _recordings = new ConfRecordingsList(_project.id, _list);
    column->addWidget(_recordings);
    column->addStretch();
    scroll->setWidget(_list);
    _faces->addWidget(scroll);

    connect(_state, &ConferenceScreenState::changed, this, &ConferenceScreen::refresh);
    // A room joined or released elsewhere (the live interview, another tab) shows at once.
    connect(SfuConference::instance(), &SfuConference::changed, this, [this] {
        const QString wanted = SfuConference::instance()->active() ? QStringLiteral("room") : QString();
        if ((wanted == QLatin1String("room")) != (_face == QLatin1String("room")))
            refresh();
    });
    refresh();
}

void ConferenceScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    reportScreen();
}

void ConferenceScreen::reportScreen()
{
    TelemetryWatch::screenOf(
        this,
        QStringLiteral("project/chats/conferences/")
            + (SfuConference::instance()->active() ? QStringLiteral("room") : QStringLiteral("list")),
        _project.id);
}

void ConferenceScreen::refresh()
{
    const QString before = _face;
    const SfuConference *room = SfuConference::instance();
    if (room->active()) {
        _face = QStringLiteral("room");
        if (!_room) {
            SfuRoomCallbacks callbacks;
            callbacks.onLeave = [this] { detach(_state->leave(), _state, QStringLiteral("ConferenceScreen::leave")); };
            callbacks.onEnd = [this] { detach(endMeeting(), this, QStringLiteral("ConferenceScreen::end")); };
            callbacks.onCapture = [this](const SfuParticipant &participant) {
                detach(captureRoom(participant.identity), this, QStringLiteral("ConferenceScreen::capture"));
            };
            _room = new SfuRoomView(_project, _state->liveTitle(), std::move(callbacks), this);
            _faces->addWidget(_room);
        }
        _room->setTitle(_state->liveTitle());
        _faces->setCurrentWidget(_room);
    } else if (ConferenceService::instance()->active()) {
        _face = QStringLiteral("mesh");
        if (!_mesh) {
            _mesh = new ConferenceRoomView(_project, _project.isClient(), this);
            _mesh->onLeave = [this] { detach(_state->leave(), _state, QStringLiteral("ConferenceScreen::leave")); };
            _mesh->onCapture = [this](const QString &peerId) {
                detach(captureMesh(peerId), this, QStringLiteral("ConferenceScreen::capture"));
            };
            _mesh->title = [this] { return _state->liveTitle(); };
            _faces->addWidget(_mesh);
        }
        _faces->setCurrentWidget(_mesh);
    } else {
        _face = QStringLiteral("list");
        _faces->setCurrentIndex(0);
    }
    refreshList();
    if (_face != before)
        reportScreen();
}

void ConferenceScreen::refreshList()
{
    const QString error = _state->error();
    if (error.isEmpty()) {
        _error->hide();
    } else {
        _error->setError(CaughtError(error));
        _error->show();
    }
    if (_create)
        _create->setEnabled(!_state->busy());
    const QList<QJsonObject> meetings = _state->conferences();
    _empty->setVisible(meetings.isEmpty());
    QStringList order;
    for (const QJsonObject &meeting : meetings) {
        QString key = json_read::text(meeting.value(QLatin1String("id")));
        while (order.contains(key))
            key += QLatin1Char('+'); // the same id twice still shows twice
        order << key;
        if (!_cardsById.contains(key))
            _cardsById.insert(key, new MeetingCard(_state, this));
        static_cast<MeetingCard *>(_cardsById.value(key))->update(meeting, _state->busy());
    }
    for (auto it = _cardsById.begin(); it != _cardsById.end();) {
        if (!order.contains(it.key())) {
            it.value()->hide();
            it.value()->deleteLater();
            it = _cardsById.erase(it);
        } else {
            ++it;
        }
    }
    if (order != _order) {
        for (const QString &key : order)
            _cards->removeWidget(_cardsById.value(key));
        for (const QString &key : order)
            _cards->addWidget(_cardsById.value(key));
        _order = order;
    }
}

QCoro::Task<void> ConferenceScreen::createMeeting()
{
    const CoGuard guard(this);
    if (_state->busy())
        co_return;
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("conference-new"));
    dialog->setWindowTitle(QStringLiteral("Новая конференция"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("conference-new"));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Новая конференция"), TextStyle::TitleMedium));
    auto *form = new QFormLayout;
    auto *topic = new QLineEdit(QStringLiteral("Интервью с заказчиком"), dialog);
    topic->setObjectName(QStringLiteral("conference-new.title"));
    form->addRow(QStringLiteral("Тема"), topic);
    column->addLayout(form);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel
        = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("conference-new.cancel"));
    auto *create
        = build::button(build::Button::Filled, QStringLiteral("Создать"), QStringLiteral("conference-new.create"));
    create->setDefault(true);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(create, &QPushButton::clicked, dialog,
            Telemetry::on(QStringLiteral("conference-new.create"), [dialog] { dialog->accept(); }));
    buttons->addWidget(cancel);
    buttons->addWidget(create);
    column->addLayout(buttons);
    topic->setFocus();
    topic->selectAll();
    QString title;
    auto waiting = awaitDialog(dialog, [&title, topic](QDialog *, int code) {
        if (code == QDialog::Accepted)
            title = topic->text().trimmed();
    });
    co_await guard(waiting);
    if (title.isEmpty())
        co_return;
    auto creating = _state->create(title);
    co_await guard(creating);
}

QCoro::Task<void> ConferenceScreen::endMeeting()
{
    const CoGuard guard(this);
    const QString id = _state->joinedId();
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("conference-end"));
    dialog->setWindowTitle(QStringLiteral("Завершить конференцию?"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("conference-end"));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Завершить конференцию?"), TextStyle::TitleMedium));
    column->addWidget(build::label(QStringLiteral("Комната закроется у всех участников, а запись уйдёт в разбор: "
                                                  "платформа соберёт лог встречи."),
                                   TextStyle::BodyMedium, {}, true));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel
        = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("conference-end.cancel"));
    auto *confirm
        = build::button(build::Button::Filled, QStringLiteral("Завершить"), QStringLiteral("conference-end.confirm"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog,
            Telemetry::on(QStringLiteral("conference-end.confirm"), [dialog] { dialog->accept(); }));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    auto waiting = awaitDialog(dialog);
    const DialogEnd end = co_await guard(waiting);
    if (end.deleted || end.code != QDialog::Accepted)
        co_return;
    auto ending = _state->end(id);
    co_await guard(ending);
}

QCoro::Task<void> ConferenceScreen::captureRoom(QString identity)
{
    const CoGuard guard(this);
    auto capturing = SfuConference::instance()->captureFrom(identity);
    std::optional<QByteArray> bytes = co_await guard(capturing);
    auto saving = saveReference(std::move(bytes), SfuConference::instance()->error());
    co_await guard(saving);
}

QCoro::Task<void> ConferenceScreen::captureMesh(QString peerId)
{
    const CoGuard guard(this);
    auto capturing = ConferenceService::instance()->captureFrom(peerId);
    std::optional<QByteArray> bytes = co_await guard(capturing);
    auto saving = saveReference(std::move(bytes), ConferenceService::instance()->error());
    co_await guard(saving);
}

QCoro::Task<void> ConferenceScreen::saveReference(std::optional<QByteArray> bytes, QString failure)
{
    const CoGuard guard(this);
    if (!bytes || bytes->isEmpty()) {
        SnackBar::show(this, failure.isEmpty() ? QStringLiteral("Кадр не снялся") : failure);
        co_return;
    }
    // The frame's file goes with `frame`: after the upload or a cancel.
    const std::unique_ptr<ConferenceFrame> frame = ConferenceFrame::write(*bytes);
    if (!frame) {
        SnackBar::show(this, QStringLiteral("Кадр не сохранился во временную папку"));
        co_return;
    }
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("conference-reference"));
    dialog->setWindowTitle(QStringLiteral("Эталон из конференции"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFixedWidth(560);
    TelemetryWatch::nameDialog(dialog, QStringLiteral("conference-reference"));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(build::label(QStringLiteral("Эталон из конференции"), TextStyle::TitleMedium));
    auto *picture = new QLabel(dialog);
    picture->setObjectName(QStringLiteral("conference-reference.picture"));
    QImage image = QImage::fromData(*bytes);
    if (!image.isNull() && image.height() > 240)
        image = image.scaledToHeight(240, Qt::SmoothTransformation);
    if (!image.isNull() && image.width() > 512)
        image = image.scaledToWidth(512, Qt::SmoothTransformation);
    picture->setPixmap(QPixmap::fromImage(image));
    picture->setAlignment(Qt::AlignCenter);
    column->addWidget(picture);
    auto *title = new QLineEdit(dialog);
    title->setObjectName(QStringLiteral("conference-reference.title"));
    title->setPlaceholderText(QStringLiteral("Что это за экран"));
    column->addWidget(build::label(QStringLiteral("Что это за экран"), TextStyle::LabelLarge));
    column->addWidget(title);
    auto *note = new QPlainTextEdit(dialog);
    note->setObjectName(QStringLiteral("conference-reference.note"));
    note->setPlaceholderText(QStringLiteral("Например: заказчик хочет такую же форму заказа"));
    const int line = note->fontMetrics().lineSpacing();
    note->setMinimumHeight(line * 2 + 12);
    note->setMaximumHeight(line * 4 + 12);
    column->addWidget(build::label(QStringLiteral("Пояснение агенту"), TextStyle::LabelLarge));
    column->addWidget(note);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel
        = build::button(build::Button::Text, QStringLiteral("Отмена"), QStringLiteral("conference-reference.cancel"));
    auto *save = build::button(build::Button::Filled, QStringLiteral("Сохранить"),
                               QStringLiteral("conference-reference.save"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(save, &QPushButton::clicked, dialog,
            Telemetry::on(QStringLiteral("conference-reference.save"), [dialog] { dialog->accept(); }));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    title->setFocus();
    QString titleText;
    QString noteText;
    auto waiting = awaitDialog(dialog, [&](QDialog *, int code) {
        if (code != QDialog::Accepted)
            return;
        titleText = title->text().trimmed();
        noteText = note->toPlainText().trimmed();
    });
    const DialogEnd end = co_await guard(waiting);
    if (end.deleted || end.code != QDialog::Accepted)
        co_return;
    try {
        auto sending = _state->addReference(frame->path(), titleText, noteText);
        co_await guard(sending);
        SnackBar::show(this, QStringLiteral("Эталон сохранён — агент увидит его в задании"), 4000);
    } catch (const ContextGone &) {
        throw;
    } catch (...) {
        const QString text = errorText(std::current_exception());
        guard.check();
        SnackBar::show(this, text);
    }
}
