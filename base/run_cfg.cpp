// The process-wide run configuration and the readers of keys that have no field.
#include "base/run_cfg.h"

#include "platform/native_path.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace base {

TagRunCfg& RunCfg() {
    static TagRunCfg cfg;
    return cfg;
}

std::string RunKeyText(std::string_view key, std::string_view fallback) {
    const auto& keys = RunCfg().keys;
    auto it = keys.find(key);
    return it != keys.end() ? it->second : std::string(fallback);
}

int RunKeyInt(std::string_view key, int fallback) {
    const auto& keys = RunCfg().keys;
    auto it = keys.find(key);
    if (it == keys.end()) return fallback;
    const long long value = std::strtoll(it->second.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

void SetRunKeyForTest(std::string_view key, std::string_view value) {
    if (key.empty()) return;
    RunCfg().keys[std::string(key)] = std::string(value);
}

namespace {

// Drive letters of paths written for Windows map to the directories of the run keys
// DRIVE_A .. DRIVE_Z.
const bool kDriveMapInstalled = [] {
    platform::SetDriveMap([](char letter) {
        const char key[] = {'D', 'R', 'I', 'V', 'E', '_', letter, '\0'};
        return RunKeyText(key);
    });
    return true;
}();

}  // namespace

}  // namespace base
