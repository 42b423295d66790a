// Voice rendering and number reading: the prompt names of a 12-digit amount (no file
// access), and play-to-file rendering of a 20-prompt sequence of 0.5 s A-law prompts into
// one file (the files are in the page cache after the first round).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "media/number_reading.h"
#include "media/wave_file.h"

namespace {

void BM_AmountNames(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::string> names = media::NumberPromptNames("987654321012.34", 1, 0);
        benchmark::DoNotOptimize(names);
    }
}
BENCHMARK(BM_AmountNames)->Unit(benchmark::kMicrosecond);

void BM_RenderTwentyPrompts(benchmark::State& state) {
    char tmpl[] = "/tmp/windrelle_voice_bench_XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string dir = tmpl;
    const std::vector<uint8_t> sound(4000, 0xD5);
    std::vector<std::string> prompts;
    for (int i = 0; i < 20; ++i) {
        prompts.push_back(dir + "/p" + std::to_string(i) + ".wav");
        media::WriteWaveFile(prompts.back(), media::HeaderFor(media::kVoiceALaw, 4000, true),
                             sound.data(), sound.size());
    }
    const std::string out = dir + "/t0.wav";
    for (auto _ : state) {
        std::FILE* f = std::fopen(out.c_str(), "w+b");
        for (const std::string& p : prompts)
            media::AppendSoundToFile(f, p, {});
        std::fclose(f);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RenderTwentyPrompts)->Unit(benchmark::kMillisecond);

}  // namespace
