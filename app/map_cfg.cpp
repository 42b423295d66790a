// Key=value store of "FormPos.dat".
#include "app/map_cfg.h"

#include <cstdio>

#include "app/cfg_line.h"

namespace app {

TagMapCfg::TagMapCfg(std::string fileName) : fileName_(std::move(fileName)) {
    Load();
}

int TagMapCfg::Load() {
    FILE* f = std::fopen(fileName_.c_str(), "r");
    // A missing or unreadable file leaves the map as it was; the constructor ignores this result,
    // so a first run starts with an empty store.
    if (f == nullptr) return -1;
    std::string raw, key, value;
    while (ReadCfgLine(f, &raw)) {
        if (SplitCfgLine(CleanCfgLine(raw), &key, &value)) entries_[key] = value;
    }
    std::fclose(f);
    return 0;
}

int TagMapCfg::Save() const {
    FILE* f = std::fopen(fileName_.c_str(), "w");
    if (f == nullptr) return -1;
    int count = 0;
    for (const auto& [key, value] : entries_) {
        std::fprintf(f, "%s = %s\n", key.c_str(), value.c_str());
        ++count;
    }
    std::fclose(f);
    return count;
}

int TagMapCfg::GetInt(const std::string& key) const {
    auto it = entries_.find(key);
    // A stored value of -1 reads the same as an absent key, so callers cannot tell the two apart.
    return it == entries_.end() ? -1 : ParseDecimal(it->second);
}

void TagMapCfg::SetInt(const std::string& key, int value) {
    entries_[key] = std::to_string(value);
}

TagMapCfg& FormPosCfg() {
    // Built on the first call and resolved against the working directory at that moment.
    static TagMapCfg store("FormPos.dat");
    return store;
}

}  // namespace app
