#pragma once
// Starts the application library and only then shows the window, with the
// first screen already in it: the window's first frame is that screen, not
// an empty window. When the start takes long (the credential store waiting
// for an unlock), the window comes up with a waiting page meanwhile.
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>

class MainWindow;
class QWidget;

class HostStart
{
public:
    struct Steps
    {
        // The library's start-up (settings, telemetry, background steps).
        std::function<QCoro::Task<void>()> start;
        // Builds the first screen; called once the start has succeeded.
        std::function<QWidget *()> createRoot;
        // The start failed with this text; the window is hidden.
        std::function<void(const QString &)> failed;
        // The first screen has been painted (optional): work the first
        // frame need not wait for starts here.
        std::function<void()> shown = {};
        // The first screen is in the window, which is not shown yet
        // (optional): what styles the whole window goes on here.
        std::function<void()> placed = {};
    };

    // How long the start may take before the waiting page shows.
    static std::chrono::milliseconds waitingPageDelay();

    static QCoro::Task<void> run(QPointer<MainWindow> window, Steps steps);
};
