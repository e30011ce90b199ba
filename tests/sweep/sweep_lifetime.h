#pragma once
// The lifetime sweep's rows and checks (sweep_lifetime.cpp), dealt to the
// parts of the sweep: row i goes to part i % shards.
namespace SweepLifetime {

void closedWhileLoadingData(int shard, int shards);
void closedWhileLoading();
void callbacksOutliveTheirScreenData(int shard, int shards);
void callbacksOutliveTheirScreen();

} // namespace SweepLifetime
