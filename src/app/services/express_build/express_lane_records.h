#pragma once
// What the express screen shows of the team's work: one item in work and
// who works on it.
#include <QString>

struct LaneWork
{
    QString title; // "Главный агент" or the lane title
    QString state;
    bool moving() const
    {
        return state == QLatin1String("working") || state == QLatin1String("asking")
            || state == QLatin1String("merging");
    }
    bool operator==(const LaneWork &) const = default;
};
