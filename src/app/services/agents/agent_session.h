#pragma once
// What every agent session offers, whether it drives an agent program or
// holds the conversation itself: start, send, interrupt, the answer to a
// permission request, stop, the event stream, alive and the process id.
// Callers hold sessions through this interface.
//
// GUI thread only. Events are delivered queued, in emission order; a
// listener never sees events emitted before it connected. A session may be
// deleted at any time, also while one of its operations awaits: the
// operation then ends with ContextGone and leaves no process behind.
#include "services/agents/agent_event.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class AgentSession : public QObject
{
    Q_OBJECT
public:
    // The debug journal keeps its newest 500 lines once it passes 600.
    static constexpr int journalMax = 600;
    static constexpr int journalKeep = 500;
    // A longer journal entry is cut to its first 4,000 characters.
    static constexpr qsizetype journalEntryMax = 4000;

    explicit AgentSession(QString workingFolder, QObject *parent = nullptr);
    ~AgentSession() override;

    // Makes the session ready for its first message.
    virtual QCoro::Task<void> start() = 0;
    // Hands one message to the agent; completes when it is handed over. The
    // end of the turn arrives as AgentTurnDone or AgentExited.
    virtual QCoro::Task<void> send(QString text) = 0;
    // Asks the agent to abandon the running turn; the session stays usable.
    virtual QCoro::Task<void> interrupt() = 0;
    // Answers a permission request; updatedInput replaces the tool input.
    virtual void respondPermission(const AgentPermissionRequest &request, bool allow, const QString &denyMessage = {},
                                   std::optional<QJsonObject> updatedInput = std::nullopt)
        = 0;
    // Ends the session and its process tree for good.
    virtual QCoro::Task<void> stop() = 0;
    // Whether the session takes a message without being started again.
    virtual bool alive() const = 0;
    // The running agent process, none without one.
    virtual std::optional<qint64> pid() const = 0;
    // The source name of the session's AI-log entries.
    virtual QString logSource() const = 0;

    // The agent retrying a model server that gave no answer at all (no
    // connection, no HTTP status): the server's address ("" when the agent
    // uses its vendor's own), the attempt and how many the agent makes.
    struct ServerRetry
    {
        QString address;
        int attempt = 0;
        int attempts = 0;
    };
    // The retry under way now; none while the model answers.
    virtual std::optional<ServerRetry> unansweredServer() const { return std::nullopt; }

    QString workingFolder() const { return _workingFolder; }
    QString title() const { return _title; }
    void setTitle(const QString &title) { _title = title; }
    QString tuneLine() const { return _tuneLine; }
    void setTuneLine(const QString &line) { _tuneLine = line; }
    // The in-memory debug journal: "HH:mm:ss entry" lines.
    QStringList journal() const;

Q_SIGNALS:
    void agentEvent(const AgentEvent &event);

protected:
    void emitEvent(AgentEvent event);
    void journalLine(const QString &entry);
    // The entry marker + text, built once.
    void journalLine(QLatin1StringView marker, QStringView text);
    // The same of a UTF-8 line as read: decoded when the journal is read.
    void journalLine(QLatin1StringView marker, const QByteArray &line);

private:
    QString _workingFolder;
    QString _title;
    QString _tuneLine;
    struct JournalEntry
    {
        QString text;     // the entry, or its time and marker when bytes follow
        QByteArray bytes; // UTF-8 text not yet decoded
        qsizetype room = 0;
    };
    // The time and a space, formatted once a second.
    const QString &journalTime() const;
    // The time and marker before an undecoded line, shared by the lines of
    // one second.
    const QString &journalPrefix(QLatin1StringView marker);
    void journalAppend(JournalEntry entry);
    QList<JournalEntry> _journal;
    QString _prefix;
    QString _prefixTime; // the time it was made of, holding that text
    QLatin1StringView _prefixMarker;
    // Events waiting for the one queued call that emits them in order.
    QList<AgentEvent> _queued;
};
