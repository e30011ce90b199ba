#pragma once
// The one notification centre of the program. Parts that have something to
// tell about a project post a notice; the centre keeps unread counters per
// project and kind, a short stack of toasts, a persistent history of the
// last 300 notices (its unread count is the launcher badge) and, while the
// window is in the background, hands each toast to the desktop as a system
// notification over the host channel "nolva/badge". It knows which tab and
// section each project shows, so a notice about what is on screen is
// recorded as read, and it routes a click on a toast, an entry or a system
// notification through the hooks the shell installs.
//
// Process-wide (instance()), GUI thread only. Emits changed() after every
// change of toasts, counters or history. Toast timers run on Clock.
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class ClockTimer;

// Declaration order is the order kinds are listed and summed in.
enum class NoticeKind {
    chat,
    express,
    wizard,
    tasks,
    coding,
    questions,
    infraErrors,
    infraEvents,
    docs,
    standup,
    agents
};

namespace NoticeKinds {
QList<NoticeKind> all();
// The member name: how a kind is stored and sent.
QString name(NoticeKind kind);
std::optional<NoticeKind> fromName(const QString &name);
// The text shown to the user.
QString label(NoticeKind kind);
// The title of the project tab where the kind's events are seen ("" for none).
QString tab(NoticeKind kind);
// The section of that tab ("" when the tab has none).
QString section(NoticeKind kind);
} // namespace NoticeKinds

// One record of the history.
struct NoticeEntry
{
    QString key; // "l:<µs>:<n>" for a local notice, "s:<id>" for one of the service
    QString project;
    QString name;
    NoticeKind kind = NoticeKind::wizard;
    QString title;
    QString text;
    bool error = false;
    QDateTime at; // local time
    bool read = false;
    QString link;

    QJsonObject toJson() const;
    // None when the kind is unknown or "at" does not parse.
    static std::optional<NoticeEntry> fromJson(const QJsonObject &object);
    bool operator==(const NoticeEntry &) const = default;
};

// One toast.
struct Notice
{
    int id = 0;
    QString project;
    QString name;
    NoticeKind kind = NoticeKind::wizard;
    QString title;
    QString text;
    bool error = false;
    QString link;
    bool operator==(const Notice &) const = default;
};

class Notices : public QObject
{
    Q_OBJECT
public:
    static constexpr int historyLimit = 300;
    static constexpr int toastLimit = 5;
    static constexpr std::chrono::seconds toastLife{6};
    // Service notices newer than this raise a toast.
    static constexpr std::chrono::seconds freshness{600};
    static constexpr const char *channelName = "nolva/badge";

    // Created on first use: restores counters and history from the
    // settings, sets the badge and answers the host's "open" calls.
    static Notices *instance();
    static void resetForTests();

    void post(const QString &project, const QString &name, NoticeKind kind, const QString &title,
              const QString &text = {}, bool error = false, const QString &link = {});
    // A notice about an agent program on this computer ("agent:<id>").
    // An agent notice without a project; agentId empty: nothing to open.
    void postAgent(const QString &agentId, const QString &title, const QString &text, bool error = false);
    static QString codingChatLink(const QString &lane, const QString &chatId);

    int unread(const QString &project, std::optional<NoticeKind> kind = std::nullopt) const;
    int unreadOnTab(const QString &project, const QString &tabTitle) const;
    int unreadOnSection(const QString &project, const QString &section) const;
    int total() const;
    int unreadHistory() const;

    bool focused() const { return _focused; }
    void setFocused(bool focused);
    QString activeProject() const { return _active; }
    void setActiveProject(const QString &project);
    void setTab(const QString &project, const QString &tabTitle, const QString &section);

    void clearKind(const QString &project, NoticeKind kind);
    // Everything read, counters cleared, the service asked to mark its notices read.
    void readAll();
    // Counters, history and toasts emptied.
    void resetAll();
    void dismiss(int toastId);
    // A click on a toast, on a history entry.
    void open(const Notice &toast);
    void openEntry(const NoticeEntry &entry);

    // A project key (id or slug) → the project's id and name.
    using ProjectResolver = std::function<std::optional<std::pair<QString, QString>>(const QString &key)>;
    // Merges the service's notifications; returns whether an entry was recorded.
    bool mergeServer(const QList<QJsonObject> &items, const ProjectResolver &resolve);

    // Oldest first.
    const QList<Notice> &toasts() const { return _toasts; }
    // Newest first.
    const QList<NoticeEntry> &history() const { return _history; }
    // Whether a toast's six seconds are running.
    bool toastTimed(int toastId) const { return _timers.contains(toastId); }

    // Hooks of the parts that carry out a click; each may be empty.
    using OpenTab = std::function<void(const QString &project, NoticeKind kind)>;
    using OpenLink = std::function<void(const QString &link)>;
    using OpenCodingChat = std::function<void(const QString &project, const QString &lane, const QString &chatId)>;
    using OpenAgent = std::function<void(const QString &agentId)>;
    using ReadServer = std::function<void()>;
    void setOnOpenTab(OpenTab hook) { _onOpenTab = std::move(hook); }
    void setOnOpenLink(OpenLink hook) { _onOpenLink = std::move(hook); }
    void setOnOpenCodingChat(OpenCodingChat hook) { _onOpenCodingChat = std::move(hook); }
    void setOnOpenAgent(OpenAgent hook) { _onOpenAgent = std::move(hook); }
    void setOnReadServer(ReadServer hook) { _onReadServer = std::move(hook); }
    bool hasOnOpenTab() const { return bool(_onOpenTab); }
    bool hasOnReadServer() const { return bool(_onReadServer); }

    // Whether the kind is what the project's screen shows now.
    bool seen(const QString &project, NoticeKind kind) const;

Q_SIGNALS:
    void changed();

private:
    Notices();
    void restore();
    void installChannel();
    bool record(const NoticeEntry &entry);
    void addToast(Notice toast);
    void arm(int toastId);
    void dropTimer(int toastId);
    void markVisibleRead();
    void commit();
    QString historyJson();
    void sendBadge() const;
    void sendSystem(const Notice &toast) const;
    void route(const QString &project, std::optional<NoticeKind> kind, const QString &link, bool requireProject);
    bool openCodingChat(const QString &project, const QString &link) const;
    void onHostOpen(const QVariantMap &info);

    QMap<QString, QMap<NoticeKind, int>> _counters;
    QList<Notice> _toasts;
    QHash<int, ClockTimer *> _timers;
    int _sequence = 0;
    quint64 _keys = 0;
    QString _active;
    QHash<QString, QString> _tabs;
    QHash<QString, QString> _sections;
    bool _focused = true;
    QList<NoticeEntry> _history;
    // Whether the history is newest first; a restored one may not be.
    bool _sorted = false;
    // Each entry's compact JSON as last saved: a save encodes only the
    // entries that are new or changed since.
    struct Encoded
    {
        NoticeEntry entry;
        QString json;
        quint64 stamp = 0; // the save that last wrote it
    };
    QHash<QString, Encoded> _encoded;
    quint64 _stamp = 0;

    OpenTab _onOpenTab;
    OpenLink _onOpenLink;
    OpenCodingChat _onOpenCodingChat;
    OpenAgent _onOpenAgent;
    ReadServer _onReadServer;
};
