#pragma once
// The ordered start-up steps that run after the settings store and telemetry
// are open and before the first screen. Each subsystem registers its own
// step in its slot; the entry routine starts them in slot order and does not
// wait for them. A step that fails is logged and the next one starts.
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <variant>

class Startup
{
public:
    // Slots in the order they start.
    enum Slot {
        ReapAgentProcesses = 50,
        SelfUpdateLeftovers = 60,
        BenchShortcut = 70,
        AgentInstallShortcut = 71,
        AiLogShortcut = 72,
        AiLogAccess = 80,
        AccountRefresh = 81,
        UpdateChecker = 90,
        AgentJobPoller = 91,
        ChatContinuation = 100,
        UsagePollers = 110,
    };

    using SyncStep = std::function<void()>;
    using AsyncStep = std::function<QCoro::Task<void>()>;

    // Registers the step of a slot (again: replaces it). Returns true so it
    // can initialise a static flag in the registering file.
    static bool registerStep(Slot slot, QString name, SyncStep step);
    static bool registerAsyncStep(Slot slot, QString name, AsyncStep step);

    // Names of the registered steps in start order.
    static QStringList registered();

    // Starts every registered step in slot order; asynchronous steps are
    // started and left to run.
    static void runAll();

    // Forgets every registration (tests).
    static void resetForTests();
};
