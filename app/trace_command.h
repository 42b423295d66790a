// `windrelle trace CALLID | --line N --last [--dir DIR]`: finds a call in the daily call
// files ("CallTraces_YYYYMMDD.jsonl", "CallRecords_YYYYMMDD.jsonl", newest day first) of
// DIR (default: the current directory) and prints its record and its trace as a readable
// timeline. Exit status 0; 1 when no such call is filed; 2 for bad arguments.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace app {

int RunTraceCommand(const std::vector<std::string>& words, std::FILE* out, std::FILE* err);

// The timeline text of one trace line and its record line (either may be empty).
std::string TraceTimeline(const std::string& recordJson, const std::string& traceJson);

}  // namespace app
