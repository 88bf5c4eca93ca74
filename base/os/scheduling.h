// How the engine's own threads share the CPU with the programs that it runs.
#pragma once

namespace loom::os {

// Asks the host's scheduler for short turns for every thread of this process, and so for the
// threads and children that they start: each then runs as soon as it wakes, rather than after the
// turn of a busy program that runs where it wakes, which may last until the next tick of the
// clock. A confined child's own programs take the scheduler's turns again (the relay that starts
// them gives those back). Where the scheduler keeps no such turn, nothing changes.
void TakeShortTurns();

}  // namespace loom::os
