// Fixture for the network built-ins: a line's interpreter (so the socket
// table and the stop requests are real), built-ins made through the factory
// table with that instance, loopback helpers, and a check that every socket a
// test made through the built-ins is closed at its end.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "builtins/net_sockets.h"
#include "engine/tag_tel_basic.h"
#include "tests/builtins/builtin_fixture.h"

namespace builtins_test {

class NetTest : public BuiltinTest {
  protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        sockets_ = builtins::RegisteredSocketCount();
        engine::InstanceSetup setup;
        setup.lineNo = 3;
        line_ = std::make_unique<engine::TagTelBasic>(setup, engine::TagTelBasic::NoCompile{});
    }
    void TearDown() override {
        line_.reset();  // closes the line's TCP sockets
        EXPECT_EQ(builtins::RegisteredSocketCount(), sockets_) << "a socket was left open";
        BuiltinTest::TearDown();
    }

    int RunOn(std::string_view name, std::initializer_list<engine::TagVar*> args) {
        engine::BuiltinFactory factory = engine::FindBuiltinFactory(name);
        if (factory == nullptr) {
            ADD_FAILURE() << "no built-in " << name;
            return -999;
        }
        return factory(engine::BuiltinArgs(args.begin(), args.size()), line_.get())->Run();
    }

    // The local port of a socket.
    static int PortOf(int fd) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
        return ntohs(local.sin_port);
    }

    // A plain listening socket of the test on an ephemeral loopback port.
    static int TestListener(int backlog, int* port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ::listen(fd, backlog);
        *port = PortOf(fd);
        return fd;
    }

    // A test-side client connected to 127.0.0.1:port, or -1.
    static int TestConnect(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        remote.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Reads what arrives on fd until it closes or nothing comes for waitMs.
    static std::string ReadAvailable(int fd, int waitMs = 2000) {
        std::string out;
        char buffer[4096];
        for (int rounds = 0; rounds < 1000; ++rounds) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0) break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }

    std::unique_ptr<engine::TagTelBasic> line_;

  private:
    int sockets_ = 0;
};

}  // namespace builtins_test
