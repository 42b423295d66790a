// What the lines' run loops tell the line monitor: a line's status text when its script
// starts and ends ("运行", "已停止") and the statement it is executing.
//
// The run loop publishes every executed operation; here that costs one pointer store into
// the line's slot (no text is copied, nothing is allocated, no lock is taken). The shell's
// timer calls Publish just before it refreshes the grid: for each line whose operation
// changed since the last Publish, the operation's source text goes to DispSentence, which
// applies the statement display mode (IS_DISP_SENTE) and skips while `isCloseing` is set.
//
// Lifetimes. Publish reads an operation only under its line's lock, and an interpreter
// instance that goes (deleted by the line host, rebuilt on a reload, a nested script that
// ended) first clears its line's slot under the same lock (OnInstanceDeleting), so no
// operation is read after its instance began to go. The observer must therefore outlive
// every instance it is set on: the shell builds it before the line host and deletes it
// after the host.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/tag_tel_basic.h"

namespace monitor {

class LineRunObserver final : public engine::RunObserver {
  public:
    LineRunObserver() = default;
    explicit LineRunObserver(int lineCount) { SetLineCount(lineCount); }
    LineRunObserver(const LineRunObserver&) = delete;
    LineRunObserver& operator=(const LineRunObserver&) = delete;

    // Makes one slot per line (a negative count makes none). Only while no line runs:
    // the shell calls it once the line host knows its line count, before any script
    // starts. Operations of lines outside the table are not shown.
    void SetLineCount(int lineCount);
    int LineCount() const { return lineCount_; }

    // On the line's thread: stores op as the line's current operation (a function's
    // operations count for the line the function runs on).
    void OnOperation(engine::TagTelBasic& instance, const engine::TagOper& op, bool isCall,
                     bool previousWasCall) override;
    // Whether the lines' statements are shown (IS_DISP_SENTE not 0 and a grid to show
    // them in); when not, the run loops do not publish their operations at all. Set
    // before the lines run; true at construction.
    void SetShowsStatements(bool on) { showsStatements_ = on; }
    bool WantsOperations() const override { return showsStatements_; }
    // DispStatus of the line with the text.
    void OnStatus(engine::TagTelBasic& line, const char* status) override;
    // Clears the line's slot under its lock.
    void OnInstanceDeleting(engine::TagTelBasic& instance) override;

    // Shows the current statement of every line whose operation changed since the last
    // Publish (DispSentence). Answers the number of lines shown. Does nothing while
    // `isCloseing` is set (the changes are shown by the first Publish after it).
    int Publish();

  private:
    // One line. Padded to a cache line: the lines' threads store into neighbouring slots.
    struct alignas(64) LineSlot {
        std::atomic<const engine::TagOper*> op{nullptr};  // written by the line's thread
        // Held by Publish while it reads the operation, and while an instance clears the
        // slot; guards the fields below.
        std::mutex mutex;
        uint32_t generation = 0;  // counts the instances that went
        const engine::TagOper* shownOp = nullptr;
        uint32_t shownGeneration = 0;
    };

    std::unique_ptr<LineSlot[]> lines_;
    int lineCount_ = 0;
    bool showsStatements_ = true;
};

}  // namespace monitor
