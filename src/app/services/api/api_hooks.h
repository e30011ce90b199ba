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
    // Repairs a recording's mislabelled WAV header in place; never throws.
    using RecordingRepair = std::function<void(const QString &file)>;

    static void setTaskFixer(TaskFixer fixer);
    static void setRecordingRepair(RecordingRepair repair);
    static void reset();

    static QJsonObject fixTask(const QJsonObject &task);
    static void repairRecording(const QString &file);
};
