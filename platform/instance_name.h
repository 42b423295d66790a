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

// The directory of the lock file: $XDG_RUNTIME_DIR when it names an existing
// directory by an absolute path, else "/tmp".
std::string RuntimeDirectory();

}  // namespace platform
