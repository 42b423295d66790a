// Fuzz target of the configuration readers: any bytes as "RoRurRun.cfg", read for its run
// keys and its line sections as the shell and the line host read it, and as "FormPos.dat"
// (the key=value store, loaded, saved and loaded again). Nothing may crash, and what
// sizes memory stays within its bounds: the line count within kMaxVirLinesNum, each line
// list within kMaxLineListNumbers numbers.
// Build and run: scripts/fuzz.sh (docs/fuzzing.md).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cfg_line.h"
#include "app/line_sections.h"
#include "app/map_cfg.h"
#include "app/run_cfg.h"
#include "db/db_settings.h"
#include "engine/operator_alert.h"

namespace {

bool Prepare() {
    char dir[] = "/tmp/windrelle_cfg_fuzz_XXXXXX";
    if (::mkdtemp(dir) == nullptr || ::chdir(dir) != 0) std::abort();
    engine::SetOperatorAlertSink([](const engine::OperatorAlert&) {});
    return true;
}

void Write(const char* name, const uint8_t* data, size_t size) {
    if (std::FILE* f = std::fopen(name, "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool prepared = Prepare();
    (void)prepared;
    Write("RoRurRun.cfg", data, size);

    app::TagRunCfg cfg;
    db::DbSettings dbSettings;
    std::string error;
    const int ret = app::ReadCfgFile("RoRurRun.cfg", &cfg, &error, dbSettings);
    if (ret != 0 && ret != -3) std::abort();
    if (cfg.virLinesNum > app::kMaxVirLinesNum) std::abort();

    std::vector<app::LineSection> sections;
    if (app::ReadLineSections("RoRurRun.cfg", &sections) != 0) std::abort();
    for (const app::LineSection& section : sections) {
        if (section.lines.size() > app::kMaxLineListNumbers) std::abort();
    }

    // The same bytes as the window geometry store: what it saves, it reads back unchanged
    // (entries whose saved line would pass the line length excepted).
    Write("FormPos.dat", data, size);
    app::TagMapCfg store("FormPos.dat");
    for (const auto& [key, value] : store.Entries()) {
        if (key.size() + value.size() + 3 > app::kMaxCfgLine) return 0;
    }
    if (store.Save() < 0) return 0;
    app::TagMapCfg again("FormPos.dat");
    if (again.Entries() != store.Entries()) std::abort();
    return 0;
}
