// Text to fax: Txt2FaxFile pages per second for a full page (66 lines) of mixed Chinese and
// ASCII text, with resources built from GNU Unifont once; and the row coder alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "media/fax_code.h"
#include "media/fax_resources.h"
#include "media/txt2fax.h"

namespace {

void BM_Txt2FaxFullPage(benchmark::State& state) {
    char tmpl[] = "/tmp/windrelle_fax_bench_XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string dir = std::string(tmpl) + "/";
    std::string error;
    if (!media::BuildFaxResources(dir, media::kUnifontHex, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::string text;
    // "付款通知" and "金额" in GBK between ASCII words, 66 lines of about 80 columns.
    for (int i = 0; i < 66; ++i) {
        text += "Line " + std::to_string(i) + " \xB8\xB6\xBF\xEE\xCD\xA8\xD6\xAA account 6225-0000-1234 \xBD\xF0\xB6\xEE 1,234.56 CNY\n";
    }
    std::FILE* f = std::fopen((dir + "page.txt").c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    media::TagTxtCvtFax cvt(dir);
    for (auto _ : state) {
        if (cvt.Convert(dir + "page.txt", dir + "page.tif") != 0) state.SkipWithError("conversion failed");
    }
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_Txt2FaxFullPage)->Unit(benchmark::kMillisecond);

void BM_CodeRows(benchmark::State& state) {
    std::vector<uint8_t> row(media::kFaxRowBytes, 0);
    for (size_t i = 0; i < row.size(); i += 3) row[i] = 0x5A;  // many short runs
    media::TagCvtFax coder(media::FaxCodeTable::Standard());
    for (auto _ : state) {
        coder.CodeRow(row.data());
        coder.Bytes().clear();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CodeRows);

}  // namespace
