#pragma once
// The rows of "Требует действия": what the panel derives from the express
// record, how the service's cards, this computer's cards and the question
// rows merge into one list, and what each row's button says. Pure values:
// every input is passed in, nothing is read from the program's state.
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

namespace PendingActionRows {

// Owner id, machine id and source joined by "/": one action across computers.
QString key(const QJsonObject &row);
// The row is another machine's, or another user's on this machine.
bool belongsToOther(const QJsonObject &row, const QString &deviceId, const QString &userId);

// Facts of the express record that the rows and loads use.
struct Facts
{
    QJsonObject version;
    QJsonObject interview;
    int number = 0;
    QString attempt;
    QString interviewId;
    int openQuestions = 0;
    bool blocked = false;
    bool needsTaskQuestions = false;

    static Facts of(const QJsonObject &express);
    QString state() const;
    QString revision() const;
};

struct StepInputs
{
    QString projectId;
    QJsonObject express;
    // The build reports that git refused to save its result for this version.
    bool gitResultPending = false;
    // This computer's open cards (of every project).
    QList<QJsonObject> localCards;
    // No interview question rows were loaded.
    bool interviewRowsEmpty = true;
};
QList<QJsonObject> stepRows(const StepInputs &in);

// Question rows from the service's answers.
QList<QJsonObject> interviewRows(const QString &projectId, int version, const QList<QJsonObject> &pending);
QList<QJsonObject> taskRows(const QString &projectId, int version, const QList<QJsonObject> &questions);

struct MergeInputs
{
    QString projectId;
    QJsonObject express;
    QString deviceId;
    QString userId;
    bool planAwaitingApproval = false;
    QList<QJsonObject> stepRows;
    QList<QJsonObject> interviewRows;
    QList<QJsonObject> taskRows;
    QList<QJsonObject> serviceRows;
    QList<QJsonObject> localCards;
};
// The visible rows: own rows first, then those of other machines or users.
QList<QJsonObject> visibleRows(const MergeInputs &in);

// The result of an attempt that builds here may be saved from the panel.
bool canSaveResult(const QString &source, const Facts &facts);

struct Button
{
    QString label;
    bool enabled = true;
    bool operator==(const Button &) const = default;
};
Button button(const QJsonObject &row, bool running, bool otherOwner, bool canSave, bool scopeReviewReady);

} // namespace PendingActionRows
