// Serving the page's files (static_files.h).
#include "app/web/static_files.h"

#include <cstring>

#include "platform/whole_file.h"

namespace app::web {

namespace {

// Cap on a file read from WEB_ROOT, 4 MiB; the built-in copies are not measured against it.
constexpr size_t kMaxFileBytes = 4u << 20;

// Case-sensitive suffix test; a tail longer than the text is a miss, never an out-of-range
// compare.
bool EndsWith(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

}  // namespace

bool IsServableName(const std::string& name) {
    // A leading '.' excludes ".", ".." and hidden names, and with '/' and '\' outside the set
    // allowed below, a name can neither climb nor name a subfolder.
    if (name.empty() || name.front() == '.' || name.size() > 128) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

const char* ContentTypeOf(const std::string& name) {
    // Suffixes match case-sensitively, so "INDEX.HTML" falls through to octet-stream.
    if (EndsWith(name, ".html")) return "text/html; charset=utf-8";
    if (EndsWith(name, ".js")) return "text/javascript; charset=utf-8";
    if (EndsWith(name, ".css")) return "text/css; charset=utf-8";
    if (EndsWith(name, ".svg")) return "image/svg+xml";
    if (EndsWith(name, ".png")) return "image/png";
    if (EndsWith(name, ".json")) return "application/json; charset=utf-8";
    return "application/octet-stream";
}

bool ReadStaticFile(const std::string& root, const std::string& name, std::string* body) {
    if (!IsServableName(name)) return false;
    // A nonempty root always reads from disk, with no fallback to the built-in copies; any nonzero
    // result of ReadWholeFile counts as no file.
    if (!root.empty()) return platform::ReadWholeFile(root + "/" + name, kMaxFileBytes, *body) == 0;
    // Linear search by exact name; on a miss *body is left as it was.
    for (size_t i = 0; i < kEmbeddedWebFileCount; ++i) {
        if (name == kEmbeddedWebFiles[i].name) {
            body->assign(reinterpret_cast<const char*>(kEmbeddedWebFiles[i].data),
                         kEmbeddedWebFiles[i].size);
            return true;
        }
    }
    return false;
}

}  // namespace app::web
