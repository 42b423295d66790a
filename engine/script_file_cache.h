// The process-wide cache of script file texts. Every script file the compiler reads (main,
// included or nested) comes through TagMemKvs::Load, so a file is read from disk once per
// load of all lines; the line host empties the cache before each load or reload of all lines.
// Nested scripts ask with a date-and-time stamp and are read again whenever the file changes.
// The cache also recognises protected script files and hands out their plain text.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// The text of one script file as the cache hands it out. The caller shares the bytes with
// the cache: they stay valid while the caller holds them, even when the cache is emptied or
// the entry is replaced by a newer version of the file meanwhile.
struct ScriptFileText {
    std::shared_ptr<const std::string> text;  // the bytes; text->c_str() ends with a zero byte
    bool isProtected = false;                 // the file was a protected script
    int invalidLine = 0;  // UTF-8 file: line of the first malformed byte, else 0

    const char* data() const { return text->c_str(); }
    int length() const { return static_cast<int>(text->size()); }
};

// A file's last-write date and time in the DOS layout: date in the high 16 bits
// ((year - 1980) << 9 | month << 5 | day), time in the low 16 bits
// (hour << 11 | minute << 5 | second / 2), local time; years outside 1980-2107 are clamped.
// Nothing when the file does not exist. `path` is a native path.
std::optional<int> FileDosStamp(const std::string& path);

class TagMemKvs {
  public:
    // Stamp of entries made without a stamp check (main and included scripts).
    static constexpr int kNoStamp = 1;
    // Larger files are refused as unreadable: no script comes near this, and it bounds what a
    // stray file name can make the process allocate.
    static constexpr size_t kMaxFileBytes = 32u << 20;

    TagMemKvs() = default;
    TagMemKvs(const TagMemKvs&) = delete;
    TagMemKvs& operator=(const TagMemKvs&) = delete;

    // The one cache of the process, created at first use and destroyed at exit.
    static TagMemKvs& Process();

    // The text of the script file `fileName` (a script-visible name, also the cache key,
    // compared byte for byte). `raw` hands out the file bytes exactly as stored; otherwise a
    // protected file comes back as its plain text, marked protected. `checkStamp` re-reads the
    // file when its date or time differs from the cached entry's. Nothing for an empty name,
    // a missing, unreadable, empty or oversized file, and for a protected file that holds no
    // text; no entry is made then.
    std::optional<ScriptFileText> Load(std::string_view fileName, bool raw, bool checkStamp);

    // Drops every entry. Texts already handed out stay valid for their holders.
    void Empty();

    // Number of cached files.
    size_t EntryCount() const;

  private:
    // One cached file. Both forms are kept, so that a raw and a plain request for the same
    // name each get the form they asked for.
    struct Entry {
        int stamp = kNoStamp;
        std::shared_ptr<const std::string> bytes;  // the file as read
        bool marked = false;                       // first byte is the protected mark
        std::shared_ptr<const std::string> plain;  // unscrambled text; null unless marked
        int invalidLine = 0;                       // see ScriptFileText
    };

    static std::optional<Entry> ReadEntry(const std::string& nativePath, int stamp);
    static std::optional<ScriptFileText> View(const Entry& entry, bool raw);

    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;  // guarded by mutex_
};

}  // namespace engine
