// Entry point of the windrelle executable: parses the command line and hands
// over to the mode it names. Modes whose subsystem is not built yet say so
// and exit with status 2.
#include <cstdio>
#include <string>
#include <vector>

#include "app/board_client.h"
#include "app/builtin_reference.h"
#include "app/check_command.h"
#include "app/command_line.h"
#include "app/english_diagnostics.h"
#include "app/monitor_client.h"
#include "app/protect_command.h"
#include "app/run_command.h"
#include "app/shell_events.h"
#include "media/fax_resources.h"
#include "app/system_run.h"
#include "app/test_command.h"
#include "app/trace_command.h"
#include "app/voclib_command.h"
#include "base/run_cfg.h"
#include "platform/open_files.h"

int main(int argc, char** argv) {
    // Runs before any mode starts, so that every mode opens files under the raised limit.
    platform::RaiseOpenFileLimit();
    // The program name is dropped; args holds only the arguments.
    std::vector<std::string> args(argv + 1, argv + argc);
    app::CommandLine cl = app::ParseCommandLine(args);
    // run and check read no configuration file: the option stands for its run key.
    if (!cl.charset.empty()) base::RunCfg().keys["SCRIPT_CHARSET"] = cl.charset;
    switch (cl.mode) {
        case app::Mode::kSystem:
            return app::RunSystem();
        case app::Mode::kQuit:
            // Quit and show only signal an instance that is already running and return the status
            // that reports.
            return app::SetRunningInstanceEvent(app::kQuitEventName, stdout, stderr);
        case app::Mode::kShow:
            return app::SetRunningInstanceEvent(app::kShowEventName, stdout, stderr);
        case app::Mode::kVersion:
            std::printf("windrelle %s\n", WINDRELLE_VERSION);
            return 0;
        case app::Mode::kHelp:
            std::fputs(app::UsageText(), stdout);
            return 0;
        case app::Mode::kCheck:
            // The language of diagnostics comes from the lang option through EnglishAtTerminal.
            return app::RunCheckCommand(cl.file, cl.line, stdout, stderr,
                                        app::EnglishAtTerminal(cl.lang));
        case app::Mode::kRun:
            return app::RunScriptCommand(cl, stderr);
        case app::Mode::kProtect:
            return app::RunProtectCommand(cl.file, cl.output, stderr);
        case app::Mode::kMonitor: {
            app::MonitorClientOptions options;
            std::string error;
            // A bad monitor argument is treated like a command-line error: the message and the
            // usage text go to stderr, with status 2.
            if (!app::ParseMonitorArguments(cl.rest, &options, &error)) {
                std::fprintf(stderr, "windrelle: %s\n%s", error.c_str(), app::UsageText());
                return 2;
            }
            return app::RunMonitorClient(options, stdout, stderr);
        }
        case app::Mode::kBoard:
            return app::RunBoardCommand(cl.rest, stdout, stderr);
        case app::Mode::kTrace:
            return app::RunTraceCommand(cl.rest, stdout, stderr);
        case app::Mode::kBuiltins:
            std::fputs(app::BuiltinReferenceMarkdown().c_str(), stdout);
            return 0;
        case app::Mode::kTest:
            return app::RunTestCommand(cl.rest, stdout, stderr);
        case app::Mode::kVoclib:
            return app::RunVoclibCommand(cl.rest, stdout, stderr);
        case app::Mode::kFaxRes: {
            std::string error;
            // The optional second argument names the font hex file; without it, kUnifontHex is
            // used. The first argument is where the resources are written.
            const std::string hex = cl.rest.size() > 1 ? cl.rest[1] : media::kUnifontHex;
            if (!media::BuildFaxResources(cl.rest[0], hex, error)) {
                std::fprintf(stderr, "windrelle: %s\n", error.c_str());
                // Status 1 marks a build that failed, kept apart from 2, which marks a usage
                // error.
                return 1;
            }
            std::printf("fax resources written to %s\n", cl.rest[0].c_str());
            return 0;
        }
        case app::Mode::kError:
            // A command line that could not be parsed prints its error and the usage text and
            // exits with 2.
            std::fprintf(stderr, "windrelle: %s\n%s", cl.error.c_str(), app::UsageText());
            return 2;
        default:
            // Any mode without a branch here prints the banner and usage, then reports that it is
            // unavailable, with status 2.
            std::printf("Windrelle CTI Server %s\n", WINDRELLE_VERSION);
            std::fputs(app::UsageText(), stdout);
            std::fprintf(stderr, "windrelle: this mode is not available in this build yet\n");
            return 2;
    }
}
