// Fuzz target of the remote monitoring protocol: any bytes as what a monitoring server
// sends, read by the command-line client over a loopback connection (a poll or two, the
// grid and the line table), and as a reply body given to the reply reader directly; the
// same bytes as a MONITOR_ALLOW list; and a summary text sent through a connection's reply
// builder, which the reader must take back unchanged. Nothing may crash, over-read or hang.
// Build and run: scripts/fuzz.sh (docs/fuzzing.md).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/monitor_client.h"
#include "monitor/remote_conn.h"
#include "monitor/remote_ctrl.h"

namespace {

constexpr int kTableLines = 256;

int listenFd = -1;
int listenPort = 0;
std::FILE* sink = nullptr;

bool Prepare() {
    listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd, 4) != 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        std::abort();
    listenPort = ntohs(addr.sin_port);
    sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) std::abort();
    return true;
}

// One connection of the client: reads each 5-byte poll and answers the first with the
// fuzzed bytes, then closes.
void Serve(std::string_view bytes) {
    const int fd = ::accept(listenFd, nullptr, nullptr);
    if (fd < 0) return;
    char poll[monitor::TagRemoteCtrl::kRequestBytes];
    size_t got = 0;
    while (got < sizeof poll) {
        const ssize_t n = ::recv(fd, poll + got, sizeof poll - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got == sizeof poll) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool prepared = Prepare();
    (void)prepared;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The client over a real connection.
    app::MonitorClientOptions options;
    options.port = listenPort;
    options.intervalMs = 0;
    // The table mode formats every line of the count the server claims (up to 32767):
    // only for small counts, so that an input stays fast.
    const int claimed = size >= 6 ? static_cast<int16_t>(data[4] | data[5] << 8) : 0;
    options.lines = size > 0 && (data[0] & 1) != 0 && claimed <= kTableLines;
    options.count = 2;
    std::thread server(Serve, bytes);
    app::RunMonitorClient(options, sink, sink);
    server.join();

    // The reader on the bytes as a body, and the table of what it read.
    app::MonitorReply reply;
    if (app::ParseMonitorReply(bytes, &reply)) {
        const int lineCount = std::clamp(reply.lineCount, 0, kTableLines);
        std::vector<std::string> grid(static_cast<size_t>(lineCount) * 8);
        for (const app::MonitorCell& cell : reply.cells) {
            if (cell.line >= 0 && cell.line < lineCount && cell.cell < 8)
                grid[static_cast<size_t>(cell.line) * 8 + static_cast<size_t>(cell.cell)] =
                    cell.text;
        }
        (void)app::FormatLineTable(lineCount, grid);
    }

    // The bytes as an address list.
    monitor::AddressAllowList allow;
    allow.Parse(std::string(bytes));
    (void)allow.Allows("127.0.0.1");
    (void)allow.Allows(std::string(bytes.substr(0, 20)));

    // A reply built around the bytes as the summary reads back whole.
    const int lines = size > 0 ? data[0] % 5 : 0;
    monitor::TagRemoteConn conn(lines, -1, nullptr, "fuzz");
    for (size_t i = 1; i + 1 < size && i < 16; i += 2)
        conn.MarkCell(data[i] % 6 - 1, data[i + 1] % 10 - 1, data[i], data[i + 1]);
    std::string built;
    conn.BuildReply(bytes, &built);
    app::MonitorReply back;
    if (built.size() < 4 || !app::ParseMonitorReply(std::string_view(built).substr(4), &back))
        std::abort();
    std::string_view summary = bytes.substr(0, bytes.find('\0'));
    summary = summary.substr(0, monitor::kSummaryBytes - 1);
    if (back.summary != summary || back.lineCount != lines) std::abort();
    return 0;
}
