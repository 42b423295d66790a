// The compiling side of an interpreter instance: the compiling constructor,
// reading a script file through the file cache, compiling its lines into the
// main script or the function being defined, diagnostics, and the names the
// compile records (function references, external functions).
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "engine/calculate.h"
#include "engine/compile_state.h"
#include "engine/operator_alert.h"
#include "engine/protected_reads.h"
#include "engine/script_file_cache.h"
#include "engine/source_lines.h"
#include "engine/statement_compiler.h"
#include "engine/sys_timers.h"
#include "engine/tag_tel_basic.h"
#include "platform/clock.h"
#include "platform/cpu_usage.h"
#include "platform/terminal_text.h"
#include "engine/line_channel.h"

namespace engine {

namespace {

// Builds an interpreter instance by compiling its script. The constructor sets up the main
// instance and, for a nested script, may copy the parent line's variables into it. It then
// compiles the file, finishes the compile and drops the compile state of main and of each
// function. CompileFile loads each file once through the process file cache and feeds its logical
// lines to main or to the function being defined; CompileLine hands one line to a
// StatementCompiler. Both make a temporary CompileState when called outside a compile. FindName
// records each function a compiling instance names.
constexpr char kCannotOpen[] = "打不开文件错误";
// A UTF-8 script (byte-order mark or SCRIPT_CHARSET) with a malformed byte.
constexpr char kNotUtf8[] = "脚本文件不是有效的UTF-8文本";

// CPU headroom waits of a load by the line host (checks, settle ms).
constexpr int kStartChecks = 200;
constexpr int kFileChecks = 1000;
constexpr uint32_t kSettleMs = 45;

}  // namespace

TagTelBasic::TagTelBasic(const InstanceSetup& setup) {
    InitMain(setup);
    // Only line-host loads (loadMode_ 1) of a numbered line's top-level script wait for CPU
    // headroom before compiling.
    if (lineNo_ > 0 && loadMode_ == 1 && !IsNested()) {
        platform::WaitForCpuHeadroom(kStartChecks, kSettleMs);
    }
    char name[32];
    std::snprintf(name, sizeof name, "errmsg%d.txt", lineNo_);
    ::unlink(name);
    // Without a usable channel the instance is marked failed with -2 before anything is compiled;
    // by then the errmsg file has already been removed.
    if (channel_ == nullptr || channel_->status < 0) {
        initRet_ = -2;
        return;
    }
    if (setup.inheritVariables && nestingParent_ != nullptr) {
        // The nested script starts with a copy of the line's variables; its
        // own system cells (file name, directory) stay its own.
        VariableTable& parent = nestingParent_->MainInstance().Variables();
        for (size_t i = 0; i < parent.Size(); ++i) {
            const TagVar& source = parent.At(i);
            // Function cells and unnamed cells are not copied; a name the nested script already
            // has takes only the value and keeps its own description and read-only flag.
            if (source.Type() == kTypeFunction || source.Name()[0] == '\0') continue;
            if (TagVar* own = variables_->FindOwn(source.Name())) {
                own->Assign(source);
                continue;
            }
            TagVar& cell = variables_->AppendCell();
            cell.Assign(source);
            cell.SetName(source.Name());
            cell.SetDescription(source.Description());
            cell.SetReadOnly(source.IsReadOnly());
        }
    }
    const uint32_t start = platform::TickCount();
    compile_ = std::make_unique<CompileState>();
    compile_->currentFile = fileName_;
    // A read failure returns a negative count, which is clamped to 0 as the last line for the
    // end-of-file reports.
    const int lines = CompileFile(0, fileName_);
    StatementCompiler::FinishCompile(*this, std::max(lines, 0), start);
    // Any counted error, whether found while compiling lines or by FinishCompile, marks the
    // instance as failed.
    initRet_ = errorCount_ > 0 ? -2 : 0;
    for (auto& function : functions_)
        function->compile_.reset();
    compile_.reset();
}

int TagTelBasic::CompileFile(int includeLine, const std::string& fileName) {
    TagTelBasic& main = MainInstance();
    const bool ownsState = main.compile_ == nullptr;
    if (ownsState) {
        main.compile_ = std::make_unique<CompileState>();
        main.compile_->currentFile = main.fileName_;
    }
    CompileState& file = *main.compile_;
    int result = -1;
    // A file already in includedFiles_ is skipped with -1, so a repeated or cyclic include
    // compiles nothing twice.
    if (std::find(main.includedFiles_.begin(), main.includedFiles_.end(), fileName) ==
        main.includedFiles_.end()) {
        if (main.loadMode_ == 1 && main.lineNo_ > 0 && !main.IsNested()) {
            platform::WaitForCpuHeadroom(kFileChecks, kSettleMs);
        }
        std::optional<ScriptFileText> text =
            TagMemKvs::Process().Load(fileName, main.loadMode_ == 0 && !DirectLoadsUnprotect(),
                                      main.IsNested());
        // An unreadable file is not added to includedFiles_, so a later include tries it again;
        // only a top-level script raises the alert, and every case writes the diagnostic under the
        // includer's file name at includeLine.
        if (!text) {
            platform::WriteToStream(stderr, std::string("  fBuff==NULL, ") + kCannotOpen + "\n");
            if (!main.IsNested()) {
                char box[64];
                std::snprintf(box, sizeof box, "%4d: ", includeLine);
                RaiseOperatorAlert({"出错了", box + fileName + ",\r" + kCannotOpen, ""});
            }
            StatementCompiler::WriteDiagnostic(main, file.currentFile, includeLine, false,
                                               kCannotOpen, fileName);
            result = -2;
        } else if (text->invalidLine > 0) {
            // Compiling the replaced characters would only bury this under stray errors.
            main.includedFiles_.push_back(fileName);
            // The file counts as included but is not compiled; the diagnostic names the first
            // malformed line.
            StatementCompiler::WriteDiagnostic(main, fileName, text->invalidLine, false, kNotUtf8,
                                               "");
            result = -2;
        } else {
            main.includedFiles_.push_back(fileName);
            if (text->isProtected) main.protected_ = true;
            // The includer's name is saved and restored around the file, so diagnostics from its
            // lines name the included file, and later lines name the includer again.
            const std::string includer = std::move(file.currentFile);
            file.currentFile = fileName;
            SourceLineReader reader(std::string_view(text->data(), text->text->size()));
            std::string line;
            int number = 0;
            while (reader.Next(line, number)) {
                // The target is chosen per line, because a compiled line may open or close a
                // function definition.
                TagTelBasic* target = file.definingFunction ? file.definingFunction : &main;
                target->CompileLine(line, number);
            }
            file.currentFile = includer;
            // Answers physical lines read, which FinishCompile takes as the last line of the file.
            result = reader.PhysicalLines();
        }
    }
    if (ownsState) main.compile_.reset();
    return result;
}

int TagTelBasic::CompileLine(std::string_view text, int lineNumber) {
    TagTelBasic& main = MainInstance();
    const bool ownsMain = main.compile_ == nullptr;
    if (ownsMain) {
        main.compile_ = std::make_unique<CompileState>();
        main.compile_->currentFile = main.fileName_;
    }
    const bool ownsOwn = compile_ == nullptr;
    // A function's line needs both main's state (current file, open definition) and its own (open
    // structures), so each one that is missing is made for this line and dropped afterwards.
    if (ownsOwn) compile_ = std::make_unique<CompileState>();
    const int result = StatementCompiler(*this).Compile(text, lineNumber);
    if (ownsOwn) compile_.reset();
    if (ownsMain) main.compile_.reset();
    return result;
}

void TagTelBasic::Report(int lineNumber, std::string_view message, std::string_view statementText,
                         bool isWarning) {
    TagTelBasic& main = MainInstance();
    const std::string& file = main.compile_ != nullptr && !main.compile_->currentFile.empty()
                                  ? main.compile_->currentFile
                                  : main.fileName_;
    StatementCompiler::WriteDiagnostic(main, file, lineNumber, isWarning, message, statementText);
}

TagVar* TagTelBasic::FindName(std::string_view name) {
    TagVar* cell = variables_->FindName(name);
    // The referenced function is recorded only during a compile and only for function cells;
    // lookups at run time add nothing.
    if (cell != nullptr && compile_ != nullptr && cell->Type() == kTypeFunction &&
        cell->Function() != nullptr) {
        if (auto* function = dynamic_cast<TagTelBasic*>(cell->Function())) {
            compile_->referenced.push_back(function);
        }
    }
    return cell;
}

void TagTelBasic::DeclareExternalFunction(std::string_view name, int argc) {
    // insert_or_assign: a repeated declaration replaces the argument count.
    MainInstance().externalFunctions_.insert_or_assign(std::string(name), argc);
}

const int* TagTelBasic::FindExternalFunction(std::string_view name) {
    auto& table = MainInstance().externalFunctions_;
    auto found = table.find(name);
    // Null when the name was never declared; otherwise the count stored in main's table.
    return found == table.end() ? nullptr : &found->second;
}

}  // namespace engine
