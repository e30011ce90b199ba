#pragma once
// An independent review run as the service gives it: its state, commit and
// result (summary, findings, checks and what was not verified).
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

struct CodeReviewFinding
{
    QString title;
    QString evidence;

    static CodeReviewFinding fromJson(const QJsonObject &json);
    bool operator==(const CodeReviewFinding &) const = default;
};

struct CodeReviewCheck
{
    QString task;
    QString exitCode;        // the text form of "exit_code"; empty when absent
    bool exitedZero = false; // "exit_code" is the number 0
    QString log;

    static CodeReviewCheck fromJson(const QJsonObject &json);
    bool operator==(const CodeReviewCheck &) const = default;
};

struct CodeReviewRun
{
    QString id;
    QString state; // "pass", "changes_requested", "not_verified", ...
    QString headSha;
    QString summary;
    QList<CodeReviewFinding> findings; // the map items of "findings"
    QList<CodeReviewCheck> checks;     // the map items of "checks"
    int otherChecks = 0;               // items of "checks" that are not maps
    QStringList notChecked;            // each item in its text form
    // Handed back whole to the owner's acceptance.
    QJsonObject asReceived;

    static CodeReviewRun fromJson(const QJsonObject &json);
    bool operator==(const CodeReviewRun &) const = default;
};
