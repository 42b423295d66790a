// The window-free parts of the shell's life on its main thread: the version text, the
// first steps of start-up, the timer tick with the show and quit events, and the exit
// sequence with its raw log lines. Everything that needs the line host, the monitor
// table, the remote control server or the console is a hook the caller supplies; an
// empty hook is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/shell_events.h"
#include "app/shell_signals.h"
#include "platform/clock.h"
#include "platform/local_time.h"

namespace app {

// The caption of the version label, and `versionText`: the label followed by "-DjSs1".
inline constexpr const char* kVersionLabel = "Ver2.41";
inline constexpr const char* kVersionText = "Ver2.41-DjSs1";

// Start-up, before the line host is built: creates the quit and show events, reads
// cfgFile into the run configuration (a missing file leaves the defaults) and creates
// `_logFp` from LOG_FILE, LOG_SIZE, IS_IMMEDIATE_LOG and IS_WRITE_LOG. When the events
// cannot be created an operator alert says why and start-up goes on without them
// (signals still work); the result is then false.
bool InitShell(const std::string& cfgFile, ShellEvents* events);

// The text of a line host that could not be built: "Initialize failed. return : %d"
// (English) or "初始化系统失败: 返回值=%d".
std::string CreateFailureText(int status, bool english);
// Posts that text as an operator alert titled "Windrelle System" and returns it (the
// information panel shows it too).
std::string ReportCreateFailure(int status, bool english);

// The main timer: one Tick every DISP_DELAY ms on the shell's main thread.
class ShellTimer {
  public:
    struct Hooks {
        std::function<void(const std::string& clock)> showClock;  // "%02d:%02d:%02d"
        std::function<void()> showWindow;                         // the show event was set
        std::function<void()> checkLines;   // blocked and connected lines, the icon
        std::function<void()> refreshGrid;  // the changed grid cells
        std::function<void()> showCounts;   // the counts line (panel, remote clients)
    };

    // signals (may be null) is polled at the start of every tick; events must outlive
    // the timer. clock gives the local time of the clock text (empty: the system's).
    ShellTimer(ShellEvents& events, Hooks hooks, ShellSignals* signals = nullptr,
               platform::LocalTimeSource clock = {});

    // One tick: signals; the clock text; the show event (at most 30 ms); unless closing
    // or a tick is in progress: the line checks, the grid, the run log flush (when
    // IS_IMMEDIATE_LOG is 0), the counts, and the quit event (at most 30 ms).
    void Tick();
    // `timerBusy`: true while a tick is in progress.
    bool Busy() const { return busy_; }

  private:
    ShellEvents& events_;
    Hooks hooks_;
    ShellSignals* signals_;
    platform::LocalTimeSource clock_;
    bool busy_ = false;
};

// The steps of the exit sequence that belong to other objects, in the order they run.
struct ExitSteps {
    std::function<void()> deleteCtrlPages;   // the debugger pages
    std::function<void()> removeTrayIcon;    // the notification icon, where there is one
    std::function<void()> savePost;          // window geometry into "FormPos.dat"
    std::function<void()> deleteTelDrive;    // the line host: stops and frees every line
    std::function<void()> deleteRemoteCtrl;  // the remote control server
    std::function<void()> deleteMonitor;     // the monitor table
    std::function<void()> releaseSockets;    // the socket library, when it was started
    std::function<void()> closeWindow;       // ends the shell's main loop
};

// The exit sequence. Does nothing and answers false when `isCloseing` is already set
// (starting, or exiting already). Otherwise sets it, waits while timer (may be null)
// is busy (100 ms at most 20 times), runs the steps with their raw log lines, deletes
// `_logFp`, resets and closes events (may be null) and answers true. clock times the
// waits.
bool RunExitSequence(const ExitSteps& steps, ShellEvents* events, const ShellTimer* timer,
                     platform::Clock& clock = platform::SystemClock());

}  // namespace app
