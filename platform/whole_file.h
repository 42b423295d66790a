// Reading a whole file into memory, bounded: only regular files are read, so a directory, a
// FIFO or a device named by mistake never blocks or floods the caller.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Reads the regular file at the native path `path` into `out`. Returns 0, or an errno value:
// that of open() or read(), EISDIR for a directory, EINVAL for another non-regular file,
// EFBIG for a file of more than `maxBytes` bytes. `out` is emptied on failure. A file that
// shrinks while it is read gives the bytes that were there.
int ReadWholeFile(const std::string& path, size_t maxBytes, std::string& out);

}  // namespace platform
