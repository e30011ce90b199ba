// Continuous development over the project's epics.
#include "services/coding/coding_service.h"

void CodingService::autoNext() {}
