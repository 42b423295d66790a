// TxtSpeakToFile( speed: seconds of speech produced per second of CPU time (of the whole
// process, since the speech engine works on its own thread), for engine 0 (espeak-ng,
// A-law file) and engine 1 (the syllable engine on a library built for the text at start).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "media/ms_tts.h"
#include "media/syllable_engine.h"
#include "media/voc_lib_builder.h"

namespace {

const char kText[] =
    "尊敬的客户您好，您的账户余额为1234.56元，本月应还款额为789元，"
    "最后还款日为2024年3月15日。如需人工服务请按0，返回上级菜单请按星号键。";

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string DirName() { return "/tmp/windrelle_speech_bench_" + std::to_string(::getpid()) + "/"; }

// The bench's folder, removed when the program ends.
const std::string& WorkDir() {
    static const std::string dir = [] {
        std::filesystem::create_directories(DirName());
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(DirName(), ec);
        });
        return DirName();
    }();
    return dir;
}

// Audio seconds of an 8 kHz 8-bit file with a 46-byte header.
double AudioSeconds(const std::string& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    return ec || size < 46 ? 0.0 : static_cast<double>(size - 46) / 8000.0;
}

void Engine0(benchmark::State& state) {
    media::TagMsTTS tts;
    const std::string file = WorkDir() + "e0.wav";
    double audio = 0;
    const double cpu0 = CpuSeconds();
    for (auto _ : state) {
        if (tts.SpeakToFile(kText, file, media::kSpeechALaw, true, {}) != 0) {
            state.SkipWithError("speech engine failed");
            break;
        }
        audio += AudioSeconds(file);
    }
    state.counters["speech_s_per_cpu_s"] = audio / (CpuSeconds() - cpu0);
}
BENCHMARK(Engine0)->Unit(benchmark::kMillisecond)->UseRealTime();

void Engine1(benchmark::State& state) {
    static const bool built = [] {
        media::VocLibOptions options;
        options.only = kText;
        std::string error;
        return media::BuildVocLib(options, WorkDir(), &error, nullptr) == 0;
    }();
    media::CGetHypy hypy;
    if (!built || hypy.Load(WorkDir()) != 0) {
        state.SkipWithError("no voice library");
        return;
    }
    const std::string file = WorkDir() + "e1.wav";
    double audio = 0;
    const double cpu0 = CpuSeconds();
    for (auto _ : state) {
        if (hypy.RenderToFile(kText, file) <= 0) {
            state.SkipWithError("rendering failed");
            break;
        }
        audio += AudioSeconds(file);
    }
    state.counters["speech_s_per_cpu_s"] = audio / (CpuSeconds() - cpu0);
}
BENCHMARK(Engine1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
