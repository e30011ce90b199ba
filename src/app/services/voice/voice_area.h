#pragma once
// Installs the voice port: speech to text and the repair of recordings.
class VoiceArea
{
public:
    static void install();
};
