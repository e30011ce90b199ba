/*
 * Ties the Voice port class to the key "voice".
 */
#include "services/ports/voice.h"

NOLVA_PORT(Voice, "voice");
