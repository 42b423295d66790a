// The file logger behind the logging functions of base/log.h: the process-wide
// run logger `_logFp` and "RawLog.txt" (open, append one line, close). It is
// installed as the log sink at static initialisation, so every program that
// links the shell logs to files.
//
// Any thread may log at any time, also while no logger exists (the run log
// line is then dropped). Creating and deleting the logger excludes every
// writer, so no writer ever touches a deleted logger.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/log.h"
#include "platform/local_time.h"

namespace app {

using base::LogLevel;
using base::SetLogLevel;
using base::WriteRawLog;
using base::WriteRunLog;
using base::WriteRunLogDetail;

// Creates `_logFp` (replacing and deleting an earlier one) as a TagWriteLog
// with these arguments; clock is for tests (empty: the system clock).
void CreateLogFp(const std::string& name, uint32_t sizeLimit, bool immediate, bool fixedName,
                 platform::LocalTimeSource clock = {});
// Creates `_logFp` on a stream the process already holds (standard error for
// `run`): no second descriptor on it, so nothing overwrites what others wrote.
void CreateLogFpOnStream(std::FILE* stream, bool utf8);
// Log files in UTF-8 instead of GBK (the run key LOG_CHARSET): the run log's lines from
// now on and "RawLog.txt".
void SetLogFilesUtf8(bool on);
// Retention of time-named run logs (TagWriteLog::SetRetention) for `_logFp`.
void SetLogRetention(int files, int64_t bytes);
// Deletes `_logFp` (it writes what is queued and "System Closed.").
void DeleteLogFp();
bool HasLogFp();
// The main timer's batch write: -1 when there is no logger or no file,
// otherwise the number of lines written.
int FlushLogFp();
// The name of the run log file now open; empty when none is.
std::string LogFpFileName();

}  // namespace app
