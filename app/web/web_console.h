// The operator's web console: an HTTP server of the process itself that serves the page
// (web/), the state of the lines and the status area, an event stream of their changes,
// and the operator's commands. Pages of lower layers (the script debugger) add their
// handlers through monitor/web_routes.h; they are looked up after the console's own.
//
// Routes (all answers UTF-8; every request passes the checks of web_access.h first):
//   GET  /, /<file>         the page's files
//   GET  /api/state         the whole state, with the request token of POSTs
//   GET  /api/events        server-sent events after ?seq=N (or Last-Event-ID)
//   GET  /api/config        the configuration file's text
//   GET  /api/runlog        the end of the run log now written
//   GET  /api/server        the server's open event streams, the process's threads and
//                           open file descriptors (what a dropped page must give back)
//   POST /api/reload        reload the scripts
//   POST /api/exit          run the exit sequence
//   POST /api/hangup        line=N: hang up the line's call
//   POST /api/keys          line=N&keys=...: type keys into a virtual line's Keys cell
//
// Threads. The server runs on its own thread with a pool of worker threads, and a feed
// thread updates the model once per interval; none of them is a line's thread. The
// actions are called on the workers. Stop (also by the destructor) ends every open event
// stream, then the server and the feed; the monitor table given to Start must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/web/console_config.h"
#include "app/web/console_model.h"

namespace monitor {
class TagMonitor;
}

namespace app::web {

// What the console asks of the shell.
struct ConsoleActions {
    std::function<void()> reload;
    std::function<void()> exit;
    std::function<int(int line)> hangup;         // 0, or -1 for a line without a channel
    std::function<std::string()> runLogName;     // the run log file now written
    std::string cfgFile = "RoRurRun.cfg";
};

class WebConsole {
  public:
    // Open event streams at most; the worker pool is larger by kSpareWorkers.
    static constexpr int kMaxStreams = 16;
    static constexpr int kSpareWorkers = 8;
    // An idle event stream sends a comment this often, so a vanished page is noticed.
    static constexpr uint32_t kKeepAliveMs = 10000;
    // The run log's last bytes that /api/runlog shows.
    static constexpr size_t kRunLogTailBytes = 512u << 10;

    WebConsole(ConsoleConfig config, ConsoleFacts facts, ConsoleActions actions);
    ~WebConsole();
    WebConsole(const WebConsole&) = delete;
    WebConsole& operator=(const WebConsole&) = delete;

    // Binds and starts serving; the feed looks at monitor (may be null) every intervalMs.
    // Empty on success, else why the console could not start.
    std::string Start(monitor::TagMonitor* monitor, uint32_t intervalMs);
    // "http://ADDRESS:PORT/" once started.
    std::string Url() const;
    void SetStatus(const ConsoleStatus& status) { model_.SetStatus(status); }
    void Stop();

    ConsoleModel& Model() { return model_; }

  private:
    struct Server;

    const ConsoleConfig config_;
    ConsoleActions actions_;
    ConsoleModel model_;
    std::unique_ptr<Server> server_;
};

}  // namespace app::web
