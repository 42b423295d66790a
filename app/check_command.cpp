// The check command: compile only, print the diagnostics.
#include "app/check_command.h"

#include <utility>

#include "engine/operator_alert.h"
#include "engine/protected_reads.h"
#include "engine/tag_tel_basic.h"
#include "platform/terminal_text.h"
#include "telephony/detached_call.h"

namespace app {

int RunCheckCommand(const std::string& file, int line, std::FILE* out, std::FILE* err) {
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
    const std::string& diagnostics = instance.Diagnostics();
    platform::WriteToStream(out, diagnostics);
    std::fflush(out);
    if (instance.IncludedFiles().empty()) {
        std::fprintf(err, "windrelle check: cannot read %s\n", file.c_str());
    }
    return instance.InitRet() == 0 ? 0 : 1;
}

}  // namespace app
