// The remote control server with real clients on loopback: the first reply,
// idle polls, the 40-byte cut, split requests, the connection limit, one
// connection per address, paging of large replies, the address list, and
// clients that never read or send garbage.
#include "monitor/remote_ctrl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/monitor_client.h"

namespace {

using monitor::TagMonitor;
using monitor::TagRemoteCtrl;

// A test client bound to a chosen loopback address (127.0.0.x).
class Client {
  public:
    // receiveBuffer > 0 fixes the socket's receive buffer (before connecting,
    // so the kernel does not grow it).
    Client(int port, const char* from = "127.0.0.1", int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        remote.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    }
    ~Client() { ::close(fd_); }
    bool Connected() const { return connected_; }
    int Fd() const { return fd_; }

    void Send(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // Reads one whole reply (its body after the length field); empty when none
    // comes within waitMs or the server closed.
    std::string Reply(int waitMs = 3000) {
        std::string head = Read(4, waitMs);
        if (head.size() < 4) return "";
        const uint32_t length = static_cast<uint8_t>(head[0]) | static_cast<uint8_t>(head[1]) << 8 |
                                static_cast<uint8_t>(head[2]) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(head[3])) << 24;
        return Read(length, waitMs);
    }
    app::MonitorReply Poll() {
        Send("poll!");
        app::MonitorReply reply;
        EXPECT_TRUE(app::ParseMonitorReply(Reply(), &reply));
        return reply;
    }
    // True when the server closed this connection (seen within waitMs).
    bool Closed(int waitMs = 3000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return false;
        char byte;
        return ::recv(fd_, &byte, 1, MSG_DONTWAIT) == 0;
    }

  private:
    std::string Read(size_t count, int waitMs) {
        std::string out;
        char buffer[65536];
        while (out.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0) break;
            const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }

    int fd_ = -1;
    bool connected_ = false;
};

int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

class RemoteCtrl : public testing::Test {
  protected:
    void Start(int lines, int maxConn, const std::string& allow = "") {
        monitor_ = std::make_unique<TagMonitor>(lines);
        for (int line = 0; line < lines; ++line)
            monitor_->SetCellText("L" + std::to_string(line), line, 0);
        server_ = std::make_unique<TagRemoteCtrl>(lines, 0, maxConn, monitor_.get(), allow);
        monitor_->SetCellChangeListener(server_.get());
        server_->SetSummaryText("summary 1");
    }
    void TearDown() override {
        if (monitor_) monitor_->SetCellChangeListener(nullptr);
        server_.reset();
        monitor_.reset();
    }
    // Waits until the server counts n connections (bounded).
    bool WaitForConnections(int n) {
        for (int i = 0; i < 300; ++i) {
            if (server_->ConnectionCount() == n) return true;
            ::usleep(10000);
        }
        return false;
    }

    std::unique_ptr<TagMonitor> monitor_;
    std::unique_ptr<TagRemoteCtrl> server_;
};

TEST_F(RemoteCtrl, FirstReplyListsEveryCellThenOnlyChanges) {
    Start(3, 2);
    ASSERT_TRUE(server_->Listening());
    Client client(server_->BoundPort());
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(WaitForConnections(1));

    app::MonitorReply first = client.Poll();
    EXPECT_EQ(first.lineCount, 3);
    ASSERT_EQ(first.cells.size(), 3u * 8u);
    for (size_t i = 0; i < first.cells.size(); ++i) {
        EXPECT_EQ(first.cells[i].line, static_cast<int>(i / 8));
        EXPECT_EQ(first.cells[i].cell, static_cast<int>(i % 8));
    }
    EXPECT_EQ(first.cells[8].text, "L1");
    EXPECT_EQ(first.summary, "summary 1");

    // Idle: only the end record with the summary.
    client.Send("12345");
    const std::string idle = client.Reply();
    EXPECT_EQ(idle, std::string("\x03\x00\xff\xff\xff\x00\x00", 7) + "summary 1" + std::string(1, '\0'));

    // A 60-byte text arrives cut to 40, with the colours of the change.
    monitor_->DispUserColor(2, 4, 14);
    monitor_->DispUserText(2, 1, std::string(60, 'x'));
    server_->SetSummaryText("summary 2");
    app::MonitorReply change = client.Poll();
    ASSERT_EQ(change.cells.size(), 1u);
    EXPECT_EQ(change.cells[0].line, 2);
    EXPECT_EQ(change.cells[0].cell, 6);
    EXPECT_EQ(change.cells[0].textColor, 4);
    EXPECT_EQ(change.cells[0].background, 14);
    EXPECT_EQ(change.cells[0].text, std::string(40, 'x'));
    EXPECT_EQ(change.summary, "summary 2");
}

TEST_F(RemoteCtrl, ARequestInPiecesGetsNoReply) {
    Start(2, 2);
    Client client(server_->BoundPort());
    ASSERT_TRUE(WaitForConnections(1));
    client.Send("12");
    EXPECT_EQ(client.Reply(400), "");
    client.Send("345");
    EXPECT_EQ(client.Reply(400), "");
    // A whole request afterwards is answered (with every cell: nothing was sent yet).
    EXPECT_EQ(client.Poll().cells.size(), 16u);
}

TEST_F(RemoteCtrl, NoServerWithoutConnections) {
    Start(2, 0);
    EXPECT_FALSE(server_->Listening());
    EXPECT_EQ(server_->BoundPort(), 0);
}

TEST_F(RemoteCtrl, TheLimitAndOneConnectionPerAddress) {
    Start(2, 2);
    const int port = server_->BoundPort();
    Client a(port, "127.0.0.1");
    Client b(port, "127.0.0.2");
    ASSERT_TRUE(WaitForConnections(2));
    // A third address: connected at the TCP level, then closed without a reply.
    Client c(port, "127.0.0.3");
    EXPECT_TRUE(c.Connected());
    EXPECT_TRUE(c.Closed());
    // The same address again replaces the older connection, which is closed.
    Client a2(port, "127.0.0.1");
    EXPECT_TRUE(a.Closed());
    ASSERT_TRUE(WaitForConnections(2));
    EXPECT_EQ(a2.Poll().cells.size(), 16u);
    EXPECT_EQ(b.Poll().cells.size(), 16u);
    EXPECT_NE(server_->PanelText().find("2"), std::string::npos);
}

TEST_F(RemoteCtrl, LargeRepliesArePagedAt24999Bytes) {
    Start(2000, 1);
    for (int line = 0; line < 2000; ++line)
        monitor_->SetCellText("script-of-a-rather-long-name-" + std::to_string(line), line, 1);
    Client client(server_->BoundPort());
    ASSERT_TRUE(WaitForConnections(1));
    size_t total = 0;
    int replies = 0;
    int nextLine = 0, nextCell = 0;
    for (; replies < 100; ++replies) {
        client.Send("poll!");
        const std::string body = client.Reply();
        ASSERT_FALSE(body.empty());
        EXPECT_LE(body.size() + 4, monitor::kMaxReply);
        app::MonitorReply reply;
        ASSERT_TRUE(app::ParseMonitorReply(body, &reply));
        if (reply.cells.empty()) break;
        // Cells continue where the previous reply stopped, in order.
        for (const app::MonitorCell& cell : reply.cells) {
            EXPECT_EQ(cell.line * 8 + cell.cell, nextLine * 8 + nextCell);
            nextCell = cell.cell + 1 == 8 ? 0 : cell.cell + 1;
            nextLine = cell.cell + 1 == 8 ? cell.line + 1 : cell.line;
        }
        // The last record starts at or before offset 24999; a reply that is not
        // the last page has passed it.
        const size_t endRecord = 5 + reply.summary.size() + 1;
        const size_t cellsEnd = 4 + body.size() - endRecord;
        const size_t lastStart = cellsEnd - (5 + reply.cells.back().text.size() + 1);
        EXPECT_LE(lastStart, monitor::kReplyCut);
        if (total + reply.cells.size() < 2000u * 8u) {
            EXPECT_GT(cellsEnd, monitor::kReplyCut);
        }
        total += reply.cells.size();
    }
    EXPECT_EQ(total, 2000u * 8u);
    EXPECT_GT(replies, 1);
}

TEST_F(RemoteCtrl, TheAddressListDecidesWhoMayConnect) {
    Start(1, 4, "127.0.0.2, 10.0.0.0/8");
    const int port = server_->BoundPort();
    Client refused(port, "127.0.0.1");
    EXPECT_TRUE(refused.Closed());
    Client allowed(port, "127.0.0.2");
    ASSERT_TRUE(WaitForConnections(1));
    EXPECT_EQ(allowed.Poll().cells.size(), 8u);

    monitor::AddressAllowList list;
    EXPECT_FALSE(list.Parse("1.2.3.4, bad, 10.1.0.0/16, 1.1.1.1/33"));
    EXPECT_TRUE(list.Allows("10.1.200.3"));
    EXPECT_TRUE(list.Allows("1.2.3.4"));
    EXPECT_FALSE(list.Allows("10.2.0.1"));
    EXPECT_FALSE(list.Allows(""));
}

TEST_F(RemoteCtrl, HostileClientsAreDroppedWithoutHurtingOthers) {
    Start(2000, 4);
    const int port = server_->BoundPort();
    const int descriptors = OpenDescriptors();
    Client good(port, "127.0.0.1");
    {
        // Polls again and again and never reads: its replies stop going out
        // whole and it is dropped.
        Client silent(port, "127.0.0.2", 4096);
        ASSERT_TRUE(WaitForConnections(2));
        bool closed = false;
        for (int i = 0; i < 400 && !closed; ++i) {
            for (int line = 0; line < 2000; ++line)
                monitor_->SetCellText("change " + std::to_string(i), line, 4);
            silent.Send("poll!");
            ::usleep(20000);
            closed = server_->ConnectionCount() == 1;
        }
        EXPECT_TRUE(closed);
        // Garbage and a quick close from a third address.
        Client garbage(port, "127.0.0.3");
        garbage.Send(std::string("\xff\x00\x13garbage\r\n\r\n", 14));
    }
    // Reconnecting in a loop from one address never piles up connections.
    for (int i = 0; i < 30; ++i) {
        Client again(port, "127.0.0.4");
    }
    for (int i = 0; i < 100 && server_->ConnectionCount() != 1; ++i)
        ::usleep(20000);
    EXPECT_EQ(server_->ConnectionCount(), 1);
    // The good client is served all along.
    size_t total = 0;
    for (int i = 0; i < 100 && total < 2000u * 8u; ++i) total += good.Poll().cells.size();
    EXPECT_GE(total, 2000u * 8u);
    // Nothing leaked: the good client's two ends are all that is new.
    EXPECT_EQ(OpenDescriptors(), descriptors + 2);
}

}  // namespace
