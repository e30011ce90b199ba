#pragma once
// The version plan an express build agent writes into PLAN.md: one section
// per version, items with a check box, a number, a check command and a few
// fields, and in team mode lane headings and dependencies. Pure functions
// over the text; lines are split at line feeds.
//
// Every line reader scans its line once: a plan of a megabyte of blanks or
// dashes on one line costs linear time (no backtracking expression is run).
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// One item of a version's plan.
struct PlanItem
{
    QString scenarios; // field "сценарии"
    QString criterion; // field "критерий"
    QString owner;     // field "владелец"
    QString text;      // the item text without "**"
    QString number;    // its number; for a bulleted item the position or empty
    QString state;     // "todo", "done" or "blocked"
    QString check;     // field "проверка"

    bool operator==(const PlanItem &) const = default;
};

// A lane heading of the lane plan.
// The index of the plan item a status's "current" text names, or -1.
int currentPlanItem(const QList<PlanItem> &items, const QString &current);

struct LaneInfo
{
    QString id; // lower case
    QString title;

    bool operator==(const LaneInfo &) const = default;
};

// An item of the lane plan.
struct LaneItem
{
    QString id;
    QString title;
    QString state;
    QString lane; // empty outside every lane
    QStringList after;
    bool afterAll = false;

    bool operator==(const LaneItem &) const = default;
};

class LanePlan
{
public:
    QList<LaneItem> items;
    QList<LaneInfo> lanes;

    // The first item with that id, or none.
    const LaneItem *item(const QString &id) const;
    // The item's dependencies that are not met, and "все пункты дорожек"
    // while it waits for all lane items and one of them is not done.
    QStringList unmet(const LaneItem &item, const QSet<QString> &localDone = {}) const;

    // Rebuilds the look-up of item(); it is rebuilt by itself when the
    // number of items changed.
    void index() const;

private:
    mutable QHash<QString, int> _first;
    mutable qsizetype _indexed = -1;
};

namespace ExpressPlan {

QString planSection(const QString &plan, int version);
QList<PlanItem> parsePlan(const QString &plan, int version, bool numberBullets = false);
LanePlan parseLanePlan(const QString &plan, int version);

} // namespace ExpressPlan

// The readers of single lines, one per pattern of the plan format:
//   version heading  ^(#{1,6})\s+.*верси[яи]\s+(\d+)                      (any case)
//   any heading      ^(#{1,6})\s+
//   item             ^\s*(?:[-*+]|(\d+)[.)])\s*\[( |x|X|!)\]\s*(.+?)\s*$
//   field            ^\s*(?:[-*+]\s*)?(?:\*\*)?(проверка|сценарии|критерий|владелец)(?:\*\*)?\s*:\s*(.+)$
//                                                                        (any case)
//   lane heading     ^#{3,6}\s+Дорожка\s+([A-Za-z0-9][A-Za-z0-9_-]*)\s*[—–-]+\s*(.+?)\s*$
//                                                                        (any case)
//   sub-heading      ^#{3,6}\s+
//   dependencies     ^\s*(?:[-*+]\s*)?(?:\*\*)?после(?:\*\*)?\s*:\s*(.+)$   (any case)
// Each gives what the pattern's groups would hold. White space is that of
// the patterns: blank, tab, line feed, vertical tab, form feed, carriage
// return; digits are 0 to 9.
namespace PlanLines {

struct VersionHeading
{
    int level = 0;
    QStringView number;
};
struct Item
{
    QStringView number; // empty for a bullet
    QChar mark;
    QStringView text;
};
struct Field
{
    QStringView name;
    QStringView value;
};
struct LaneHeading
{
    QStringView id;
    QStringView title;
};

std::optional<VersionHeading> versionHeading(QStringView line);
// The level of a heading of level 1 to 6, else 0.
int anyHeading(QStringView line);
std::optional<Item> item(QStringView line);
std::optional<Field> field(QStringView line);
std::optional<LaneHeading> laneHeading(QStringView line);
bool subHeading(QStringView line);
// The dependency list of a dependency line.
std::optional<QStringView> afterLine(QStringView line);

} // namespace PlanLines

// A repair the service proposes for one line of the plan.
struct ExpressPlanRepair
{
    int line = 0;
    QString before;
    QStringList replacement; // exactly two lines

    // None unless the value is a well-formed "baseline_contracts" repair.
    static std::optional<ExpressPlanRepair> parse(const QJsonValue &value);
    bool operator==(const ExpressPlanRepair &) const = default;
    // The text with the line replaced (keeping a CR LF ending); none when
    // the text has no such line or it differs from `before`.
    std::optional<QString> apply(const QString &text) const;
    bool matches(const std::optional<ExpressPlanRepair> &other) const;
    QString formattedLine() const { return replacement.value(0); }
};

// The service's verdict on a plan draft.
struct ExpressPlanReview
{
    bool valid = false;
    QString message;
    std::optional<ExpressPlanRepair> repair; // only for an invalid plan

    // None unless "valid" is a boolean.
    static std::optional<ExpressPlanReview> parse(const QJsonObject &answer);
    bool operator==(const ExpressPlanReview &) const = default;
};

// What a plan check is about; two drafts are the same when every field is.
struct PlanDraft
{
    QString scope; // tabs scope of the account
    QString attemptId;
    QString deviceId;
    QString folder;
    QString revision;
    QString plan; // the whole PLAN.md
    int version = 0;

    bool operator==(const PlanDraft &) const = default;
};
