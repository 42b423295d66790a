// Catching process signals without doing work in a signal handler: the handler only
// writes the signal's number into a pipe (the self-pipe), and the shell's main thread
// reads the pipe from its timer tick (TakePending) or waits on its read end with poll.
// A signal can reach any thread; the write is async-signal-safe, so any thread will do.
//
// One SignalPipe at a time per process (the handler writes into a single pipe).
// Destroying it puts back the handlers it replaced.
#pragma once

#include <signal.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace platform {

class SignalPipe {
  public:
    // Installs the handler for each of the signals. ok() is false, with Error() saying
    // why, when the pipe cannot be made, a handler cannot be installed or another
    // SignalPipe exists.
    explicit SignalPipe(std::initializer_list<int> signals);
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    bool ok() const { return readFd_ >= 0; }
    const std::string& Error() const { return error_; }
    // The read end, readable while signals are pending (for poll).
    int Fd() const { return readFd_; }

    // The signals caught since the last call, in the order they came; never waits.
    // Signals that came while the pipe was full are lost.
    std::vector<int> TakePending();

  private:
    void Uninstall();

    int readFd_ = -1;
    int writeFd_ = -1;
    std::vector<int> signals_;
    std::vector<struct sigaction> previous_;  // in the order of signals_
    std::string error_;
};

}  // namespace platform
