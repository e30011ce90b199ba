#pragma once
// The state and the flows of a project's meeting tab: the service's
// meetings of the project, the last error, the busy flag of a create or a
// join, and joining (the LiveKit room when the join answer hands one out,
// else the peer-to-peer meeting), leaving and ending. The project's
// "conf.changed" events reload the list while the state lives. When
// another join takes the LiveKit room from a meeting joined here, the
// service is told that we left it. The tab's
// dialogs stay with the screen; it asks first and then calls these.
// changed() after every load, every change of busy or error and every
// change of the peer-to-peer meeting. GUI thread only.
#include "models/meeting_records.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class ProjectEventSubscription;

// A captured frame written for upload: "frame-<ms>.jpg" in a folder of its
// own that only the user can read; both go with the object.
class ConferenceFrame
{
public:
    // None when the folder or the file could not be made.
    static std::unique_ptr<ConferenceFrame> write(const QByteArray &bytes);
    QString path() const { return _path; }

private:
    ConferenceFrame() = default;
    QTemporaryDir _dir{QDir::tempPath() + QStringLiteral("/nolva-frame-XXXXXX")};
    QString _path;
};

class ConferenceScreenState : public QObject
{
    Q_OBJECT
public:
    explicit ConferenceScreenState(Project project, QObject *parent = nullptr);
    ~ConferenceScreenState() override;

    const Project &project() const { return _project; }
    QList<Meeting> conferences() const { return _conferences; }
    QString error() const { return _error; }
    bool busy() const { return _busy; }

    // The joined meeting: the LiveKit room's while it is active, else the
    // peer-to-peer meeting's; empty when none.
    QString joinedId() const;
    // The joined meeting's title from the list; "Встреча" when it is not listed.
    QString liveTitle() const;

    QCoro::Task<void> load();
    // Creates a meeting with the title (trimmed; nothing for an empty one),
    // reloads and joins it.
    QCoro::Task<void> create(QString title);
    QCoro::Task<void> join(QString conferenceId);
    // Stops the local recording, leaves both rooms, tells the service.
    QCoro::Task<void> leave();
    // The same, ending the meeting `conferenceId` for everybody instead.
    QCoro::Task<void> end(QString conferenceId);
    // Uploads a frame as a prototype reference; throws the service's failure.
    QCoro::Task<void> addReference(QString file, QString title, QString note);

    // "идёт сейчас", "завершена", ...; other texts as they come.
    static QString statusLabel(const QString &status);
    // A finished meeting offers its videos instead of "Войти".
    static bool finished(const QString &status);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> joinRoom(QString conferenceId);
    QCoro::Task<void> leaveRooms();
    QCoro::Task<void> released(QString conferenceId);
    void setError(const QString &error);
    void setBusy(bool busy);

    Project _project;
    QList<Meeting> _conferences;
    QString _error;
    bool _busy = false;
    QString _roomJoined; // the LiveKit room joined from here
    std::unique_ptr<ProjectEventSubscription> _events;
};
