// The remote control server `TagRemoteCtrl`: remote monitoring clients poll
// it over TCP (MONITOR_PORT) for the grid cells that changed since their last
// poll. It admits at most MONITOR_MAX_CONN clients, one per client address
// (a newer connection from the same address replaces the older one), and only
// addresses of MONITOR_ALLOW when that run key lists any. The protocol carries
// no commands: 5 bytes ask, the reply (remote_conn.h) answers.
//
// Threads. ListenTcpThread accepts and admits; RemoteCtrlThread reads polls,
// sends replies and is the only thread (besides the destructor) that deletes
// connections. The lines' threads call MarkCellChanged through the monitor and
// the shell's tick calls SetSummaryText. `mu_` guards the connection map and
// every connection's cell states; a reply is built under it and sent after it
// is released. Sends never wait: a reply that does not go out whole ends the
// connection, so a client that never reads cannot hold the server.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/line_monitor.h"
#include "monitor/remote_conn.h"
#include "platform/thread.h"

namespace monitor {

// An address list of MONITOR_ALLOW: dotted IPv4 addresses and networks
// ("10.1.0.0/16"), separated by commas. Empty: every address is allowed.
class AddressAllowList {
  public:
    // False when an entry cannot be read (the list then holds the others).
    bool Parse(const std::string& text);
    bool Empty() const { return nets_.empty(); }
    bool Allows(const std::string& dotted) const;

  private:
    struct Net {
        uint32_t address;
        uint32_t mask;
    };
    std::vector<Net> nets_;
};

class TagRemoteCtrl final : public CellChangeListener {
  public:
    static constexpr int kBacklog = 10;
    static constexpr uint32_t kListenIdleMs = 120;
    static constexpr uint32_t kServePassMs = 80;
    static constexpr size_t kRequestBytes = 5;

    // Makes the listening socket and starts both threads when maxConn > 0;
    // allow is the MONITOR_ALLOW text; english the language of the panel
    // text. monitor must outlive the server.
    TagRemoteCtrl(int lineCount, int port, int maxConn, TagMonitor* monitor,
                  const std::string& allow = "", bool english = false);
    ~TagRemoteCtrl();
    TagRemoteCtrl(const TagRemoteCtrl&) = delete;
    TagRemoteCtrl& operator=(const TagRemoteCtrl&) = delete;

    void MarkCellChanged(int line, int cell, int textColor, int background) override;
    void SetSummaryText(const std::string& text);

    bool Listening() const { return listenFd_ > 0; }
    // The port actually listened on (tests with port 0 learn it here); 0 when none.
    int BoundPort() const { return boundPort_; }
    int ConnectionCount();
    // "MonitorServer Running, Conn Num: %d" (or its Chinese form).
    std::string PanelText();

    // 0 admitted, -1 refused (the caller closes the socket).
    int AdmitClient(int fd);
    void DropClient(int fd);
    // Builds and sends the reply to one poll: 0, or -2 when it did not go out
    // whole (the connection is then marked not alive).
    int SendChanges(TagRemoteConn& conn);

  private:
    void ListenTcpThread();
    void RemoteCtrlThread();
    // One pass over the connections: drops the dead, answers the polls.
    void ServePass();
    void UpdatePanel();

    std::mutex mu_;  // guards conns_ and every connection's cell states
    std::mutex summaryMu_;
    std::string summary_;
    std::map<uint32_t, std::unique_ptr<TagRemoteConn>> conns_;
    const int port_;
    const int maxConn_;
    const int lineCount_;
    const bool english_;
    TagMonitor* monitor_;
    AddressAllowList allow_;
    std::atomic<bool> stop_{false};
    int listenFd_ = 0;
    int boundPort_ = 0;
    std::mutex panelMu_;
    std::string panel_;
    platform::Thread listenThread_;
    platform::Thread serveThread_;
};

}  // namespace monitor
