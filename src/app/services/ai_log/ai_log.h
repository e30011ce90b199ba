#pragma once
// The in-memory journal of the program's AI traffic: prompts, answers, tool
// calls and results, reasoning, turn summaries and the program's own notes
// about agents, plus the service's model calls while the panel is open.
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>

class ClockTimer;

enum class AiLogKind { request, response, tool, toolResult, info, error };

struct AiLogEntry
{
    qint64 seq = 0;
    QDateTime at;
    QString source;
    AiLogKind kind = AiLogKind::info;
    QString title;
    QString text;
    QString context;
    QString meta;

    // "[dd.MM.yyyy hh:mm:ss.zzz] source · title · context\nmeta\ntext"
    QString copyText() const;
};
// Moved in memory as it is when the journal drops its oldest entries.
Q_DECLARE_TYPEINFO(AiLogEntry, Q_RELOCATABLE_TYPE);

class AiLog : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxEntries = 3000;
    static constexpr qint64 maxChars = 20000000;
    static constexpr int clipLimit = 200000;
    static constexpr int notifyMs = 120;
    static constexpr int platformPollMs = 2000;

    // Created on first use; registers its reset with TestResets.
    static AiLog *instance();
    // A fresh journal (tests): disabled, empty, numbering from 0, with the
    // default platform fetch and token probe.
    static void resetForTests();

    // Fetches the service's AI log items after a cursor (NolvaApi::aiLog
    // unless a test puts its own; an empty function fetches nothing).
    using PlatformFetch = std::function<QCoro::Task<QJsonArray>(qint64 after, int limit)>;
    static void setPlatformFetch(PlatformFetch fetch);
    // Whether a service token is stored (the settings store unless a test
    // puts its own; an empty function means no token); settings not loaded
    // count as no token.
    using TokenPresent = std::function<bool()>;
    static void setTokenPresent(TokenPresent probe);

    // Without `at` the entry is dated now (Clock).
    void add(const QString &source, AiLogKind kind, const QString &title, const QString &text,
             std::optional<QDateTime> at = std::nullopt, const QString &context = {}, const QString &meta = {});

    const QList<AiLogEntry> &entries() const { return _entries; }
    qint64 characterTotal() const { return _chars; }
    qint64 lastSeq() const { return _seq; }
    qint64 platformCursor() const { return _cursor; }
    bool enabled() const { return _enabled; }
    void setEnabled(bool enabled);
    bool platformPolling() const;

    void clear();
    void reset();
    bool refreshAccess();
    void startPlatform();
    void stopPlatform();
    QCoro::Task<void> pollPlatform();
    void addPlatform(const QJsonObject &item);

    static QString clip(const QString &text);
    // The stats line; absent numbers are not given.
    static QString stats(std::optional<double> answerTokens, std::optional<double> requestTokens, bool approx = false,
                         std::optional<double> cached = std::nullopt,
                         std::optional<std::chrono::milliseconds> elapsed = std::nullopt,
                         std::optional<double> generate = std::nullopt, std::optional<double> read = std::nullopt);
    static QString statsOf(const std::optional<QJsonObject> &response,
                           std::optional<std::chrono::milliseconds> elapsed);
    static QString statsFrom(std::optional<std::chrono::milliseconds> elapsed, const QJsonObject &timings,
                             const QJsonObject &usage);
    // A token number rounded, in digits grouped by U+202F; values past the
    // 64-bit range are written in full, not wrapped.
    static QString count(double n);
    static QString stamp(const QDateTime &at);
    static QString fullStamp(const QDateTime &at);

Q_SIGNALS:
    void changed();

private:
    AiLog();
    void notifySoon();
    void insert(AiLogEntry entry, qint64 atMs);
    // The local time of an epoch millisecond, as a fixed-offset date-time.
    QDateTime localStamp(qint64 ms);

    QList<AiLogEntry> _entries;
    // The entries' times in milliseconds since the epoch, index by index:
    // reading a local time's epoch value asks the time zone each time.
    QList<qint64> _atMs;
    qint64 _seq = 0;
    qint64 _stampSecond = std::numeric_limits<qint64>::min();
    int _stampOffset = 0;
    qint64 _chars = 0;
    bool _enabled = false;
    ClockTimer *_notifyTimer = nullptr;
    ClockTimer *_pollTimer = nullptr;
    qint64 _cursor = 0;
    quint64 _generation = 0;
    bool _polling = false;
};
