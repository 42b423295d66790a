// The self-pipe behind SignalPipe. The write end lives in an atomic the handler reads;
// -1 while no SignalPipe exists.
#include "platform/signal_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Claiming this slot with a compare-exchange from -1 is what keeps a second SignalPipe from
// installing.
std::atomic<int> handlerFd{-1};

// Runs in signal context, so it only loads the atomic and calls write(); errno is saved and
// restored so the interrupted code sees its own value.
extern "C" void OnSignal(int sig) {
    int savedErrno = errno;
    int fd = handlerFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        unsigned char byte = static_cast<unsigned char>(sig);
        ssize_t written = ::write(fd, &byte, 1);  // full pipe: the signal is dropped
        (void)written;
    }
    errno = savedErrno;
}

}  // namespace

SignalPipe::SignalPipe(std::initializer_list<int> signals) {
    int fds[2];
    // Non-blocking ends keep the handler from stalling on a full pipe and let TakePending stop
    // once the pipe is empty.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        error_ = std::string("cannot make the signal pipe: ") + std::strerror(errno);
        return;
    }
    int expected = -1;
    if (!handlerFd.compare_exchange_strong(expected, fds[1])) {
        ::close(fds[0]);
        ::close(fds[1]);
        error_ = "another signal pipe is in use";
        return;
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
    for (int sig : signals) {
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets many system calls interrupted by the signal resume instead of failing
        // with EINTR.
        action.sa_flags = SA_RESTART;
        struct sigaction old {};
        if (::sigaction(sig, &action, &old) != 0) {
            error_ = "cannot catch signal " + std::to_string(sig) + ": " + std::strerror(errno);
            // Restores the handlers installed so far and closes both ends, so ok() answers false.
            Uninstall();
            return;
        }
        signals_.push_back(sig);
        previous_.push_back(old);
    }
}

SignalPipe::~SignalPipe() {
    Uninstall();
}

void SignalPipe::Uninstall() {
    for (size_t i = 0; i < signals_.size(); ++i)
        ::sigaction(signals_[i], &previous_[i], nullptr);
    signals_.clear();
    previous_.clear();
    if (writeFd_ >= 0) {
        // Cleared before the close, so the handler stops writing before the descriptor number can
        // be reused.
        handlerFd.store(-1, std::memory_order_relaxed);
        ::close(writeFd_);
        writeFd_ = -1;
    }
    if (readFd_ >= 0) {
        ::close(readFd_);
        readFd_ = -1;
    }
}

std::vector<int> SignalPipe::TakePending() {
    std::vector<int> out;
    if (readFd_ < 0) return out;
    unsigned char buf[64];
    for (;;) {
        ssize_t n = ::read(readFd_, buf, sizeof buf);
        if (n > 0) {
            out.insert(out.end(), buf, buf + n);
            continue;
        }
        // Ends on read() answering 0 or failing with EAGAIN, that is, once the pipe holds nothing.
        if (n < 0 && errno == EINTR) continue;
        return out;
    }
}

}  // namespace platform
