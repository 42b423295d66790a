// The UDP built-ins on loopback, and the network byte order pair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/builtins/net_fixture.h"

namespace builtins_test {
namespace {

using engine::TagVar;

// Every socket from Open is closed in TearDown, even when an assertion ends the test early.
class UdpBuiltins : public NetTest {
  protected:
    void TearDown() override {
        for (int fd : opened_)
            RunOn("UdpClose(", {&Int(fd)});
        NetTest::TearDown();
    }
    int Open() {
        // Only descriptors of 0 or more are kept for closing; a negative result is returned to the
        // test, which asserts on it.
        const int fd = RunOn("UdpOpen(", {&Int(0)});
        if (fd >= 0) opened_.push_back(fd);
        return fd;
    }
    std::vector<int> opened_;
};

TEST_F(UdpBuiltins, DatagramsGoBothWays) {
    const int a = Open();
    const int b = Open();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    int size = 0;
    socklen_t len = sizeof size;
    ::getsockopt(a, SOL_SOCKET, SO_RCVBUF, &size, &len);
    EXPECT_GE(size, 1048576);  // the kernel reports twice what was asked, within its limit

    // Nothing has been sent yet, so the socket reports nothing to read.
    EXPECT_EQ(RunOn("UdpTest(", {&Int(b)}), 0);
    // The bytes include zeros, to show that the data is not cut at a zero byte; the send returns
    // all 5.
    const std::string binary("\x01\x00\xff\x00z", 5);
    EXPECT_EQ(RunOn("UdpSend(", {&Int(a), &Text("127.0.0.1"), &Int(PortOf(b)), &Text(binary)}), 5);
    int ready = 0;
    // Polls up to 200 times with 5 ms pauses, about one second, for the datagram to arrive.
    for (int i = 0; i < 200 && ready == 0; ++i) {
        ready = RunOn("UdpTest(", {&Int(b)});
        if (ready == 0) ::usleep(5000);
    }
    EXPECT_EQ(ready, 1);
    TagVar& host = Null();
    TagVar& port = Null();
    TagVar& data = Null();
    // UdpRecv( fills the sender's host, the port and the data, and returns the length.
    EXPECT_EQ(RunOn("UdpRecv(", {&Int(b), &host, &port, &data}), 5);
    EXPECT_EQ(std::string(data.Bytes()), binary);
    EXPECT_EQ(host.ToText(), "127.0.0.1");
    EXPECT_EQ(port.ToInt(), PortOf(a));

    // The answer goes back to the sender's address.
    EXPECT_EQ(RunOn("UdpSend(", {&Int(b), &host, &port, &Text("pong")}), 4);
    TagVar& data2 = Null();
    // Null cells for host and port are accepted.
    EXPECT_EQ(RunOn("UdpRecv(", {&Int(a), &Null(), &Null(), &data2}), 4);
    EXPECT_EQ(data2.ToText(), "pong");
}

TEST_F(UdpBuiltins, ADatagramBeyondTheBufferIsAnErrorAndLost) {
    const int a = Open();
    const int b = Open();
    const std::string big(10241, 'x');
    // The oversized datagram is sent whole, with all 10241 bytes reported.
    EXPECT_EQ(RunOn("UdpSend(", {&Int(a), &Text("127.0.0.1"), &Int(PortOf(b)), &Text(big)}), 10241);
    const std::string fits(10240, 'y');
    EXPECT_EQ(RunOn("UdpSend(", {&Int(a), &Text("127.0.0.1"), &Int(PortOf(b)), &Text(fits)}), 10240);
    TagVar& data = Text("before");
    // Receiving the 10241-byte datagram fails with -1 and leaves the cell as it was. The next
    // receive gets the 10240-byte one, so the oversized datagram is gone rather than waiting in
    // the queue.
    EXPECT_EQ(RunOn("UdpRecv(", {&Int(b), &Null(), &Null(), &data}), -1);
    EXPECT_EQ(data.ToText(), "before");
    EXPECT_EQ(RunOn("UdpRecv(", {&Int(b), &Null(), &Null(), &data}), 10240);
}

TEST_F(UdpBuiltins, SendRefusesBadArguments) {
    const int a = Open();
    struct Case {
        TagVar* host;
        TagVar* data;
        int result;
    };
    // Empty or non-text data gives -100, a host that is not text gives -200, and an empty host
    // text gives -2.
    const std::vector<Case> cases = {
        {&Text("127.0.0.1"), &Text(""), -100},
        {&Text("127.0.0.1"), &Int(5), -100},
        {&Int(127), &Text("x"), -200},
        {&Text(""), &Text("x"), -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunOn("UdpSend(", {&Int(a), c.host, &Int(9), c.data}), c.result) << c.host->ToText();
}

TEST_F(UdpBuiltins, NetstrPacksAndUnpacksInNetworkOrder) {
    struct Pack {
        int value;
        int size;
        int result;
        std::string bytes;
    };
    // Values are written high byte first. Size 2 keeps only the low 16 bits, and size 3 is refused
    // with -1, leaving the out cell unchanged.
    const std::vector<Pack> packs = {
        {258, 2, 0, std::string("\x01\x02", 2)},
        {1, 4, 0, std::string("\0\0\0\x01", 4)},
        {0x12345678, 2, 0, std::string("\x56\x78", 2)},  // the low 16 bits
        {-1, 4, 0, std::string("\xff\xff\xff\xff", 4)},
        {1, 3, -1, "unchanged"},
    };
    for (const Pack& p : packs) {
        TagVar& out = Text("unchanged");
        EXPECT_EQ(RunOn("IntToNetstr(", {&Int(p.value), &Int(p.size), &out}), p.result) << p.value;
        EXPECT_EQ(std::string(out.Bytes()), p.bytes) << p.value;
    }

    struct Unpack {
        TagVar* src;
        int pos;
        int size;
        int result;
        int value;
    };
    // Two-byte values are read as signed, so ff fe gives -2 and 80 00 gives -32768. pos is a byte
    // offset into the text. A pos at the end or below zero gives -3, size 3 gives -2, and a source
    // that is not text gives -1; on every failure the out cell keeps 99.
    const std::vector<Unpack> unpacks = {
        {&Text(std::string("\xff\xfe", 2)), 0, 2, 0, -2},
        {&Text(std::string("\xff\xff", 2)), 0, 2, 0, -1},
        {&Text(std::string("\x80\x00", 2)), 0, 2, 0, -32768},
        {&Text(std::string("\x00\x01\x02\x03\x04", 5)), 1, 4, 0, 0x01020304},
        {&Text(std::string("\x80\0\0\0", 4)), 0, 4, 0, INT32_MIN},
        // The terminating zero may be read: "ab" at 1 gives 'b', 0.
        {&Text("ab"), 1, 2, 0, 0x6200},
        {&Text("ab"), 2, 2, -3, 99},
        {&Text("ab"), -1, 2, -3, 99},
        {&Text("ab"), 0, 3, -2, 99},
        {&Int(5), 0, 2, -1, 99},
    };
    for (const Unpack& u : unpacks) {
        TagVar& out = Int(99);
        EXPECT_EQ(RunOn("NetstrToInt(", {u.src, &Int(u.pos), &Int(u.size), &out}), u.result)
            << u.pos << "/" << u.size;
        EXPECT_EQ(out.ToInt(), u.value) << u.pos << "/" << u.size;
    }
}

}  // namespace
}  // namespace builtins_test
