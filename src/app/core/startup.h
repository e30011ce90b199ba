#pragma once
// The ordered start-up steps that run after the settings store and telemetry
// are open and before the first screen. Each area registers its own step in
// its slot from its install() (AppEntry::installAreas); the entry routine
// starts them in slot order, whatever the order of installation, and does
// not wait for them. A step that fails is logged and the next one starts.
// Slots without a step stay open for the subsystems that fill them.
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
        NoticeCentre = 55,
        SelfUpdateLeftovers = 60,
        BenchShortcut = 70,
        AgentInstallShortcut = 71,
        AiLogShortcut = 72,
        AiLogAccess = 80,
        AccountRefresh = 81,
        UpdateChecker = 90,
        AgentJobPoller = 91,
        CodingDelivery = 99,
        ChatContinuation = 100,
        UsagePollers = 110,
    };

    using SyncStep = std::function<void()>;
    using AsyncStep = std::function<QCoro::Task<void>()>;

    // Registers the step of a slot (again: replaces it). Always true.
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
