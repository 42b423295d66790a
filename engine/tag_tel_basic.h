// TagTelBasic: the interpreter instance of one telephone line. The main
// script and every script function have an instance of this class; a
// function's instance has the main instance as parent.
//
// An instance owns its compiled program (operation list, function instances,
// variable table, the expressions its statements pre-evaluate), the per-line
// resources that other folders attach through extension slots, and the run
// loop that executes the operations on the line's run thread.
//
// The pieces live in separate files: construction, destruction and the
// extension slots in tag_tel_basic.cpp, compiling in the statement compiler
// files, running in the run loop files.
//
// Threading: everything belongs to the line's run thread (compiling happens
// on the load thread before the run thread starts), except the flags in
// `RunFlags`, which the host, the reload thread and the debugger write from
// other threads; each is a single byte with one writer side, read between
// operations.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/name_scope.h"
#include "engine/run_observers.h"
#include "engine/tag_oper.h"
#include "engine/tag_var.h"
#include "engine/variable_table.h"

namespace telephony {
struct TagTelLine;
}  // namespace telephony

namespace engine {

class LineChannel;
class TagExpre;
class TagTelBasic;
class CompileState;  // the compiler's stacks and counters while a file compiles
class TagSysTimers;  // the timers of a line (main instance only)

// A single-byte flag written by one side and polled by the other.
class Flag {
  public:
    bool Get() const { return value_.load(std::memory_order_relaxed) != 0; }
    void Set(bool on) { value_.store(on ? 1 : 0, std::memory_order_relaxed); }

  private:
    std::atomic<uint8_t> value_{0};
};

// A per-line resource of another folder (engine/line_extension.h tells how they attach).
class InstanceExtension {
  public:
    virtual ~InstanceExtension() = default;
    // A run of the main script starts / ends (print output flush and the like).
    virtual void OnRunStart(TagTelBasic&) {}
    virtual void OnRunEnd(TagTelBasic&) {}
    // A nested script is about to run on the line / has ended (the line's sound
    // settings are saved and put back this way). Called on the line's instance.
    virtual void OnNestedRunStart(TagTelBasic&) {}
    virtual void OnNestedRunEnd(TagTelBasic&) {}
};

// Seeds the calling thread's random generator (used by `Rand(`); a main run
// calls it with the tick count when it starts. The family that owns the
// generator installs it at static initialisation.
using ThreadRandomSeeder = void (*)(uint32_t seed);
void SetThreadRandomSeeder(ThreadRandomSeeder seeder);

// One bit of a word of flags, written by one side and polled by the other.
// Setting a bit to the value it has already costs no atomic write.
class WordFlag {
  public:
    WordFlag(std::atomic<uint32_t>& word, uint32_t bit) : word_(word), bit_(bit) {}
    bool Get() const { return (word_.load(std::memory_order_relaxed) & bit_) != 0; }
    void Set(bool on) {
        if (Get() == on) [[likely]]
            return;
        if (on) {
            word_.fetch_or(bit_, std::memory_order_relaxed);
        } else {
            word_.fetch_and(~bit_, std::memory_order_relaxed);
        }
    }

  private:
    std::atomic<uint32_t>& word_;
    const uint32_t bit_;
};

// Flags other threads write; the run loop polls them between operations.
// The flags that can end or hold a run share one word, so that the loop
// tests them all with one read after every operation.
struct RunFlags {
    static constexpr uint32_t kQuitRequest = 1;
    static constexpr uint32_t kReloadRequest = 2;
    static constexpr uint32_t kClosing = 4;
    static constexpr uint32_t kStop = 8;
    static constexpr uint32_t kPaused = 16;

    RunFlags() = default;
    RunFlags(const RunFlags&) = delete;
    RunFlags& operator=(const RunFlags&) = delete;

    // Whether any of the bits is set.
    bool Any(uint32_t bits) const { return (word.load(std::memory_order_relaxed) & bits) != 0; }

    std::atomic<uint32_t> word{0};
    WordFlag quitRequest{word, kQuitRequest};
    WordFlag reloadRequest{word, kReloadRequest};
    WordFlag closing{word, kClosing};  // ends function runs and debugger pauses
    WordFlag stop{word, kStop};        // ends the main loop at the next operation
    WordFlag paused{word, kPaused};
    Flag stopped;  // 1 when no run is in progress
    Flag stepGranted;
};

// What a main instance is built from.
struct InstanceSetup {
    std::string scriptFile;
    int lineNo = 0;
    LineChannel* channel = nullptr;
    int loadMode = 0;  // 1 from the line host's load and run threads, 0 otherwise
    TagTelBasic* nestingParent = nullptr;
    bool inheritVariables = false;          // a nested script copies its parent's cells
    int linesCount = 0;                     // the host's line count, for `_linesCount`
    telephony::TagTelLine* line = nullptr;  // the owning line, set by the host
};

class TagTelBasic final : public NameScope, public ScriptFunction {
  public:
    static constexpr int kMaxParameters = VariableTable::kMaxParameters;

    // Builds a main instance and compiles its script file; `InitRet()` tells
    // whether it can run (0) or not (-2).
    explicit TagTelBasic(const InstanceSetup& setup);
    // Builds a main instance with its system cells and compiles nothing:
    // the program is added by the caller (single statements, tests).
    struct NoCompile {};
    TagTelBasic(const InstanceSetup& setup, NoCompile);
    // A function's instance, made by the compiler at a function definition.
    TagTelBasic(TagTelBasic& main, std::string functionName, std::string definitionText,
                std::string fileName);
    // Sets the closing flag (and, for a main instance that is not nested,
    // the channel's abort flag), then destroys extensions, operations,
    // functions and cells.
    ~TagTelBasic();
    TagTelBasic(const TagTelBasic&) = delete;
    TagTelBasic& operator=(const TagTelBasic&) = delete;

    // ---- identity
    const std::string& InstanceName() const { return name_; }  // "_main_" or the function name
    const char* FunctionName() const override { return name_.c_str(); }
    TagTelBasic* Instance() override { return this; }
    const std::string& DefinitionText() const { return definitionText_; }
    const std::string& FileName() const { return fileName_; }
    void SetFileName(std::string name) { fileName_ = std::move(name); }
    int LineNo() const { return lineNo_; }
    int LoadMode() const { return loadMode_; }
    bool IsFunction() const { return parent_ != nullptr; }
    bool IsNested() const { return nestingParent_ != nullptr; }
    TagTelBasic* Parent() const { return parent_; }
    TagTelBasic* NestingParent() const { return nestingParent_; }
    TagTelBasic& MainInstance() { return *main_; }
    // The instance whose channel and per-line resources built-ins use: the
    // main instance, and for a nested script the line's own instance.
    TagTelBasic& LineInstance() {
        TagTelBasic& main = MainInstance();
        return main.nestingParent_ == nullptr ? main : main.OutermostInstance();
    }
    LineChannel* Channel() const { return channel_; }
    void SetChannel(LineChannel* channel) { channel_ = channel; }
    telephony::TagTelLine* Line() const { return line_; }
    void SetLine(telephony::TagTelLine* line) { line_ = line; }

    // ---- compiled program
    int InitRet() const { return initRet_; }
    int ErrorCount() const { return errorCount_; }
    int WarningCount() const { return warningCount_; }
    std::vector<std::unique_ptr<TagOper>>& Operations() { return operations_; }
    std::vector<std::unique_ptr<TagTelBasic>>& Functions() { return functions_; }
    TagTelBasic* FindFunction(std::string_view name);
    VariableTable& Variables() { return *variables_; }
    const std::vector<std::string>& IncludedFiles() const { return includedFiles_; }
    bool IsProtected() const { return protected_; }
    // The removal flag for uncalled functions (main instance only).
    bool RemovesUncalledFunctions() const { return removeUncalled_; }
    void KeepUncalledFunctions() { removeUncalled_ = false; }
    // Takes ownership of an expression that a statement pre-evaluates.
    TagExpre* AdoptExpre(std::unique_ptr<TagExpre> expre);

    // ---- compiling (statement compiler)
    // Compiles a file into this instance: lines read, -1 when the file was
    // already included, -2 when it cannot be opened.
    int CompileFile(int includeLine, const std::string& fileName);
    // Compiles one logical line: 0, or negative when the line has an error.
    int CompileLine(std::string_view text, int lineNumber);
    // Writes one diagnostic to "errmsg%d.txt" and counts it.
    void Report(int lineNumber, std::string_view message, std::string_view statementText,
                bool isWarning);
    // What a compile in load mode 0 wrote to "errmsg%d.txt" (the first
    // kMaxDiagnosticsCopy bytes), for the command-line check.
    const std::string& Diagnostics() const { return diagnostics_; }
    static constexpr size_t kMaxDiagnosticsCopy = size_t{8} << 20;
    // External functions declared by `DllFunction(` statements, on the main
    // instance: the constructor of that built-in declares the name with its
    // argument count (negative: any count); call statements consult it.
    void DeclareExternalFunction(std::string_view name, int argc);
    // The declared argument count, or null when the name is not declared.
    const int* FindExternalFunction(std::string_view name);

    // ---- running (run loop)
    int Run();                             // main run on the calling thread
    int RunFunction(TagTelBasic& caller);  // function run, called by TagCall and timers
    RunFlags& Flags() { return flags_; }
    // Sets or clears the reload request; when it takes effect at once it
    // also sets the channel's abort flag.
    void RequestReload(bool on);
    // A quit is pending: quit request, or an effective reload request, of this
    // instance or of its nesting parent.
    bool QuitPending();
    int CurrentIndex() const { return currentIndex_.load(std::memory_order_relaxed); }
    TagOper* CurrentOperation() const { return current_; }
    int DisconnHandlerIndex() const { return disconnIndex_; }
    void SetDisconnHandlerIndex(int index) { disconnIndex_ = index; }
    int QuitHandlerIndex() const { return quitIndex_; }
    void SetQuitHandlerIndex(int index) { quitIndex_ = index; }
    bool InQuitHandler() const { return inQuitHandler_; }
    void EnterQuitHandler() { inQuitHandler_ = true; }
    TagTelBasic* Caller() const { return caller_; }
    TagSysTimers* Timers();  // the main instance's timers, created on first use
    // What the run loop tells: every added observer (the monitor's, a debugger's), or null.
    RunObserver* Observer() const { return observer_; }
    // Adds / removes an observer of this instance's runs. An observer must outlive every
    // instance it is added to, or be removed first; the line's thread only, between runs
    // or while the line is paused.
    void AddObserver(RunObserver* observer);
    void RemoveObserver(RunObserver* observer);
    TagTelBasic* ShownFunction() const { return shown_; }
    void SetShownFunction(TagTelBasic* shown) { shown_ = shown; }
    // Debugger: breakpoint on the operation at index (ignored outside the
    // list); every breakpoint of this instance and its functions cleared.
    void SetBreakpointAt(int index, bool on);
    void ClearAllBreakpoints();
    // The same for an operation of this instance held by reference, for a
    // debugger on another thread: it need not index the operation list, which
    // the line's thread may be growing (a `RunLine(` compiles into it).
    void SetBreakpoint(TagOper& op, bool on);
    // Clears the line's breakpoint bit once the caller has cleared every
    // breakpoint it set, operation by operation.
    void ClearBreakpointFlag();
    // The result of the last operation the run loop executed.
    int LastResult() const { return lastResult_; }
    // Deepest nesting of function runs: a deeper call fails like a call of a
    // non-function, so that runaway recursion cannot exhaust the line's stack.
    static constexpr int kMaxCallDepth = 200;

    // ---- per-line resources of other folders (through engine/line_extension.h)
    // The extension under key, or null.
    InstanceExtension* ExtensionAt(int key) const {
        const size_t index = static_cast<size_t>(key);
        return index < extensions_.size() ? extensions_[index].get() : nullptr;
    }
    // Takes extension as the one under key (which must have none yet).
    void AdoptExtension(int key, std::unique_ptr<InstanceExtension> extension);
    // Calls hook on every extension of this instance, in creation order.
    void ForEachExtension(void (InstanceExtension::*hook)(TagTelBasic&)) {
        for (size_t i = 0; i < extensionOrder_.size(); ++i)
            (extensions_[static_cast<size_t>(extensionOrder_[i])].get()->*hook)(*this);
    }

    // ---- NameScope: the variable table, with the temporary counter of the
    // main instance shared by all functions.
    // While compiling, a name that denotes a function counts as a reference
    // of the compiling instance to that function.
    TagVar* FindName(std::string_view name) override;
    TagVar& CreateVariable(std::string_view name, const char* description) override {
        return variables_->CreateVariable(name, description);
    }
    TagVar& PoolInt(int32_t value) override { return variables_->PoolInt(value); }
    TagVar& PoolFloat(double value) override { return variables_->PoolFloat(value); }
    TagVar& PoolText(std::string_view bytes) override { return variables_->PoolText(bytes); }
    TagVar& NewTemporary() override { return variables_->NewTemporary(); }
    void RemoveTemporary(TagVar& temporary) override { variables_->RemoveTemporary(temporary); }
    int TemporaryCounter() const override { return variables_->TemporaryCounter(); }
    void SetTemporaryCounter(int counter) override { variables_->SetTemporaryCounter(counter); }

  private:
    friend class CompileState;
    friend class StatementCompiler;
    friend class TagCall;  // the call depth
    friend class LoweredProgram;  // the run state the lowered loop keeps

    void InitMain(const InstanceSetup& setup);
    // The main instance of the outermost script this nested one runs in.
    TagTelBasic& OutermostInstance();

    // identity
    std::string name_;
    std::string definitionText_;
    std::string fileName_;
    int lineNo_ = 0;
    int loadMode_ = 0;
    TagTelBasic* parent_ = nullptr;
    TagTelBasic* main_ = this;  // parent_, or this for a main instance
    TagTelBasic* nestingParent_ = nullptr;
    telephony::TagTelLine* line_ = nullptr;
    LineChannel* channel_ = nullptr;

    // compiled program
    std::unique_ptr<VariableTable> variables_;
    std::vector<std::unique_ptr<TagOper>> operations_;
    std::vector<std::unique_ptr<TagExpre>> expressions_;  // pre-evaluations, destroyed first
    std::vector<std::unique_ptr<TagTelBasic>> functions_;
    std::vector<std::string> includedFiles_;
    std::unique_ptr<CompileState> compile_;
    std::string diagnostics_;
    std::map<std::string, int, std::less<>> externalFunctions_;
    bool protected_ = false;
    bool removeUncalled_ = true;
    int initRet_ = -2;
    int errorCount_ = 0;
    int warningCount_ = 0;

    // run state
    RunFlags flags_;
    TagOper* current_ = nullptr;
    std::atomic<int> currentIndex_{-1};
    TagTelBasic* caller_ = nullptr;
    int disconnIndex_ = -1;
    int quitIndex_ = -1;
    bool inQuitHandler_ = false;
    std::unique_ptr<TagSysTimers> timers_;
    RunObserver* observer_ = nullptr;  // observers_.Effective()
    RunObservers observers_;
    TagTelBasic* shown_ = nullptr;
    int lastResult_ = 0;
    int callDepth_ = 0;  // function runs in progress on this line (main instance)

    // Run loop pieces (engine/run_loop.cpp).
    enum class Pending { kNone, kQuit, kReload };
    Pending PendingQuit();
    // False when no quit can be pending for this main instance: the cheap
    // test the run loop makes after every operation.
    bool MayHavePendingQuit() const {
        return flags_.Any(RunFlags::kQuitRequest | RunFlags::kReloadRequest) ||
               nestingParent_ != nullptr;
    }
    bool ReloadTakesEffect();
    // The pieces of RunFunction, which the lowered loop also uses when it
    // runs a called function's operations itself: the start (false when
    // there is nothing to run; acquisitions receives the map registry's
    // count), the general loop from op (previous: the operation that ran
    // before it in this run, or null), and the end (the function's maps go).
    // The start and the end are inline, in engine/call_halves.h.
    inline bool BeginFunctionRun(TagTelBasic& caller, uint64_t& acquisitions);
    void RunFunctionFrom(TagOper* op, TagOper* previous);
    inline void EndFunctionRun(uint64_t acquisitions);
    // EndFunctionRun's release of the maps the function's cells hold, when a
    // cell took a map reference during the run.
    void ReleaseFunctionMaps();
    // The tests the function loop makes after each operation: the line has
    // no channel, a quit is pending, or the call was released under an
    // OnDisconn() handler.
    bool FunctionMustEnd();
    // One operation: publication, debugger pause, pre-evaluations, run and
    // result handling (the result stays in lastResult_). Answers the next
    // operation, or a marker for the end of the run or for a next() that
    // must wait until the timers ran.
    struct RunContext;
    TagOper* Execute(TagOper& op, RunContext& run);
    // Pre-evaluations, run and result handling of an operation without a
    // run form of its own.
    void ExecuteGeneral(TagOper& op, TagVar& retVal);
    void WaitWhilePaused();
    void TickTimers();

    std::vector<std::unique_ptr<InstanceExtension>> extensions_;  // by key
    std::vector<int> extensionOrder_;                              // keys in creation order
};

}  // namespace engine
