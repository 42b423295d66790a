// The script debugger's pages: `TagCtrlPages`, the one page controller of the process, and
// its `TagPage`s, one per debugged line. A page shows the line's main script and its
// functions as statement trees with the current statement and the breakpoints, and the
// variables of the main script, of the function being executed and of the call stack; its
// commands step, run, refresh, toggle breakpoints and close. The web console reaches the
// controller through its routes (debug_routes.cpp); the lines reach it as a run observer.
//
// Installation. The shell calls SetDebugLines once the line host is built, with whether
// statement display IS_DISP_SENTE is 1 (the only mode with a debugger), and again with
// null before the host goes. While installed, every line interpreter the host builds gets
// the controller as one more run observer beside the monitor's (added by a line instance
// preparer, on the building thread, before the script runs), so nothing is replaced and a
// line without an open page costs one byte read per statement.
//
// Threads.
//   - Commands run on the console server's threads; observer calls on the lines' threads.
//     Both take the controller's lock; the lock is never held while waiting for a line.
//   - Statement trees come from a list of the operations made when the interpreter was
//     built (debug_views.h); commands never walk the interpreter's own lists.
//   - A page borrows its line's interpreter. The interpreter tells the controller, under
//     the lock, before it is deleted (a reload, a stop, the exit): the page is closed then,
//     so no command reaches a deleted interpreter.
//   - Cell values are read only by the line's own thread: when it pauses, and at its next
//     statement after a refresh was asked for (TakeSnapshot). Commands read those copies.
//   - The interpreter's flags (paused, step) are single-byte atomics that commands write
//     directly, as the run loop expects. Breakpoints are set and cleared through the
//     interpreter (SetBreakpoint, ClearBreakpointFlag): besides the operation's byte it
//     keeps the line's breakpoint bit, without which a line running its lowered loop
//     would pass a breakpoint unseen.
//   - The controller is never destroyed: interpreters keep a pointer to it as their
//     observer, and may outlive an uninstall.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/run_observers.h"
#include "monitor/debugger/debug_views.h"

namespace engine {
class LineDirectory;
class TagTelBasic;
}  // namespace engine

namespace monitor {

// Results of the commands.
enum class DebugResult {
    kOk,
    kDisabled,       // no debugger: not installed, or IS_DISP_SENTE is not 1
    kBadLine,        // the number names no line
    kNoInterpreter,  // the line has no interpreter, or its script did not compile
    kProtected,      // the line's script is protected
    kAlreadyOpen,    // open: the line has a page (nothing done)
    kNoPage,         // the line has no page
    kBadNode,        // breakpoint: no such node
    kNotPaused,      // statement variables: only while the line is paused
};
const char* DebugResultText(DebugResult result);

// What a page shows now; a copy for the console.
struct PageState {
    int lineNo = 0;
    std::string caption;  // "%d"
    std::string scriptFile;
    bool paused = false;                      // the interpreter's paused flag
    uint32_t pauseCount = 0;                  // pauses seen so far (each step ends in one)
    int leftCurrent = -1;                     // highlighted node of the left tree, -1 none
    int rightCurrent = -1;                    // highlighted node of the right tree, -1 none
    bool rightIsCall = false;                 // the highlighted right node is a call
    bool rightAfterCall = false;              // ... and the statement before it was one
    std::string nestedStatement;              // the statement of a nested script being run
    uint32_t snapshotSeq = 0;                 // counts the variable copies taken
    bool refreshPending = false;              // a copy was asked for and not yet taken
    std::shared_ptr<const VarSnapshot> vars;  // null until the first copy
    std::string alert;                        // the last failed Assert( shown on the page
};

class TagCtrlPages final : public engine::RunObserver {
  public:
    // The process's controller (`pCtrlPages`).
    static TagCtrlPages& Instance();

    // Installs the line host's directory (null uninstalls: every page is closed first).
    // enabled: IS_DISP_SENTE is 1.
    void Install(engine::LineDirectory* lines, bool enabled);
    bool Enabled() const;
    int LineCount() const;

    // ---- commands
    // Opens a page for line lineNo and makes it current; autoRefresh takes the check box.
    DebugResult Open(int lineNo, bool autoRefresh);
    // Closes the line's page: its breakpoints are cleared and a paused script runs on.
    // Clears auto-refresh, as the check box is cleared.
    DebugResult Close(int lineNo);
    void CloseAll();
    // Paused: one statement is granted. Running: the line pauses before its next one.
    DebugResult Step(int lineNo);
    // Clears the paused flag.
    DebugResult RunOn(int lineNo);
    // Asks the line for a fresh copy of its variables (taken at its next statement; at
    // once when paused, where the copy of the pause is current).
    DebugResult Refresh(int lineNo);
    // Toggles the breakpoint of node in the left (main script) or right (functions) tree;
    // on reports the new state.
    DebugResult ToggleBreakpoint(int lineNo, bool rightTree, int node, bool* on);
    // The current page (the tab shown).
    DebugResult Select(int lineNo);
    void SetAutoRefresh(bool on);
    bool AutoRefresh() const;

    // ---- views
    std::vector<int> OpenLines() const;  // in opening order
    int CurrentLine() const;             // -1 without a page
    DebugResult State(int lineNo, PageState* state) const;
    DebugResult Trees(int lineNo, StatementTrees* trees) const;
    // The "name: value" lines of the variables the node's statement uses; only while paused.
    DebugResult StatementVars(int lineNo, bool rightTree, int node, std::string* text) const;

    // ---- engine::RunObserver (the lines' threads)
    void OnOperation(engine::TagTelBasic& instance, const engine::TagOper& op, bool isCall,
                     bool previousWasCall) override;
    bool WantsOperations() const override;
    void OnPaused(engine::TagTelBasic& line) override;
    bool OnAssertFailed(engine::TagTelBasic& line, const engine::TagOper& op) override;
    void OnInstanceDeleting(engine::TagTelBasic& instance) override;

    // The preparer of line interpreters (the host's building thread).
    void Prepare(engine::TagTelBasic& line);

  private:
    TagCtrlPages();

    struct TagPage {
        int lineNo = 0;
        engine::TagTelBasic* basic = nullptr;       // borrowed; valid while the page exists
        std::shared_ptr<const OperationIndex> ops;  // basic's operations
        std::string scriptFile;
        int leftCurrent = -1;
        int rightCurrent = -1;
        bool rightIsCall = false;
        bool rightAfterCall = false;
        std::string nestedStatement;
        uint32_t pauseCount = 0;
        uint32_t snapshotSeq = 0;
        bool refreshPending = false;
        bool snapshotAtPause = false;  // vars were taken at the pause the line waits in
        std::shared_ptr<const VarSnapshot> vars;
        std::string alert;
    };

    // Lines a page may be open for: one byte each, read by every statement of every line.
    static constexpr int kMaxLines = 1 << 16;

    TagPage* FindPage(int lineNo) const;  // under mutex_
    DebugResult PageOf(int lineNo, TagPage** page) const;
    void ClosePage(size_t index);  // under mutex_
    void Highlight(TagPage& page, engine::TagTelBasic& instance, const engine::TagOper& op,
                   bool isCall, bool previousWasCall);
    void Snapshot(TagPage& page);  // on the page's line thread, under mutex_
    void SlowOperation(engine::TagTelBasic& instance, const engine::TagOper& op, bool isCall,
                       bool previousWasCall);

    // Held shared while a command uses the directory, exclusively while it changes, so
    // that the host is not deleted under a command. Taken before a line's lock and mutex_.
    std::shared_mutex installMutex_;
    mutable std::mutex mutex_;
    engine::LineDirectory* lines_ = nullptr;  // written under both locks
    std::atomic<bool> enabled_{false};
    std::atomic<bool> autoRefresh_{false};
    std::vector<std::unique_ptr<TagPage>> pages_;  // in opening order
    int currentLine_ = -1;
    // Interpreters that carry the controller as observer (only those can have a page),
    // with their operations as listed before they ran.
    std::map<const engine::TagTelBasic*, std::shared_ptr<const OperationIndex>> prepared_;
    std::unique_ptr<std::atomic<uint8_t>[]> pageOpen_;  // by line number, kMaxLines
};

// The shell's installation call (see above); the first one with a directory also adds the
// debugger's routes to the web console (debug_routes.h).
void SetDebugLines(engine::LineDirectory* lines, bool enabled);
// Closes every debugger page (before a reload).
void CloseAllDebugPages();

}  // namespace monitor
