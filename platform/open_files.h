// The process's descriptor limit. Lines open files, sockets and databases, the console
// and the monitoring port accept connections: the soft limit that a service manager or a
// login shell leaves (often 1,024) is raised to the hard one at start.
#pragma once

#include <cstdint>

namespace platform {

// Raises the soft RLIMIT_NOFILE to the hard limit. The soft limit now in force.
uint64_t RaiseOpenFileLimit();

}  // namespace platform
