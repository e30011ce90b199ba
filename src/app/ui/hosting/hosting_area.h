#pragma once
// Fills the hosting and versions views: a version's launch panel for the
// express tab.
class HostingArea
{
public:
    static void install();
};
