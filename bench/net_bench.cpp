// Network benchmarks: Http( GET round trips to a local server (one line, and
// 50 lines at once), building the full monitoring reply for 2000 lines, and
// the processor time of the monitoring server while 10 clients poll every
// 100 ms and 500 lines change a cell every second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/builtin_registry.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"
#include "monitor/line_monitor.h"
#include "monitor/remote_conn.h"
#include "monitor/remote_ctrl.h"

namespace {

// A small HTTP server: several threads accept on one socket and answer every
// request with a fixed 100-byte body.
class LocalServer {
  public:
    // Binding to loopback with port 0 lets the kernel choose a free port, which getsockname then
    // reads back. The backlog of 256 admits 50 clients connecting at once.
    LocalServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ::listen(fd_, 256);
        socklen_t len = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
        port_ = ntohs(local.sin_port);
        // Eight threads poll and accept on the same listening socket.
        for (int i = 0; i < 8; ++i) threads_.emplace_back([this] { Serve(); });
    }
    ~LocalServer() {
        // Each serving thread sees stop_ within its 100 ms poll time-out, so the joins finish.
        stop_ = true;
        for (auto& t : threads_) t.join();
        ::close(fd_);
    }
    int Port() const { return port_; }

  private:
    void Serve() {
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x');
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // With several threads woken for one connection, accept can fail in all but one; those
            // threads go back to polling.
            if (::poll(&p, 1, 100) <= 0) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string request;
            char buffer[4096];
            // Reads until the blank line that ends the headers, or until the peer closes or
            // errors. Then one answer is sent and the connection is closed.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    int fd_;
    int port_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Created on first use and shared by both BM_HttpGet registrations.
LocalServer& Server() {
    static LocalServer server;
    return server;
}

void BM_HttpGet(benchmark::State& state) {
    const std::string url = "http://127.0.0.1:" + std::to_string(Server().Port()) + "/x";
    engine::InstanceSetup setup;
    // Each benchmark thread gets its own line number.
    setup.lineNo = state.thread_index();
    engine::TagTelBasic line(setup, engine::TagTelBasic::NoCompile{});
    engine::TagVar method, target, body, type, respBody, respHead;
    method.SetText("GET");
    target.SetText(url.c_str());
    type.SetText("");
    engine::TagVar* args[] = {&method, &target, &body, &type, &respBody, &respHead};
    // Http( is looked up by name and given method, URL, request body, content type, and the
    // variables for the response body and head. Any Run result other than 100 is reported as
    // failure.
    auto op = engine::FindBuiltinFactory("Http(")(engine::BuiltinArgs(args, 6), &line);
    for (auto _ : state) {
        if (op->Run() != 100) state.SkipWithError("Http( failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpGet)->UseRealTime();
BENCHMARK(BM_HttpGet)->Threads(50)->UseRealTime();

// Every cell of 2000 lines changed: the replies that carry them all.
void BM_FullReply2000Lines(benchmark::State& state) {
    // 2000 lines times 8 cells gives 16000 cells set before timing.
    monitor::TagMonitor table(2000);
    for (int line = 0; line < 2000; ++line) {
        for (int cell = 0; cell < 8; ++cell)
            table.SetCellText("text of cell " + std::to_string(cell), line, cell);
    }
    std::string reply;
    for (auto _ : state) {
        // A new connection each iteration starts from the table as filled. BuildReply is called
        // again until nothing is left changed, and pages counts the replies that took.
        monitor::TagRemoteConn conn(2000, -1, &table, "127.0.0.1");
        int pages = 0;
        do {
            conn.BuildReply("summary", &reply);
            ++pages;
        } while (conn.ChangedCount() > 0);
        benchmark::DoNotOptimize(pages);
    }
}
BENCHMARK(BM_FullReply2000Lines)->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor seconds per wall second of the whole process (server, clients and
// the changing lines), reported as a counter.
void BM_ServerCpu10Clients500Lines(benchmark::State& state) {
    for (auto _ : state) {
        monitor::TagMonitor table(500);
        monitor::TagRemoteCtrl server(500, 0, 16, &table);
        // The server registers as the table's change listener, so cell changes reach it.
        table.SetCellChangeListener(&server);
        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        for (int i = 0; i < 10; ++i) {
            clients.emplace_back([&, i] {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in local{};
                local.sin_family = AF_INET;
                local.sin_addr.s_addr = htonl(0x7F000001 + 1 + i);  // one address each
                ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
                sockaddr_in remote{};
                remote.sin_family = AF_INET;
                remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                remote.sin_port = htons(static_cast<uint16_t>(server.BoundPort()));
                ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
                char buffer[65536];
                while (!stop) {
                    ::send(fd, "poll!", 5, MSG_NOSIGNAL);
                    ::usleep(100000);
                    // Drains every reply already waiting without blocking, then sends the next
                    // poll.
                    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                    }
                }
                ::close(fd);
            });
        }
        const double cpu0 = ProcessCpuSeconds();
        for (int second = 0; second < 5; ++second) {
            for (int step = 0; step < 10; ++step) {
                for (int line = step * 50; line < (step + 1) * 50; ++line)
                    table.SetCellText("tick " + std::to_string(second), line, 4);
                ::usleep(100000);
            }
        }
        // Divided by the 5 nominal seconds of the loop above, not by measured wall time.
        state.counters["cpu_per_second"] = (ProcessCpuSeconds() - cpu0) / 5.0;
        stop = true;
        for (auto& t : clients) t.join();
        // The listener is cleared before server, then table, go out of scope, so the table does
        // not keep a pointer to the destroyed server.
        table.SetCellChangeListener(nullptr);
    }
}
BENCHMARK(BM_ServerCpu10Clients500Lines)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
