// The single-instance guard: the system's named mutex, held by the running instance,
// is an exclusive flock on a lock file named after the mutex (with the instance suffix)
// in the runtime directory, for example
//   $XDG_RUNTIME_DIR/RoRur_from_Windrelle.lock   or   /tmp/RoRur_from_Windrelle-<suffix>.lock
// The lock belongs to the open file: it is released when the guard is destroyed or
// released, and by the kernel when the process ends in any way, so a crash leaves no
// stale lock behind. The file itself stays (removing it would let two processes lock
// two different files of the same name); it holds the holder's process id as text.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The lock file of the named mutex mutexName.
std::string LockFilePath(std::string_view mutexName);

// True when a process (this one included, through another guard) holds the lock file at
// path. The test takes a shared lock for a moment; an instance starting in that moment
// retries, so the test never makes a start fail.
bool IsLockHeld(const std::string& path);

class SingleInstanceGuard {
  public:
    enum class Result {
        kAcquired,       // this guard holds the lock now
        kHeldElsewhere,  // another holder has it
        kError,          // the lock file cannot be opened or locked; Error() says why
    };

    explicit SingleInstanceGuard(std::string lockPath) : path_(std::move(lockPath)) {}
    ~SingleInstanceGuard() { Release(); }

    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Creates the lock file when needed and takes the lock without waiting (beyond a few
    // short retries). Calling it while held answers kAcquired.
    Result Acquire();
    // Gives the lock up; nothing when not held.
    void Release();

    bool Held() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    const std::string& Error() const { return error_; }

  private:
    std::string path_;
    std::string error_;
    int fd_ = -1;
};

}  // namespace platform
