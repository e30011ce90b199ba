#pragma once
// Fills the stand-ups views: the teams list that the projects screen's
// "Планёрка" opens, and the router of stand-up link paths.
class StandupsArea
{
public:
    static void install();
};
