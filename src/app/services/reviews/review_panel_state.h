#pragma once
// The latest independent review of one epic or version as its panel shows
// it: the run (the owner's known one at first), the error of the last load
// and whether a load runs; which acceptance actions the run allows.
#include "models/review_records.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

class ReviewPanelState : public QObject
{
    Q_OBJECT
public:
    ReviewPanelState(QString projectId, QString target, QString subject, std::optional<QJsonObject> knownRun,
                     QObject *parent = nullptr);

    const std::optional<CodeReviewRun> &run() const { return _run; }
    QString error() const { return _error; }
    bool loading() const { return _loading; }

    // Loads the latest run; ignored while one loads.
    QCoro::Task<void> load();
    // A new known run of the owner replaces the one shown; none keeps it.
    void setKnownRun(const std::optional<QJsonObject> &run);

    // "Ручная приёмка": mode "required", a run in state "pass", a handler.
    static bool manualAcceptance(const QString &mode, const std::optional<CodeReviewRun> &run, bool handler);
    // "Решение администратора": mode "required", allowed, a handler, a run
    // "changes_requested" or "not_verified" with at least one check, each a
    // map with "exit_code" 0.
    static bool adminDecision(const QString &mode, const std::optional<CodeReviewRun> &run, bool allowed, bool handler);
    // The panel's subtitle for the run.
    static QString subtitle(const std::optional<CodeReviewRun> &run);

Q_SIGNALS:
    void changed();

private:
    QString _projectId;
    QString _target;
    QString _subject;
    std::optional<CodeReviewRun> _run;
    QString _error;
    bool _loading = false;
};
