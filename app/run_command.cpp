// The run command: one script on one virtual line of a line host, on this thread.
#include "app/run_command.h"

#include <signal.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/charset_hint.h"
#include "app/english_diagnostics.h"
#include "app/key_presses.h"
#include "app/run_host.h"
#include "app/run_key_presser.h"
#include "app/virtual_clock.h"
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
#include "telephony/tel_drive.h"

namespace app {
namespace {

std::atomic<int> signalled{0};

constexpr uint64_t kFastDayMs = 24ull * 3600 * 1000;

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

void CopyDiagnostics(int lineNo, std::FILE* err, bool english) {
    const std::string name = "errmsg" + std::to_string(lineNo) + ".txt";
    std::string text;
    if (platform::ReadWholeFile(name, size_t{1} << 20, text) == 0)
        platform::WriteToStream(err, english ? EnglishDiagnostics(text) : text);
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
        if (basic != nullptr)
            for (const std::string& read : basic->IncludedFiles())
                platform::WriteToStream(err, Utf8ReadAsGbkWarning(read));
        if (host.InitRet() != 0 || basic == nullptr) {
            CopyDiagnostics(cl.line, err, EnglishAtTerminal(cl.lang));
            status = 2;
        } else {
            engine::TagTelBasic& main = *basic;
            builtins::TStdOut::Of(main).SetTo("");

            std::vector<KeyPress> presses;
            std::string keysError;
            ParseKeyPresses(cl.keys, presses, keysError);  // checked with the command line
            if (cl.keys.empty()) presses.clear();
            RunKeyPresser presser(cl.line, std::move(presses));
            // With --fast the line, its timers and the time built-ins read the virtual
            // clock; --quit-after counts virtual seconds, and a run still going after a
            // virtual day is stopped (a line waiting for ever would spin through days).
            VirtualClock virtualClock;
            if (cl.fast) {
                main.Channel()->SetClock(virtualClock);
                platform::SetProcessClock(&virtualClock);
                presser.ScheduleOn(virtualClock);
                const bool limited = cl.quitAfterSeconds >= 0;
                const uint64_t limitMs =
                    limited ? static_cast<uint64_t>(cl.quitAfterSeconds) * 1000u : kFastDayMs;
                virtualClock.SetLimit(limitMs, [&main, limited, err] {
                    if (!limited)
                        std::fprintf(err, "windrelle: --fast: still running after a day of "
                                          "virtual time; asking the script to quit\n");
                    main.Flags().quitRequest.Set(true);
                });
            }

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
            // The times of --keys count from the start of the script's run.
            std::atomic<uint32_t> runStart{start};
            std::thread watcher([&] {
                while (!done.load()) {
                    const uint32_t elapsed = platform::TickCount() - start;
                    if (!cl.fast) presser.PressDue(platform::TickCount() - runStart.load());
                    const bool timeUp = !cl.fast && cl.quitAfterSeconds >= 0 &&
                                        elapsed >= static_cast<uint32_t>(cl.quitAfterSeconds) * 1000u;
                    if (signalled.load() != 0 || timeUp || exitRequested.load()) {
                        main.Flags().quitRequest.Set(true);
                        if (main.Channel() != nullptr) main.Channel()->Wake().Notify();
                    }
                    platform::SleepMs(10);
                }
            });
            runStart.store(platform::TickCount());
            main.Run();
            done.store(true);
            watcher.join();
            if (cl.fast) {
                platform::SetProcessClock(nullptr);
                main.Channel()->SetClock(platform::SystemClock());
            }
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
