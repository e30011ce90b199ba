#pragma once
// The one full reconciliation of the program: the local coding agent reads
// the project folder's code part by part as the service's tasks say, each
// part's result file is read back and merged, and the merged result with
// the reviewed commit is posted. A result path counts only inside the
// project folder (relative, no "..", no link on the way); a moved HEAD
// during the run posts nothing.
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class FullReview : public QObject
{
    Q_OBJECT
public:
    static FullReview *instance();
    static void resetForTests();

    QString project() const { return _project; }
    bool running() const { return _running; }
    QString error() const { return _error; }
    std::optional<QJsonObject> result() const { return _result; }
    // "часть 2 из 3" while a run of several parts works, else "".
    QString part() const { return _part; }
    // The agent's last output lines while it runs.
    QStringList log() const;

    // True when the merged result was posted; the reason in error() otherwise.
    QCoro::Task<bool> run(Project project);

    // The JSON object in an agent's answer (fenced or among other text), or none.
    static std::optional<QJsonObject> parseResult(const QString &text);

Q_SIGNALS:
    void changed();

private:
    FullReview();
    QCoro::Task<void> work(Project project);

    QString _project;
    bool _running = false;
    QString _error;
    std::optional<QJsonObject> _result;
    QString _part;
};
