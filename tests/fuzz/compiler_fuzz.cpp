// libFuzzer target of the statement compiler: any bytes as a script file,
// compiled as `windrelle check` would. Nothing may crash, hang or leak.
// Build and run: see docs/compiler.md.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/operator_alert.h"
#include "engine/script_file_cache.h"
#include "engine/tag_tel_basic.h"
#include "telephony/detached_call.h"

namespace {

// A private working directory with a few files that inputs may include.
bool Prepare() {
    char dir[] = "/tmp/windrelle_fuzz_XXXXXX";
    if (::mkdtemp(dir) == nullptr || ::chdir(dir) != 0) std::abort();
    auto write = [](const char* name, const char* text) {
        if (std::FILE* f = std::fopen(name, "wb")) {
            std::fputs(text, f);
            std::fclose(f);
        }
    };
    write("inc.kvs", "#include \"fuzz.kvs\"\nfunction g(a)\n{\nreturn(a)\n}\n");
    write("loop.kvs", "#include \"./loop.kvs\"\n#include \"loop.kvs\"\n");
    engine::SetOperatorAlertSink([](const engine::OperatorAlert&) {});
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
    engine::TagMemKvs::Process().Empty();
    telephony::TagDetachedCall channel(0);
    engine::InstanceSetup setup;
    setup.scriptFile = "fuzz.kvs";
    setup.channel = &channel;
    engine::TagTelBasic instance(setup);
    return 0;
}
