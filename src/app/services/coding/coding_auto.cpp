// Continuous development over the project's epics.
#include "services/coding/coding_service.h"

#include "services/coding/coding_hooks.h"

void CodingService::autoNext() {}

QCoro::Task<void> CodingService::startAuto(bool)
{
    co_return;
}

void CodingService::stopAuto() {}

QCoro::Task<void> CodingService::skipStopped()
{
    co_return;
}

QCoro::Task<void> CodingService::retryStopped()
{
    co_return;
}

void CodingService::dismissAutoNote() {}

QCoro::Task<void> CodingService::loadDecided()
{
    co_return;
}

bool CodingService::developmentPaused() const
{
    return CodingHooks::developmentPaused(_project.id);
}
