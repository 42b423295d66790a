// Whole-or-nothing writes: pwrite in a loop, and on failure the bytes that
// were overwritten go back and the file is cut to its old size.
#include "platform/whole_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace platform {
namespace {

// The file's bytes in [offset, offset + length) that exist now.
std::string SavedRange(int fd, int64_t offset, int64_t size, size_t length) {
    std::string saved;
    if (offset >= size) return saved;
    saved.resize(static_cast<size_t>(std::min<int64_t>(size - offset, static_cast<int64_t>(length))));
    size_t got = 0;
    while (got < saved.size()) {
        const ssize_t n = ::pread(fd, saved.data() + got, saved.size() - got,
                                  static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    saved.resize(got);
    return saved;
}

// Puts back what a failed write replaced. Restoring needs no new space: the
// saved bytes lie inside the old size.
void Restore(int fd, int64_t offset, int64_t size, const std::string& saved) {
    size_t done = 0;
    while (done < saved.size()) {
        const ssize_t n = ::pwrite(fd, saved.data() + done, saved.size() - done,
                                   static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    struct stat now{};
    if (::fstat(fd, &now) == 0 && now.st_size > size) {
        while (::ftruncate(fd, static_cast<off_t>(size)) != 0 && errno == EINTR) {
        }
    }
}

}  // namespace

int WriteWholeAt(int fd, int64_t offset, std::string_view bytes) {
    struct stat before{};
    if (::fstat(fd, &before) != 0) return errno;
    const int64_t size = before.st_size;
    // Overwriting inside the file needs no space; only a write that grows the
    // file can fail half-way, so only then is the old range kept.
    const bool grows = offset + static_cast<int64_t>(bytes.size()) > size;
    const std::string saved = grows ? SavedRange(fd, offset, size, bytes.size()) : std::string();
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            if (grows) Restore(fd, offset, size, saved);
            return error;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

int AppendWhole(int fd, std::string_view bytes) {
    struct stat before{};
    if (::fstat(fd, &before) != 0) return errno;
    return WriteWholeAt(fd, before.st_size, bytes);
}

}  // namespace platform
