// The line host of `windrelle run`: host, monitor table and one line's interpreter.
#include "app/run_host.h"

#include "engine/tag_tel_basic.h"
#include "monitor/display.h"
#include "monitor/line_monitor.h"
#include "monitor/line_run_observer.h"
#include "telephony/phys_card.h"
#include "telephony/tel_drive.h"

namespace app {

RunHost::RunHost(const std::string& scriptFile, int lineNo) : RunHost(scriptFile, lineNo, {}) {}

RunHost::RunHost(const std::string& scriptFile, int lineNo, const CardMaker& makeCard)
    : lineNo_(lineNo) {
    telephony::TagTelDrive::Options options;
    if (makeCard) {
        cfg_.virLinesNum = 0;
        options.makePhysCard = [makeCard, lineNo] { return makeCard(lineNo + 1); };
    } else {
        // No board: every line is virtual, and line lineNo is the virtual line of that index.
        cfg_.virLinesNum = lineNo + 1;
        options.makePhysCard = [] { return std::make_unique<telephony::TagNoBoardDrive>(); };
    }
    options.writeLinesList = false;
    observer_ = std::make_unique<monitor::LineRunObserver>();
    // There is no grid to show statements in: the run loop publishes none.
    observer_->SetShowsStatements(false);
    options.observer = observer_.get();
    drive_ = std::make_unique<telephony::TagTelDrive>(&cfg_, std::move(options));
    telephony::SetTelDrive(drive_.get());
    observer_->SetLineCount(drive_->LineCount());

    monitor_ = std::make_unique<monitor::TagMonitor>(drive_->LineCount(), cfg_);
    monitor::SetMonitor(monitor_.get());
    monitor_->SetKeyDisplayModes(drive_.get());

    if (drive_->Status() == 0) initRet_ = drive_->LoadLine(lineNo, scriptFile, false);
}

RunHost::~RunHost() {
    drive_->UnloadLine(lineNo_);
    monitor_->SetKeyDisplayModes(nullptr);
    telephony::SetTelDrive(nullptr);
    drive_.reset();
    monitor::SetMonitor(nullptr);
    monitor_.reset();
    observer_.reset();
}

engine::TagTelBasic* RunHost::Basic() const {
    const telephony::TagTelLine* line = drive_->Line(lineNo_);
    return line != nullptr ? line->pBasic.load(std::memory_order_relaxed) : nullptr;
}

}  // namespace app
