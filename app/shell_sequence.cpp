// Start-up pieces, the timer tick and the exit sequence of the shell.
#include "app/shell_sequence.h"

#include <cstdio>

#include "base/closing_flag.h"
#include "app/operator_alerts.h"
#include "app/run_cfg.h"
#include "app/write_log.h"
#include "base/run_cfg.h"
#include "platform/code_page.h"

namespace app {

namespace {

// Together with kBusyWaitTimes this lets a tick in progress finish for at most 20 × 100 ms = 2 s
// before the exit sequence goes on regardless.
constexpr uint32_t kBusyWaitMs = 100;
constexpr int kBusyWaitTimes = 20;
constexpr uint32_t kAfterTelDriveMs = 150;
// Time-named run logs kept by default (LOG_KEEP_FILES, LOG_KEEP_MB; 0 keeps every one).
constexpr int kLogKeepFiles = 100;
constexpr int kLogKeepMb = 1000;

// Any hook or step may be left empty; an empty std::function is skipped instead of throwing
// std::bad_function_call.
void Run(const std::function<void()>& step) {
    if (step) step();
}

}  // namespace

bool InitShell(const std::string& cfgFile, ShellEvents* events) {
    std::string error;
    bool eventsOk = events->Create(&error);
    // The alert is the only report of a failed Create; the configuration and the log are set up
    // regardless.
    if (!eventsOk) PostOperatorAlert(kCfgErrorTitle, error);
    TagRunCfg& cfg = RunCfg();
    ReadCfgFile(cfgFile, &cfg);
    CreateLogFp(cfg.logFile, cfg.logSize, cfg.isImmediateLog != 0, cfg.isWriteLog <= 0);
    SetLogRetention(base::RunKeyInt("LOG_KEEP_FILES", kLogKeepFiles),
                    int64_t{base::RunKeyInt("LOG_KEEP_MB", kLogKeepMb)} * 1048576);
    SetLogFilesUtf8(platform::NamesUtf8Charset(base::RunKeyText("LOG_CHARSET")));
    return eventsOk;
}

std::string CreateFailureText(int status, bool english) {
    char text[64];
    // snprintf truncates at 64 bytes, and both formats with any int fit.
    std::snprintf(text, sizeof text,
                  english ? "Initialize failed. return : %d" : "初始化系统失败: 返回值=%d", status);
    return text;
}

std::string ReportCreateFailure(int status, bool english) {
    std::string text = CreateFailureText(status, english);
    PostOperatorAlert(kCfgErrorTitle, text);
    return text;
}

ShellTimer::ShellTimer(ShellEvents& events, Hooks hooks, ShellSignals* signals,
                       platform::LocalTimeSource clock)
    : events_(events), hooks_(std::move(hooks)), signals_(signals), clock_(std::move(clock)) {}

void ShellTimer::Tick() {
    if (signals_ != nullptr) signals_->Poll();
    if (hooks_.showClock) {
        platform::LocalTime t = clock_ ? clock_() : platform::LocalTimeNow();
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
        hooks_.showClock(text);
    }
    // The show request is taken before the early return, so it is answered even while closing or
    // during a busy tick.
    if (events_.TakeShowRequest()) Run(hooks_.showWindow);
    // busy_ is what RunExitSequence polls through Busy() while it waits for a tick in progress.
    if (base::IsCloseing() || busy_) return;
    busy_ = true;
    Run(hooks_.checkLines);
    // The closing flag is read again after checkLines, so the rest of the tick is skipped once it
    // is set.
    if (!base::IsCloseing()) {
        Run(hooks_.refreshGrid);
        if (RunCfg().isImmediateLog == 0) FlushLogFp();
        Run(hooks_.showCounts);
    }
    // The quit event is taken last; while closing it is left set.
    if (!base::IsCloseing()) events_.TakeQuitRequest();
    busy_ = false;
}

bool RunExitSequence(const ExitSteps& steps, ShellEvents* events, const ShellTimer* timer,
                     platform::Clock& clock) {
    if (base::IsCloseing()) return false;
    base::SetCloseing(true);
    WriteRawLog("isCloseing = true;");
    for (int i = 0; i < kBusyWaitTimes && timer != nullptr && timer->Busy(); ++i) {
        clock.SleepMs(kBusyWaitMs);
    }
    WriteRawLog("delete pCtrlPages...");
    Run(steps.deleteCtrlPages);
    WriteRawLog("ModifyTrayIcon()...");
    Run(steps.removeTrayIcon);
    WriteRawLog("SavePost()...");
    Run(steps.savePost);
    WriteRawLog("delete pTelDrive;");
    Run(steps.deleteTelDrive);
    clock.SleepMs(kAfterTelDriveMs);
    WriteRawLog("delete pRemoteCtrl;");
    Run(steps.deleteRemoteCtrl);
    WriteRawLog("delete pMonitor;");
    Run(steps.deleteMonitor);
    WriteRawLog("delete _logFp ...");
    DeleteLogFp();
    WriteRawLog("Close Ok.");
    // Closing resets both events, so a quit or show set while the steps ran is dropped.
    if (events != nullptr) events->Close();
    Run(steps.releaseSockets);
    Run(steps.closeWindow);
    return true;
}

}  // namespace app
