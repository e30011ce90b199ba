#pragma once
// Image generation for designs. For now only the engine in effect for
// design pictures, which the agent tune and the AI settings read.
#include <QString>

class ImageGen
{
public:
    // "nolva", "claude", "codex", "kimi", "remote", or "" for the agent that
    // builds the designs.
    static QString engine();
};
