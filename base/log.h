// The logging functions every layer calls, the logging level they obey, and the sink that
// receives what they write. The process shell installs the file logger as the sink at
// start; without a sink, lines are dropped.
//
//   WriteRunLog        run log; at level 3 or more also copied to the raw log
//   WriteRunLogDetail  run log, only when the level is not 0
//   WriteRawLog        the raw start/stop trace, level 2 or more
//
// Any thread may call them at any time. The sink is replaced only while no other thread
// logs (at start-up, in tests), like the operator-alert sink.
#pragma once

namespace base {

void WriteRunLog(const char* text);
void WriteRunLogDetail(const char* text);
void WriteRawLog(const char* text);

// The logging level: the shell's copy of IS_WRITE_LOG; 0 until set.
void SetLogLevel(int level);
int LogLevel();

// Where log lines go. Both calls may come from any thread at once.
class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void WriteRun(const char* text) = 0;
    virtual void WriteRaw(const char* text) = 0;
};

// Installs sink (null: lines are dropped) and returns the previous one. The sink must stay
// valid while it is installed.
LogSink* SetLogSink(LogSink* sink);

}  // namespace base
