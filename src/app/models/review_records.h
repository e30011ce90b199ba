#pragma once
// An independent review run as the service gives it: its state, commit and
// result (summary, findings, checks and what was not verified).
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

struct ReviewFinding
{
    QString title;
    QString evidence;

    static ReviewFinding fromJson(const QJsonObject &json);
    bool operator==(const ReviewFinding &) const = default;
};

struct ReviewCheck
{
    QString task;
    QString exitCode;        // the text form of "exit_code"; empty when absent
    bool exitedZero = false; // "exit_code" is the number 0
    QString log;

    static ReviewCheck fromJson(const QJsonObject &json);
    bool operator==(const ReviewCheck &) const = default;
};

struct ReviewRun
{
    QString id;
    QString state; // "pass", "changes_requested", "not_verified", ...
    QString headSha;
    QString summary;
    QList<ReviewFinding> findings; // the map items of "findings"
    QList<ReviewCheck> checks;     // the map items of "checks"
    int otherChecks = 0;           // items of "checks" that are not maps
    QStringList notChecked;        // each item in its text form
    // Handed back whole to the owner's acceptance.
    QJsonObject asReceived;

    static ReviewRun fromJson(const QJsonObject &json);
    bool operator==(const ReviewRun &) const = default;
};
