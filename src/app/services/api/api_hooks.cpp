#include "services/api/api_hooks.h"

namespace {
ApiHooks::TaskFixer &taskFixer()
{
    static ApiHooks::TaskFixer fixer;
    return fixer;
}
ApiHooks::RecordingRepair &recordingRepair()
{
    static ApiHooks::RecordingRepair repair;
    return repair;
}
} // namespace

void ApiHooks::setTaskFixer(TaskFixer fixer)
{
    taskFixer() = std::move(fixer);
}
void ApiHooks::setRecordingRepair(RecordingRepair repair)
{
    recordingRepair() = std::move(repair);
}

void ApiHooks::reset()
{
    taskFixer() = {};
    recordingRepair() = {};
}

QJsonObject ApiHooks::fixTask(const QJsonObject &task)
{
    if (!taskFixer())
        return task;
    return taskFixer()(task);
}

void ApiHooks::repairRecording(const QString &file)
{
    if (!recordingRepair())
        return;
    try {
        recordingRepair()(file);
    } catch (...) {
        // A failed repair leaves the recording as it was.
    }
}
