#pragma once
// The interviews port: a project records its interview while the recorder
// records with that project's id. The call with Kelra is not part of this
// program yet. Emits changed() when the recording starts, stops or moves
// to another project. GUI thread only.
#include "services/ports/interviews.h"

class InterviewsService final : public Interviews
{
    Q_OBJECT
public:
    InterviewsService();

    bool recording(const QString &projectId) const override;
    bool kelraCall(const QString &projectId) const override;

private:
    bool _recording = false;
    QString _projectId;
};
