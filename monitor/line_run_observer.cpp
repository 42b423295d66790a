// The lines' run status and executed statements, from the run loops to the line monitor.
#include "monitor/line_run_observer.h"

#include <string>

#include "base/closing_flag.h"
#include "engine/tag_oper.h"
#include "monitor/display.h"

namespace monitor {

void LineRunObserver::SetLineCount(int lineCount) {
    lineCount_ = lineCount > 0 ? lineCount : 0;
    lines_ =
        lineCount_ > 0 ? std::make_unique<LineSlot[]>(static_cast<size_t>(lineCount_)) : nullptr;
}

void LineRunObserver::OnOperation(engine::TagTelBasic& instance, const engine::TagOper& op,
                                  bool /*isCall*/, bool /*previousWasCall*/) {
    const unsigned line = static_cast<unsigned>(instance.LineNo());
    if (line < static_cast<unsigned>(lineCount_)) {
        lines_[line].op.store(&op, std::memory_order_release);
    }
}

void LineRunObserver::OnStatus(engine::TagTelBasic& line, const char* status) {
    DispStatus(line.LineNo(), status);
}

void LineRunObserver::OnInstanceDeleting(engine::TagTelBasic& instance) {
    const unsigned line = static_cast<unsigned>(instance.LineNo());
    if (line >= static_cast<unsigned>(lineCount_)) return;
    LineSlot& slot = lines_[line];
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.op.store(nullptr, std::memory_order_relaxed);
    // A new instance may place an operation at a freed one's address: the generation
    // tells them apart.
    ++slot.generation;
}

int LineRunObserver::Publish() {
    if (base::IsCloseing()) return 0;
    int shown = 0;
    std::string text;
    for (int i = 0; i < lineCount_; ++i) {
        LineSlot& slot = lines_[static_cast<size_t>(i)];
        {
            std::lock_guard<std::mutex> lock(slot.mutex);
            const engine::TagOper* op = slot.op.load(std::memory_order_acquire);
            if (op == slot.shownOp && slot.generation == slot.shownGeneration) continue;
            slot.shownOp = op;
            slot.shownGeneration = slot.generation;
            if (op == nullptr) continue;
            // The operation's instance cannot go while the lock is held.
            text = op->sourceText;
        }
        DispSentence(i, text);
        ++shown;
    }
    return shown;
}

}  // namespace monitor
