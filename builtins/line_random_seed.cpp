// Hands the line random generator's seed function to the run loop, which
// seeds each line's generator with the tick count when a script starts.
#include "builtins/line_random.h"
#include "engine/tag_tel_basic.h"

namespace builtins {
namespace {

const bool kInstalled = [] {
    engine::SetThreadRandomSeeder(&SeedLineRandom);
    return true;
}();

}  // namespace
}  // namespace builtins
