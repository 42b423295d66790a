// Starting the web console for the running system: reads its run keys, learns from the
// line host which lines are virtual, starts the server, and tells the operator where it
// listens, or in an operator alert why it does not.
#pragma once

#include <memory>
#include <string>

#include "app/web/web_console.h"

namespace telephony {
class TagTelDrive;
}

namespace app::web {

// The console, started, or null when it is off (WEB_PORT below 0) or could not start (an
// operator alert says why). drive may be null (a host that could not be built).
std::unique_ptr<WebConsole> StartWebConsole(telephony::TagTelDrive* drive,
                                            monitor::TagMonitor* monitor,
                                            ConsoleActions actions, ConsoleFacts facts,
                                            uint32_t intervalMs);

}  // namespace app::web
