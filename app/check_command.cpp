// The check command: compile only, print the diagnostics.
#include "app/check_command.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/charset_hint.h"
#include "app/english_diagnostics.h"
#include "engine/call_ops.h"
#include "engine/keyword_table.h"
#include "engine/operator_alert.h"
#include "engine/protected_reads.h"
#include "engine/tag_tel_basic.h"
#include "platform/terminal_text.h"
#include "telephony/detached_call.h"

namespace app {
namespace {

// A main script that neither returns nor exits starts again at its top after its last
// statement, for ever: right for a line that loops through calls, a trap for a script
// meant to end. One warning line, in the layout of the compiler's.
std::string EndWarning(engine::TagTelBasic& instance, const std::string& file) {
    const auto& ops = instance.Operations();
    auto ends = [](const std::unique_ptr<engine::TagOper>& op) {
        return dynamic_cast<const engine::TagExit*>(op.get()) != nullptr;
    };
    if (std::any_of(ops.begin(), ops.end(),
                    [&ends](const auto& op) { return op->kind == engine::KeywordKind::kReturn || ends(op); }))
        return {};
    for (const auto& function : instance.Functions())
        if (std::any_of(function->Operations().begin(), function->Operations().end(), ends))
            return {};
    const int line = ops.empty() ? 1 : ops.back()->sourceLine;
    return "[Warning]" + file + "(" + std::to_string(line) +
           "): 主脚本里没有return(或Exit(: 运行到最后一句后会从第一句重新开始\n";
}

}  // namespace

int RunCheckCommand(const std::string& file, int line, std::FILE* out, std::FILE* err,
                    bool english) {
    telephony::TagDetachedCall channel(line);
    engine::InstanceSetup setup;
    setup.scriptFile = file;
    setup.lineNo = line;
    setup.channel = &channel;
    setup.loadMode = 0;
    // A protected file is checked as the line host compiles it: from its plain text.
    engine::ScopedDirectLoadsUnprotect unprotect;
    // The diagnostics printed below say all that the error box would say.
    engine::OperatorAlertSink previous =
        engine::SetOperatorAlertSink([](const engine::OperatorAlert&) {});
    engine::TagTelBasic instance(setup);
    engine::SetOperatorAlertSink(std::move(previous));
    // In English the messages are put into English; errmsg%d.txt keeps the compiler's.
    auto shown = [english](const std::string& text) {
        return english ? EnglishDiagnostics(text) : text;
    };
    const std::string& diagnostics = instance.Diagnostics();
    platform::WriteToStream(out, shown(diagnostics));
    if (instance.InitRet() == 0 && !instance.IncludedFiles().empty())
        platform::WriteToStream(out, shown(EndWarning(instance, file)));
    for (const std::string& read : instance.IncludedFiles())
        platform::WriteToStream(out, Utf8ReadAsGbkWarning(read));
    std::fflush(out);
    if (instance.IncludedFiles().empty()) {
        std::fprintf(err, "windrelle check: cannot read %s\n", file.c_str());
    }
    return instance.InitRet() == 0 ? 0 : 1;
}

}  // namespace app
