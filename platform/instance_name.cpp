// Instance suffix, object-name sanitising and the runtime directory.
#include "platform/instance_name.h"

#include <sys/stat.h>

#include <cstdlib>

namespace platform {

std::string InstanceSuffix() {
    const char* value = std::getenv("WINDRELLE_INSTANCE");
    return value != nullptr ? std::string(value) : std::string();
}

std::string InstanceObjectName(std::string_view name) {
    std::string out(name);
    std::string suffix = InstanceSuffix();
    if (!suffix.empty()) out += "-" + suffix;
    return out;
}

std::string SanitizeObjectName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b == ' ' || b == '\t' || b == '/' || b < 0x20 || b == 0x7f) c = '_';
    }
    return out;
}

std::string RuntimeDirectory() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (dir != nullptr && dir[0] == '/' && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) {
        return dir;
    }
    return "/tmp";
}

}  // namespace platform
