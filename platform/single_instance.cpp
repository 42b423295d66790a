// The single-instance guard on flock.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/instance_name.h"

namespace platform {

namespace {

// A probe of IsLockHeld holds a shared lock for microseconds; retrying this often
// over this long gets past it, while a real holder keeps the lock throughout.
constexpr int kLockTries = 4;
constexpr uint32_t kLockRetryMs = 20;

}  // namespace

std::string LockFilePath(std::string_view mutexName) {
    const std::string dir = RuntimeDirectory();
    if (dir.empty()) return std::string();
    return dir + "/" + SanitizeObjectName(InstanceObjectName(mutexName)) + ".lock";
}

bool IsLockHeld(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;  // no lock file: nobody ever held it here
    bool held = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        held = errno == EWOULDBLOCK;
    } else {
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return held;
}

SingleInstanceGuard::Result SingleInstanceGuard::Acquire() {
    if (fd_ >= 0) return Result::kAcquired;
    error_.clear();
    if (path_.empty()) {
        error_ = "no private runtime directory for the lock file (RUNTIME_DIRECTORY, "
                 "/run/windrelle, XDG_RUNTIME_DIR or /tmp/windrelle-<uid> must be a directory "
                 "of this user that no one else may write)";
        return Result::kError;
    }
    // Never through a link, and only a regular file: what the path names cannot be turned
    // into another file that this process would truncate.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
        errno = EINVAL;
    }
    if (fd < 0) {
        error_ = "cannot open the lock file " + path_ + ": " + std::strerror(errno);
        return Result::kError;
    }
    for (int attempt = 1;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK || attempt >= kLockTries) {
            ::close(fd);
            if (err == EWOULDBLOCK) return Result::kHeldElsewhere;
            error_ = "cannot lock " + path_ + ": " + std::strerror(err);
            return Result::kError;
        }
        SleepMs(kLockRetryMs);
    }
    fd_ = fd;
    // The process id is for the operator only; failing to write it changes nothing.
    char pid[32];
    int n = std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(::getpid()));
    if (::ftruncate(fd_, 0) == 0 && n > 0) {
        ssize_t written = ::pwrite(fd_, pid, static_cast<size_t>(n), 0);
        (void)written;
    }
    return Result::kAcquired;
}

void SingleInstanceGuard::Release() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace platform
