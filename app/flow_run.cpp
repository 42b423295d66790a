// Running one flow of a call-flow test.
#include "app/flow_run.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string_view>
#include <memory>
#include <thread>

#include "app/flow_call.h"
#include "app/flow_coverage.h"
#include "app/run_host.h"
#include "app/virtual_clock.h"
#include "builtins/print_output.h"
#include "engine/protected_reads.h"
#include "engine/run_observers.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "monitor/display.h"
#include "monitor/line_monitor.h"
#include "monitor/line_record.h"
#include "platform/clock.h"
#include "platform/whole_file.h"
#include "telephony/prompt_trace.h"
#include "telephony/tel_drive.h"

namespace app {
namespace {

using K = FlowStep::Kind;

// An hour of virtual time, as milliseconds. The watcher thread applies the real-time limit
// separately.
constexpr uint64_t kVirtualLimitMs = 3600u * 1000u;  // an hour of virtual time
constexpr uint32_t kWallLimitMs = 10000;             // ten seconds of real time
// At most this many unmatched events are kept for a failure report, and at most kKeptStatements
// recent statement lines.
constexpr size_t kKeptEvents = 30;
constexpr size_t kKeptStatements = 8;

// Entry i holds line i+1 of the file. '\r' is dropped, and a final newline adds no empty line:
// "a\r\nb\n" gives {"a", "b"}.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Matches the exact path, or a suffix that starts just after a '/' or '\'. Example: "/p/menu.wav"
// matches "menu.wav", but "/p/mymenu.wav" does not.
bool FileMatches(const std::string& file, const std::string& wanted) {
    if (file == wanted) return true;
    return file.size() > wanted.size() &&
           file.compare(file.size() - wanted.size(), wanted.size(), wanted) == 0 &&
           (file[file.size() - wanted.size() - 1] == '/' ||
            file[file.size() - wanted.size() - 1] == '\\');
}

// Walks the flow's steps with pos_. Events from the call, the prompt trace, printed output and the
// run observer can meet only the step at pos_. A met expectation at once runs the actions that
// follow it, up to the next expectation or call.
class FlowDriver final : public FlowFarEnd,
                         public telephony::PromptListener,
                         public engine::RunObserver {
  public:
    FlowDriver(const FlowCase& flow, FlowCall& call, VirtualClock& clock,
               engine::TagTelBasic& main, FlowCoverage* coverage, std::FILE* prints,
               const std::vector<std::string>& scriptLines)
        : steps_(flow.steps), call_(call), clock_(clock), main_(main), coverage_(coverage),
          prints_(prints), scriptLines_(scriptLines) {}

    // --- the far end ---

    bool NextCall(std::string& caller, std::string& callee) override {
        // Leaving a call with an unmet expectation before the next call fails the flow at that
        // step.
        if (inCall_) {
            inCall_ = false;
            if (OpenExpectation()) {
                Fail("the call ended before this step");
                return false;
            }
        }
        // With no steps left, or after a failure, the script is asked to quit and no further call
        // rings.
        if (failed_ || pos_ >= steps_.size()) {
            Stop();
            return false;
        }
        const FlowStep& step = steps_[pos_];
        if (step.kind != K::kCall) return false;  // not reached: calls end open expectations
        caller = step.words.size() > 0 ? step.words[0] : "";
        callee = step.words.size() > 1 ? step.words[1] : "";
        Note("rings: call" + (step.words.empty() ? "" : " " + Joined(step.words)));
        ++pos_;
        inCall_ = true;
        // The event list is emptied at each met step, so a failure lists only what happened after
        // the last met step.
        happened_.clear();
        lastMet_ = step.fileLine;
        return true;
    }

    void OnCallUp() override { RunActions(); }

    void OnAnswer() override {
        Observe("answers", [](const FlowStep& s) { return s.kind == K::kExpectAnswer; });
    }

    void OnWaitKeys() override {
        Observe("waits for keys", [](const FlowStep& s) { return s.kind == K::kExpectKeys; });
    }

    // The default result is 1. A refuse step gives -3 for busy and -1 for error. An answer or
    // refuse step is consumed only right after a matching expect dial; RunActions is held back
    // (false) until that step is taken.
    int OnDial(const std::string& number) override {
        const bool met = Observe("dials " + number, [&](const FlowStep& s) {
            return s.kind == K::kExpectDial && s.text == number;
        }, false);
        int result = 1;
        if (met && pos_ < steps_.size() &&
            (steps_[pos_].kind == K::kAnswer || steps_[pos_].kind == K::kRefuse)) {
            const FlowStep& step = steps_[pos_++];
            if (step.kind == K::kRefuse) result = step.text == "busy" ? -3 : -1;
            lastMet_ = step.fileLine;
        }
        if (met) RunActions();
        return result;
    }

    void OnScriptHangup() override {
        Observe("hangs up", [](const FlowStep& s) { return s.kind == K::kExpectHangup; });
    }

    void OnPromptHeard(engine::TagTelBasic& line, const telephony::PromptHeard& heard) override {
        // Only prompts on the main instance's own line count.
        if (&line.LineInstance() != &main_) return;
        // Output collected first is matched before the prompt, which keeps events in the order
        // they happened.
        CollectOutput();
        using PK = telephony::PromptHeard::Kind;
        // A negative result is shown only in the event text; it does not stop a prompt from
        // meeting its step.
        const std::string failed = heard.result < 0 ? " (result " + std::to_string(heard.result) + ")" : "";
        switch (heard.kind) {
            case PK::kPrompt:
                Observe("plays prompt " + heard.name + " (" + heard.file + ")" + failed,
                        [&](const FlowStep& s) {
                            return (s.kind == K::kExpectPrompt && s.text == heard.name) ||
                                   (s.kind == K::kExpectFile && FileMatches(heard.file, s.text));
                        });
                break;
            case PK::kNumber:
                Observe("reads number " + heard.name + ": " + Joined(heard.units) + failed,
                        [&](const FlowStep& s) {
                            return s.kind == K::kExpectNumber && s.words == heard.units;
                        });
                break;
            case PK::kSpeech:
                Observe("speaks \"" + heard.name + "\"" + failed, [&](const FlowStep& s) {
                    return s.kind == K::kExpectSpeech && s.text == heard.name;
                });
                break;
        }
    }

    // --- the run observer ---

    void OnOperation(engine::TagTelBasic& instance, const engine::TagOper& op, bool,
                     bool) override {
        // Output of earlier statements is observed before this statement runs, again to keep
        // events in order.
        CollectOutput();
        if (coverage_ != nullptr) coverage_->OnOperation(instance, op);
        // Only the last kKeptStatements source lines are kept, for the failure report.
        statements_.push_back(op.sourceLine);
        if (statements_.size() > kKeptStatements) statements_.pop_front();
    }

    // --- limits and the end ---

    // A time limit passed: a failure while a step is open; once every step was met the
    // flow only ends.
    void OnLimit(const std::string& why) {
        // Hitting a limit once every step is met is not a failure; it only stops the run.
        if (!failed_ && pos_ < steps_.size()) Fail(why);
        Stop();
    }

    void Finish(FlowOutcome& out) {
        CollectOutput();
        if (coverage_ != nullptr) coverage_->EndRun();
        // Any step left at the end, whether an action or an expectation, fails the flow.
        if (!failed_ && OpenExpectationAnywhere())
            Fail(inCall_ ? "the script ended during the call" : "the script ended");
        out.passed = !failed_;
        out.failedStep = failedStep_;
        out.expected = expected_;
        out.happened.assign(happened_.begin(), happened_.end());
        for (int line : statements_)
            out.lastStatements.push_back("line " + std::to_string(line) + ": " + ScriptLine(line));
    }

  private:
    // The number is 1-based; a line outside the script, such as one from an included file, gives
    // empty text.
    std::string ScriptLine(int number) const {
        return number >= 1 && static_cast<size_t>(number) <= scriptLines_.size()
                   ? scriptLines_[static_cast<size_t>(number) - 1]
                   : "";
    }

    void Note(const std::string& what) {
        happened_.push_back(what);
        if (happened_.size() > kKeptEvents) happened_.pop_front();
    }

    // An event of the line: meets the next step when it is an expectation that match
    // describes (then the actions after it run unless runActions is false).
    bool Observe(const std::string& what, const std::function<bool(const FlowStep&)>& match,
                 bool runActions = true) {
        // Only the step at pos_ can be met. An event that matches a later step is only noted.
        if (!failed_ && pos_ < steps_.size() && steps_[pos_].IsExpectation() &&
            match(steps_[pos_])) {
            lastMet_ = steps_[pos_].fileLine;
            ++pos_;
            happened_.clear();
            if (runActions) RunActions();
            return true;
        }
        Note(what);
        return false;
    }

    // The actions from the next step on, up to the next expectation or call.
    void RunActions() {
        // Example: at 4000 ms of virtual time, "press 1 after 2.5" is scheduled at 6500 ms. The
        // lambda captures a pointer and a copy of the keys, so it holds no reference into the
        // step.
        while (!failed_ && pos_ < steps_.size()) {
            const FlowStep& step = steps_[pos_];
            if (step.kind == K::kPress) {
                const std::string keys = step.text;
                if (step.afterMs > 0) {
                    FlowCall* call = &call_;
                    clock_.At(clock_.ElapsedMs() + static_cast<uint64_t>(step.afterMs),
                              [call, keys] { call->PressKeys(keys); });
                } else {
                    call_.PressKeys(keys);
                }
            } else if (step.kind == K::kHangup) {
                call_.FarHangup();
            } else if (step.kind == K::kAnswer || step.kind == K::kRefuse) {
                // Reaching answer or refuse here means no matching expect dial came just before
                // it.
                Fail("answer and refuse follow an expect dial");
                return;
            } else {
                return;
            }
            lastMet_ = step.fileLine;
            ++pos_;
        }
    }

    // Whether an expectation is open before the next call.
    bool OpenExpectation() const {
        // Only steps up to the next call belong to the call that is ending.
        for (size_t i = pos_; i < steps_.size() && steps_[i].kind != K::kCall; ++i)
            if (steps_[i].IsExpectation()) return true;
        return false;
    }
    bool OpenExpectationAnywhere() const { return pos_ < steps_.size(); }

    void Fail(const std::string& why) {
        if (failed_) return;
        failed_ = true;
        // After the last step, pos_ is past the end, so the last step is named. The parser never
        // lets a flow have no steps.
        const size_t at = pos_ < steps_.size() ? pos_ : steps_.size() - 1;
        const FlowStep& step = steps_[at];
        failedStep_ = "step " + std::to_string(at + 1) + " (line " + std::to_string(step.fileLine) +
                      ": " + step.source + ")";
        expected_ = DescribeStep(step) + "; " + why;
        Stop();
    }

    // Asks the script to quit, and aborts and wakes the call so that a wait in progress returns.
    void Stop() {
        main_.Flags().quitRequest.Set(true);
        call_.SetAbort(true);
        call_.Wake().Notify();
    }

    // New print lines and user texts, as events.
    void CollectOutput() {
        // fflush brings the memory stream's buffer and size up to date. Only whole lines are
        // taken, and printedUsed_ keeps the offset of the first unread byte. Text up to the first
        // " : " is dropped before matching.
        if (prints_ != nullptr && printBuffer_ != nullptr) {
            std::fflush(prints_);
            const std::string_view text(*printBuffer_ != nullptr ? *printBuffer_ : "", *printSize_);
            while (printedUsed_ < text.size()) {
                const size_t end = text.find('\n', printedUsed_);
                if (end == std::string_view::npos) break;
                std::string line(text.substr(printedUsed_, end - printedUsed_));
                printedUsed_ = end + 1;
                const size_t sep = line.find(" : ");
                if (sep != std::string::npos) line = line.substr(sep + 3);
                Observe("prints \"" + line + "\"", [&](const FlowStep& s) {
                    return s.kind == K::kExpectPrint && s.text == line;
                });
            }
        }
        // Each of the three user cells is reported only when its text changes. A change to empty
        // is remembered but not reported.
        if (monitor::TagMonitor* table = monitor::GetMonitor()) {
            for (int cell = 0; cell < 3; ++cell) {
                const std::string shown = table->CellText(main_.LineNo(), monitor::kCellUser0 + cell);
                if (shown == userTexts_[cell]) continue;
                userTexts_[cell] = shown;
                if (shown.empty()) continue;
                Observe("shows text \"" + shown + "\"", [&](const FlowStep& s) {
                    return s.kind == K::kExpectText && s.text == shown;
                });
            }
        }
    }

  public:
    // Where the print output gathers (the memory stream's buffer and size).
    void SetPrintBuffer(char* const* buffer, const size_t* size) {
        printBuffer_ = buffer;
        printSize_ = size;
    }

  private:
    std::vector<FlowStep> steps_;
    size_t pos_ = 0;
    bool inCall_ = false;
    bool failed_ = false;
    int lastMet_ = 0;
    std::string failedStep_;
    std::string expected_;
    std::deque<std::string> happened_;
    std::deque<int> statements_;
    FlowCall& call_;
    VirtualClock& clock_;
    engine::TagTelBasic& main_;
    FlowCoverage* coverage_;
    std::FILE* prints_;
    char* const* printBuffer_ = nullptr;
    const size_t* printSize_ = nullptr;
    size_t printedUsed_ = 0;
    // The last text seen in each of the three user cells, for change detection.
    std::string userTexts_[3];
    const std::vector<std::string>& scriptLines_;
};

}  // namespace

std::string DescribeStep(const FlowStep& step) {
    switch (step.kind) {
        case K::kCall: return "a call" + (step.words.empty() ? "" : " " + Joined(step.words));
        case K::kExpectAnswer: return "the line answers";
        case K::kExpectPrompt: return "prompt " + step.text + " plays";
        case K::kExpectFile: return "a prompt of file " + step.text + " plays";
        case K::kExpectSpeech: return "the line speaks \"" + step.text + "\"";
        case K::kExpectNumber: return "a number reading of " + Joined(step.words);
        case K::kExpectKeys: return "the line waits for keys";
        case K::kExpectDial: return "the line dials " + step.text;
        case K::kExpectPrint: return "the script prints \"" + step.text + "\"";
        case K::kExpectText: return "the line shows text \"" + step.text + "\"";
        case K::kExpectHangup: return "the script hangs up";
        case K::kPress: return "keys " + step.text + " pressed";
        case K::kAnswer: return "the dialled party answers";
        case K::kRefuse: return "the dialled party refuses (" + step.text + ")";
        case K::kHangup: return "the caller hangs up";
    }
    // Reached only for a kind value outside the switch.
    return step.source;
}

FlowOutcome RunFlow(const FlowSuite& suite, const FlowCase& flow, FlowCoverage* coverage) {
    FlowOutcome out;
    const uint32_t wallStart = platform::TickCount();
    std::string scriptText;
    // If the script cannot be read, scriptLines is empty and statement lines are reported without
    // their text.
    platform::ReadWholeFile(suite.script, size_t{16} << 20, scriptText);
    const std::vector<std::string> scriptLines = SplitLines(scriptText);

    char* printBuffer = nullptr;
    size_t printSize = 0;
    // open_memstream (POSIX) grows printBuffer as needed and updates both variables on flush and
    // close.
    std::FILE* prints = open_memstream(&printBuffer, &printSize);
    {
        engine::ScopedDirectLoadsUnprotect unprotect;
        RunHost host(suite.script, suite.line,
                     [](int lines) { return std::make_unique<FlowCard>(lines); });
        engine::TagTelBasic* basic = host.Basic();
        telephony::TagTelLine* line = host.Drive().Line(suite.line);
        // The cast gives null when the line's call is not a FlowCall; that case is reported as a
        // script that does not compile.
        FlowCall* call = line != nullptr ? dynamic_cast<FlowCall*>(line->pKvCall.get()) : nullptr;
        if (host.InitRet() != 0 || basic == nullptr || call == nullptr) {
            std::string diagnostics;
            // Compiler diagnostics are read from errmsgN.txt, where N is the line of the suite.
            platform::ReadWholeFile("errmsg" + std::to_string(suite.line) + ".txt", 1u << 16,
                                    diagnostics);
            out.error = "the script " + suite.script + " does not compile" +
                        (diagnostics.empty() ? std::string() : ":\n" + diagnostics);
        } else {
            engine::TagTelBasic& main = *basic;
            int64_t startSeconds = 0;
            // The parser has already checked the start text, so the result is not tested again
            // here.
            FlowStartSeconds(suite.start, startSeconds);
            VirtualClock clock(startSeconds);
            call->SetClock(clock);
            platform::SetProcessClock(&clock);
            builtins::TStdOut& output = builtins::TStdOut::Of(main);
            output.SetTo("");
            if (prints != nullptr) output.SetStandardOutput(prints);
            // The driver is registered as the far end, the prompt listener and a run observer, and
            // is unregistered in every role before it leaves scope.
            FlowDriver driver(flow, *call, clock, main, coverage, prints, scriptLines);
            driver.SetPrintBuffer(&printBuffer, &printSize);
            call->SetFarEnd(&driver);
            telephony::SetPromptListener(&driver);
            main.AddObserver(&driver);
            if (coverage != nullptr) coverage->AddProgram(main);
            clock.SetLimit(kVirtualLimitMs,
                           [&driver] { driver.OnLimit("still running after an hour of virtual time"); });

            // Real time bounds a script that loops without waiting: the quit request
            // first, then the stop.
            std::atomic<bool> done{false};
            std::atomic<bool> overdue{false};
            // Polls every 10 ms. At ten seconds it requests quit and aborts the call; two seconds
            // later it sets the stop flag. Unsigned subtraction keeps elapsed correct when the
            // tick count wraps.
            std::thread watcher([&] {
                while (!done.load()) {
                    const uint32_t elapsed = platform::TickCount() - wallStart;
                    if (elapsed >= kWallLimitMs) {
                        overdue.store(true);
                        main.Flags().quitRequest.Set(true);
                        call->SetAbort(true);
                        call->Wake().Notify();
                    }
                    if (elapsed >= kWallLimitMs + 2000) main.Flags().stop.Set(true);
                    platform::SleepMs(10);
                }
            });
            main.Run();
            done.store(true);
            watcher.join();
            // Read only after join, so the thread has finished writing overdue.
            if (overdue.load()) driver.OnLimit("still running after ten seconds of real time");
            driver.Finish(out);
            out.virtualSeconds = static_cast<double>(clock.ElapsedMs()) / 1000.0;

            // The hooks are removed in reverse order, so nothing keeps a pointer to the driver.
            // The clock and abort state are reset for the next flow.
            main.RemoveObserver(&driver);
            telephony::SetPromptListener(nullptr);
            call->SetFarEnd(nullptr);
            platform::SetProcessClock(nullptr);
            call->SetClock(platform::SystemClock());
            call->SetAbort(false);
        }
    }
    // fclose finishes the memory stream; the buffer is freed only after that.
    if (prints != nullptr) std::fclose(prints);
    std::free(printBuffer);
    out.wallSeconds = static_cast<double>(platform::TickCount() - wallStart) / 1000.0;
    return out;
}

}  // namespace app
