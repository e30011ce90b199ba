#pragma once
// A project's meeting tab ("Конференции" of the chats tab): the project's
// meetings with "Начать конференцию", "Войти" and "Видео", the recordings
// made on this computer, and, while a meeting is joined, its room instead
// of the list: the LiveKit room view, or the peer-to-peer room. A frame of
// a participant goes into the project's prototype references ("В эталоны").
// Built once; the state's changes update it in place. GUI thread only.
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

class ConferenceRoomView;
class ConferenceScreenState;
class ConfRecordingsList;
class ErrorNotice;
class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;
class SfuRoomView;

class ConferenceScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ConferenceScreen(Project project, QWidget *parent = nullptr);

    ConferenceScreenState *state() const { return _state; }
    // "list", "room" (LiveKit) or "mesh" (peer-to-peer).
    QString face() const { return _face; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void refreshList();
    void reportScreen();
    QCoro::Task<void> createMeeting();
    QCoro::Task<void> endMeeting();
    QCoro::Task<void> captureRoom(QString identity);
    QCoro::Task<void> captureMesh(QString peerId);
    QCoro::Task<void> saveReference(std::optional<QByteArray> bytes, QString failure);

    Project _project;
    ConferenceScreenState *_state;
    QString _face;
    QStackedLayout *_faces;
    QWidget *_list;
    ErrorNotice *_error;
    QPushButton *_create = nullptr;
    QLabel *_empty;
    QVBoxLayout *_cards;
    QHash<QString, QWidget *> _cardsById;
    QStringList _order;
    ConfRecordingsList *_recordings;
    QPointer<SfuRoomView> _room;
    QPointer<ConferenceRoomView> _mesh;
};
