#pragma once
// The interviews port: a project records its interview while the recorder
// records with that project's id, and talks with Kelra while the live call
// is active for it. Emits changed() when the recording or the call starts,
// stops or moves to another project. GUI thread only.
#include "services/ports/interviews.h"

class InterviewsService final : public Interviews
{
    Q_OBJECT
public:
    InterviewsService();

    bool recording(const QString &projectId) const override;
    bool kelraCall(const QString &projectId) const override;

private:
    void watchCall();

    bool _recording = false;
    bool _callActive = false;
    QString _callProject;
    QMetaObject::Connection _callWatch;
    QString _projectId;
};
