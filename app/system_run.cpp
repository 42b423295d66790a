// The running system on the shell's main thread: start-up in order, the main loop with its
// timer tick, and the exit sequence with the line host, the monitor table and the logger.
#include "app/system_run.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "base/closing_flag.h"
#include "coord/shared_coord.h"
#include "app/form_pos.h"
#include "app/line_checks.h"
#include "app/line_sections.h"
#include "app/map_cfg.h"
#include "app/operator_alerts.h"
#include "app/service_notify.h"
#include "app/run_cfg.h"
#include "app/shell_events.h"
#include "app/shell_messages.h"
#include "app/shell_sequence.h"
#include "app/shell_signals.h"
#include "app/web/console_start.h"
#include "monitor/observe/call_insight.h"
#include "monitor/observe/service_metrics.h"
#include "app/write_log.h"
#include "engine/call_ops.h"
#include "engine/operator_alert.h"
#include "monitor/debugger/debug_pages.h"
#include "monitor/display.h"
#include "monitor/line_monitor.h"
#include "monitor/line_run_observer.h"
#include "monitor/remote_ctrl.h"
#include "base/run_cfg.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/local_time.h"
#include "platform/single_instance.h"
#include "platform/terminal_text.h"
#include "platform/thread.h"
#include "telephony/tel_drive.h"

namespace app {

namespace {

constexpr uint32_t kFailedHostDelayMs = 600;

// Engine alerts join the shell's list, so there is one list of alerts for the console.
void ForwardEngineAlerts() {
    engine::SetOperatorAlertSink([](const engine::OperatorAlert& alert) {
        std::string text = alert.text;
        if (!alert.file.empty()) text += " (see " + alert.file + ")";
        PostOperatorAlert(alert.title, text);
    });
}

// Exit( of a script: a non-zero code tells the companion program first, then the shell
// is asked to quit.
void InstallExitHandler() {
    engine::SetProcessQuitHandler([](engine::TagTelBasic&, int code) {
        if (code != 0) SignalExitEvent();
        Exit();
    });
}

// "Connected:%d.%d: Ex:%d.%d, In:%d, Vir:%d, Ip:%d.%d" and its Chinese form, with the
// number of lines waiting for a reload when there are any.
std::string CountsLine(const telephony::TagTelDrive& drive, bool english) {
    int ex = 0, in = 0, vir = 0, ip = 0;
    int connected = drive.CountConnectedLines(ex, in, vir, ip);
    int exDial = 0, ipDial = 0;
    int dialing = drive.CountDialingLines(exDial, ipDial);
    char text[160];
    std::snprintf(text, sizeof text,
                  english ? "Connected:%d.%d: Ex:%d.%d, In:%d, Vir:%d, Ip:%d.%d"
                          : "连通数:%d.%d: 外:%d.%d, 内:%d, 虚:%d, Ip:%d.%d",
                  connected, dialing, ex, exDial, in, vir, ip, ipDial);
    std::string line = text;
    int waiting = drive.CountWaitingReload();
    if (waiting > 0) {
        std::snprintf(text, sizeof text, " Waiting Reload Num:%d", waiting);
        line += text;
    }
    return line;
}

// One line of the shell's own text on standard output, in the stream's character set.
void Say(const std::string& gbk) {
    platform::WriteToStream(stdout, gbk + "\n");
    std::fflush(stdout);
}

// The process-wide objects of the running system and the threads that work on them.
class SystemRun {
  public:
    int Run();

  private:
    void Create();
    void StartReload();
    void DeleteTelDrive();
    void DeleteMonitor();
    void DeleteRemoteCtrl();
    void CheckLines();
    void ShowCounts();
    void ShowStatus();
    void RefreshGrid();
    uint32_t ContinueGrid(uint32_t waitMs);
    void StartConsole();
    void UpdateConsole();

    ShellEvents events_;
    // The lines' status and statements for the monitor; given to every interpreter the
    // host builds, so it outlives the host.
    monitor::LineRunObserver lineObserver_;
    telephony::TagTelDrive* drive_ = nullptr;  // `pTelDrive`
    monitor::TagMonitor* monitor_ = nullptr;   // `pMonitor`
    monitor::TagRemoteCtrl* remoteCtrl_ = nullptr;  // `pRemoteCtrl`
    std::unique_ptr<web::WebConsole> console_;      // stopped first by the exit sequence
    std::string clockText_;
    platform::Thread mainRunThread_;
    platform::Thread reloadThread_;
    std::atomic<bool> reloading_{false};
    LineAlarm alarm_;  // the notification icon's state
    bool english_ = false;
    std::string infoText_;
    std::string lineText_;
    std::string countsText_;
    std::string coordText_;  // the coordination back-end line of the console and monitor
    // A grid refresh cut into slices: the next slice is due at gridDue_ while gridPending_.
    // Paced by the main loop, so no sleep holds quit, SIGTERM or SIGHUP.
    bool startFailed_ = false;  // the line host could not be built: the exit status says so
    bool gridPending_ = false;
    uint32_t gridDue_ = 0;
};

void SystemRun::Create() {
    TagRunCfg& cfg = RunCfg();
    telephony::TagTelDrive::Options options;
    options.observer = &lineObserver_;
    options.readLineSections = ReadLineSections;
    const int cfgStatus = ReadHostCfg(telephony::TagTelDrive::kMainCfgFile, &cfg);
    english_ = cfg.languageType;
    SetLogLevel(cfg.isWriteLog);
    if (cfgStatus < 0) {
        platform::SleepMs(kFailedHostDelayMs);
        infoText_ = ReportCreateFailure(cfgStatus, english_);
        startFailed_ = true;
        return;
    }
    drive_ = new telephony::TagTelDrive(&cfg, options);
    telephony::SetTelDrive(drive_);
    lineObserver_.SetLineCount(drive_->LineCount());  // before any line runs
    lineObserver_.SetShowsStatements(cfg.isDispSente != 0);
    monitor::observe::StartCallInsight(drive_->LineCount());  // before any line runs
    monitor::SetDebugLines(drive_, cfg.isDispSente == 1);  // before any line is built

    platform::LocalTime t = platform::LocalTimeNow();
    char text[128];
    std::snprintf(text, sizeof text, "%d-%d-%d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    infoText_ = text;
    int ex = 0, in = 0, vir = 0, ip = 0;
    int lines = drive_->CountLinesByType(ex, in, vir, ip);
    std::snprintf(text, sizeof text,
                  english_ ? "Lines:%d: Ex:%d, In:%d, Vir:%d, Ip:%d"
                           : "总线数:%d: 外:%d, 内:%d, 虚:%d, Ip:%d",
                  lines, ex, in, vir, ip);
    lineText_ = text;

    WriteRunLog("TagMonitor()...");
    monitor_ = new monitor::TagMonitor(drive_->LineCount(), cfg);
    monitor::SetMonitor(monitor_);
    monitor_->SetKeyDisplayModes(drive_);
    WriteRunLog("TagMonitor() OK.");
    remoteCtrl_ = new monitor::TagRemoteCtrl(drive_->LineCount(), cfg.monitorPort,
                                             cfg.monitorMaxConn, monitor_,
                                             base::RunKeyText("MONITOR_ALLOW", ""),
                                             cfg.languageType);
    monitor_->SetCellChangeListener(remoteCtrl_);
    WriteRunLog("TagRemoteCtrl().");
    monitor_->DispMonitor(*drive_, drive_->LineCount(), drive_->Status() == 0);
    // The stored column widths over the laid-out grid, repeated for every column group.
    if (ApplyFormPos(FormPosCfg(), monitor_->Grid()) && RunCfg().colGroupNum > 1)
        monitor_->Grid().RepeatGroupWidths();
    WriteRunLogDetail("DispMonitor().");

    telephony::TagTelDrive* drive = drive_;
    mainRunThread_.Start([drive] {
        WriteRunLogDetail("MainRunThread()...");
        drive->Run(telephony::TagTelDrive::kMainCfgFile);
    });
    WriteRawLog("Create : MainRunThread..");
}

void SystemRun::StartReload() {
    if (drive_ == nullptr || drive_->Status() != 0) return;
    if (reloading_.exchange(true)) return;  // one reload at a time
    monitor::CloseAllDebugPages();
    reloadThread_.Join();
    telephony::TagTelDrive* drive = drive_;
    NotifyServiceManager("RELOADING=1");
    monitor::observe::ProcessMetrics().Reload();
    reloadThread_.Start([this, drive] {
        drive->Reload();
        reloading_.store(false);
        NotifyServiceManager("READY=1");
    });
}

void SystemRun::DeleteTelDrive() {
    monitor::SetDebugLines(nullptr, false);  // the debugger pages go first
    if (drive_ != nullptr) drive_->CloseAllTelLine();
    mainRunThread_.Join();
    reloadThread_.Join();
    monitor::observe::StopCallInsight();  // the lines have ended: their calls are filed
    if (drive_ == nullptr) return;
    if (monitor_ != nullptr) monitor_->SetKeyDisplayModes(nullptr);
    telephony::SetTelDrive(nullptr);
    delete drive_;
    drive_ = nullptr;
}

void SystemRun::DeleteRemoteCtrl() {
    if (remoteCtrl_ == nullptr) return;
    if (monitor_ != nullptr) monitor_->SetCellChangeListener(nullptr);
    delete remoteCtrl_;
    remoteCtrl_ = nullptr;
}

void SystemRun::DeleteMonitor() {
    if (monitor_ == nullptr) return;
    monitor::SetMonitor(nullptr);
    delete monitor_;
    monitor_ = nullptr;
}

// The line checks of the tick. Where the notification icon changed, its tip goes to
// standard output; a pass cut short by the exit sequence changes nothing.
void SystemRun::CheckLines() {
    if (monitor_ == nullptr) return;
    const int errors = app::CheckLines(drive_, *monitor_, RunCfg());
    if (base::IsCloseing() || !alarm_.Update(errors)) return;
    Say(AlarmTipText(errors, english_));
}

// "coord: in process, server NAME" or "coord: redis ADDRESS STATE, server NAME": where the shared queues live, whether
// they can be reached, and this server's name (never the password).
std::string CoordLine() {
    const coord::CoordStatus c = coord::GetCoordStatus();
    std::string line = "coord: " + c.backend;
    if (!c.address.empty()) line += " " + c.address + " " + c.state;
    line += ", server " + c.server;
    return line;
}

// The counts line goes to standard output when it changes: there is no panel to show it.
void SystemRun::ShowCounts() {
    if (drive_ == nullptr) return;
    std::string line = CountsLine(*drive_, english_);
    // Monitoring clients get the counts line and the coordination back-end with every reply.
    std::string coordLine = CoordLine();
    if (coordLine != coordText_) {
        coordText_ = std::move(coordLine);
        Say(coordText_);
    }
    if (remoteCtrl_ != nullptr) remoteCtrl_->SetSummaryText(line + "  " + coordText_);
    UpdateConsole();
    if (line == countsText_) return;
    countsText_ = line;
    Say(countsText_);
}

// The web console: the status area's texts go to it every tick; its commands come back
// to this thread as shell messages, except hang-up and typed keys, which touch one line.
void SystemRun::StartConsole() {
    web::ConsoleActions actions;
    actions.reload = [] { PostShellMessage(ShellMessage::kReload); };
    actions.exit = [] { PostShellMessage(ShellMessage::kSysQuit); };
    telephony::TagTelDrive* drive = drive_;
    actions.hangup = [drive](int line) {
        uint8_t kind = 0;
        telephony::TagKvCall* call =
            drive != nullptr && drive->Status() == 0 && line < drive->LineCount()
                ? drive->GetCall(line, kind)
                : nullptr;
        if (call == nullptr) return -1;
        call->Hangup();
        return 0;
    };
    actions.runLogName = [] {
        std::string name = LogFpFileName();
        return name.empty() ? RunCfg().logFile : name;
    };
    web::ConsoleFacts facts;
    facts.english = english_;
    facts.dispSente = RunCfg().isDispSente == 1;
    facts.title = english_ ? "Windrelle CTI Server" : "Windrelle语音系统 运行平台";
    const std::string title = base::RunKeyText("FORM_TITLE", "");
    if (!title.empty()) facts.title = title;
    facts.version = kVersionText;
    const uint32_t interval = static_cast<uint32_t>(RunCfg().dispDelay > 0 ? RunCfg().dispDelay : 1);
    // The console holds the debugger pages: the page controller of the start trace.
    WriteRawLog("new TagCtrlPages()...");
    console_ = web::StartWebConsole(drive_, monitor_, std::move(actions), std::move(facts),
                                    interval);
    WriteRawLog("new TagCtrlPages() OK.");
    UpdateConsole();
    if (console_ != nullptr) Say("Web console: " + console_->LoginUrl());
}

void SystemRun::UpdateConsole() {
    if (console_ == nullptr) return;
    web::ConsoleStatus status;
    status.info = infoText_;
    status.clock = clockText_;
    status.monitorText = remoteCtrl_ != nullptr ? remoteCtrl_->PanelText() : std::string();
    status.lineText = lineText_;
    status.countsText = countsText_;
    status.coordText = coordText_;
    status.warning = alarm_.Warning();
    if (status.warning) status.warningText = AlarmTipText(alarm_.ErrorCount(), english_);
    console_->SetStatus(status);
}

// What the main window would show when asked to: the panels' texts.
void SystemRun::ShowStatus() {
    Say(std::string(kVersionText) + " " + infoText_ + "\n" + lineText_ + "\n" + countsText_);
    if (alarm_.Warning()) Say(AlarmTipText(alarm_.ErrorCount(), english_));
}

void SystemRun::RefreshGrid() {
    if (monitor_ == nullptr || base::IsCloseing()) {
        gridPending_ = false;
        return;
    }
    gridPending_ = !monitor_->RefreshGridSlice();
    gridDue_ = platform::TickCount() + monitor::TagMonitor::kRefreshPauseMs;
}

// Runs the grid's next slice when it is due; returns how long the loop may wait at most.
uint32_t SystemRun::ContinueGrid(uint32_t waitMs) {
    if (!gridPending_) return waitMs;
    const int32_t untilDue = static_cast<int32_t>(gridDue_ - platform::TickCount());
    if (untilDue <= 0) {
        RefreshGrid();
        return gridPending_ ? std::min<uint32_t>(waitMs, monitor::TagMonitor::kRefreshPauseMs)
                            : waitMs;
    }
    return std::min<uint32_t>(waitMs, static_cast<uint32_t>(untilDue));
}

int SystemRun::Run() {
    base::SetCloseing(true);
    ForwardEngineAlerts();
    InitShell(telephony::TagTelDrive::kMainCfgFile, &events_);
    SetLogLevel(RunCfg().isWriteLog);
    ShellSignals signals(events_.Quit(), [this] { StartReload(); });
    if (!signals.ok()) PostOperatorAlert(kCfgErrorTitle, signals.Error());
    InstallExitHandler();

    Create();
    WriteRawLog("InitSystem() OK.");
    Say(std::string(kVersionText) + " " + infoText_);
    if (!lineText_.empty()) Say(lineText_);
    std::string logName = LogFpFileName();
    if (!logName.empty()) Say("Run log: " + logName);
    StartConsole();
    if (!startFailed_) NotifyServiceManager("READY=1\nSTATUS=" + platform::GbkToUtf8(lineText_));

    ShellTimer::Hooks hooks;
    hooks.showClock = [this](const std::string& clock) { clockText_ = clock; };
    hooks.showWindow = [this] { ShowStatus(); };
    hooks.checkLines = [this] { CheckLines(); };
    hooks.refreshGrid = [this] {
        lineObserver_.Publish();
        RefreshGrid();
    };
    hooks.showCounts = [this] { ShowCounts(); };
    ShellTimer timer(events_, hooks);

    ExitSteps steps;
    steps.deleteCtrlPages = [this] { console_.reset(); };
    steps.savePost = [this] {
        SavePost(FormPosCfg(), monitor_ != nullptr ? &monitor_->Grid() : nullptr);
    };
    steps.deleteTelDrive = [this] { DeleteTelDrive(); };
    steps.deleteRemoteCtrl = [this] { DeleteRemoteCtrl(); };
    steps.deleteMonitor = [this] { DeleteMonitor(); };

    const uint32_t interval =
        static_cast<uint32_t>(RunCfg().dispDelay > 0 ? RunCfg().dispDelay : 1);
    uint32_t lastTick = platform::TickCount() - interval;
    for (;;) {
        if (platform::TickCount() - lastTick >= interval) {
            lastTick = platform::TickCount();
            SignalRequests asked = signals.ok() ? signals.Poll() : SignalRequests{};
            // A system whose line host could not be built has shown its failure and ends,
            // so that a service manager sees the failure. One still loading its lines has not
            // finished starting (the closing flag holds the timer while LOAD_DELAY is long,
            // or for good when the host found no line to load): a quit request ends it at once.
            const bool starting =
                drive_ == nullptr || base::IsCloseing() || !drive_->AllLoaded();
            if ((drive_ == nullptr && startFailed_) ||
                (starting && (asked.quit || events_.TakeQuitRequest(0)))) {
                base::SetCloseing(false);
                PostShellMessage(ShellMessage::kSysQuit);
            }
            timer.Tick();
        }
        bool ended = false;
        ShellMessage message;
        while (TakeShellMessage(&message)) {
            if (message == ShellMessage::kSysQuit) NotifyServiceManager("STOPPING=1");
            if (message == ShellMessage::kSysQuit && RunExitSequence(steps, &events_, &timer)) {
                ended = true;
            }
            if (message == ShellMessage::kReload && !base::IsCloseing()) StartReload();
        }
        if (ended) break;
        uint32_t elapsed = platform::TickCount() - lastTick;
        if (elapsed < interval) {
            const uint32_t waitMs = ContinueGrid(interval - elapsed);
            if (waitMs > 0) ShellMessageWake().Wait(waitMs);
        }
    }

    engine::SetProcessQuitHandler({});
    engine::SetOperatorAlertSink({});
    return startFailed_ ? 1 : 0;
}

}  // namespace

int RunSystem() {
    platform::SingleInstanceGuard guard(platform::LockFilePath(kInstanceMutexName));
    platform::SingleInstanceGuard::Result taken = guard.Acquire();
    if (taken != platform::SingleInstanceGuard::Result::kAcquired) {
        return RunSecondInstance(guard.Error());
    }
    std::printf("Windrelle CTI Server %s\n", WINDRELLE_VERSION);
    SystemRun system;
    return system.Run();
}

}  // namespace app
