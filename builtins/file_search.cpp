// Wildcard directory search and the DOS date and time text of files.
#include "builtins/file_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include "platform/native_path.h"

namespace builtins {
namespace {

// Lower-cases only A-Z, so the case-blind matching covers ASCII letters alone and bytes of 0x80
// and above compare exactly.
char Fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool HasWildcard(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

// Uses stat, which follows symbolic links, so a link reports its target's type, size and time. It
// leaves out.name alone and returns false when stat fails, and callers then drop the entry.
bool StatEntry(const std::string& path, FoundFile& out) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    out.isDirectory = S_ISDIR(st.st_mode);
    out.size = static_cast<int64_t>(st.st_size);
    out.lastWrite = st.st_mtime;
    return true;
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // Iterative matching with one back-track point for the last '*'.
    size_t p = 0;
    size_t n = 0;
    // starP holds the pattern index of the latest '*' and starN the name index that star has
    // absorbed up to. On a mismatch the star takes one byte more: "a*c" against "abxc" goes
    // p=2,n=1, then n=2, then n=3, then 'c' matches and true is returned.
    size_t starP = std::string_view::npos;
    size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "abc*" matches "abc".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::vector<FoundFile> FindFiles(std::string_view pattern) {
    std::vector<FoundFile> found;
    const std::string native = platform::NativePath(pattern);
    if (native.empty()) return found;
    const size_t slash = native.rfind('/');
    std::string dir = slash == std::string::npos ? "." : native.substr(0, slash);
    if (slash == 0) dir = "/";
    std::string last = slash == std::string::npos ? native : native.substr(slash + 1);

    if (!HasWildcard(last)) {
        FoundFile file;
        if (!StatEntry(native, file)) return found;
        // A path ending in '/' has an empty last part, so the name is dir's last component: "a/b/"
        // gives "b".
        file.name = last.empty() ? dir.substr(dir.rfind('/') + 1) : last;
        found.push_back(std::move(file));
        return found;
    }
    // Turned into "*" so names without a dot also match.
    if (last == "*.*") last = "*";
    // The closedir deleter closes the directory on every return below.
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return found;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string_view name(e->d_name);
        if (name == "." || name == ".." || !WildcardMatch(last, name)) continue;
        FoundFile file;
        // Keeps the root from producing "//name".
        const std::string path = dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name);
        if (!StatEntry(path, file)) continue;
        file.name = name;
        found.push_back(std::move(file));
    }
    // std::string's < compares bytes, so "B" sorts before "a".
    std::sort(found.begin(), found.end(),
              [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
    return found;
}

void ToDosDateTime(std::time_t t, uint16_t& date, uint16_t& time) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // The year is held to 0..127 (1980-2107) so it fits the 7 top bits. 2024-03-15 14:37:59 gives
    // date (44<<9)|(3<<5)|15 = 22639 and time (14<<11)|(37<<5)|29 = 29885. Halving the seconds
    // turns 59 into 29.
    const int year = std::clamp(tm.tm_year + 1900 - 1980, 0, 127);
    date = static_cast<uint16_t>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

std::string DosDateTimeText(uint16_t date, uint16_t time) {
    char text[40];
    // Unpacks the same fields and doubles the seconds, so 22639 and 29885 read "20240315
    // 14:37:58".
    std::snprintf(text, sizeof text, "%4d%02d%02d %02d:%02d:%02d", 1980 + (date >> 9),
                  (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F,
                  2 * (time & 0x1F));
    return text;
}

std::string FileTimeText(std::time_t t) {
    uint16_t date = 0;
    uint16_t time = 0;
    ToDosDateTime(t, date, time);
    return DosDateTimeText(date, time);
}

int32_t SizeAsInt(int64_t size) {
    // Only large sizes are held back: 3000000000 gives 2147483647.
    return size > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                      : static_cast<int32_t>(size);
}

}  // namespace builtins
