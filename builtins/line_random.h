// The random generator of the Rand( built-in: one 32-bit state per thread, so
// that every line (each runs its script on a thread of its own) draws its own
// sequence. Each step sets state = state * 22695477 + 1 (mod 2^32) and yields
// bits 16 to 30 of the new state, 0 to 32767.
//
// The run loop seeds the generator with the tick count each time a line's
// script starts running. A thread that never seeded starts from state 1.
#pragma once

#include <cstdint>

namespace builtins {

// Sets this thread's state to seed and steps once, throwing the value away.
void SeedLineRandom(uint32_t seed);

// One step of this thread's generator: 0 to 32767.
int NextLineRandom();

}  // namespace builtins
