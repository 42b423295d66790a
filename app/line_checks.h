// The main timer's look at the lines: on every tick the first channel of each 30-channel
// trunk is checked for a blocked trunk, every line for a connected call (with its talk
// time), and the lines that failed or ended are counted. The count drives the warning
// that the notification icon showed; with no icon on this system, `LineAlarm` keeps it
// for the shell and the monitoring side.
#pragma once

#include <atomic>
#include <string>

#include "app/run_cfg.h"

namespace monitor {
class TagMonitor;
}
namespace telephony {
class TagTelDrive;
}

namespace app {

// Lines per E1 trunk: the blocked word is looked at on the first channel of each.
inline constexpr int kTrunkChannels = 30;

// One pass over the lines of monitor (stopping early once `isCloseing` is set): shows
// "堵塞" / "运行" when a running trunk's blocked word changes, "连通" (with
// " %d:%02d" of talk time when IS_DISP_TALKTIME is set) / "运行" when a line's connected
// flag changes, advances the talk time of connected lines, and rewrites status cells 0-4
// of a changed line so their colours are worked out again. drive may be null (no line
// host: nothing is blocked or connected). Returns the error count of the tick: trunks seen
// becoming blocked now, and lines that failed to initialise (state 0) or ended (state 4).
int CheckLines(const telephony::TagTelDrive* drive, monitor::TagMonitor& monitor,
               const TagRunCfg& cfg);

// The warning that replaces the notification icon: normal while the tick's error count is
// 0, a warning otherwise. Written by the shell's main thread, read by any thread.
class LineAlarm {
  public:
    // Takes a tick's error count; true when it differs from the previous tick's, that is
    // when the icon would change.
    bool Update(int errorCount);
    int ErrorCount() const { return count_.load(std::memory_order_relaxed); }
    bool Warning() const { return ErrorCount() != 0; }

  private:
    std::atomic<int> count_{0};
};

// The icon's tip for an error count: "Windrelle CTI Server" / "Windrelle语音平台" for 0,
// "Err: Lines Block or Quit!" / "注意: 脚本退出或线路堵塞" otherwise.
const char* AlarmTipText(int errorCount, bool english);

}  // namespace app
