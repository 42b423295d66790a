// Readiness and state for a service manager (systemd's notify protocol): one datagram
// per state to the socket named by NOTIFY_SOCKET. Without that variable (not started by a
// manager, or a unit of Type=simple) nothing is sent.
#pragma once

#include <string_view>

namespace app {

// Sends state, e.g. "READY=1\nSTATUS=4 lines". True when a datagram was sent.
bool NotifyServiceManager(std::string_view state);

}  // namespace app
