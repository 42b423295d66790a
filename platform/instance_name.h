// Names of the process's system-wide objects (the single-instance lock file and the
// named events). Every such name carries the instance suffix taken from the environment
// variable WINDRELLE_INSTANCE, so that several systems (or parallel test runs) on one
// computer keep apart, and is made safe for the file system and for sem_open: blanks,
// slashes and control characters become '_'.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The value of WINDRELLE_INSTANCE, or empty when it is unset.
std::string InstanceSuffix();

// name, followed by "-" and the instance suffix when there is one.
std::string InstanceObjectName(std::string_view name);

// name with every blank, tab, '/' and control character replaced by '_'.
std::string SanitizeObjectName(std::string_view name);

// The private directory of the lock file and the process's sockets, the first of:
//   $RUNTIME_DIRECTORY (what the service manager made for the unit's RuntimeDirectory=);
//   /run/windrelle when it is this user's, or for root (made when missing);
//   $XDG_RUNTIME_DIR (the login's own directory);
//   /tmp/windrelle-<uid>, made with mode 0700 when missing.
// Only a real directory (not a link) owned by this user that no one else may write is
// taken; another user cannot then place, replace or point anything in it. Empty when none
// qualifies (every caller then refuses to start rather than fall back to a shared place).
std::string RuntimeDirectory();
// Whether path is such a directory.
bool IsPrivateDirectory(const std::string& path);

}  // namespace platform
