// Construction, destruction and the per-line resource slots of an
// interpreter instance. Compiling and running live in their own files.
#include "engine/tag_tel_basic.h"

#include <cstdio>

#include "engine/calculate.h"
#include "engine/compile_state.h"
#include "engine/line_extension.h"
#include "engine/sys_timers.h"
#include "engine/line_channel.h"

namespace engine {

// The main instance starts marked as stopped because no run is in progress yet; without a channel
// the line type cell gets 0.
void TagTelBasic::InitMain(const InstanceSetup& setup) {
    name_ = "_main_";
    fileName_ = setup.scriptFile;
    lineNo_ = setup.lineNo;
    loadMode_ = setup.loadMode;
    nestingParent_ = setup.nestingParent;
    channel_ = setup.channel;
    line_ = setup.line;
    flags_.stopped.Set(true);
    MainTableSetup cells;
    cells.lineNo = setup.lineNo;
    cells.lineType = setup.channel != nullptr ? setup.channel->lineType : 0;
    cells.linesCount = setup.linesCount;
    cells.scriptFile = setup.scriptFile;
    variables_ = std::make_unique<VariableTable>(cells);
}

// initRet_ defaults to -2, so it is set to 0 to let the caller run the statements it adds.
TagTelBasic::TagTelBasic(const InstanceSetup& setup, NoCompile) {
    InitMain(setup);
    initRet_ = 0;
}

// parent_ and main_ both point at the main instance, which makes IsFunction true and routes
// FindFunction, Timers and LineInstance through it.
TagTelBasic::TagTelBasic(TagTelBasic& main, std::string functionName, std::string definitionText,
                         std::string fileName)
    : name_(std::move(functionName)),
      definitionText_(std::move(definitionText)),
      fileName_(std::move(fileName)),
      lineNo_(main.lineNo_),
      loadMode_(main.loadMode_),
      parent_(&main),
      main_(&main),
      line_(main.line_),
      channel_(main.channel_),
      variables_(std::make_unique<VariableTable>(main.Variables())),
      initRet_(0) {
    flags_.stopped.Set(true);
}

TagTelBasic::~TagTelBasic() {
    // Set before anything is destroyed so that function runs and debugger pauses end.
    flags_.closing.Set(true);
    if (!IsFunction()) {
        if (RunObserver* observer = LineInstance().observer_) observer->OnInstanceDeleting(*this);
    }
    if (!IsFunction() && !IsNested() && channel_ != nullptr) channel_->SetAbort(true);
    // Per-line resources first (they close database and socket handles),
    // then the program: pre-evaluations before the operations that refer to
    // them, functions, and last the cells everything refers to.
    for (auto key = extensionOrder_.rbegin(); key != extensionOrder_.rend(); ++key)
        extensions_[static_cast<size_t>(*key)].reset();
    timers_.reset();
    expressions_.clear();
    operations_.clear();
    functions_.clear();
    variables_.reset();
}

// For example, with C nested in B nested in A, the walk goes from C's main instance to B's and
// then to A's, which has no nesting parent.
TagTelBasic& TagTelBasic::OutermostInstance() {
    TagTelBasic* instance = &MainInstance();
    while (instance->nestingParent_ != nullptr)
        instance = &instance->nestingParent_->MainInstance();
    return *instance;
}

// The main instance's list is searched, so a function instance finds its siblings; the first match
// wins, and null means the name is absent.
TagTelBasic* TagTelBasic::FindFunction(std::string_view name) {
    for (auto& function : MainInstance().functions_) {
        if (function->name_ == name) return function.get();
    }
    return nullptr;
}

// The pointer stays valid as the vector grows, because only the unique_ptr moves.
TagExpre* TagTelBasic::AdoptExpre(std::unique_ptr<TagExpre> expre) {
    expressions_.push_back(std::move(expre));
    return expressions_.back().get();
}

// Created lazily on the main instance, so all function instances share one table.
TagSysTimers* TagTelBasic::Timers() {
    TagTelBasic& main = MainInstance();
    if (!main.timers_) main.timers_ = std::make_unique<TagSysTimers>();
    return main.timers_.get();
}

void TagTelBasic::AdoptExtension(int key, std::unique_ptr<InstanceExtension> extension) {
    const size_t index = static_cast<size_t>(key);
    // Key 5 on an empty vector grows it to 6 slots, and slots 0 to 4 stay null.
    if (index >= extensions_.size()) extensions_.resize(index + 1);
    extensions_[index] = std::move(extension);
    extensionOrder_.push_back(key);
}

void TagTelBasic::AddObserver(RunObserver* observer) {
    observers_.Add(observer);
    // The effective observer is cached after each change, so the run loop reads one pointer.
    observer_ = observers_.Effective();
}

void TagTelBasic::RemoveObserver(RunObserver* observer) {
    observers_.Remove(observer);
    observer_ = observers_.Effective();
}

// A process-wide atomic counter from 0 gives each call a distinct key, even across threads.
int NewExtensionKey() {
    static std::atomic<int> next{0};
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace engine
