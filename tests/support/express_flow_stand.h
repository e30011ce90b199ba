#pragma once
// The common ground of whole express builds: the manual clock, the
// stand-in service answering the repository, build access, the kit of
// version 1, its plan check and its start, signed-in settings, and the
// project folder cloned from a bare origin on the build branch "local"
// with one pushed commit, bound as the project's folder.
#include "services/express_build/express_build.h"
#include "support/git_fixture.h"
#include "support/manual_clock.h"
#include "support/stand_in_service.h"
#include "support/test_settings.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

class ExpressFlowStand
{
public:
    // Check started() before use: the service may fail to listen.
    explicit ExpressFlowStand(const QJsonObject &kit);
    ExpressFlowStand(const ExpressFlowStand &) = delete;
    ExpressFlowStand &operator=(const ExpressFlowStand &) = delete;

    bool started() const { return _started; }
    QString root() const { return _root.path(); }
    QString folder() const { return _root.path() + QStringLiteral("/shop"); }
    QString origin() const { return _root.path() + QStringLiteral("/origin.git"); }
    static QString startPath();

    ManualClock &clock() { return *_clock; }
    // From here on time is the system's (a real product's readiness is
    // waited for on it).
    void useSystemClock() { _clock.reset(); }
    StandInService &service() { return *_service; }
    ExpressBuild *build() const { return _build; }

private:
    // Declared in set-up order, so they go in the reverse one.
    QTemporaryDir _root;
    std::unique_ptr<ManualClock> _clock;
    std::unique_ptr<StandInService> _service;
    std::unique_ptr<TempSettings> _settings;
    std::unique_ptr<git_fixture::IsolatedGit> _git;
    ExpressBuild *_build = nullptr;
    bool _started = false;
};
