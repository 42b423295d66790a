// Loading and running the lines: Run, LoadLine, the per-line load and run threads with
// their pacing, CloseAllTelLine and Reload.
//
// Pacing spreads the start of many lines over time: Run pauses LOAD_DELAY / 4 + 55 ms
// after starting each load thread; a load thread (but line 0's) waits for CPU headroom
// before it compiles; a run thread waits until every line is loaded, then (line number
// modulo 10) x 100 ms, then for CPU headroom, before it starts its script.
//
// Stopping: CloseAllTelLine asks every script to quit (quit request, abort flag, closing
// flag), waits until the scripts report stopped (at most 35 s), then gives the remaining
// ones the stop flag. It joins every line's load and run threads before it deletes the
// interpreters, so no thread is still inside an interpreter when it goes.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/closing_flag.h"
#include "base/log.h"
#include "engine/line_directory.h"
#include "engine/operator_alert.h"
#include "engine/script_file_cache.h"
#include "engine/tag_tel_basic.h"
#include "platform/clock.h"
#include "platform/cpu_usage.h"
#include "platform/whole_file.h"
#include "telephony/detached_call.h"
#include "telephony/line_events.h"
#include "telephony/tel_drive.h"

namespace telephony {
namespace {

// The first error line of a diagnostics file ("[Error]FILE(LINE): message" without its
// tag), or empty.
std::string FirstErrorOf(const std::string& diagnostics) {
    std::string text;
    if (platform::ReadWholeFile(diagnostics, size_t{1} << 20, text) != 0) return {};
    const size_t at = text.find("[Error]");
    if (at == std::string::npos) return {};
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    return text.substr(at + 7, std::min<size_t>(end - at - 7, 300));
}

// The script files of a reload that no longer compile. Each file is compiled once, on a
// detached channel, before any line is asked to stop: a broken edit must not take the
// lines that run the file down. The failed compile leaves its diagnostics file and raises
// its alert as at start; the log says the lines keep their running version.
std::set<std::string> ScriptsThatFail(const std::vector<std::pair<std::string, int>>& files) {
    std::set<std::string> tried;
    std::set<std::string> failed;
    for (const auto& [file, lineNo] : files) {
        if (file.empty() || !tried.insert(file).second) continue;
        TagDetachedCall channel(lineNo);
        engine::InstanceSetup setup;
        setup.scriptFile = file;
        setup.lineNo = lineNo;
        setup.channel = &channel;
        setup.loadMode = 1;  // compiled as the line will compile it (a protected file as plain)
        engine::TagTelBasic trial(setup);
        if (trial.InitRet() == 0) continue;
        failed.insert(file);
        const std::string diagnostics = "errmsg" + std::to_string(lineNo) + ".txt";
        const std::string first = FirstErrorOf(diagnostics);
        const std::string text = "Reload: " + file + " does not compile" +
                                 (first.empty() ? std::string() : " (" + first + ")") +
                                 "; its lines keep the version they run";
        base::WriteRunLog(text.c_str());
        // The operator sees where it broke without opening the file first.
        engine::RaiseOperatorAlert({"Reload", text, diagnostics});
    }
    return failed;
}

constexpr uint32_t kLoadPauseMs = 55;
constexpr uint32_t kRunEndPauseMs = 200;
constexpr uint32_t kAllLoadedPollMs = 200;
constexpr uint32_t kStartOffsetMs = 100;
constexpr uint32_t kReloadPauseMs = 35;
constexpr uint32_t kClosePollMs = 350;
constexpr uint32_t kCloseWaitMs = 35000;
constexpr uint32_t kStopSettleMs = 350;
constexpr uint32_t kSleepStepMs = 50;
// CPU headroom waits (checks, settle ms).
constexpr int kLoadChecks = 400;
constexpr uint32_t kLoadSettleMs = 75;
constexpr int kRunChecks = 200;
constexpr uint32_t kRunSettleMs = 65;

constexpr const char* kLoadingText = "加载...";
constexpr const char* kLoadFailedText = "加载不成功";

constexpr const char* kStoppedText = "Stopped: out of memory";
constexpr const char* kFailedText = "Stopped: failure";

// A line whose script was ended by a failure: its status, one alert (which the run log
// gets too).
void ReportStoppedLine(const TagTelLine& line, bool memory, const std::string& reason) {
    if (LineEvents* events = GetLineEvents())
        events->Status(line.lineNo, memory ? kStoppedText : kFailedText);
    char text[200];
    std::snprintf(text, sizeof text, "Line %d (%s) stopped: %s; its memory is freed", line.lineNo,
                  line.scriptFile.c_str(), reason.c_str());
    engine::RaiseOperatorAlert({"Line stopped", text, ""});
}

void LogBoth(const char* text) {
    base::WriteRawLog(text);
    base::WriteRunLog(text);
}

}  // namespace

void TagTelDrive::Sleep(uint32_t ms, const LineSlot* slot) {
    while (ms > 0) {
        if (slot != nullptr && slot->cancel.load(std::memory_order_relaxed)) return;
        const uint32_t step = ms < kSleepStepMs ? ms : kSleepStepMs;
        clock_.SleepMs(step);
        ms -= step;
    }
}

void TagTelDrive::PaceSleep(uint32_t ms) {
    while (ms > 0 && !Closing()) {
        const uint32_t step = ms < kSleepStepMs ? ms : kSleepStepMs;
        clock_.SleepMs(step);
        ms -= step;
    }
}

void TagTelDrive::WaitCpuHeadroom(int checks, uint32_t settleMs, const LineSlot* slot) {
    for (int i = 0; i < checks; ++i) {
        if (slot != nullptr && slot->cancel.load(std::memory_order_relaxed)) return;
        if (sampler_.Usage() < platform::kCpuHeadroomPercent) {
            Sleep(settleMs, slot);
            return;
        }
        Sleep(platform::kCpuBusySleepMs, slot);
    }
}

// --- Run ---

int TagTelDrive::Run(const std::string& cfgFileName) {
    std::lock_guard<std::mutex> lock(runMutex_);
    return RunLocked(cfgFileName);
}

int TagTelDrive::RunLocked(const std::string& cfgFileName) {
    base::WriteRawLog("CloseAllTelLine()...");
    runStarted_.store(1, std::memory_order_relaxed);
    CloseAllLocked();
    base::WriteRawLog("CloseAllTelLine().");
    engine::TagMemKvs::Process().Empty();

    if (lineCount_ == 0) {
        engine::RaiseOperatorAlert({base::kCfgErrorTitle, kNoLinesText, ""});
        return -1;
    }
    if (Closing()) return -3;  // asked to close before the lines were loaded
    LogBoth("Run Start ...");
    const int loadDelay = LoadDelay();
    // With a short pacing the main window may refresh while the lines load.
    if (loadDelay < 1000) base::SetCloseing(false);

    std::vector<LineSection> sections;
    if (!options_.readLineSections || options_.readLineSections(cfgFileName, &sections) != 0) {
        char text[600];
        std::snprintf(text, sizeof text, "Open cfg file error: %s", cfgFileName.c_str());
        engine::RaiseOperatorAlert({base::kCfgErrorTitle, text, ""});
        return -2;
    }
    allLoaded_.store(0, std::memory_order_relaxed);
    loadLinesCount.store(0, std::memory_order_relaxed);

    for (const LineSection& section : sections) {
        const int count = static_cast<int>(section.lines.size());
        for (int i = 0; i < count; ++i) {
            if (Closing()) break;
            char text[600];
            std::snprintf(text, sizeof text, "%d:%d, '%s'", count, i, section.script.c_str());
            base::WriteRawLog(text);
            LoadLineLocked(section.lines[static_cast<size_t>(i)], section.script, true);
        }
    }

    char text[64];
    std::snprintf(text, sizeof text, "LOAD_DELAY = %d", loadDelay);
    LogBoth(text);
    if (Closing()) {
        // The exit sequence owns the closing flag now; the lines never all loaded.
        LogBoth("Run stopped: the host is closing.");
        return -3;
    }
    LogBoth("Run End.");
    PaceSleep(kRunEndPauseMs);
    base::SetCloseing(false);
    allLoaded_.store(1, std::memory_order_relaxed);
    return 0;
}

// --- Loading one line ---

int TagTelDrive::LoadLine(int lineNo, const std::string& scriptFile, bool threaded) {
    std::lock_guard<std::mutex> lock(runMutex_);
    return LoadLineLocked(lineNo, scriptFile, threaded);
}

int TagTelDrive::LoadLineLocked(int lineNo, const std::string& scriptFile, bool threaded) {
    LineSlot* slot = Slot(lineNo);
    if (slot == nullptr) return -1;
    TagTelLine& line = *slot->line;
    line.loaded.store(1, std::memory_order_relaxed);
    // An earlier load of this line finishes first, so that the line has one load at a time.
    slot->loadThread.Join();
    {
        std::lock_guard<std::mutex> lock(slot->basicMutex);
        engine::TagTelBasic* basic = line.pBasic.load(std::memory_order_relaxed);
        if (basic != nullptr && RunStarted()) return basic->InitRet();
    }
    StopLine(*slot);
    line.loaded.store(0, std::memory_order_relaxed);
    line.scriptFile = scriptFile;

    if (threaded) {
        slot->cancel.store(false, std::memory_order_relaxed);
        if (!slot->loadThread.Start([this, slot] { LineLoadThread(*slot); })) {
            char text[64];
            std::snprintf(text, sizeof text, "%d: load thread not started", lineNo);
            base::WriteRunLog(text);
            return -1;
        }
        const int loadDelay = LoadDelay();
        PaceSleep(static_cast<uint32_t>(loadDelay > 0 ? loadDelay / 4 : 0));
        PaceSleep(kLoadPauseMs);
        return 0;
    }
    engine::TagMemKvs::Process().Empty();
    return BuildInterpreter(*slot, 0)->InitRet();
}

int TagTelDrive::UnloadLine(int lineNo) {
    std::lock_guard<std::mutex> lock(runMutex_);
    LineSlot* slot = Slot(lineNo);
    if (slot == nullptr) return -1;
    StopLine(*slot);
    return 0;
}

engine::TagTelBasic* TagTelDrive::BuildInterpreter(LineSlot& slot, int loadMode) {
    TagTelLine& line = *slot.line;
    engine::InstanceSetup setup;
    setup.scriptFile = line.scriptFile;
    setup.lineNo = line.lineNo;
    setup.channel = line.pKvCall.get();
    setup.loadMode = loadMode;
    setup.linesCount = lineCount_;
    setup.line = &line;
    auto basic = std::make_unique<engine::TagTelBasic>(setup);
    basic->SetLine(&line);
    basic->AddObserver(options_.observer);
    LineSound& sound = LineSound::Of(*basic);
    // Other folders' per-line state is made now, before other lines can reach the line.
    engine::PrepareLineInstance(*basic);
    std::lock_guard<std::mutex> lock(slot.basicMutex);
    line.pBasic.store(basic.get(), std::memory_order_relaxed);
    slot.sound = &sound;
    return basic.release();
}

void TagTelDrive::DeleteInterpreter(LineSlot& slot) {
    engine::TagTelBasic* basic;
    {
        std::lock_guard<std::mutex> lock(slot.basicMutex);
        basic = slot.line->pBasic.exchange(nullptr, std::memory_order_relaxed);
        slot.sound = nullptr;
    }
    delete basic;
}

void TagTelDrive::JoinLineThreads(LineSlot& slot) {
    slot.loadThread.Join();
    slot.runThread.Join();
}

void TagTelDrive::StopLine(LineSlot& slot) {
    slot.cancel.store(true, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(slot.basicMutex);
        if (engine::TagTelBasic* basic = slot.line->pBasic.load(std::memory_order_relaxed)) {
            engine::RunFlags& flags = basic->Flags();
            flags.reloadRequest.Set(false);
            flags.quitRequest.Set(true);
            flags.closing.Set(true);
            flags.stop.Set(true);
            slot.line->pKvCall->SetAbort(true);
            slot.line->pKvCall->Wake().Notify();
        }
    }
    JoinLineThreads(slot);
    DeleteInterpreter(slot);
    slot.cancel.store(false, std::memory_order_relaxed);
}

void TagTelDrive::LineLoadThread(LineSlot& slot) {
    TagTelLine& line = *slot.line;
    const int lineNo = line.lineNo;
    char text[700];
    if (LineEvents* events = GetLineEvents()) {
        events->ScriptName(lineNo, line.scriptFile);
        events->Status(lineNo, kLoadingText);
    }
    std::snprintf(text, sizeof text, "%d Loading...", lineNo);
    LogBoth(text);

    if (lineNo != 0) WaitCpuHeadroom(kLoadChecks, kLoadSettleMs, &slot);
    if (slot.cancel.load(std::memory_order_relaxed)) return;

    try {
        engine::TagTelBasic* basic = BuildInterpreter(slot, 1);
        line.loaded.store(1, std::memory_order_relaxed);
        const int initRet = basic->InitRet();
        std::snprintf(text, sizeof text, "%d: new TagTelBasic(%s) OK. ret=%d", lineNo,
                      line.scriptFile.c_str(), initRet);
        LogBoth(text);
        if (initRet != 0) {
            if (LineEvents* events = GetLineEvents()) events->Status(lineNo, kLoadFailedText);
            return;
        }
        if (!slot.runThread.Start([this, &slot] { LineRunThread(slot); })) {
            std::snprintf(text, sizeof text, "%d: run thread not started", lineNo);
            base::WriteRunLog(text);
        }
    } catch (const std::exception& e) {
        engine::RaiseOperatorAlert({"加载脚本错误...", e.what(), ""});
        base::WriteRunLog(e.what());
        return;
    } catch (...) {
        engine::RaiseOperatorAlert({"Error", "TagTelDrive::LineLoadThread()", ""});
    }

    const int loaded = loadLinesCount.fetch_add(1, std::memory_order_relaxed) + 1;
    if (loaded % 10 == 0) {
        std::printf("  loadLinesCount=%d\n", loaded);
        std::fflush(stdout);
    }
    std::snprintf(text, sizeof text, "%d Loaded.", lineNo);
    base::WriteRawLog(text);
}

// The run thread owns the line's interpreter while it runs it: only this thread replaces
// it on a reload, and the host deletes it only after joining this thread.
void TagTelDrive::LineRunThread(LineSlot& slot) {
    TagTelLine& line = *slot.line;
    char text[64];
    base::WriteRawLog("LineRunThread...");
    for (;;) {
        engine::TagTelBasic* basic = line.pBasic.load(std::memory_order_relaxed);
        if (basic == nullptr) return;
        std::snprintf(text, sizeof text, "pBasic->initRet=%d", basic->InitRet());
        base::WriteRawLog(text);
        if (basic->InitRet() != 0) return;

        while (!AllLoaded()) {
            if (slot.cancel.load(std::memory_order_relaxed)) return;
            clock_.SleepMs(kAllLoadedPollMs);
        }
        Sleep(static_cast<uint32_t>(line.lineNo % 10) * kStartOffsetMs, &slot);
        WaitCpuHeadroom(kRunChecks, kRunSettleMs, &slot);
        if (slot.cancel.load(std::memory_order_relaxed)) return;

        try {
            basic->Run();
        } catch (const std::exception& e) {
            // Memory ran out under the script (or another failure no result could carry):
            // the line stops, and what its interpreter held is freed at once, so the
            // other lines go on and a quit need not wait for it.
            const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
            const std::string reason = memory ? "out of memory" : e.what();
            DeleteInterpreter(slot);
            ReportStoppedLine(line, memory, reason);
            return;
        }

        if (slot.cancel.load(std::memory_order_relaxed)) return;
        if (!basic->Flags().reloadRequest.Get() || basic->Line() == nullptr) return;
        Sleep(kReloadPauseMs, &slot);
        WaitCpuHeadroom(kRunChecks, kRunSettleMs, &slot);
        if (slot.cancel.load(std::memory_order_relaxed)) return;
        DeleteInterpreter(slot);
        BuildInterpreter(slot, 1);
        std::snprintf(text, sizeof text, "LineRunThread: %d.", line.lineNo);
        base::WriteRawLog(text);
    }
}

// --- Stopping all lines ---

void TagTelDrive::CloseAllTelLine() {
    // Before the lock: a Run still loading lines holds it and looks at this between loads.
    closeAsked_.store(true, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(runMutex_);
    CloseAllLocked();
}

void TagTelDrive::CloseAllLocked() {
    // Asks every script to quit. The lines' threads see the cancel and start no script.
    auto askToQuit = [this](bool cancel) {
        for (int i = 0; i < lineCount_; ++i) {
            LineSlot& slot = *lines_[static_cast<size_t>(i)];
            if (cancel) slot.cancel.store(true, std::memory_order_relaxed);
            std::lock_guard<std::mutex> lock(slot.basicMutex);
            engine::TagTelBasic* basic = slot.line->pBasic.load(std::memory_order_relaxed);
            if (basic == nullptr) continue;
            engine::RunFlags& flags = basic->Flags();
            if (!cancel && flags.stopped.Get()) continue;
            flags.reloadRequest.Set(false);
            flags.quitRequest.Set(true);
            if (cancel) slot.line->pKvCall->SetAbort(true);
            flags.closing.Set(true);
            slot.line->pKvCall->Wake().Notify();
        }
    };
    auto allStopped = [this] {
        for (int i = 0; i < lineCount_; ++i) {
            LineSlot& slot = *lines_[static_cast<size_t>(i)];
            std::lock_guard<std::mutex> lock(slot.basicMutex);
            engine::TagTelBasic* basic = slot.line->pBasic.load(std::memory_order_relaxed);
            if (basic != nullptr && !basic->Flags().stopped.Get()) return false;
        }
        return true;
    };

    askToQuit(true);
    base::WriteRawLog("CloseAllTelLine(): 1");

    // A script that began its run just as the request came has cleared it again: it is
    // asked once more at every poll until it reports stopped.
    for (uint32_t waited = 0; !allStopped() && waited < kCloseWaitMs; waited += kClosePollMs) {
        clock_.SleepMs(kClosePollMs);
        askToQuit(false);
    }
    base::WriteRawLog("CloseAllTelLine(): 2");

    bool stopGiven = false;
    for (int i = 0; i < lineCount_; ++i) {
        LineSlot& slot = *lines_[static_cast<size_t>(i)];
        std::lock_guard<std::mutex> lock(slot.basicMutex);
        if (engine::TagTelBasic* basic = slot.line->pBasic.load(std::memory_order_relaxed)) {
            slot.line->pKvCall->SetAbort(true);
            basic->Flags().stop.Set(true);
            slot.line->pKvCall->Wake().Notify();
            stopGiven = true;
        }
    }
    // Time for the scripts to leave their last operation (none to wait for without one).
    if (stopGiven) Sleep(kStopSettleMs);
    base::WriteRawLog("CloseAllTelLine(): 3");

    for (int i = 0; i < lineCount_; ++i) {
        LineSlot& slot = *lines_[static_cast<size_t>(i)];
        char text[48];
        std::snprintf(text, sizeof text, "\tCloseAllTelLine()3: %d", i);
        base::WriteRawLog(text);
        JoinLineThreads(slot);
        DeleteInterpreter(slot);
        slot.cancel.store(false, std::memory_order_relaxed);
    }
    base::WriteRawLog("CloseAllTelLine(): 4");
}

// --- Reload ---

void TagTelDrive::Reload() {
    std::lock_guard<std::mutex> lock(runMutex_);
    ReloadLocked();
}

void TagTelDrive::ReloadLocked() {
    if (Closing()) return;
    bool restart = false;
    for (int i = 0; i < lineCount_ && !restart; ++i) {
        LineSlot& slot = *lines_[static_cast<size_t>(i)];
        std::lock_guard<std::mutex> lock(slot.basicMutex);
        engine::TagTelBasic* basic = slot.line->pBasic.load(std::memory_order_relaxed);
        if (basic != nullptr && (basic->Flags().stopped.Get() || basic->InitRet() < 0)) {
            restart = true;
        }
    }
    if (restart) {
        RunLocked(kMainCfgFile);
        return;
    }
    engine::TagMemKvs::Process().Empty();
    std::vector<std::pair<std::string, int>> files;
    for (int i = 0; i < lineCount_; ++i) {
        const TagTelLine& line = *lines_[static_cast<size_t>(i)]->line;
        files.emplace_back(line.scriptFile, line.lineNo);
    }
    const std::set<std::string> broken = ScriptsThatFail(files);
    const int loadDelay = LoadDelay();
    for (int i = 0; i < lineCount_; ++i) {
        if (Closing()) return;
        LineSlot& slot = *lines_[static_cast<size_t>(i)];
        if (broken.count(slot.line->scriptFile) != 0) continue;
        {
            std::lock_guard<std::mutex> lock(slot.basicMutex);
            engine::TagTelBasic* basic = slot.line->pBasic.load(std::memory_order_relaxed);
            if (basic == nullptr) continue;
            basic->RequestReload(true);
        }
        PaceSleep(static_cast<uint32_t>(loadDelay > 0 ? loadDelay / 4 : 0) + kLoadPauseMs);
    }
}

}  // namespace telephony
