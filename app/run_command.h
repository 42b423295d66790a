// `windrelle run FILE [--line N] [--quit-after SECONDS]`: compiles one script
// for line N of a line host of N + 1 virtual lines (run_host.h) and runs it on
// the calling thread, on that virtual line's channel (a call arrives at once
// and is connected; Hangup() releases it).
//
// Print goes to standard output ("N : text"), the run log to standard error.
// SIGINT, SIGTERM and the --quit-after time set the line's quit request, so
// an OnSysQuit() handler runs before the process ends; `Exit(code)` requests
// the same quit and makes code the exit status.
#pragma once

#include <cstdio>

#include "app/command_line.h"

namespace app {

// The process exit status: 2 when the script does not compile (its
// diagnostics are copied to err) or the line number is above
// RunHost::kMaxLine, the code of `Exit(` when it ran one, else 0.
int RunScriptCommand(const CommandLine& cl, std::FILE* err);

}  // namespace app
