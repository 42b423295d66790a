// The control socket of the software board: a Unix-domain stream socket in the runtime
// directory, beside the single-instance lock file, named "windrelle-board.sock" (with the
// instance suffix of WINDRELLE_INSTANCE: "windrelle-board-<suffix>.sock"), mode 0600.
// Only processes of the same user are served (checked on every connection). Each
// connection sends command lines and reads one reply per line (board_command.h).
//
// Threads. One accept thread and one thread per connection (at most kMaxConnections);
// Stop ends and joins them all. Start and Stop are for the owner's thread. A client that
// stops reading holds its own thread for kSendTimeoutMs at most and is then dropped; Stop
// shuts every connection down first, so it never waits on a client.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "platform/thread.h"
#include "telephony/soft_board/soft_board.h"

namespace telephony {

// The control socket path of this instance, in the private runtime directory; empty when
// there is none (platform/instance_name.h).
std::string BoardSocketPath();

class BoardControlServer {
  public:
    static constexpr int kMaxConnections = 64;
    static constexpr int kSendTimeoutMs = 2000;

    explicit BoardControlServer(SoftBoard& board) : board_(board) {}
    ~BoardControlServer() { Stop(); }
    BoardControlServer(const BoardControlServer&) = delete;
    BoardControlServer& operator=(const BoardControlServer&) = delete;

    // Listens on path. false with the reason when the socket cannot be made, or when
    // another process already serves it.
    bool Start(const std::string& path, std::string& error);
    // Closes the socket, ends every connection and removes the socket file.
    void Stop();

  private:
    struct Connection {
        int fd = -1;
        std::atomic<bool> done{false};
        platform::Thread thread;
    };

    void AcceptLoop();
    void Serve(Connection& conn);
    void Reap(bool all);

    SoftBoard& board_;
    std::string path_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    platform::Thread acceptThread_;
    std::mutex connLock_;
    std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace telephony
