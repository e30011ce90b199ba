/*
 * Keeps the registered task fixer in a function-local static and looks the voice port up on each
 * repair, so either may be absent when a call comes.
 */
#include "services/api/api_hooks.h"

#include "services/ports/voice.h"

namespace {
ApiHooks::TaskFixer &taskFixer()
{
    static ApiHooks::TaskFixer fixer;
    return fixer;
}
} // namespace

void ApiHooks::setTaskFixer(TaskFixer fixer)
{
    taskFixer() = std::move(fixer);
}

void ApiHooks::reset()
{
    // An empty function makes fixTask() return its argument unchanged again.
    taskFixer() = {};
}

QJsonObject ApiHooks::fixTask(const QJsonObject &task)
{
    if (!taskFixer())
        return task;
    return taskFixer()(task);
}

void ApiHooks::repairRecording(const QString &file)
{
    Voice *voice = Ports::get<Voice>();
    if (!voice)
        return;
    try {
        voice->repairRecording(file);
    } catch (...) {
        // A failed repair leaves the recording as it was.
    }
}
