// Process memory figures and the line status values.
#include "builtins/sys_info.h"

#include <cctype>
#include <cstdio>
#include <string_view>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "builtins/builtin_oper.h"
#include "engine/line_figures.h"
#include "engine/tag_tel_basic.h"

namespace builtins {
namespace {

// Clamps a KiB figure to the script integer range: a negative value becomes 0 and anything above
// INT32_MAX becomes INT32_MAX. For example, 3000000000 becomes 2147483647.
int32_t Saturated(long long kib) {
    if (kib < 0) return 0;
    return kib > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                     : static_cast<int32_t>(kib);
}

}  // namespace

// All four figures stay 0 when the status file cannot be opened, and a key the file does not list
// keeps its 0. Each line is tested against all four keys. For a key that matches, strtoll skips
// the blanks after the colon and stops at the unit, so "VmRSS:    1234 kB" gives 1234.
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
    // GetMemInfo fills its four output cells and returns the working set in KiB, so a script can
    // use the return value alone.
    int Run() override {
        const MemFigures m = ReadMemFigures();
        Arg(0).SetInt(m.workingSet);
        Arg(1).SetInt(m.peakWorkingSet);
        Arg(2).SetInt(m.pagefile);
        Arg(3).SetInt(m.peakPagefile);
        return m.workingSet;
    }
};

// The status values: name, and whether the value is a string (else an
// integer); the default of a figure without a reader.
struct Figure {
    const char* name;
    bool isString;
    int32_t defaultInt;
};
// GetSysInfo fills the map in this order. The defaults are an empty text for string figures, and
// defaultInt otherwise: 0 for all but IsBlock, which is -1.
constexpr Figure kFigures[] = {
    {"CardSerNo", true, 0},       {"Version", true, 0},
    {"AcmBci1", false, 0},        {"AcmBci2", false, 0},
    {"CauseId", false, 0},        {"IsLastExitConf", false, 0},
    {"IsMediaOk", false, 0},      {"ChState", false, 0},
    {"CallType", false, 0},       {"DbErrInfo", true, 0},
    {"ExLineConnectedNum", false, 0}, {"InLineConnectedNum", false, 0},
    {"VoipConnectedNum", false, 0},   {"IsBlock", false, -1},
    {"TalkTime", false, 0},       {"ConnectedTime1", false, 0},
};

// Registered under "Version" so that ReadFigure finds a reader for it; it never fails.
bool VersionFigure(engine::TagTelBasic&, engine::TagVar& out) {
    out.SetText(WINDRELLE_VERSION);
    return true;
}
const engine::LineFigureRegistrar kVersion("Version", VersionFigure);

// Compares names ASCII-case-insensitively after a length check, so "isblock" finds IsBlock but
// "IsBlock " does not. Returns null when no figure has that name.
const Figure* FindFigure(std::string_view name) {
    for (const Figure& f : kFigures) {
        if (name.size() != std::strlen(f.name)) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) {
            const auto a = static_cast<unsigned char>(name[i]);
            const auto b = static_cast<unsigned char>(f.name[i]);
            same = std::tolower(a) == std::tolower(b);
        }
        if (same) return &f;
    }
    return nullptr;
}

// The value of figure for the line of instance.
void ReadFigure(const Figure& figure, engine::TagTelBasic* instance, engine::TagVar& out) {
    engine::LineFigureReader reader = engine::FindLineFigure(figure.name);
    engine::TagVar value;
    // The default is used when no reader is registered, when there is no instance, or when the
    // reader reports failure. Any value a failed reader left in value is overwritten, and out is
    // assigned only once, at the end.
    if (reader == nullptr || instance == nullptr || !reader(instance->LineInstance(), value)) {
        if (figure.isString) {
            value.SetText("");
        } else {
            value.SetInt(figure.defaultInt);
        }
    }
    out.Assign(value);
}

// GetSysInfo(map)
class TagGetSysInfo : public BuiltinOper {
  public:
    TagGetSysInfo(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : BuiltinOper(args), instance_(instance) {}
    // Each figure is written under its name as key, whether or not a reader exists. The return
    // value is the map's entry count when the argument is a map afterwards, else 0.
    int Run() override {
        engine::TagVar& map = Arg(0);
        engine::TagVar key;
        for (const Figure& figure : kFigures) {
            key.SetText(figure.name);
            ReadFigure(figure, instance_, map.Element(key));
        }
        return map.Type() == engine::kTypeMap ? map.Length() : 0;
    }

  private:
    engine::TagTelBasic* instance_;
};

// GetSysInfoVal(name, out)
class TagGetSysInfoVal : public BuiltinOper {
  public:
    TagGetSysInfoVal(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : BuiltinOper(args), instance_(instance) {}
    int Run() override {
        const Figure* figure = FindFigure(TextOf(Arg(0)));
        // An unknown name returns -1 and leaves the output cell untouched.
        if (figure == nullptr) return -1;
        ReadFigure(*figure, instance_, Arg(1));
        return 0;
    }

  private:
    engine::TagTelBasic* instance_;
};

// The registered names include the opening parenthesis.
const engine::BuiltinEntry kEntries[] = {
    {"GetMemInfo(", &engine::MakeBuiltin<TagGetMemInfo>},
    {"GetSysInfo(", &engine::MakeBuiltin<TagGetSysInfo>},
    {"GetSysInfoVal(", &engine::MakeBuiltin<TagGetSysInfoVal>},
};
const engine::BuiltinRegistrar kRegistrar(kEntries);

}  // namespace
}  // namespace builtins
