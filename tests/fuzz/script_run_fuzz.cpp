// Fuzz target of the script run time: any bytes as a script, compiled and run on a virtual
// line of a line host, as `windrelle run` does, within an operation budget and a time
// budget. Nothing may crash, leak, or keep running once the line is told to stop.
//
// Only built-ins that neither wait nor reach outside the working directory's files are
// available: the others are taken out of the table before the first input, so a script
// that names them does not compile. Language keywords (Eval(, Exit(, timers, functions)
// all stay.
// Build and run: scripts/fuzz.sh (docs/fuzzing.md).
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "app/run_host.h"
#include "engine/builtin_registry.h"
#include "engine/call_ops.h"
#include "engine/keyword_table.h"
#include "engine/line_channel.h"
#include "engine/operator_alert.h"
#include "engine/run_observers.h"
#include "engine/tag_tel_basic.h"

namespace {

// Operations one input may run, and how long it may run; after either the line is told
// to stop, and it must have stopped within kStopGraceMs.
constexpr long kOperationBudget = 200000;
constexpr int kTimeBudgetMs = 300;
constexpr int kStopGraceMs = 3000;

// The built-ins a fuzzed script may call: texts, numbers, types, time readings, regular
// expressions, maps, the message queues and shared memory of the process, print output
// (to a file of the working directory) and read-only file queries.
const std::set<std::string_view> kAllowed = {
    "AnlyStr(",
    "Asc(",
    "Chr(",
    "Float(",
    "Hex(",
    "Int(",
    "Len(",
    "Lower(",
    "Upper(",
    "Repeatstr(",
    "Replstr(",
    "Str(",
    "StrToUnicode(",
    "UnicodeToStr(",
    "Strcmp(",
    "Strlen(",
    "Strstr(",
    "StrstrEx(",
    "Substr(",
    "Trim(",
    "Type(",
    "Rand(",
    "IntToNetstr(",
    "NetstrToInt(",
    "Ereg(",
    "EregRepl(",
    "EregSplit(",
    "AfterDaysDate(",
    "Datetime(",
    "GetDateStr(",
    "MakeTime(",
    "Time(",
    "GetTick(",
    "GetMapItem(",
    "Print(",
    "KeysLen(",
    "ClearKeys(",
    "SetKeys(",
    "GetCallerId(",
    "GetCalleeId(",
    "SetCallerId(",
    "SendMsg(",
    "RecvMsg(",
    "RecvMsgForType(",
    "RecvMsgForField(",
    "RecvMsgFor2Field(",
    "ReadMsg(",
    "ReadMsgFor(",
    "CountMsg(",
    "ClearMsg(",
    "ClearMsgForField(",
    "ClearMsgForType(",
    "ClearMsgFrom(",
    "GetMsgField(",
    "GetMsgFieldVal(",
    "GetMsgNum(",
    "GetMsgNumForField(",
    "GetMsgNumForType(",
    "SetMsgField(",
    "SetMsgOrderBy(",
    "WriteMsg(",
    "AccShareMem(",
    "ClearShareMem(",
    "DecShareMem(",
    "FindShareMem(",
    "GetShareMem(",
    "IncShareMem(",
    "SetShareMem(",
    "FileLenTime(",
    "IsDirExist(",
    "GetFileList(",
    "GetCurWorkDir(",
    "DispInfo(",
    "SetDispColor(",
    "GetSysInfoVal(",
};

// Counts operations; past the budget, tells the line to stop.
class Budget final : public engine::RunObserver {
  public:
    void OnOperation(engine::TagTelBasic& instance, const engine::TagOper&, bool, bool) override {
        if (++count_ == kOperationBudget) Stop(instance.LineInstance());
    }
    static void Stop(engine::TagTelBasic& line) {
        line.Flags().stop.Set(true);
        line.Flags().closing.Set(true);
        line.Flags().quitRequest.Set(true);
        if (engine::LineChannel* channel = line.Channel()) {
            channel->SetAbort(true);
            channel->Wake().Notify();
        }
    }
    long count_ = 0;
};

bool Prepare() {
    char dir[] = "/tmp/windrelle_run_fuzz_XXXXXX";
    if (::mkdtemp(dir) == nullptr || ::chdir(dir) != 0) std::abort();
    if (std::FILE* f = std::fopen("inc.kvs", "wb")) {
        std::fputs("function g(a)\n{\nreturn(a + 1)\n}\n", f);
        std::fclose(f);
    }
    engine::SetOperatorAlertSink([](const engine::OperatorAlert&) {});
    const auto table = engine::KeywordTable();
    for (size_t i = engine::kFirstBuiltinKeyword; i < table.size(); ++i) {
        if (kAllowed.count(table[i].Name()) == 0)
            engine::ReplaceBuiltinFactoryForTest(table[i].Name(), nullptr);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool prepared = Prepare();
    (void)prepared;
    if (std::FILE* f = std::fopen("fuzz.kvs", "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    app::RunHost host("fuzz.kvs", 1);
    engine::TagTelBasic* line = host.Basic();
    if (host.InitRet() != 0 || line == nullptr) return 0;

    Budget budget;
    line->AddObserver(&budget);
    engine::SetProcessQuitHandler(
        [](engine::TagTelBasic& l, int) { l.Flags().quitRequest.Set(true); });

    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mu);
        if (cv.wait_for(lock, std::chrono::milliseconds(kTimeBudgetMs), [&] { return done; }))
            return;
        Budget::Stop(*line);
        if (cv.wait_for(lock, std::chrono::milliseconds(kStopGraceMs), [&] { return done; }))
            return;
        std::fprintf(stderr, "script run: still running %d ms after it was told to stop\n",
                     kStopGraceMs);
        std::abort();
    });
    line->Run();
    {
        std::lock_guard<std::mutex> lock(mu);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
    line->RemoveObserver(&budget);
    engine::SetProcessQuitHandler({});
    return 0;
}
