// Native paths: drive prefix, separators and case-insensitive lookup of each component.
//
// Names are GBK byte strings. A GBK character is a lead byte 0x81-0xFE followed by a trail
// byte 0x40-0xFE (not 0x7F); a trail byte may equal '\' or an ASCII letter, so both the
// separator rewrite and the case folding step over double-byte characters whole.
#include "platform/native_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>

namespace platform {
namespace {

std::atomic<DriveMap> driveMap{nullptr};

bool IsLeadByte(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

bool IsTrailByte(unsigned char c) {
    return c >= 0x40 && c <= 0xFE && c != 0x7F;
}

// Length in bytes of the character that starts at text[i]: 2 for a GBK pair, else 1.
size_t CharLength(std::string_view text, size_t i) {
    if (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() &&
        IsTrailByte(static_cast<unsigned char>(text[i + 1]))) {
        return 2;
    }
    return 1;
}

// Lowercases the single-byte ASCII letters of a name; double-byte characters stay as they are.
std::string FoldCase(std::string_view name) {
    std::string out(name);
    for (size_t i = 0; i < out.size();) {
        size_t n = CharLength(out, i);
        if (n == 1 && out[i] >= 'A' && out[i] <= 'Z')
            out[i] = static_cast<char>(out[i] - 'A' + 'a');
        i += n;
    }
    return out;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, std::string_view component) {
    if (dir.empty()) return std::string(component);
    if (dir.back() == '/') return dir + std::string(component);
    return dir + "/" + std::string(component);
}

// The entry of `dir` whose name equals `component` without regard to case; the smallest such
// name in byte order when several differ only in case, so the choice does not depend on the
// order the directory lists them in. Empty when there is none.
std::string FindFolded(const std::string& dir, std::string_view component) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.empty() ? "." : dir.c_str()), ::closedir);
    if (!d) return {};
    const std::string want = FoldCase(component);
    std::string best;
    while (const dirent* e = ::readdir(d.get())) {
        std::string_view entry(e->d_name);
        if (entry.size() != want.size() || FoldCase(entry) != want) continue;
        if (best.empty() || entry < best) best = entry;
    }
    return best;
}

// Rebuilds `path` component by component, replacing each missing component by the entry of
// its directory that differs from it only in case.
std::string ResolveCase(const std::string& path) {
    std::string done = path[0] == '/' ? "/" : "";
    bool resolving = true;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        std::string_view component(path.data() + pos, slash - pos);
        pos = slash + 1;
        if (component.empty()) continue;
        std::string candidate = Join(done, component);
        if (resolving && component != "." && component != ".." && !Exists(candidate)) {
            std::string match = FindFolded(done, component);
            if (match.empty()) {
                resolving = false;
            } else {
                candidate = Join(done, match);
            }
        }
        done = std::move(candidate);
    }
    if (path.back() == '/' && (done.empty() || done.back() != '/')) done += '/';
    return done;
}

}  // namespace

void SetDriveMap(DriveMap map) {
    driveMap.store(map, std::memory_order_relaxed);
}

std::string NativePath(std::string_view name) {
    // A drive maps to its configured directory; without one the file system root stands
    // for the drive.
    std::string path;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        const char letter = static_cast<char>(name[0] & ~0x20);
        name.remove_prefix(2);
        if (DriveMap map = driveMap.load(std::memory_order_relaxed)) {
            path = map(letter);
            while (path.size() > 1 && path.back() == '/')
                path.pop_back();
            if (!path.empty() && path != "/" && !name.empty() && name[0] != '\\' &&
                name[0] != '/') {
                path += '/';
            }
            if (path == "/" && !name.empty() && (name[0] == '\\' || name[0] == '/')) path.clear();
        }
    }
    const size_t mapped = path.size();
    path.append(name);
    for (size_t i = mapped; i < path.size();) {
        size_t n = CharLength(path, i);
        if (n == 1 && path[i] == '\\') path[i] = '/';
        i += n;
    }
    if (path.empty() || Exists(path)) return path;
    return ResolveCase(path);
}

}  // namespace platform
