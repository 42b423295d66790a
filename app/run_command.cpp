// The run command: one script on one virtual line of a line host, on this thread.
#include "app/run_command.h"

#include <signal.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/run_host.h"
#include "app/write_log.h"
#include "builtins/print_output.h"
#include "engine/call_ops.h"
#include "engine/operator_alert.h"
#include "engine/protected_reads.h"
#include "engine/tag_tel_basic.h"
#include "platform/clock.h"
#include "platform/terminal_text.h"
#include "platform/whole_file.h"
#include "telephony/kv_call.h"

namespace app {
namespace {

std::atomic<int> signalled{0};

extern "C" void OnQuitSignal(int signo) {
    signalled.store(signo, std::memory_order_relaxed);
}

// A process status is one byte: a code the script chose outside 1..255 would wrap (256
// to 0, a failure seen as success), so every such code ends the run with 255.
int ExitStatusOf(int code) {
    if (code == 0) return 0;
    return code >= 1 && code <= 255 ? code : 255;
}

void InstallSignals() {
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void CopyDiagnostics(int lineNo, std::FILE* err) {
    const std::string name = "errmsg" + std::to_string(lineNo) + ".txt";
    std::string text;
    if (platform::ReadWholeFile(name, size_t{1} << 20, text) == 0)
        platform::WriteToStream(err, text);
}

}  // namespace

int RunScriptCommand(const CommandLine& cl, std::FILE* err) {
    if (cl.line > RunHost::kMaxLine) {
        std::fprintf(err, "windrelle: --line %d is above the highest line run makes (%d)\n",
                     cl.line, RunHost::kMaxLine);
        return 2;
    }
    // Written through the stream we were given: a second descriptor on it would keep its
    // own offset (overwriting lines on a file) or hold a pipe's read end open.
    CreateLogFpOnStream(err, platform::LocaleIsUtf8());
    // Alerts are written once, through the run log.
    engine::SetOperatorAlertSink([](const engine::OperatorAlert& alert) {
        WriteRunLog((alert.title + ": " + alert.text).c_str());
    });

    int status = 0;
    {
        // A protected file runs here as on the line host: from its plain text.
        engine::ScopedDirectLoadsUnprotect unprotect;
        RunHost host(cl.file, cl.line);
        engine::TagTelBasic* basic = host.Basic();
        if (host.InitRet() != 0 || basic == nullptr) {
            CopyDiagnostics(cl.line, err);
            status = 2;
        } else {
            engine::TagTelBasic& main = *basic;
            builtins::TStdOut::Of(main).SetTo("");

            std::atomic<bool> exitRequested{false};
            std::atomic<int> exitCode{0};
            engine::SetProcessQuitHandler([&](engine::TagTelBasic& line, int code) {
                WriteRunLog("Exit()!");
                exitCode.store(code);
                exitRequested.store(true);
                line.Flags().quitRequest.Set(true);
            });
            InstallSignals();

            // Sets the quit request while a signal or the time limit asks for it (again
            // after the run's start clears it), until the run ends. Joined before the host
            // deletes the interpreter.
            std::atomic<bool> done{false};
            const uint32_t start = platform::TickCount();
            std::thread watcher([&] {
                while (!done.load()) {
                    const bool timeUp = cl.quitAfterSeconds >= 0 &&
                                        platform::TickCount() - start >=
                                            static_cast<uint32_t>(cl.quitAfterSeconds) * 1000u;
                    if (signalled.load() != 0 || timeUp || exitRequested.load()) {
                        main.Flags().quitRequest.Set(true);
                        if (main.Channel() != nullptr) main.Channel()->Wake().Notify();
                    }
                    platform::SleepMs(10);
                }
            });
            main.Run();
            done.store(true);
            watcher.join();
            engine::SetProcessQuitHandler({});
            if (exitRequested.load()) {
                status = ExitStatusOf(exitCode.load());
            } else if (signalled.load() != 0) {
                status = 128 + signalled.load();  // the shell's convention: 130, 143
            }
        }
    }
    engine::SetOperatorAlertSink({});
    DeleteLogFp();
    return status;
}

}  // namespace app
