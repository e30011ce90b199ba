#pragma once
// Installs the voice widgets other screens use: the dictation button, the
// answer player and the silent-microphone strip (the voice_views port).
class VoiceViewsArea
{
public:
    static void install();
};
