#pragma once
// Installs the prototype engine of this computer and the work it reports.
class PrototypeBuildsArea
{
public:
    static void install();
};
