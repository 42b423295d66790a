// The syllable speech engine `CGetHypy`: turns GBK text into pinyin syllable items
// ("ZHONG1", "5", "mute") and joins the syllables' recorded audio from a voice library
// "KvVocLib.dat" (voc_lib.h) into an A-law voice file.
//
// One engine serves the whole process (Shared()); it is not loaded until a line chooses
// engine 1. Threads: loading takes the lock and happens only while the state is not 0;
// the index is looked up under the lock, one lookup at a time; the character table is
// written only while loading, before the state turns 0, and read without the lock after.
// Rendering reads the library through a stream of the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace media {

// A two-character word whose first (first = true) or second character takes the reading.
struct DuoyinZi {
    std::string word;  // four GBK bytes
    std::string reading;
    bool first;
};

class CGetHypy {
  public:
    CGetHypy();

    // The process's engine.
    static CGetHypy& Shared();

    // Loads the library in dir (a backslash is added when dir does not end in one) unless
    // it is loaded already. 0 loaded; -1 the file could not be opened or is not a library
    // (the state stays -1, so a later call tries again).
    int Load(const std::string& dir);
    int State() const { return state_.load(std::memory_order_acquire); }

    // The items of the text (at most its first kMaxTextBytes bytes).
    std::vector<std::string> TextToItems(std::string_view text) const;

    // Renders the text into the voice file path (script-visible; a ".wav"/".WAV" name gets
    // a 46-byte A-law WAV header). The number of items; -1 when the text gives none or the
    // file cannot be created, -2 when the library cannot be opened.
    int RenderToFile(std::string_view text, const std::string& path);

    // Where a syllable's audio lies in the library, relative to the audio base.
    bool Find(const std::string& name, uint32_t& offset, uint32_t& length) const;

    static constexpr size_t kMaxTextBytes = 2048;

  private:
    struct Entry {
        uint32_t offset;
        uint32_t length;
    };
    int LoadLocked(const std::string& path);
    std::string CharReading(uint8_t lead, uint8_t trail) const;
    void AddSingle(std::string_view text, size_t at, std::vector<std::string>& items) const;
    bool AddDouble(std::string_view text, size_t at, std::vector<std::string>& items) const;

    mutable std::mutex lock_;
    std::atomic<int> state_{-1};
    std::string path_;  // the library file last asked for (under lock_)
    std::map<std::string, Entry> index_;
    uint32_t audioBase_ = 0;
    std::string charTable_;
    std::vector<DuoyinZi> duoyin_;
};

// The path of the library in dir: dir, a backslash unless dir ends in one (or in '/', or
// is empty), then "KvVocLib.dat".
std::string VocLibPath(const std::string& dir);

}  // namespace media
