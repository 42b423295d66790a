// The process-wide board lock.
#include "telephony/board_library.h"

namespace telephony {

std::recursive_mutex& BoardLock() {
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace telephony
