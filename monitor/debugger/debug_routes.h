// The debugger's routes in the operator's web console, all under "/api/debug":
//
//   GET  /api/debug                      the controller: enabled, language, auto-refresh,
//                                        open pages, current page
//   GET  /api/debug/N                    line N's page: paused, current nodes, variables
//   GET  /api/debug/N/tree               its statement trees with breakpoints
//   GET  /api/debug/N/callstack          the call stack with each entry's variables
//   GET  /api/debug/N/query?grid=&name=  the variable query (grid left, right or stack,
//                                        with entry=K for a call stack entry)
//   GET  /api/debug/N/statement?tree=&node=  the variables a statement uses (paused only)
//   POST /api/debug/N/open?auto=0|1      open a page (F: "Open Debug ...")
//   POST /api/debug/N/close              close the page (F2)
//   POST /api/debug/N/step               step (F8)
//   POST /api/debug/N/run                run (F9)
//   POST /api/debug/N/refresh            refresh the variables (F5)
//   POST /api/debug/N/breakpoint?tree=&node=  toggle a breakpoint (F6)
//   POST /api/debug/N/callstack          refresh and answer the call stack (F4)
//   POST /api/debug/N/query              the variable query, as the GET
//   POST /api/debug/N/select             make N the current page
//   POST /api/debug/closeall             close every page
//   POST /api/debug/auto?on=0|1          the auto-refresh check box
//
// Answers are JSON in UTF-8 (the system's GBK texts converted); errors are
// {"error": text} with 400 (malformed), 403 (debugger off, protected script), 404 (no
// such line, page or route) or 409 (no script, not paused).
#pragma once

#include "monitor/web_routes.h"

namespace monitor {

// Adds the routes to the console (once per process; later calls do nothing).
void AddDebugRoutes();
// Answers one request of the routes above (what the registered handlers call).
WebResponse HandleDebugRequest(const WebRequest& request);

}  // namespace monitor
