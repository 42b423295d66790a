// The process-wide logging functions every subsystem calls, the logging level
// they obey, and the process-wide run logger `_logFp` behind them.
//
//   WriteRunLog        run log; at level 3 or more also copied to the raw log
//   WriteRunLogDetail  run log, only when the level is not 0
//   WriteRawLog        "RawLog.txt" (open, append one line, close), level 2 or more
//
// Any thread may call them at any time, also while no logger exists (the run
// log line is then dropped). Creating and deleting the logger excludes every
// writer, so no writer ever touches a deleted logger.
#pragma once

#include <cstdint>
#include <string>

#include "platform/local_time.h"

namespace app {

void WriteRunLog(const char* text);
void WriteRunLogDetail(const char* text);
void WriteRawLog(const char* text);

// The logging level: the shell's copy of IS_WRITE_LOG; 0 until set.
void SetLogLevel(int level);
int LogLevel();

// Creates `_logFp` (replacing and deleting an earlier one) as a TagWriteLog
// with these arguments; clock is for tests (empty: the system clock).
void CreateLogFp(const std::string& name, uint32_t sizeLimit, bool immediate, bool fixedName,
                 platform::LocalTimeSource clock = {});
// Deletes `_logFp` (it writes what is queued and "System Closed.").
void DeleteLogFp();
bool HasLogFp();
// The main timer's batch write: -1 when there is no logger or no file,
// otherwise the number of lines written.
int FlushLogFp();
// The name of the run log file now open; empty when none is.
std::string LogFpFileName();

}  // namespace app
