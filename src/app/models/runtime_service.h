#pragma once
// One thing the program runs for a project right now, as the local runtime
// panel lists it (a viewer, a tunnel, a component of the product, a builder).
#include <QString>

struct RuntimeService
{
    QString title;
    QString address; // "" when none
    QString description;
    bool operator==(const RuntimeService &) const = default;
};
