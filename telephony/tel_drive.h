// The line host `TagTelDrive`: the one object that owns every telephone line of the
// running system. It reads the line sections of the configuration, creates the three card
// drivers (digital trunk board, the line-less SIP driver, virtual lines), builds the line
// table with one `TagTelLine` per line and writes "LinesList.txt". On the shell's request
// it loads each configured line's script into an interpreter on a load thread and runs it
// on the line's run thread (tel_drive_run.cpp); it stops all scripts, reloads them, frees
// lines and drivers at shutdown, and answers the per-line and summary queries of the main
// window, the monitor, the channels and the scripts.
//
// Threads.
//   - The line table, the line count and the drivers do not change after construction.
//   - Run, CloseAllTelLine, Reload and the destructor run one at a time (run lock). The
//     destructor asks a Run or Reload in progress to stop early.
//   - A line's interpreter reference changes only under the line's lock: the load thread
//     stores it, the run thread replaces it on a reload, CloseAllTelLine removes it. Who
//     uses another line's interpreter (flags, queries) holds that lock meanwhile; deleting
//     happens only after the reference is gone and the line's threads are joined, so no
//     interpreter is freed while a thread uses it.
//   - Each line's load and run threads (512 KiB stacks) are joined before the interpreter
//     they use is deleted, at the latest by CloseAllTelLine.
//   - The queries read atomics only (channel state words, interpreter references) or take
//     the line's lock; any thread may call them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/run_cfg.h"
#include "engine/line_directory.h"
#include "telephony/line_events.h"
#include "platform/thread.h"
#include "telephony/call_directory.h"
#include "telephony/kv_card.h"
#include "telephony/line_sound.h"
#include "telephony/tel_line.h"

namespace engine {
class RunObserver;
}
namespace platform {
class Clock;
class CpuSampler;
}  // namespace platform

namespace telephony {

// What the host uses besides the configuration. Tests replace them; empty and null
// members take the process's own.
// One line section of the configuration: a list of line numbers and the script file those
// lines run.
struct LineSection {
    std::vector<int> lines;  // in list order
    std::string script;      // the value as written (blanks removed)
};

// Reads the line sections of a configuration file in file order: 0, or -2 when the file
// cannot be opened.
using LineSectionReader =
    std::function<int(const std::string& fileName, std::vector<LineSection>* sections)>;

struct TelDriveOptions {
    // Reads the line sections for Run (the process shell passes its configuration reader);
    // empty: no file can be read.
    LineSectionReader readLineSections;
    // Makes `pPhyCard`; empty: MakePhysCard() (phys_card.h).
    std::function<std::unique_ptr<TagKvCard>()> makePhysCard;
    // The host's own sleeps and polls (pacing, waits); null: the system clock.
    platform::Clock* clock = nullptr;
    // The CPU usage behind the headroom waits; null: the process's sampler.
    platform::CpuSampler* sampler = nullptr;
    // Given to every interpreter the host builds (statement display, debugger).
    engine::RunObserver* observer = nullptr;
    // Whether construction writes "LinesList.txt" into the working directory. A host
    // built for a single script (`windrelle run`) leaves the running system's list alone.
    bool writeLinesList = true;
};

class TagTelDrive final : public CallDirectory,
                          public engine::LineDirectory,
                          public KeyDisplayModes,
                          public LineDisplaySource {
  public:
    using Options = TelDriveOptions;

    // Builds the host for the run configuration cfg, read by the caller (null: one virtual
    // line is made). Afterwards Status() is 0 and the host is registered as the process's
    // call directory.
    explicit TagTelDrive(const base::TagRunCfg* cfg, Options options = {});
    // Stops every script, frees the lines card by card, then the drivers.
    ~TagTelDrive();
    TagTelDrive(const TagTelDrive&) = delete;
    TagTelDrive& operator=(const TagTelDrive&) = delete;

    // 0 ready; -1 while being built.
    int Status() const { return status_.load(std::memory_order_relaxed); }
    bool RunStarted() const { return runStarted_.load(std::memory_order_relaxed) != 0; }
    bool AllLoaded() const { return allLoaded_.load(std::memory_order_relaxed) != 0; }
    int LineCount() const override { return lineCount_; }
    // Lines whose load threads finished since the last Run started.
    int LoadLinesCount() const { return loadLinesCount.load(std::memory_order_relaxed); }
    // The line numbered lineNo, or null outside 0 .. LineCount() - 1.
    TagTelLine* Line(int lineNo) const;
    TagKvCard* PhyCard() const { return pPhyCard.get(); }
    TagKvCard* SipCard() const { return pSipCard.get(); }
    TagKvCard* VirCard() const { return pVirCard.get(); }

    // --- Loading and running (tel_drive_run.cpp) ---

    // Stops any running scripts, then loads and starts every line named in the line
    // sections of cfgFileName. 0; -1 when there are no lines; -2 when the file cannot be
    // opened.
    int Run(const std::string& cfgFileName);
    // Loads one line. -1 for a number outside the table. threaded: starts the line's load
    // thread, paces (LOAD_DELAY / 4 + 55 ms) and answers 0; otherwise compiles on the
    // calling thread and answers the compile result. While a Run is in effect, a line that
    // has an interpreter keeps it (its compile result is answered).
    int LoadLine(int lineNo, const std::string& scriptFile, bool threaded);
    // The main window's reload: a full Run of "RoRurRun.cfg" when a line has stopped or
    // failed to compile, otherwise a reload request to every line, one after the other.
    void Reload();
    // Stops every running script and deletes every interpreter (lines and channels stay).
    // A Run or Reload still loading lines stops loading at once (within one 50 ms pacing
    // step) and no later Run or Reload loads any: the host is on its way out.
    void CloseAllTelLine();
    // Stops one line's script (quit request, closing and stop flags, abort), joins the
    // line's threads and deletes its interpreter. -1 for a number outside the table, else
    // 0. A caller that runs an interpreter of LoadLine(..., false) on its own thread ends
    // that run before it unloads the line.
    int UnloadLine(int lineNo);

    // --- Queries ---

    // The channel of line lineNo and the kind of its card (kCardPhys, kCardSip,
    // kCardVir); null and kCardNone, with a run log line, for any other number.
    TagKvCall* GetCall(int lineNo, uint8_t& kind) override;
    // true when the line has an interpreter and its channel is connected: start is the
    // talk start (seconds since the epoch), seconds the time talked since.
    bool GetTalkTime(int lineNo, int& seconds, int64_t& start) const;
    // The channel's blocked word; -1 when the line has no interpreter or is not in the
    // table.
    int GetBlockState(int lineNo) const;
    // Counts of all lines by type class; answers the line count.
    int CountLinesByType(int& ex, int& in, int& vir, int& ip) const;
    // The same over the lines whose channel is connected; answers their number.
    int CountConnectedLines(int& ex, int& in, int& vir, int& ip) const;
    // Adds the dialling lines (channel state 0) of external and Ip types to ex and ip,
    // which the caller zeroes; answers the number of dialling lines.
    int CountDialingLines(int& ex, int& ip) const;
    // The number of lines whose interpreter has a pending reload request.
    int CountWaitingReload() const;
    // The key display mode of the line's interpreter; -1 outside the table or without one.
    int KeyDisplayMode(int line) const override;
    // Calls use with the line's interpreter under the line's lock (engine/line_directory.h):
    // -2 outside the table, -3 without an interpreter.
    int WithLine(int lineNo, int (*use)(engine::TagTelBasic&, void*), void* context) override;
    // The line's name, and whether it has an interpreter, its script file and whether
    // that failed to compile (read under the line's lock).
    LineDisplayInfo DisplayInfo(int line) const override;

    // Texts of the host's error boxes.
    static constexpr const char* kNoLinesText = "Lines number is 0";
    static constexpr const char* kMainCfgFile = "RoRurRun.cfg";

  private:
    // One entry of the line table: the line and what the host keeps beside it.
    struct LineSlot {
        std::unique_ptr<TagTelLine> line;
        // Held while the line's interpreter reference changes, and by other threads
        // while they use the interpreter.
        mutable std::mutex basicMutex;
        // The sound settings of the line's interpreter, set and cleared with it under
        // basicMutex, read by the main window for the key display.
        LineSound* sound = nullptr;
        // Set while the host stops the line: its threads leave their waits and start no
        // script.
        std::atomic<bool> cancel{false};
        // Started by LoadLine (on the thread that calls it) and joined by LoadLine,
        // StopLine and CloseAllTelLine, always before runThread.
        platform::Thread loadThread;
        // Started by the load thread.
        platform::Thread runThread;
    };

    void MakeCardDrive();
    void InitLines();
    void WriteLineList() const;
    LineSlot* Slot(int lineNo) const;

    // tel_drive_run.cpp
    int RunLocked(const std::string& cfgFileName);
    int LoadLineLocked(int lineNo, const std::string& scriptFile, bool threaded);
    void CloseAllLocked();
    void ReloadLocked();
    void LineLoadThread(LineSlot& slot);
    void LineRunThread(LineSlot& slot);
    // Builds an interpreter for the slot's line (load mode as given) and stores it in the
    // line, linked both ways.
    engine::TagTelBasic* BuildInterpreter(LineSlot& slot, int loadMode);
    // Removes the line's interpreter reference and deletes the interpreter; only after
    // the line's threads are joined, or from the thread that runs it.
    void DeleteInterpreter(LineSlot& slot);
    // Stops one line's script, joins its threads and deletes its interpreter.
    void StopLine(LineSlot& slot);
    void JoinLineThreads(LineSlot& slot);
    // Waits for CPU headroom: up to checks times, returns after settleMs once the process
    // uses less than 55 % CPU, otherwise tries again after 320 ms. A cancelled line stops
    // waiting at once.
    void WaitCpuHeadroom(int checks, uint32_t settleMs, const LineSlot* slot);
    // Sleeps ms in steps, ending early when the slot is cancelled (slot may be null).
    void Sleep(uint32_t ms, const LineSlot* slot = nullptr);
    // The pacing of loads: sleeps ms in steps, ending early once the host is closing.
    void PaceSleep(uint32_t ms);
    bool Closing() const {
        return closeAsked_.load(std::memory_order_relaxed) ||
               shuttingDown_.load(std::memory_order_relaxed);
    }
    int LoadDelay() const;

    std::atomic<int> status_{-1};
    std::atomic<uint8_t> runStarted_{0};
    std::atomic<uint8_t> allLoaded_{1};
    const base::TagRunCfg* cfg_;
    Options options_;
    platform::Clock& clock_;
    platform::CpuSampler& sampler_;
    std::unique_ptr<TagKvCard> pPhyCard;
    std::unique_ptr<TagKvCard> pSipCard;
    std::unique_ptr<TagKvCard> pVirCard;
    std::vector<std::unique_ptr<LineSlot>> lines_;  // the line table, by line number
    int lineCount_ = 0;                             // usable lines (TOTAL_LINES_NUM may cut)
    std::atomic<int> loadLinesCount{0};
    std::mutex runMutex_;                    // Run, CloseAllTelLine, Reload, destructor
    std::atomic<bool> shuttingDown_{false};  // the destructor has begun
    std::atomic<bool> closeAsked_{false};    // CloseAllTelLine was called (set before the run lock)
};

// The process-wide line host `pTelDrive`, or null. The shell sets it after building a
// ready host; the host clears it when it goes.
TagTelDrive* GetTelDrive();
void SetTelDrive(TagTelDrive* drive);

}  // namespace telephony
