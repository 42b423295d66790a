// Kernel thread id of the calling thread. The logs print it in lower-case
// hexadecimal, so a line can be matched with what `ps -L` or a debugger shows.
#pragma once

#include <cstdint>

namespace platform {

// The kernel's id (gettid) of the calling thread; cached per thread.
uint32_t CurrentThreadId();

}  // namespace platform
