/*
 * Registers VoiceService as the Voice port on the first call; later calls return early until a
 * test reset clears the flag.
 */
#include "services/voice/voice_area.h"

#include "core/test_resets.h"
#include "services/voice/voice_service.h"

namespace {
bool installed = false;
}

void VoiceArea::install()
{
    if (installed)
        return;
    installed = true;
    TestResets::add(QStringLiteral("voice area"), [] { installed = false; });
    Ports::install<Voice>(std::make_unique<VoiceService>());
}
