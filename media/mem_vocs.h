// Memory voices: voice files a script preloads with LoadVocFile, kept whole (header
// included) under their resolved name. Each line has a table of its own; one shared table
// serves every line.
//
// Threads. Every table has its own lock; lookups, loads and unloads of different lines may
// run at once. A lookup hands out shared ownership of the bytes, so a voice that another
// line unloads meanwhile stays valid for whoever is playing it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/wave_file.h"

namespace media {

using MemVoice = std::shared_ptr<const std::vector<uint8_t>>;

class TagMemVocs {
  public:
    // Loads the file path (a resolved name): its byte count; -2 when it is already loaded
    // or cannot be read (" LoadVocFile() error : <path>" is logged), -3 when it is empty.
    int Load(const std::string& path, const VoiceLog& log);
    // Removes one voice (no-op when absent), or all of them.
    void Unload(const std::string& path);
    void UnloadAll();
    // The voice loaded under exactly path, or null.
    MemVoice Find(const std::string& path) const;
    bool Empty() const;

  private:
    mutable std::mutex lock_;
    std::map<std::string, MemVoice, std::less<>> voices_;
};

// The table shared by every line, alive for the whole process.
TagMemVocs& SharedMemVocs();

}  // namespace media
