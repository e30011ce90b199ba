#pragma once
// The document critic's state as the service sends it: immutable values
// read leniently from JSON (a wrong type or a missing key takes the field's
// default) and the derived values every critic view shows: the next step,
// whether the critic is working, the score's tone and the short texts.
// No input or output; built and read on the event loop.
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// Colour tone of a score, declared from worst to best.
enum class CriticTone { None, Bad, Warn, Calm, Good };

struct CriticNext
{
    QString action; // "review", "proposal", "check", "decide", "wait", "none" or as sent
    QString hint;
    QStringList checkIds;

    static CriticNext fromJson(const QJsonObject &json);
    bool waiting() const { return action == QLatin1String("wait"); }
    bool operator==(const CriticNext &) const = default;
};

struct CriticCounts
{
    int stop = 0;
    int problem = 0;
    int risk = 0;
    int advice = 0;
    bool operator==(const CriticCounts &) const = default;
};

struct CriticReview
{
    QString id;
    std::optional<int> score;
    QString verdict;
    QString summary;
    int subjectVersion = 0;
    bool stale = false;
    QDateTime finishedAt; // invalid when absent or unparsable
    bool autoStarted = false;
    QString model;
    std::optional<int> promptVersion;
    CriticCounts counts;
    int pending = 0;
    bool repeat = false;
    int newCount = 0;
    QStringList good;
    QString drift;
    QStringList keepTop3;
    QStringList notChecked;

    static CriticReview fromJson(const QJsonObject &json);
    CriticTone tone() const;
    QString scoreText() const;
    QString countsText() const;
    bool operator==(const CriticReview &) const = default;
};

struct CriticFailure
{
    QString id;
    QString error;
    QDateTime at;
    QString kind;

    static CriticFailure fromJson(const QJsonObject &json);
    bool fixes() const { return kind == QLatin1String("fixes"); }
    QString text() const;
    bool operator==(const CriticFailure &) const = default;
};

struct CriticRun
{
    QString kind;

    static CriticRun fromJson(const QJsonObject &json);
    bool fixes() const { return kind == QLatin1String("fixes"); }
    bool operator==(const CriticRun &) const = default;
};

struct CriticChange
{
    int number = 0;
    QString note;
    bool done = true;

    static CriticChange fromJson(const QJsonObject &json);
    bool operator==(const CriticChange &) const = default;
};

struct CriticDiff
{
    QStringList sectionsAdded;
    QStringList sectionsRemoved;
    QStringList sectionsChanged;
    int linesAdded = 0;
    int linesRemoved = 0;

    static CriticDiff fromJson(const QJsonObject &json);
    bool empty() const;
    bool operator==(const CriticDiff &) const = default;
};

struct CriticProposal
{
    QString id;
    QString state;
    int round = 0;
    QStringList findingIds;
    QString contentMd;
    QList<CriticChange> changes;
    QString error;
    bool outdated = false;
    std::optional<CriticDiff> diff;

    static CriticProposal fromJson(const QJsonObject &json);
    bool ready() const { return state == QLatin1String("ready"); }
    bool running() const { return state == QLatin1String("running"); }
    bool stale() const { return state == QLatin1String("stale") || (ready() && outdated); }
    int skipped() const;
    bool operator==(const CriticProposal &) const = default;
};

struct CriticRounds
{
    int used = 0;
    int max = 0;
    bool operator==(const CriticRounds &) const = default;
};

class CriticSummary
{
public:
    QString documentId;
    std::optional<CriticReview> review;
    std::optional<CriticFailure> failed;
    std::optional<CriticRun> running;
    std::optional<CriticProposal> proposal;
    CriticRounds rounds;
    std::optional<bool> canEdit; // not set when the service did not say
    std::optional<CriticNext> sentNext;

    static CriticSummary fromJson(const QJsonObject &json);
    // A summary for a JSON object, nothing for any other value.
    static std::optional<CriticSummary> parse(const QJsonValue &value);

    // The service's step when it named one, else the derived step.
    CriticNext next() const;
    bool working() const;
    QString roundsText() const;

    bool operator==(const CriticSummary &) const = default;

protected:
    void read(const QJsonObject &json);
};

struct CriticDocument
{
    QString type;
    QString title;
    int version = 0;
    QString stageTitle;

    static CriticDocument fromJson(const QJsonObject &json);
    bool operator==(const CriticDocument &) const = default;
};

struct CriticFinding
{
    QString id;
    int number = 0;
    QString categoryTitle;
    QString severity;
    QString severityTitle;
    QString title;
    QString place;
    QString detail;
    QString evidence;
    QString consequence;
    QString fixSign;
    QString question;
    QString state;
    QString reason;
    QString reasonTitle;
    QString note;
    QString checkNote;
    QString answer;
    QString decidedBy;
    bool isNew = false;

    static CriticFinding fromJson(const QJsonObject &json);
    bool waits() const;
    bool selectable() const;
    bool canKeep() const;
    bool canReopen() const;
    bool advice() const { return severity == QLatin1String("advice"); }
    QString stateTitle() const;
    bool operator==(const CriticFinding &) const = default;
};

struct CriticNewIssue
{
    QString title;
    QString place;
    QString detail;
    bool operator==(const CriticNewIssue &) const = default;
};

struct CriticCheck
{
    QString id;
    QString state;
    QString summary;
    QList<CriticNewIssue> newIssues;
    QStringList findingIds;
    int subjectVersion = 0;
    QDateTime finishedAt;
    QString error;

    static CriticCheck fromJson(const QJsonObject &json);
    bool running() const { return state == QLatin1String("running"); }
    bool failed() const { return state == QLatin1String("failed"); }
    bool operator==(const CriticCheck &) const = default;
};

struct CriticHistoryItem
{
    QString kind;
    QString state;
    std::optional<int> score;
    QString verdict;
    int subjectVersion = 0;
    QDateTime createdAt;
    bool autoStarted = false;

    static CriticHistoryItem fromJson(const QJsonObject &json);
    QString text() const;
    bool operator==(const CriticHistoryItem &) const = default;
};

class CriticDetail : public CriticSummary
{
public:
    CriticDocument document;
    QList<CriticFinding> findings;
    std::optional<CriticCheck> check;
    QList<CriticHistoryItem> history;
    QList<QPair<QString, QString>> keepReasons; // (key, title)

    static CriticDetail fromJson(const QJsonObject &json);

    QList<CriticFinding> selectable() const;
    bool proposalBusy() const;
    bool canFix() const;
    bool canCheck() const;
    // "№1, №3" for the findings among ids, in the findings' order.
    QString numbersOf(const QStringList &ids) const;
    bool operator==(const CriticDetail &) const = default;
};

class CriticOverview
{
public:
    std::optional<bool> canEdit;

    static CriticOverview fromJson(const QJsonObject &json);
    std::optional<CriticSummary> of(const QString &documentId) const;
    QStringList documentIds() const { return _items.keys(); }

private:
    QMap<QString, CriticSummary> _items;
};

// The compact text of a critic chip ("Критик" without a summary).
QString criticChipText(const std::optional<CriticSummary> &summary);
// The singular title of a severity ("стоп-фактор"), the code itself when unknown.
QString criticSeverityTitle(const QString &severity);
