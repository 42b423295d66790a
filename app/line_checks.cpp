// The line checks of the main timer and the warning state that follows their count.
#include "app/line_checks.h"

#include <cstdint>
#include <cstdio>

#include "base/closing_flag.h"
#include "monitor/line_monitor.h"
#include "monitor/line_record.h"
#include "telephony/tel_drive.h"

namespace app {

namespace {

// Writes cells 0-4 of line with their own texts, so that their colours follow the
// line's new flags (and the monitoring clients hear of it).
void RewriteStatusCells(monitor::TagMonitor& monitor, int line) {
    for (int cell = 0; cell < monitor::kStatusCellCount; ++cell)
        monitor.SetCellText(monitor.CellText(line, cell), line, cell);
}

// "连通 %d:%02d" (minutes and seconds of talk) or "连通".
std::string ConnectedText(int seconds, bool showTalkTime) {
    if (!showTalkTime) return "连通";
    // A talk start that lies ahead (the clock was set back) shows no negative time.
    if (seconds < 0) seconds = 0;
    char text[48];
    std::snprintf(text, sizeof text, "连通 %d:%02d", seconds / 60, seconds % 60);
    return text;
}

}  // namespace

int CheckLines(const telephony::TagTelDrive* drive, monitor::TagMonitor& monitor,
               const TagRunCfg& cfg) {
    const bool showTalkTime = cfg.isDispTalktime != 0;
    int errors = 0;
    for (int line = 0; line < monitor.LineCount(); ++line) {
        if (base::IsCloseing()) break;
        const int blocked = drive != nullptr ? drive->GetBlockState(line) : 0;
        const int state = monitor.LineState(line);
        if (state == monitor::kStateRunning && line % kTrunkChannels == 0 &&
            blocked != monitor.BlockedWord(line)) {
            if (blocked != 0) {
                monitor.DispStatus(line, "堵塞");
                ++errors;
            } else {
                monitor.DispStatus(line, "运行");
            }
            monitor.SetBlockedWord(line, blocked);
            RewriteStatusCells(monitor, line);
        } else if (state == monitor::kStateInitFailed || state == monitor::kStateEnded) {
            ++errors;
        }
        if (blocked != 0) continue;

        int seconds = 0;
        int64_t start = 0;
        const bool connected =
            drive != nullptr && !base::IsCloseing() && drive->GetTalkTime(line, seconds, start);
        const std::string text = connected ? ConnectedText(seconds, showTalkTime) : "";
        if (connected != monitor.IsLineConnected(line)) {
            monitor.DispStatus(line, connected ? text : "运行");
            monitor.SetLineConnected(line, connected);
            RewriteStatusCells(monitor, line);
        } else if (connected && showTalkTime) {
            monitor.DispStatus(line, text);
        }
    }
    return errors;
}

bool LineAlarm::Update(int errorCount) {
    return count_.exchange(errorCount, std::memory_order_relaxed) != errorCount;
}

const char* AlarmTipText(int errorCount, bool english) {
    if (errorCount == 0) return english ? "Windrelle CTI Server" : "Windrelle语音平台";
    return english ? "Err: Lines Block or Quit!" : "注意: 脚本退出或线路堵塞";
}

}  // namespace app
