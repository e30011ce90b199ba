#pragma once
// Work that the service client hands to later parts of the program. Each
// owner registers its function at start-up; until then the client passes
// the data on unchanged.
#include <QJsonObject>
#include <QString>

#include <functional>

class ApiHooks
{
public:
    // Rewrites the folder names in an express build or audit task.
    using TaskFixer = std::function<QJsonObject(const QJsonObject &task)>;

    static void setTaskFixer(TaskFixer fixer);
    static void reset();

    static QJsonObject fixTask(const QJsonObject &task);
    // Repairs a recording's mislabelled WAV header in place through the
    // voice port; without it the file goes as it is. Never throws.
    static void repairRecording(const QString &file);
};
