// Running other programs for Exec(: started with posix_spawn, never through a
// shell (a command line text is split by builtins/command_line.h; a map gives
// the program and each argument as one value, never split), waited for in
// short polling steps so that a quit or a hang-up of the line ends the wait.
//
// Children a script leaves running (no wait, or waited out with code 0) are
// handed to the process-wide reaper, which collects their exit status when they
// end, so none stays a zombie. Children the script asked to end at its time-out
// are killed with their whole process group.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace builtins {

// Starts a command line as a new process (its own process group; standard
// streams inherited, no other descriptor). The pid, or -1 when the program
// could not be started.
pid_t StartProgram(std::string_view commandLine);
// The same for a program and its arguments given one by one: each text is
// exactly one argument, whatever blanks, quotes or backslashes it holds. -1
// also when a text holds a zero byte (it could not be passed whole).
pid_t StartProgram(std::vector<std::string> args);

// What waiting for a child ended with.
enum class WaitEnd { kExited, kTimedOut, kInterrupted };

// Waits up to waitMs for pid to end, polling every few milliseconds and
// asking stop() between polls (a quit or hang-up of the line). On kExited the
// exit code is in exitCode (128 + the signal number for a child killed by a
// signal).
WaitEnd WaitProgram(pid_t pid, int64_t waitMs, const std::function<bool()>& stop, int& exitCode);

// Kills the child's process group and collects its status.
void TerminateProgram(pid_t pid);

// Hands a child left running to the reaper thread.
void ReapLater(pid_t pid);

// Exec(command, wait, code) result for the given situation (tests).
int ExecCommand(std::string_view commandLine, int waitSeconds, int& code,
                const std::function<bool()>& stop);
int ExecArguments(std::vector<std::string> args, int waitSeconds, int& code,
                  const std::function<bool()>& stop);

}  // namespace builtins
