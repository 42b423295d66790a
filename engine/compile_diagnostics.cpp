// The diagnostics file "errmsg%d.txt" and the end of a compile: structures
// left open, uncalled functions, the summary and the error alert.
#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/compile_state.h"
#include "engine/operator_alert.h"
#include "engine/statement_compiler.h"
#include "engine/sys_timers.h"
#include "engine/tag_tel_basic.h"
#include "platform/clock.h"

namespace engine {

namespace {

// Writes compile diagnostics and closes a compile. AppendDiagnostics sends text to the line's
// errmsg file, keeping the file open in the CompileState while one exists; for direct loads it
// also keeps a copy in the instance. WriteDiagnostic counts and formats one message. FinishCompile
// reports each structure left open in main or in any function, then drops functions that no caller
// refers to, pass by pass, until a pass drops none. It then appends a summary and closes the file;
// a top-level script with errors also raises the operator alert.
constexpr char kUncalled[] = "该函数从来没有被调用过, 已被优化";

}  // namespace

// ---- diagnostics

void StatementCompiler::AppendDiagnostics(TagTelBasic& main, std::string_view text) {
    // The copy serves the command-line check, a direct load; instances the
    // line host keeps for their line's lifetime do not hold one.
    std::string& copy = main.diagnostics_;
    // Only loadMode_ 0 keeps a copy, capped at kMaxDiagnosticsCopy: substr clips the text to the
    // room that is left, so once the copy is full, later appends add nothing.
    if (main.loadMode_ == 0 && copy.size() < TagTelBasic::kMaxDiagnosticsCopy) {
        copy.append(text.substr(0, TagTelBasic::kMaxDiagnosticsCopy - copy.size()));
    }
    char name[32];
    std::snprintf(name, sizeof name, "errmsg%d.txt", main.lineNo_);
    CompileState* state = main.compile_.get();
    // Outside a compile, with no CompileState, each text opens the file, appends and closes it
    // again.
    if (state == nullptr) {
        if (std::FILE* f = std::fopen(name, "ab")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        return;
    }
    // A failed open is remembered, so later messages of this compile do not retry it; their text
    // then reaches only the copy.
    if (state->diagnosticsFile == nullptr && !state->diagnosticsOpenFailed) {
        state->diagnosticsFile = std::fopen(name, "ab");
        state->diagnosticsOpenFailed = state->diagnosticsFile == nullptr;
    }
    if (state->diagnosticsFile != nullptr) {
        std::fwrite(text.data(), 1, text.size(), state->diagnosticsFile);
    }
}

void StatementCompiler::WriteDiagnostic(TagTelBasic& main, std::string_view file, int lineNumber,
                                        bool isWarning, std::string_view message,
                                        std::string_view statementText, bool counted) {
    // A message is counted even when it is not written, so a warning in loadMode_ 1 still adds to
    // warningCount_; with counted false the message is written but not counted.
    if (counted) ++(isWarning ? main.warningCount_ : main.errorCount_);
    if (isWarning && main.loadMode_ == 1) return;
    std::string out = isWarning ? "[Warning]" : "[Error]";
    out += file;
    out += '(';
    out += std::to_string(lineNumber);
    out += "): ";
    out += message;
    // With no statement text the message ends with a blank line; otherwise the statement follows a
    // comma, e.g. "[Error]a.txt(12): msg, x = 1\n".
    if (statementText.empty()) {
        out += "\n\n";
    } else {
        out += ", ";
        out += statementText;
        out += '\n';
    }
    AppendDiagnostics(main, out);
}

// ---- the end of a compile

namespace {

void ReportOpen(TagTelBasic& main, int lastLine, const char* format, int line,
                const std::string& text) {
    // The format's one %d is the line where the structure opened, while the diagnostic itself is
    // placed at lastLine, where the file ended.
    char message[96];
    std::snprintf(message, sizeof message, format, line);
    StatementCompiler::WriteDiagnostic(main, main.FileName(), lastLine, false, message, text);
}

}  // namespace

void StatementCompiler::FinishCompile(TagTelBasic& main, int lastLine, uint32_t startTick) {
    CompileState& file = *main.compile_;
    // Main first, then the functions in functions_ order, so each kind of open structure is
    // reported for main before the functions.
    std::vector<TagTelBasic*> instances{&main};
    for (auto& function : main.functions_)
        instances.push_back(function.get());

    // Every structure still open at the end of the file is one error.
    for (TagTelBasic* instance : instances) {
        for (const OpenIfChain& chain : instance->compile_->ifChains) {
            // If-chains are skipped when their block is done or when they are marked standIn;
            // loops and switches are skipped only when standIn; every open brace is reported.
            if (!chain.blockDone && !chain.standIn) {
                ReportOpen(main, lastLine, "if语句没有结束 (行数:%d)", chain.line, chain.text);
            }
        }
    }
    for (TagTelBasic* instance : instances) {
        for (const OpenLoop& loop : instance->compile_->loops)
            if (!loop.standIn)
                ReportOpen(main, lastLine, "while语句没有结束 (行数:%d)", loop.line, loop.text);
    }
    for (TagTelBasic* instance : instances) {
        for (const OpenSwitch& sw : instance->compile_->switches)
            if (!sw.standIn)
                ReportOpen(main, lastLine, "switch语句没有结束 (行数:%d)", sw.line, sw.text);
    }
    for (TagTelBasic* instance : instances) {
        for (const OpenBrace& brace : instance->compile_->braces)
            ReportOpen(main, lastLine, "{语句没有相应的} (行数:%d)", brace.line, brace.text);
    }
    for (const OpenComment& comment : file.comments)
        WriteDiagnostic(main, comment.file, comment.line, false, "注释没有结束", comment.text);
    // Only the innermost open definition is reported, at the line that openFunctions.back() holds.
    if (file.definingFunction != nullptr && !file.openFunctions.empty()) {
        ReportOpen(main, lastLine, "函数定义没有结束 (行数:%d)", file.openFunctions.back(),
                   file.definingFunction->definitionText_);
    }

    // Functions that nothing refers to are dropped, and with them their
    // references to others, until a pass drops nothing.
    while (main.removeUncalled_) {
        std::vector<TagTelBasic*> uncalled;
        for (auto& function : main.functions_) {
            // callers pairs a caller's name with a count; a function counts as called when any
            // entry's count is above zero.
            const auto& callers = function->compile_->callers;
            const bool called = std::any_of(callers.begin(), callers.end(),
                                            [](const auto& c) { return c.second > 0; });
            if (!called) uncalled.push_back(function.get());
        }
        if (uncalled.empty()) break;
        for (TagTelBasic* function : uncalled) {
            const auto& ops = function->operations_;
            // The warning is placed on the line before the function's first operation when that
            // operation is a '{', otherwise on the recorded definition line.
            const int line = !ops.empty() && ops.front()->kind == '{'
                                 ? ops.front()->sourceLine - 1
                                 : function->compile_->definitionLine;
            WriteDiagnostic(main, function->fileName_, line, true, kUncalled,
                            function->definitionText_);
        }
        for (TagTelBasic* function : uncalled) {
            for (auto& other : main.functions_) {
                auto& callers = other->compile_->callers;
                // Removing a dropped function's entries from every other function can leave
                // another one uncalled, which the next pass drops; e.g. if only A calls B and
                // nothing calls A, A goes first and B on the pass after.
                std::erase_if(callers,
                              [function](const auto& c) { return c.first == function->name_; });
            }
            // A timer this function's StartTimer( made outlives it.
            if (main.timers_) main.timers_->Reassign(function, &main);
            // The function's cell stays, referring to no function any more.
            if (TagVar* cell = main.variables_->FindOwn(function->name_)) {
                // Only a cell that still refers to this very function is rewritten; a cell since
                // given another value is left as it is.
                if (cell->Type() == kTypeFunction && cell->Function() == function) {
                    const std::string name = function->name_;
                    const std::string description = cell->Description() ? cell->Description() : "";
                    cell->DefineFunction(name, description.empty() ? nullptr : description.c_str(),
                                         nullptr, true);
                }
            }
        }
        // The instances are erased last, after their caller entries, timers and cells were
        // handled, since those steps still read the function's members.
        std::erase_if(main.functions_, [&uncalled](const std::unique_ptr<TagTelBasic>& f) {
            return std::find(uncalled.begin(), uncalled.end(), f.get()) != uncalled.end();
        });
    }

    const int errors = main.errorCount_;
    const int warnings = main.warningCount_;
    std::string summary;
    // A summary is written when there are errors, or warnings in loadMode_ 0; in loadMode_ 1 the
    // warnings themselves were not written either.
    if (errors > 0 || (warnings > 0 && main.loadMode_ == 0)) {
        // The tick difference is taken as uint32_t, so the elapsed time comes out right even when
        // the counter wraps; e.g. 1250 ms prints 1.250.
        const double seconds = static_cast<uint32_t>(platform::TickCount() - startTick) / 1000.0;
        char counts[160];
        std::snprintf(counts, sizeof counts, "总错误数: %d; 总警告数: %d; 编译时间: %.3f秒", errors,
                      warnings, seconds);
        summary = main.fileName_ + ": " + counts + ", " + "编译结束";
        AppendDiagnostics(main, "\n" + summary + "\n");
    }
    // The file stays open for the whole compile; closing it here flushes the summary before the
    // alert points the operator to the file.
    if (file.diagnosticsFile != nullptr) {
        std::fclose(file.diagnosticsFile);
        file.diagnosticsFile = nullptr;
    }
    // Nested scripts raise no alert; their errors still reach the file and the counts.
    if (errors > 0 && !main.IsNested()) {
        char name[32];
        std::snprintf(name, sizeof name, "errmsg%d.txt", main.lineNo_);
        char hint[96];
        std::snprintf(hint, sizeof hint, "编译结束, 请参看错误日志errmsg%d.txt", main.lineNo_);
        RaiseOperatorAlert({"出错了", summary + ",\r" + hint, name});
    }
}

}  // namespace engine
