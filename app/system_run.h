// Running the system: what `windrelle` without arguments does in the directory that holds
// "RoRurRun.cfg". The shell's main thread takes the single-instance mutex, creates the
// events and the run log, builds the line host and the monitor table, starts every line's
// script on the main run thread, then ticks every DISP_DELAY ms (sleeping on the shell's
// message queue in between) until a quit request (the quit event, SIGTERM or SIGINT, or a
// script's Exit() runs the exit sequence in order.
#pragma once

namespace app {

// The whole life of the running system. Returns the process's exit status: 0 after the
// exit sequence, -1 when another instance holds the mutex.
int RunSystem();

}  // namespace app
