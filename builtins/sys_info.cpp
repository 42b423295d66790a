// Process memory figures and the line status values.
#include "builtins/sys_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "builtins/builtin_oper.h"

namespace builtins {
namespace {

int32_t Saturated(long long kib) {
    if (kib < 0) return 0;
    return kib > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                     : static_cast<int32_t>(kib);
}

}  // namespace

MemFigures ReadMemFigures() {
    MemFigures m;
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return m;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        struct Field {
            const char* key;
            int32_t* out;
        } const fields[] = {{"VmRSS:", &m.workingSet},
                            {"VmHWM:", &m.peakWorkingSet},
                            {"VmSize:", &m.pagefile},
                            {"VmPeak:", &m.peakPagefile}};
        for (const Field& field : fields) {
            const size_t n = std::strlen(field.key);
            if (std::strncmp(line, field.key, n) == 0)
                *field.out = Saturated(std::strtoll(line + n, nullptr, 10));
        }
    }
    std::fclose(f);
    return m;
}

namespace {

// GetMemInfo(ws, peakWs, pagefile, peakPagefile)
class TagGetMemInfo : public BuiltinOper {
  public:
    TagGetMemInfo(engine::BuiltinArgs args, engine::TagTelBasic*) : BuiltinOper(args) {}
    int Run() override {
        const MemFigures m = ReadMemFigures();
        Arg(0).SetInt(m.workingSet);
        Arg(1).SetInt(m.peakWorkingSet);
        Arg(2).SetInt(m.pagefile);
        Arg(3).SetInt(m.peakPagefile);
        return m.workingSet;
    }
};

const engine::BuiltinEntry kEntries[] = {
    {"GetMemInfo(", 4, &engine::MakeBuiltin<TagGetMemInfo>},
};
const engine::BuiltinRegistrar kRegistrar(kEntries);

}  // namespace
}  // namespace builtins
