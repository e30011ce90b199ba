#pragma once
// The live voice conversation with the service's interviewer Kelra about a
// project's interview. The service opens a persona room and hands out a
// pass to a LiveKit room; the program joins it through the one meeting room
// with the microphone only, polls the conversation's live state every 3 s,
// notices when Kelra does not come, leaves or is unreachable, and ends the
// persona room when the user finishes.
//
// One call for the whole process. A start that completes after a finish is
// abandoned: the room is left at once and the persona room ended quietly.
// A meeting that takes the room over ends the call. GUI thread only; timers
// and times on the installed Clock.
#include "models/question.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class ClockTimer;

// In lifecycle order.
enum class KelraCallPhase { Idle, Starting, Live, Ending, Ended, Failed };

// The call's view of the one meeting room: joins without camera; holds no
// state of its own.
class SfuKelraRoom
{
public:
    QCoro::Task<bool> join(QString projectId, QString conferenceId, QString token, QString url) const;
    QCoro::Task<void> leave() const;
    QCoro::Task<void> toggleMic() const;
    bool micOn() const;
    QString error() const;
    bool kelraHere() const;
    // The room is joined by a conference whose id differs from `conferenceId`.
    bool busyWith(const QString &conferenceId) const;
    QMetaObject::Connection addListener(QObject *context, std::function<void()> listener) const;
    void removeListener(QMetaObject::Connection &connection) const;
};

class KelraInterviewCall final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds pollEvery{3000};
    static constexpr std::chrono::milliseconds noShowAfter{45000};

    static KelraInterviewCall *instance();
    static void resetForTests();

    // Opens the persona room and joins it; ignored while the call is active.
    QCoro::Task<void> start(QString projectId, QString interviewId);
    // One poll of the live state; only while live.
    QCoro::Task<void> refresh();
    // Ends the persona room and leaves the meeting room; only while starting or live.
    QCoro::Task<void> finish();
    // Ends the conversation and starts a new one for the same interview.
    QCoro::Task<void> again();

    bool active() const;
    bool activeFor(const QString &projectId) const;
    QList<Question> answered() const;
    QList<Question> remaining() const;

    const SfuKelraRoom &room() const { return _room; }
    KelraCallPhase phase() const { return _phase; }
    QString projectId() const { return _projectId; }
    QString interviewId() const { return _interviewId; }
    QString conferenceId() const { return _conferenceId; }
    QString error() const { return _error; }
    QString errorCode() const { return _errorCode; }
    QString kelraState() const { return _kelraState; }
    bool kelraSpeaking() const { return _kelraSpeaking; }
    bool kelraThinking() const { return _kelraThinking; }
    const std::optional<Question> &current() const { return _current; }
    const QList<Question> &questions() const { return _questions; }
    const QSet<QString> &answeredIds() const { return _answeredIds; }
    const QSet<QString> &skippedIds() const { return _skippedIds; }
    QString agentState() const { return _agentState; }
    QString documentId() const { return _documentId; }
    const std::optional<QDateTime> &startedAt() const { return _startedAt; }
    bool kelraSeen() const { return _kelraSeen; }
    bool polling() const;

    // The questions of a "questions" list; entries that are not maps are skipped.
    static QList<Question> questionsOf(const QJsonValue &list);

Q_SIGNALS:
    void changed();

private:
    KelraInterviewCall();
    void notify() { Q_EMIT changed(); }
    QString problem() const;
    void onRoom();
    void onReleased(const QString &conferenceId);
    void applyLive(const QJsonObject &answer);
    void stopPolling();
    // Ends a persona room, every error ignored; null interview id: the call's.
    void endQuietly(const QString &conferenceId, const QString &interviewId = QString());

    SfuKelraRoom _room;
    QString _projectId;
    QString _interviewId;
    QString _conferenceId;
    KelraCallPhase _phase = KelraCallPhase::Idle;
    QString _error;
    QString _errorCode;
    QString _kelraState;
    bool _kelraSpeaking = false;
    bool _kelraThinking = false;
    std::optional<Question> _current;
    QList<Question> _questions;
    QSet<QString> _answeredIds;
    QSet<QString> _skippedIds;
    QString _agentState = QStringLiteral("idle");
    QString _documentId;
    std::optional<QDateTime> _startedAt;
    bool _kelraSeen = false;
    ClockTimer *_pollTimer = nullptr;
    QMetaObject::Connection _roomListener;
    QMetaObject::Connection _releaseListener;
    // Moves with every start and finish: a start that resumes to another
    // number was overtaken.
    quint64 _attempt = 0;
    // The persona room a finish ended (an abandoned start leaves it alone).
    QString _endedConference;
};
