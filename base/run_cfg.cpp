// The process-wide run configuration and the readers of keys that have no field.
#include "base/run_cfg.h"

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

}  // namespace base
