#pragma once
// The versions section of the express tab: every version of the product
// with its state, the turn journals, and the ways on from the current
// version (fix it, start the next iteration with a change list, deploy it
// to dev, hand the project over to the classic process). Drawn from the
// express record and the screen's fixing state and brought up to date in
// place (setInputs): the step and its dialogs live across reloads, a part
// whose inputs are unchanged keeps its widgets. Operations go through the
// screen's operation runner.
#include "models/project.h"
#include "ui/express/express_change_lists.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>

class KeyedColumn;

class ExpressVersionsStep : public QWidget
{
    Q_OBJECT
public:
    struct Inputs
    {
        ExpressRecord express;
        QString busy;     // the screen's running operation id
        QString fixStage; // progress text of fixing a version
        QString fixError; // failure text of the last fixing
        // The release review run of each version fixed here, by number:
        // handed to the review panel as it came.
        QMap<int, QJsonObject> fixRuns;
        ExpressChangeLists::Act act;
        std::function<void()> onFix; // fixing the current version; absent: the button is disabled
        std::function<void()> onOpenInterview;
        std::function<void()> onOpenFiles;
        std::function<void(const QString &flow)> onSetFlow;
        std::function<void(const QString &laneId)> onOpenAgentChat;
        std::function<void(const QString &notice)> onNotice; // the screen's notice line
    };

    ExpressVersionsStep(Project project, Inputs inputs, QWidget *parent = nullptr);
    void setInputs(Inputs inputs);

    QCoro::Task<void> newIteration();
    QCoro::Task<void> deploy();
    QCoro::Task<void> toClassic();

private:
    QWidget *fixErrorBlock(const QString &fixError);
    QWidget *buttonRow(const QList<int> &journals, const QString &state, int number, bool classic);

    Project _project;
    Inputs _in;
    KeyedColumn *_body = nullptr;
};
