#pragma once
// What the project's screens ask of other areas' screens: the preview of a
// downloaded file (filled by the files area; without it a downloaded
// attachment is only saved and its place shown).
#include "services/project_events/project_hooks.h"

#include <QString>

class QWidget;

class ProjectFilePreview
{
public:
    virtual ~ProjectFilePreview() = default;
    virtual void show(QWidget *anchor, const QString &title, const QString &file) = 0;
};

namespace ProjectUiHooks {
ProjectHook<ProjectFilePreview> &filePreview();
void resetForTests();
} // namespace ProjectUiHooks
