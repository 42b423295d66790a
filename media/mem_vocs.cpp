// Memory voice tables (see mem_vocs.h).
#include "media/mem_vocs.h"

#include "platform/native_path.h"
#include "platform/whole_file.h"

namespace media {

int TagMemVocs::Load(const std::string& path, const VoiceLog& log) {
    std::lock_guard<std::mutex> guard(lock_);
    // A second load of the same path is refused with -2, the same code as a read failure, and the
    // copy already loaded is left untouched.
    if (voices_.count(path) != 0) return -2;
    std::string bytes;
    // The file is read through its native path, but the table key is path as given, which Find and
    // Unload must match exactly.
    if (platform::ReadWholeFile(platform::NativePath(path), kMaxVoiceFileBytes, bytes) != 0) {
        if (log) log((" LoadVocFile() error : " + path).c_str());
        return -2;
    }
    // An empty file is not stored, so a later load of it is not refused as a duplicate.
    if (bytes.empty()) return -3;
    // The bytes sit in a shared const vector, so holders from Find keep them alive after Unload or
    // UnloadAll.
    auto voice = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    const int count = static_cast<int>(voice->size());
    voices_.emplace(path, std::move(voice));
    return count;
}

void TagMemVocs::Unload(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    voices_.erase(path);
}

void TagMemVocs::UnloadAll() {
    std::lock_guard<std::mutex> guard(lock_);
    voices_.clear();
}

MemVoice TagMemVocs::Find(const std::string& path) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = voices_.find(path);
    return it == voices_.end() ? nullptr : it->second;
}

bool TagMemVocs::Empty() const {
    std::lock_guard<std::mutex> guard(lock_);
    return voices_.empty();
}

TagMemVocs& SharedMemVocs() {
    static TagMemVocs* shared = new TagMemVocs;  // lives until the process ends
    return *shared;
}

}  // namespace media
