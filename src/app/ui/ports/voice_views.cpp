/*
 * Registers the voice port under its name "voice_views".
 */
#include "ui/ports/voice_views.h"

NOLVA_PORT(VoiceViews, "voice_views");
