// The line host behind `windrelle run`: a real line host (`TagTelDrive`) of virtual lines
// only, the monitor table of its lines, and one line's interpreter, compiled on the
// calling thread and linked to its line the way the host links the interpreters it loads.
// The script then runs on the caller's thread on a virtual line's channel (`TagVirCall`),
// and everything that asks the process's host or monitor about the line (display
// built-ins, the host's queries, other lines' lookups) finds it.
//
// The run keys are the defaults (app/run_cfg.h); "RoRurRun.cfg" in the working directory
// is not read, so a run does not depend on where it is started. The host makes
// lineNo + 1 virtual lines, so line lineNo exists, and writes no "LinesList.txt".
//
// Lifetime. The constructor sets the host as the process's `pTelDrive` and call directory
// and the monitor table as `pMonitor`; the destructor unloads the line's interpreter (the
// caller's run of it has ended by then), then clears and deletes the host, then the
// monitor table, in the shutdown order of the running system.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/run_cfg.h"

namespace engine {
class TagTelBasic;
}
namespace monitor {
class LineRunObserver;
class TagMonitor;
}  // namespace monitor
namespace telephony {
class TagKvCard;
class TagTelDrive;
}

namespace app {

class RunHost {
  public:
    // The highest line number a run may ask for (one virtual line per number below it is
    // made too).
    static constexpr int kMaxLine = 4095;

    // Builds the host with lineNo + 1 virtual lines and no board, its monitor table, and
    // compiles scriptFile for line lineNo in load mode 0. lineNo must be 0 .. kMaxLine.
    RunHost(const std::string& scriptFile, int lineNo);
    // The same with lines of another kind: makeCard(lineNo + 1) makes the card of the
    // host's lines (in place of the board), and no virtual lines are made.
    using CardMaker = std::function<std::unique_ptr<telephony::TagKvCard>(int lines)>;
    RunHost(const std::string& scriptFile, int lineNo, const CardMaker& makeCard);
    ~RunHost();
    RunHost(const RunHost&) = delete;
    RunHost& operator=(const RunHost&) = delete;

    // The compile result: 0 when the script can run.
    int InitRet() const { return initRet_; }
    // The line's interpreter, owned by the host; null when none could be built.
    engine::TagTelBasic* Basic() const;
    telephony::TagTelDrive& Drive() { return *drive_; }
    monitor::TagMonitor& Monitor() { return *monitor_; }
    // Tells the monitor the line's status ("运行", "已停止") and statements (shown by
    // its Publish).
    monitor::LineRunObserver& Observer() { return *observer_; }

  private:
    TagRunCfg cfg_;  // the host's and the monitor's run keys: defaults
    int lineNo_;
    int initRet_ = -2;
    // Given to the line's interpreter: made before the host and freed after it.
    std::unique_ptr<monitor::LineRunObserver> observer_;
    std::unique_ptr<telephony::TagTelDrive> drive_;
    std::unique_ptr<monitor::TagMonitor> monitor_;
};

}  // namespace app
