#pragma once
// Records of a project's epic flow as the service reports it: the flow with
// its epics and their reviews, the epics that stand, the user's next task in
// team mode, the tasks the documents' change touched and an opened merge
// request.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One finding of an epic review.
struct ReviewFinding
{
    QString taskId; // empty when the finding names no task
    QString title;
    bool operator==(const ReviewFinding &) const = default;
};

// The last review of an epic.
struct EpicReview
{
    QString verdict; // "accepted", "rework", ...
    QString source;  // "full": accepted by the check that closes the round
    QString round;   // as text; empty when absent
    QString summaryMd;
    QList<ReviewFinding> findings; // the map items, in order

    static EpicReview fromJson(const QJsonObject &json);
    bool operator==(const EpicReview &) const = default;
};

// One epic of the flow.
struct FlowEpic
{
    QString id;
    QString title;
    qint64 tasksDone = 0; // as the service counted them
    qint64 tasksTotal = 0;
    std::optional<EpicReview> review; // none unless "review" is a map
    bool blocked = false;
    // Handed back as received to the epic's commands, its progress and phase.
    QJsonObject asSent;

    static FlowEpic fromJson(const QJsonObject &json);
    // The review's verdict; empty without a review.
    QString verdict() const { return review ? review->verdict : QString(); }
    bool operator==(const FlowEpic &) const = default;
};

// An epic that stands, waiting for a person or for the preparation.
struct StalledEpic
{
    QString id;
    QString summary;   // empty: nothing to show for it
    QStringList epics; // the epics it holds, each as text
    bool operator==(const StalledEpic &) const = default;
};

// Team mode: the user's next task in their component.
struct MyNextTask
{
    QString componentName;
    QString position; // as text
    QString total;
    QString task;
    QString title;
    bool operator==(const MyNextTask &) const = default;
};

// The project's epic flow.
struct CodingFlowRecord
{
    QList<FlowEpic> epics; // the map items of "epics", in order
    QString current;       // the current epic's id; empty when none
    qint64 accepted = 0;   // epics accepted so far
    QList<StalledEpic> stalled;
    std::optional<MyNextTask> myNext; // when "mine"."next" is a map
    QString codeReviewMode;           // empty or "off": no independent review
    bool canOverrideCodeReview = false;

    static CodingFlowRecord fromJson(const QJsonObject &json);
    // The epic named current, when it is listed.
    std::optional<FlowEpic> currentEpic() const;
    // The epic's place in the list counted from 1; 1 when it is not listed.
    int positionOf(const QString &epicId) const;
    bool operator==(const CodingFlowRecord &) const = default;
};

// A task done by a former version of the documents.
struct ImpactTask
{
    QString id;
    QString title;
    QString epic;

    static ImpactTask fromJson(const QJsonObject &json);
    bool operator==(const ImpactTask &) const = default;
};

// A merge request opened for the user's branch.
struct MergeRequest
{
    QString number;
    bool conflicts = false; // "mergeable" is false: the branch conflicts with main

    static MergeRequest fromJson(const QJsonObject &json);
};
