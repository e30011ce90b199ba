#include "ui/dev_skills/developer_skills_dialog.h"

#include <QWidget>

QCoro::Task<void> showDeveloperSkills(QWidget *context, QString projectDir)
{
    Q_UNUSED(context);
    Q_UNUSED(projectDir);
    co_return;
}
