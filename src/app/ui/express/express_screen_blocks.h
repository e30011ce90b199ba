#pragma once
// Puts the blocks of the express tab's other parts (pending actions,
// interview with its audit and critic, change lists, versions and fixing,
// the agents' questions) into the frame's places.
namespace ExpressScreenBlocks {
void install();
}
