#pragma once
// One result row of a benchmark, printed in a form scripts/bench gathers
// into its table: the figure, the floor it is compared with (the raw
// library or command doing the same work in the same run), their ratio,
// the target and whether it is met. higherIsBetter: throughput figures.
#include <cstdio>

namespace bench {

struct Row
{
    const char *name;
    double figure;
    double floor;
    const char *unit;
    double target; // the figure's target, or the ratio's when byRatio; 0: none
    bool higherIsBetter = false;
    bool byRatio = false; // the target applies to figure/floor
};

inline bool report(const Row &r)
{
    const double ratio = r.floor > 0 ? r.figure / r.floor : 0;
    if (r.target <= 0) {
        std::printf("BENCH\t%s\t%.2f %s\t%.2f %s\t%.2f\t-\t-\n", r.name, r.figure, r.unit, r.floor, r.unit, ratio);
        std::fflush(stdout);
        return true;
    }
    const double judged = r.byRatio ? ratio : r.figure;
    const bool met = r.higherIsBetter ? judged >= r.target : judged <= r.target;
    std::printf("BENCH\t%s\t%.2f %s\t%.2f %s\t%.2f\t%s%.2f %s\t%s\n", r.name, r.figure, r.unit, r.floor, r.unit, ratio,
                r.higherIsBetter ? ">= " : "<= ", r.target, r.byRatio ? "x floor" : r.unit, met ? "met" : "MISSED");
    std::fflush(stdout);
    return met;
}

} // namespace bench
