// The debugger's page controller: commands from the console, observer calls from the lines
// (see debug_pages.h for who may touch what).
#include "monitor/debugger/debug_pages.h"

#include <algorithm>
#include <cstdio>

#include "base/closing_flag.h"
#include "engine/line_directory.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "monitor/debugger/debug_routes.h"

namespace monitor {
namespace {

// Every line interpreter the host builds passes the controller, which takes it while the
// debugger is installed.
struct PreparerRegistration {
    // Runs at static initialization and registers a preparer that each line interpreter built
    // later passes through. Prepare ignores it unless a directory is installed and the debugger is
    // enabled.
    PreparerRegistration() {
        engine::AddLineInstancePreparer(
            [](engine::TagTelBasic& line) { TagCtrlPages::Instance().Prepare(line); });
    }
} preparerRegistration;

}  // namespace

// Gives the text of each result, used as the console's error message. "?" is returned only for a
// value outside the enumerators.
const char* DebugResultText(DebugResult result) {
    switch (result) {
        case DebugResult::kOk:
            return "ok";
        case DebugResult::kDisabled:
            return "the debugger is off (IS_DISP_SENTE is not 1)";
        case DebugResult::kBadLine:
            return "no such line";
        case DebugResult::kNoInterpreter:
            return "the line has no running script";
        case DebugResult::kProtected:
            return "the line's script is protected";
        case DebugResult::kAlreadyOpen:
            return "the line's page is open already";
        case DebugResult::kNoPage:
            return "no debugger page is open for the line";
        case DebugResult::kBadNode:
            return "no such statement";
        case DebugResult::kNotPaused:
            return "the line is not paused";
    }
    return "?";
}

// The function-local static is initialized exactly once, even when the first calls are concurrent.
TagCtrlPages& TagCtrlPages::Instance() {
    // Never destroyed: interpreters keep it as their observer.
    static TagCtrlPages* const instance = new TagCtrlPages;
    return *instance;
}

// One byte per possible line number, all cleared, so the lines' threads can test for an open page
// without taking mutex_.
TagCtrlPages::TagCtrlPages() : pageOpen_(new std::atomic<uint8_t>[kMaxLines]) {
    for (int i = 0; i < kMaxLines; ++i)
        pageOpen_[i].store(0, std::memory_order_relaxed);
}

// Taking installMutex_ exclusively waits for any Open still using the old directory; mutex_ then
// follows, as everywhere else. Pages are closed only when the directory changes, including to
// null, so installing the same directory again keeps them. Enabled needs a directory, and
// auto-refresh always restarts off.
void TagCtrlPages::Install(engine::LineDirectory* lines, bool enabled) {
    std::unique_lock<std::shared_mutex> install(installMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines != lines_) {
        while (!pages_.empty())
            ClosePage(pages_.size() - 1);
    }
    lines_ = lines;
    enabled_.store(lines != nullptr && enabled, std::memory_order_relaxed);
    autoRefresh_.store(false, std::memory_order_relaxed);
}

bool TagCtrlPages::Enabled() const {
    return enabled_.load(std::memory_order_relaxed);
}

int TagCtrlPages::LineCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // At most kMaxLines lines are reported, since pageOpen_ has no byte beyond that. With no
    // directory installed, the count is 0.
    return lines_ != nullptr ? std::min(lines_->LineCount(), kMaxLines) : 0;
}

// Runs on the host's building thread, so the operation index lists the operations as built, before
// they run. Entries are keyed by interpreter address; only interpreters recorded here can get a
// page, and OnInstanceDeleting removes the entry.
void TagCtrlPages::Prepare(engine::TagTelBasic& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines_ == nullptr || !Enabled()) return;
    prepared_[&line] = std::make_shared<const OperationIndex>(IndexOperations(line));
    line.AddObserver(this);
}

// ---- commands

DebugResult TagCtrlPages::Open(int lineNo, bool autoRefresh) {
    // installMutex_ is held shared for the whole call, so Install cannot swap or drop the
    // directory while lines is in use.
    std::shared_lock<std::shared_mutex> install(installMutex_);
    engine::LineDirectory* lines;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // lines_ is read under mutex_. mutex_ is released before With, because the line's lock
        // must be taken before mutex_.
        lines = lines_;
    }
    if (lines == nullptr || !Enabled()) return DebugResult::kDisabled;
    // Numbers past kMaxLines have no pageOpen_ byte, so they are refused before the directory is
    // asked.
    if (lineNo < 0 || lineNo >= kMaxLines) return DebugResult::kBadLine;
    // Under the line's lock, so the interpreter cannot go before the page holds it (it
    // tells the controller when it goes).
    const int result = lines->With(lineNo, [&](engine::TagTelBasic& basic) -> int {
        std::lock_guard<std::mutex> lock(mutex_);
        if (FindPage(lineNo) != nullptr) return static_cast<int>(DebugResult::kAlreadyOpen);
        auto prepared = prepared_.find(&basic);
        // An interpreter with a nonzero InitRet, or one never prepared, cannot have a page. Only
        // prepared interpreters were given the controller as observer.
        if (basic.InitRet() != 0 || prepared == prepared_.end())
            return static_cast<int>(DebugResult::kNoInterpreter);
        if (basic.IsProtected()) return static_cast<int>(DebugResult::kProtected);
        auto page = std::make_unique<TagPage>();
        page->lineNo = lineNo;
        page->basic = &basic;
        page->ops = prepared->second;
        page->scriptFile = basic.FileName();
        page->refreshPending = true;  // the grids fill at the line's next statement
        pages_.push_back(std::move(page));
        // Setting the byte sends this line's statements down the slow path from now on.
        pageOpen_[lineNo].store(1, std::memory_order_relaxed);
        currentLine_ = lineNo;
        // The page's auto flag becomes the controller-wide setting, so it affects every open page.
        autoRefresh_.store(autoRefresh, std::memory_order_relaxed);
        return static_cast<int>(DebugResult::kOk);
    });
    // With returns its own codes when it cannot reach an interpreter; any other value is the
    // DebugResult the lambda returned.
    if (result == engine::LineDirectory::kBeyondTable) return DebugResult::kBadLine;
    if (result == engine::LineDirectory::kWithoutInterpreter) return DebugResult::kNoInterpreter;
    return static_cast<DebugResult>(result);
}

void TagCtrlPages::ClosePage(size_t index) {
    TagPage& page = *pages_[index];
    // Operation by operation through the page's own index: the line's list may be
    // growing on its thread (a `RunLine(`).
    for (engine::TagOper* op : page.ops->main)
        op->SetBreakpoint(false);
    for (const OperationIndex::Function& function : page.ops->functions) {
        for (engine::TagOper* op : function.ops)
            op->SetBreakpoint(false);
    }
    // Then the line's breakpoint bit and its pause are cleared, so a script waiting at a
    // breakpoint runs on.
    page.basic->ClearBreakpointFlag();
    page.basic->Flags().paused.Set(false);
    pageOpen_[page.lineNo].store(0, std::memory_order_relaxed);
    // The number is kept before erase, because erase destroys the page that page refers to.
    const int lineNo = page.lineNo;
    pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(index));
    // The current page falls back to the most recently opened page left, or -1 when none is left.
    if (currentLine_ == lineNo) currentLine_ = pages_.empty() ? -1 : pages_.back()->lineNo;
}

DebugResult TagCtrlPages::Close(int lineNo) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Auto-refresh is cleared even when the line has no page.
    autoRefresh_.store(false, std::memory_order_relaxed);
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i]->lineNo != lineNo) continue;
        ClosePage(i);
        return DebugResult::kOk;
    }
    return DebugResult::kNoPage;
}

void TagCtrlPages::CloseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    autoRefresh_.store(false, std::memory_order_relaxed);
    while (!pages_.empty())
        ClosePage(0);
}

// Searches linearly in opening order. Callers hold mutex_, and each line has at most one page.
TagCtrlPages::TagPage* TagCtrlPages::FindPage(int lineNo) const {
    for (const auto& page : pages_)
        if (page->lineNo == lineNo) return page.get();
    return nullptr;
}

// Finds lineNo's page and sets *page to null when there is none.
DebugResult TagCtrlPages::PageOf(int lineNo, TagPage** page) const {
    *page = FindPage(lineNo);
    return *page != nullptr ? DebugResult::kOk : DebugResult::kNoPage;
}

DebugResult TagCtrlPages::Step(int lineNo) {
    std::lock_guard<std::mutex> lock(mutex_);
    TagPage* page;
    if (PageOf(lineNo, &page) != DebugResult::kOk) return DebugResult::kNoPage;
    engine::RunFlags& flags = page->basic->Flags();
    // A grant given to a running line would let it pass its next breakpoint unseen: a
    // running line is paused instead, before its next statement.
    if (flags.paused.Get()) {
        flags.stepGranted.Set(true);
    } else {
        flags.paused.Set(true);
    }
    return DebugResult::kOk;
}

DebugResult TagCtrlPages::RunOn(int lineNo) {
    std::lock_guard<std::mutex> lock(mutex_);
    TagPage* page;
    if (PageOf(lineNo, &page) != DebugResult::kOk) return DebugResult::kNoPage;
    page->basic->Flags().paused.Set(false);
    return DebugResult::kOk;
}

// Only marks the page; the copy itself is taken later by the line's thread in SlowOperation.
DebugResult TagCtrlPages::Refresh(int lineNo) {
    std::lock_guard<std::mutex> lock(mutex_);
    TagPage* page;
    if (PageOf(lineNo, &page) != DebugResult::kOk) return DebugResult::kNoPage;
    // A line waiting in a pause has not changed since its copy was taken.
    if (!(page->snapshotAtPause && page->basic->Flags().paused.Get())) page->refreshPending = true;
    return DebugResult::kOk;
}

DebugResult TagCtrlPages::ToggleBreakpoint(int lineNo, bool rightTree, int node, bool* on) {
    std::lock_guard<std::mutex> lock(mutex_);
    TagPage* page;
    if (PageOf(lineNo, &page) != DebugResult::kOk) return DebugResult::kNoPage;
    const OperationIndex::Function* function = nullptr;
    // NodeOperation maps the tree node to an operation through the page's index. For an operation
    // of a function it also reports that function, which picks the owning interpreter below.
    engine::TagOper* op = NodeOperation(*page->ops, rightTree, node, &function);
    if (op == nullptr) return DebugResult::kBadNode;
    // Reads the operation's current byte: zero turns the breakpoint on, anything else turns it
    // off.
    const bool set = op->Breakpoint() == 0;
    // Through the interpreter: it also marks the line as having breakpoints, which sends
    // its run from the lowered loop to the one that tests every statement's breakpoint.
    engine::TagTelBasic& owner = function != nullptr ? *function->instance : *page->basic;
    owner.SetBreakpoint(*op, set);
    if (on != nullptr) *on = set;
    return DebugResult::kOk;
}

// Changes only which page the console shows; lines and flags are left alone.
DebugResult TagCtrlPages::Select(int lineNo) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (FindPage(lineNo) == nullptr) return DebugResult::kNoPage;
    currentLine_ = lineNo;
    return DebugResult::kOk;
}

// One setting for every open page, read by the lines' threads without the lock.
void TagCtrlPages::SetAutoRefresh(bool on) {
    autoRefresh_.store(on, std::memory_order_relaxed);
}

bool TagCtrlPages::AutoRefresh() const {
    return autoRefresh_.load(std::memory_order_relaxed);
}

// ---- views

std::vector<int> TagCtrlPages::OpenLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> lines;
    for (const auto& page : pages_)
        lines.push_back(page->lineNo);
    return lines;
}

int TagCtrlPages::CurrentLine() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return currentLine_;
}

// Copies the page's fields under mutex_. vars is a shared pointer, so the copy keeps its snapshot
// alive after the line replaces it. paused is read live from the interpreter's flag.
DebugResult TagCtrlPages::State(int lineNo, PageState* state) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const TagPage* page = FindPage(lineNo);
    if (page == nullptr) return DebugResult::kNoPage;
    state->lineNo = page->lineNo;
    state->caption = std::to_string(page->lineNo);
    state->scriptFile = page->scriptFile;
    state->paused = page->basic->Flags().paused.Get();
    state->pauseCount = page->pauseCount;
    state->leftCurrent = page->leftCurrent;
    state->rightCurrent = page->rightCurrent;
    state->rightIsCall = page->rightIsCall;
    state->rightAfterCall = page->rightAfterCall;
    state->nestedStatement = page->nestedStatement;
    state->snapshotSeq = page->snapshotSeq;
    state->refreshPending = page->refreshPending;
    state->vars = page->vars;
    state->alert = page->alert;
    return DebugResult::kOk;
}

DebugResult TagCtrlPages::Trees(int lineNo, StatementTrees* trees) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const TagPage* page = FindPage(lineNo);
    if (page == nullptr) return DebugResult::kNoPage;
    *trees = BuildTrees(*page->ops);
    return DebugResult::kOk;
}

DebugResult TagCtrlPages::StatementVars(int lineNo, bool rightTree, int node,
                                        std::string* text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const TagPage* page = FindPage(lineNo);
    if (page == nullptr) return DebugResult::kNoPage;
    // Both a paused line and a copy are needed, since the values come only from the copy.
    if (!page->basic->Flags().paused.Get() || page->vars == nullptr) return DebugResult::kNotPaused;
    const OperationIndex::Function* function = nullptr;
    const engine::TagOper* op = NodeOperation(*page->ops, rightTree, node, &function);
    if (op == nullptr) return DebugResult::kBadNode;
    const VarSnapshot& vars = *page->vars;
    const InstanceVars* scope = &vars.main;
    // A function node reads from the last call-stack entry bearing the function's name, since the
    // loop does not stop at the first match. With no such entry, or for a left node, the main
    // script's grid is used.
    if (function != nullptr) {
        for (const InstanceVars& entry : vars.callStack)
            if (entry.name == function->name) scope = &entry;
    }
    *text = StatementVariables(op->sourceText, *scope, vars.main);
    return DebugResult::kOk;
}

// ---- the lines' threads

bool TagCtrlPages::WantsOperations() const {
    return Enabled();
}

void TagCtrlPages::OnOperation(engine::TagTelBasic& instance, const engine::TagOper& op,
                               bool isCall, bool previousWasCall) {
    // Casting to unsigned turns a negative line number into a large one, so one comparison rejects
    // it and numbers past the table. This relaxed byte read is the whole cost for a line without a
    // page.
    const unsigned line = static_cast<unsigned>(instance.LineNo());
    if (line >= static_cast<unsigned>(kMaxLines) ||
        pageOpen_[line].load(std::memory_order_relaxed) == 0) {
        return;
    }
    SlowOperation(instance, op, isCall, previousWasCall);
}

void TagCtrlPages::SlowOperation(engine::TagTelBasic& instance, const engine::TagOper& op,
                                 bool isCall, bool previousWasCall) {
    std::lock_guard<std::mutex> lock(mutex_);
    TagPage* page = FindPage(instance.LineNo());
    // Function instances and nested scripts of the line arrive as their own instance, and
    // LineInstance ties them to the line. An instance belonging to another interpreter with that
    // line number is ignored.
    if (page == nullptr || &instance.LineInstance() != page->basic) return;
    // The line has moved past any pause, so a later Refresh must ask for a new copy.
    page->snapshotAtPause = false;
    // The copy asked for by Open or Refresh is taken here, on the line's own thread.
    if (page->refreshPending) Snapshot(*page);
    // Highlights follow the run only with auto-refresh on and while the process is not closing.
    if (AutoRefresh() && !base::IsCloseing())
        Highlight(*page, instance, op, isCall, previousWasCall);
}

void TagCtrlPages::Highlight(TagPage& page, engine::TagTelBasic& instance,
                             const engine::TagOper& op, bool isCall, bool previousWasCall) {
    if (&instance == page.basic) {
        page.leftCurrent = op.index;
        page.nestedStatement.clear();
    } else if (instance.Parent() == page.basic) {
        const int base = FunctionBase(*page.ops, instance);
        // A function's nodes start at its base in the right tree. For example, base 12 and
        // op.index 3 highlight node 15. A function missing from the index gives base -1, which
        // clears the highlight.
        page.rightCurrent = base >= 0 ? base + op.index : -1;
        page.rightIsCall = isCall;
        page.rightAfterCall = previousWasCall;
    } else {
        // A nested script runs on the line: it has no node in the page's trees.
        page.nestedStatement = op.sourceText;
    }
}

void TagCtrlPages::Snapshot(TagPage& page) {
    // Cell values are read here, on the line's thread. snapshotSeq grows by one per copy, so the
    // console can tell a new copy from the one it has.
    page.vars = std::make_shared<const VarSnapshot>(TakeSnapshot(*page.basic));
    ++page.snapshotSeq;
    page.refreshPending = false;
}

void TagCtrlPages::OnPaused(engine::TagTelBasic& line) {
    const unsigned lineNo = static_cast<unsigned>(line.LineNo());
    if (lineNo >= static_cast<unsigned>(kMaxLines) ||
        pageOpen_[lineNo].load(std::memory_order_relaxed) == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    TagPage* page = FindPage(line.LineNo());
    if (page == nullptr || &line != page->basic) return;
    // Every pause is counted and takes a copy, whether or not a refresh was asked for.
    // snapshotAtPause then lets Refresh skip a copy that would be the same.
    ++page->pauseCount;
    Snapshot(*page);
    page->snapshotAtPause = true;
    // Where it waits is shown whether or not the trees follow the run.
    engine::TagTelBasic* shown = line.ShownFunction();
    // A pause inside a function that has a current statement is shown in the right tree. Otherwise
    // the main script's current statement, if any, is shown in the left tree.
    if (shown != nullptr && shown != &line && shown->IsFunction() && shown->CurrentIndex() >= 0) {
        const int base = FunctionBase(*page->ops, *shown);
        if (base >= 0) page->rightCurrent = base + shown->CurrentIndex();
    } else if (line.CurrentIndex() >= 0) {
        page->leftCurrent = line.CurrentIndex();
    }
}

bool TagCtrlPages::OnAssertFailed(engine::TagTelBasic& line, const engine::TagOper& op) {
    const unsigned lineNo = static_cast<unsigned>(line.LineNo());
    if (lineNo >= static_cast<unsigned>(kMaxLines) ||
        pageOpen_[lineNo].load(std::memory_order_relaxed) == 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    TagPage* page = FindPage(line.LineNo());
    if (page == nullptr || &line != page->basic) return false;
    char text[64];
    // snprintf bounds only the prefix by the buffer. The statement text is appended as a
    // std::string, so its length is not limited by it.
    std::snprintf(text, sizeof text, "Assert Failed: line=%d, '", op.sourceLine);
    // Each failed assertion replaces the previous alert.
    page->alert = text + op.sourceText + "'";
    // Returns true only when an open page of this line recorded the alert.
    return true;
}

void TagCtrlPages::OnInstanceDeleting(engine::TagTelBasic& instance) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The interpreter's entry is dropped first, so a later interpreter at the same address is not
    // taken for a prepared one.
    prepared_.erase(&instance);
    // The loop stops at the first page that borrows this interpreter.
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i]->basic != &instance) continue;
        // The interpreter goes with its breakpoints: only the page is dropped.
        pageOpen_[pages_[i]->lineNo].store(0, std::memory_order_relaxed);
        const int lineNo = pages_[i]->lineNo;
        pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(i));
        if (currentLine_ == lineNo) currentLine_ = pages_.empty() ? -1 : pages_.back()->lineNo;
        break;
    }
}

void SetDebugLines(engine::LineDirectory* lines, bool enabled) {
    // Routes are added before the controller is installed, and only when a directory is given.
    // AddDebugRoutes adds them once, however often this runs.
    if (lines != nullptr) AddDebugRoutes();
    TagCtrlPages::Instance().Install(lines, enabled);
}

void CloseAllDebugPages() {
    // Closing through CloseAll also clears auto-refresh.
    TagCtrlPages::Instance().CloseAll();
}

}  // namespace monitor
