#pragma once
// Records of a project's materials as the service gives them: the
// materials with the model's review, the proposed changes of the main
// documents, the drafts made of them, the documents still missing and the
// last run with its counters. Every text field is empty when absent; ids,
// keys and types are read by their text form (12 and "12" are one id).
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The model's review of one material.
struct MaterialReview
{
    QString action;        // the suggested one
    QString decidedAction; // the one applied
    QString error;         // the analysis failed
    QString relevance;     // "yes", "partial", "no" or as sent
    QString kind;
    QString supersededBy;
    QString summary;
    QString extractMd;

    static MaterialReview fromJson(const QJsonObject &json);
    bool operator==(const MaterialReview &) const = default;
};

struct Material
{
    QString id;
    QString title;
    QString path;
    QString state; // "new", "changed", "failed", "analyzed", "done", ...
    qint64 chars = 0;
    MaterialReview review; // all empty when absent or not a map

    static Material fromJson(const QJsonObject &json);
    bool operator==(const Material &) const = default;
};

// A proposed change of a main document.
struct MaterialProposal
{
    QString id;
    QString target; // the document type
    QString kind;   // "change", "contradiction", anything else adds
    QString text;
    QString state;
    QString note;
    QStringList sources; // each item in its text form

    static MaterialProposal fromJson(const QJsonObject &json);
    bool contradiction() const { return kind == QLatin1String("contradiction"); }
    bool operator==(const MaterialProposal &) const = default;
};

// One line of a draft's changes.
struct DraftChange
{
    QString op; // "+", "-" or anything else for a kept line
    QString text;
    bool operator==(const DraftChange &) const = default;
};

struct DraftDiff
{
    // Section titles: a map item gives its "section", anything else its text form.
    QStringList sectionsAdded;
    QStringList sectionsRemoved;
    QStringList sectionsChanged;
    qint64 linesAdded = 0;
    qint64 linesRemoved = 0;

    static DraftDiff fromJson(const QJsonObject &json);
    bool operator==(const DraftDiff &) const = default;
};

struct MaterialDraft
{
    QString id;
    QString target;
    QString label;
    QString title;
    QString state; // "ready", "accepted", "stale", ...
    QString note;
    QString contentMd;
    bool outdated = false;
    DraftDiff diff;             // all empty when absent or not a map
    QList<DraftChange> changes; // every item, one that is not a map as empty

    static MaterialDraft fromJson(const QJsonObject &json);
    bool operator==(const MaterialDraft &) const = default;
};

// A main document the project does not have yet.
struct MissingDocument
{
    QString type;
    QString label;
    QString note;
    bool available = false;

    static MissingDocument fromJson(const QJsonObject &json);
    bool operator==(const MissingDocument &) const = default;
};

// A main document the proposals can change.
struct MaterialsTarget
{
    QString type;
    QString label;
    QString title;
    bool operator==(const MaterialsTarget &) const = default;
};

// What a run did; 0 for a counter that is absent or not a number.
struct MaterialsResult
{
    qint64 archived = 0;
    qint64 summarized = 0;
    qint64 examples = 0;
    qint64 kept = 0;
    qint64 applied = 0;
    qint64 notWritten = 0;
    qint64 applyFailed = 0;
    qint64 asked = 0;
    QString proposalsNote;

    static MaterialsResult fromJson(const QJsonObject &json);
    bool operator==(const MaterialsResult &) const = default;
};

struct MaterialsRun
{
    QString id;
    QString state; // "analyzing", "ready", "applying", "review", "applied", "failed", ...
    QString progress;
    QString error;
    QStringList documentIds;
    MaterialsResult result; // all 0 when absent or not a map

    static MaterialsRun fromJson(const QJsonObject &json);
    bool operator==(const MaterialsRun &) const = default;
};

// The whole materials answer; the lists keep only their map items.
struct MaterialsPayload
{
    bool canAct = false;
    QString summaryDocumentId;
    bool zeroMissing = false;
    QString idea;
    qint64 interviewOpen = 0;  // open questions of the interview
    bool draftsListed = false; // the answer has "drafts": the service makes drafts
    QList<Material> materials;
    QList<MaterialProposal> proposals;
    QList<MaterialDraft> drafts;
    QList<MissingDocument> missing;
    QStringList building; // the labels of the documents being built
    QList<MaterialsTarget> targets;
    std::optional<MaterialsRun> run; // none unless a map

    static MaterialsPayload fromJson(const QJsonObject &json);
    bool operator==(const MaterialsPayload &) const = default;
};
