#pragma once
// The dialog customer interviews contribute to other screens: answering one
// interview question by hand (typed, dictated, recorded or a sample file).
// GUI thread only.
#include "core/ports.h"
#include "models/project.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

class InterviewsViews : public Port
{
    Q_OBJECT
public:
    using Port::Port;

    // Opens the answer dialog over `context`; true when an answer was
    // delivered, none when the user cancelled.
    virtual QCoro::Task<std::optional<bool>> showInterviewAnswer(QWidget *context, QString projectId,
                                                                 QString questionId, QString title,
                                                                 QString rationale = {}, bool attachmentOnly = false)
        = 0;

    // The interview bar of a meeting room for the project's members; none when absent.
    virtual QWidget *conferenceInterviewBar(QWidget *parent, const Project &project)
    {
        Q_UNUSED(parent);
        Q_UNUSED(project);
        return nullptr;
    }
};
