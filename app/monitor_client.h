// `windrelle monitor [HOST:]PORT [--once] [--lines] [--count N] [--interval MS]`:
// a text client of the remote monitoring protocol. It polls the server,
// keeps the grid of every line's eight cells, and prints what changed (or,
// with --lines, one row per line once). Texts arrive in GBK and are printed
// in UTF-8.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct MonitorCell {
    int line = 0;
    int cell = 0;
    int textColor = 0;
    int background = 0;
    std::string text;  // GBK, as received
};

// One reply, without its leading length field.
struct MonitorReply {
    int lineCount = 0;
    std::vector<MonitorCell> cells;
    std::string summary;
};

// Reads a reply body; false when it is malformed (a record runs past the end,
// there is no end record, or bytes follow the summary's zero).
bool ParseMonitorReply(std::string_view body, MonitorReply* reply);

struct MonitorClientOptions {
    std::string host = "127.0.0.1";
    int port = 0;
    bool once = false;   // print the first reply and end
    bool lines = false;  // print one row per line once and end
    int count = 0;       // polls before ending; 0 no limit
    int intervalMs = 1000;
};

// Parses the words after "monitor"; false with *error set when they are wrong.
bool ParseMonitorArguments(const std::vector<std::string>& words, MonitorClientOptions* options,
                           std::string* error);

// Runs the client: 0, or 1 when the server cannot be reached or answers
// something that is not a reply.
int RunMonitorClient(const MonitorClientOptions& options, std::FILE* out, std::FILE* err);

// The table of --lines from a grid of lineCount × 8 cell texts (GBK), in UTF-8.
std::string FormatLineTable(int lineCount, const std::vector<std::string>& cells);

}  // namespace app
