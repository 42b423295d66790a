// Instance suffix, object-name sanitising and the runtime directory.
#include "platform/instance_name.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

std::string InstanceSuffix() {
    const char* value = std::getenv("WINDRELLE_INSTANCE");
    return value != nullptr ? std::string(value) : std::string();
}

std::string InstanceObjectName(std::string_view name) {
    std::string out(name);
    std::string suffix = InstanceSuffix();
    // The '-' is added only for a non-empty suffix, so an unset WINDRELLE_INSTANCE leaves the name
    // unchanged; with suffix "a", "RoRur Quit" becomes "RoRur Quit-a".
    if (!suffix.empty()) out += "-" + suffix;
    return out;
}

std::string SanitizeObjectName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        unsigned char b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are kept, so multi-byte characters pass through; "a b/c" becomes
        // "a_b_c".
        if (b == ' ' || b == '\t' || b == '/' || b < 0x20 || b == 0x7f) c = '_';
    }
    return out;
}

bool IsPrivateDirectory(const std::string& path) {
    struct stat st {};
    // lstat rejects a symbolic link even to a good directory; mode & 022 is zero only when neither
    // group nor others may write.
    return !path.empty() && path[0] == '/' && ::lstat(path.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

namespace {

// path, made with mode 0700 when missing, when it is (or was made) private.
bool MakePrivateDirectory(const std::string& path) {
    // An existing entry (EEXIST) is judged by IsPrivateDirectory just like a new one.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return IsPrivateDirectory(path);
}

}  // namespace

std::string RuntimeDirectory() {
    const char* managed = std::getenv("RUNTIME_DIRECTORY");
    if (managed != nullptr && managed[0] != '\0') {
        // The manager may name several, separated by ':'; the first is ours.
        std::string first(managed);
        // When there is no ':', find gives npos and substr keeps the whole string.
        first = first.substr(0, first.find(':'));
        return IsPrivateDirectory(first) ? first : std::string();
    }
    const std::string shared = "/run/windrelle";
    // Only root creates it; another user takes it only when it already exists and is theirs.
    if (IsPrivateDirectory(shared) || (::geteuid() == 0 && MakePrivateDirectory(shared)))
        return shared;
    const char* login = std::getenv("XDG_RUNTIME_DIR");
    if (login != nullptr && IsPrivateDirectory(login)) return login;
    const std::string fallback = "/tmp/windrelle-" + std::to_string(::geteuid());
    return MakePrivateDirectory(fallback) ? fallback : std::string();
}

}  // namespace platform
