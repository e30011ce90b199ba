#pragma once
// Watches the service's notifications for a stand-up that has just gone
// live (type "standup.live", unread, at most 600 s old, a link
// "/standup/m/<36-character id>") and hands the meeting id to the handler
// the shell registers, once per notification per run.
//
// Process-wide (instance()), GUI thread only.
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class StandupCalls : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<void>(QString meetingId)>;

    static StandupCalls *instance();
    static void resetForTests();

    // Empty: none.
    void setHandler(Handler handler) { _handler = std::move(handler); }
    bool hasHandler() const { return bool(_handler); }
    // Calls the handler for each fresh live stand-up of the list; does not wait for it.
    void check(const QList<QJsonObject> &items);

private:
    StandupCalls() = default;
    Handler _handler;
    QSet<QString> _seen;
};

// The shell's handler of a live stand-up: nothing follows from it in this build.
QCoro::Task<void> openStandupCall(QString meetingId);
