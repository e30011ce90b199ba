#pragma once
// Host side of "nolva/docker_desktop" on Linux: "restart" restarts Docker
// Desktop for Linux, the user unit "docker-desktop.service" of the user's
// service manager. The unit is stopped (SIGKILL to what is left of it at
// 13 s); when it is still active at 19 s the answer is
// "DOCKER_QUIT_TIMEOUT" and nothing is started; otherwise it is started
// again ("DOCKER_OPEN_FAILED" with the error line when that fails). An
// unknown unit or no user manager answers "DOCKER_APP_NOT_FOUND". The
// system's own Docker engine is never touched. Waiting until the engine
// answers is the caller's work. Timers run on Clock.
#include "core/method_channel.h"

#include <QCoro/QCoroTask>
#include <chrono>

class DockerDesktopChannel
{
public:
    static constexpr const char *unit = "docker-desktop.service";
    static constexpr std::chrono::milliseconds poll{500};
    static constexpr std::chrono::seconds killAfter{13};
    static constexpr std::chrono::seconds giveUpAfter{19};

    static void handle(const MethodCall &call, const MethodReply &reply);
    // The restart; answers reply once.
    static QCoro::Task<void> restart(MethodReply reply);
};
