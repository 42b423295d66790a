// The call generator: `windrelle board callgen CALLERS SECONDS [SEED [FIRST]]` runs CALLERS
// simulated callers for SECONDS against the running system's software board, caller i on
// digital channel FIRST + i (FIRST 0). Each caller rings its channel, waits for the line to
// play a prompt, presses a few random keys ending in "#", and waits for the line to hang up
// (hanging up itself after 60 s), then rings again after a short random pause. SEED (1)
// makes the numbers, keys and pauses repeatable. Prints the calls made, completed, failed
// and abandoned, the completed calls per second and the call times.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace app {

// words[0] is "callgen". Exit status 0, 1 for bad arguments, 2 when no board runs.
int RunCallGenerator(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

}  // namespace app
