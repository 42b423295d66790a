// The operator's web console: an HTTP server of the process itself that serves the page
// (web/), the state of the lines and the status area, an event stream of their changes,
// and the operator's commands. The routes are the table of console_routes.h; pages of
// lower layers (the script debugger) add theirs through monitor/web_routes.h and are looked
// up after the table, then the page's files.
//
// Every request passes the checks of web_access.h on its head alone, before its body is
// read; http_server.h tells what a client can cost before that.
//
// Threads. The server runs on one thread of its own (handlers and event streams on it),
// and a feed thread updates the model once per interval and wakes the streams when it
// changed; none of them is a line's thread. Stop (also by the destructor) ends both; the
// monitor table given to Start must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/web/console_config.h"
#include "app/web/console_model.h"
#include "app/web/http_server.h"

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
    // The server's budgets for a process that may open openFiles descriptors: a quarter of
    // them at most, so the lines always keep the rest.
    static HttpServerLimits LimitsFor(uint64_t openFiles);
    // Open event streams at most: half the connections, so pages never lock out requests.
    static int MaxStreams(const HttpServerLimits& limits);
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
    // The address to print for the operator: with a token made at start, Url() with
    // "?token=TOKEN" (opening it sets the token's cookie), else Url().
    std::string LoginUrl() const;
    // The file that holds a token made at start; empty otherwise.
    const std::string& TokenFile() const { return config_.tokenFile; }
    void SetStatus(const ConsoleStatus& status) { model_.SetStatus(status); }
    void Stop();

    ConsoleModel& Model() { return model_; }

  private:
    struct Server;
    class Handler;

    const ConsoleConfig config_;
    ConsoleActions actions_;
    ConsoleModel model_;
    std::unique_ptr<Server> server_;
};

}  // namespace app::web
