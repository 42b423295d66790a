// The script file cache: reading files, the DOS stamp check and the protected-file form.
//
// The lock guards the entry map only. Files are read outside it, so one load thread reading a
// large file does not hold up the others; when two threads read the same file at once, the
// entry stored first wins and both hand out the same text.
#include "engine/script_file_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string_view>

#include "base/run_cfg.h"
#include "engine/protected_script.h"
#include "platform/code_page.h"
#include "platform/native_path.h"
#include "platform/whole_file.h"

namespace engine {
namespace {

uint32_t DosLayout(const std::tm& t) {
    int year = t.tm_year + 1900;
    uint32_t date, time;
    if (year < 1980) {
        date = (1u << 5) | 1u;  // 1980-01-01 00:00:00, the earliest the layout holds
        time = 0;
    } else if (year > 2107) {
        date = (127u << 9) | (12u << 5) | 31u;  // 2107-12-31 23:59:58, the latest
        time = (23u << 11) | (59u << 5) | 29u;
    } else {
        date = (static_cast<uint32_t>(year - 1980) << 9) |
               (static_cast<uint32_t>(t.tm_mon + 1) << 5) | static_cast<uint32_t>(t.tm_mday);
        // tm_sec may be 60 on a leap second; 60 / 2 still fits the five bits.
        time = (static_cast<uint32_t>(t.tm_hour) << 11) | (static_cast<uint32_t>(t.tm_min) << 5) |
               static_cast<uint32_t>(t.tm_sec / 2);
    }
    return (date << 16) | time;
}

// A script saved by a UTF-8 editor starts with the byte-order mark; with the run key
// SCRIPT_CHARSET = UTF-8 every script is UTF-8. Such a text is converted to GBK, the
// system's code page, and the mark is never part of it. Answers the line of the first byte
// that is not well-formed UTF-8 (the text is converted all the same, with replacements), or 0.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

int TakeUtf8Script(std::string& text) {
    std::string_view utf8(text);
    const bool marked = utf8.compare(0, kUtf8Mark.size(), kUtf8Mark) == 0;
    if (marked) {
        utf8.remove_prefix(kUtf8Mark.size());
    } else if (!platform::NamesUtf8Charset(base::RunKeyText("SCRIPT_CHARSET"))) {
        return 0;
    }
    int invalidLine = 0;
    const size_t bad = platform::FirstInvalidUtf8(utf8);
    if (bad != std::string_view::npos) {
        invalidLine = 1 + static_cast<int>(std::count(utf8.begin(), utf8.begin() + bad, '\n'));
    }
    text = platform::Utf16ToGbk(platform::Utf8ToUtf16(utf8));
    return invalidLine;
}

}  // namespace

std::optional<int> FileDosStamp(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {};
    std::tm local{};
    if (::localtime_r(&st.st_mtime, &local) == nullptr) return {};
    return static_cast<int>(DosLayout(local));
}

TagMemKvs& TagMemKvs::Process() {
    static TagMemKvs cache;
    return cache;
}

std::optional<TagMemKvs::Entry> TagMemKvs::ReadEntry(const std::string& nativePath, int stamp) {
    std::optional<std::string> bytes(std::in_place);
    if (platform::ReadWholeFile(nativePath, kMaxFileBytes, *bytes) != 0 || bytes->empty())
        return {};
    Entry entry;
    entry.stamp = stamp;
    entry.marked = IsProtectedScript(*bytes);
    if (entry.marked) {
        if (std::optional<std::string> plain = UnprotectScript(*bytes)) {
            entry.invalidLine = TakeUtf8Script(*plain);
            entry.plain = std::make_shared<const std::string>(std::move(*plain));
        }
    }
    if (!entry.marked) entry.invalidLine = TakeUtf8Script(*bytes);
    entry.bytes = std::make_shared<const std::string>(std::move(*bytes));
    return entry;
}

std::optional<ScriptFileText> TagMemKvs::View(const Entry& entry, bool raw) {
    if (raw || !entry.marked) return ScriptFileText{entry.bytes, false, entry.invalidLine};
    if (!entry.plain) return {};  // a protected mark with no text behind it
    return ScriptFileText{entry.plain, true, entry.invalidLine};
}

std::optional<ScriptFileText> TagMemKvs::Load(std::string_view fileName, bool raw,
                                              bool checkStamp) {
    if (fileName.empty()) return {};
    const std::string nativePath = platform::NativePath(fileName);
    int stamp = kNoStamp;
    if (checkStamp) {
        std::optional<int> fileStamp = FileDosStamp(nativePath);
        if (!fileStamp) return {};
        stamp = *fileStamp;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(fileName);
        if (it != entries_.end()) {
            if (!checkStamp || it->second.stamp == stamp) return View(it->second, raw);
            entries_.erase(it);  // stale: the file changed since it was cached
        }
    }
    std::optional<Entry> fresh = ReadEntry(nativePath, stamp);
    if (!fresh || !View(*fresh, raw)) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(std::string(fileName), std::move(*fresh));
    if (!inserted && checkStamp && it->second.stamp != stamp) it->second = std::move(*fresh);
    return View(it->second, raw);
}

void TagMemKvs::Empty() {
    std::map<std::string, Entry, std::less<>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(entries_);
    }
    // The texts are freed here, outside the lock.
}

size_t TagMemKvs::EntryCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

}  // namespace engine
