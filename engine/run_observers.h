// What the monitor and the debugger learn of a line's runs (RunObserver), and several of
// them on one interpreter (the monitor's and a debugger's at once),
// presented to the run loop as one: the instance keeps a pointer to the single observer
// when there is one, and to this fan-out only when there are more, so that a line with one
// observer, or with none that shows statements, costs the run loop nothing more.
#pragma once

#include <vector>

namespace engine {

class TagOper;
class TagTelBasic;

// What the monitor and the debugger learn about every executed operation.
// Publishing costs a pointer store: readers derive texts when they read.
class RunObserver {
  public:
    virtual ~RunObserver() = default;
    virtual void OnOperation(TagTelBasic& instance, const TagOper& op, bool isCall,
                             bool previousWasCall) = 0;
    // Whether OnOperation is to be called at all; asked when a run starts. An
    // observer that shows no statements answers false and costs the run loop
    // nothing per operation.
    virtual bool WantsOperations() const { return true; }
    // The line's status text changes ("运行" when a run starts, "已停止" when
    // it ends).
    virtual void OnStatus(TagTelBasic& /*line*/, const char* /*status*/) {}
    // The line paused (breakpoint or step): the variable view should refresh.
    virtual void OnPaused(TagTelBasic& /*line*/) {}
    // The function whose variables the debugger shows changed.
    virtual void OnShownFunction(TagTelBasic& /*line*/, TagTelBasic& /*shown*/) {}
    // Assert( failed on op. A debugger page open for the line shows the
    // alert and answers true (the line then pauses as at a breakpoint);
    // false lets the failure go to the channel's log.
    virtual bool OnAssertFailed(TagTelBasic& /*line*/, const TagOper& /*op*/) { return false; }
    // instance (a line's main script, or a nested script) is being destroyed together
    // with its operations and functions: an observer that keeps references to them drops
    // them now. Called by the destructor, on the deleting thread, before anything goes;
    // so an observer must outlive every instance it is set on.
    virtual void OnInstanceDeleting(TagTelBasic& /*instance*/) {}
};

class RunObservers final : public RunObserver {
  public:
    // Adds observer (once; null is ignored) / removes it.
    void Add(RunObserver* observer);
    void Remove(RunObserver* observer);
    // Null when there is none, the observer when there is one, else this fan-out.
    RunObserver* Effective();

    void OnOperation(TagTelBasic& instance, const TagOper& op, bool isCall,
                     bool previousWasCall) override;
    bool WantsOperations() const override;
    void OnStatus(TagTelBasic& line, const char* status) override;
    void OnPaused(TagTelBasic& line) override;
    void OnShownFunction(TagTelBasic& line, TagTelBasic& shown) override;
    // True when any observer takes the failure.
    bool OnAssertFailed(TagTelBasic& line, const TagOper& op) override;
    void OnInstanceDeleting(TagTelBasic& instance) override;

  private:
    std::vector<RunObserver*> list_;
};

}  // namespace engine
