// The per-thread linear congruential generator.
#include "builtins/line_random.h"

namespace builtins {
namespace {

thread_local uint32_t state = 1;

}  // namespace

int NextLineRandom() {
    state = state * 22695477u + 1u;
    return static_cast<int>(state >> 16 & 0x7FFF);
}

void SeedLineRandom(uint32_t seed) {
    state = seed;
    NextLineRandom();
}

}  // namespace builtins
