// Two windrelle systems on one Redis, each a process of its own with its own server name:
// a message sent by a line of one is received by a line of the other with its fields and
// order, an agent registered on one is taken exactly once by 20 competing lines of the
// other, a counter incremented by 10 lines on each ends exact, and an inter-line call is
// served across them. Then a system killed while holding a message (the message comes back
// after the lease, once) and Redis restarted under running lines (nothing acknowledged is
// lost, the failure is reported once). The test process is a server too: it reads and
// writes the shared state through a SharedCoord of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "coord/shared_coord.h"
#include "platform/clock.h"
#include "tests/coord/redis_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using coord::SharedCoord;
using coord::TagMsgFields;
using engine::TagVar;

constexpr uint32_t kStartMs = 90000;  // sanitizer builds on a busy machine

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// One running system in a temporary directory of its own.
class System {
  public:
    System(const std::string& serverName, const std::string& nameSpace, int lines,
           const std::string& extraCfg, const std::map<std::string, std::string>& scripts,
           const std::string& sections) {
        char tmpl[] = "/tmp/windrelle_redis_sys_XXXXXX";
        if (::mkdtemp(tmpl) != nullptr) dir_ = tmpl;
        std::ofstream(dir_ / "RoRurRun.cfg")
            << "VIR_LINES_NUM = " << lines << "\nLANGUAGE_TYPE = ENGLISH\nDISP_DELAY = 100\n"
            << "LOAD_DELAY = 5\nIS_WRITE_LOG = 1\nCOORD_REDIS = " << RedisServer::Get().Socket()
            << "\nCOORD_NAMESPACE = " << nameSpace << "\nSERVER_NAME = " << serverName << "\n"
            << extraCfg << sections;
        for (const auto& [name, text] : scripts)
            std::ofstream(dir_ / name) << text;
        const std::string out = (dir_ / "out.txt").string();
        const std::string err = (dir_ / "err.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Its own instance suffix: its lock file and events meet no other system's.
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("WINDRELLE_INSTANCE=", 0) != 0) env.emplace_back(*e);
        }
        env.push_back("WINDRELLE_INSTANCE=redis-" + serverName + "-" + std::to_string(::getpid()));
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(WINDRELLE_BINARY), nullptr};
        const int rc = posix_spawn(&pid_, WINDRELLE_BINARY, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
    }
    ~System() {
        Kill(SIGTERM);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    bool Running() const { return pid_ > 0; }
    void Kill(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        for (int i = 0; i < 300; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            platform::SleepMs(50);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::string Output(int line) const {
        return ReadAll(dir_ / ("_stdout" + std::to_string(line) + ".txt"));
    }
    std::string Err() const { return ReadAll(dir_ / "err.txt"); }
    std::string Out() const { return ReadAll(dir_ / "out.txt"); }
    // Waits until line's output holds text; false after timeoutMs.
    bool WaitFor(int line, const std::string& text, uint32_t timeoutMs = kStartMs) const {
        const uint32_t start = platform::TickCount();
        while (platform::TickCount() - start < timeoutMs) {
            if (Output(line).find(text) != std::string::npos) return true;
            platform::SleepMs(50);
        }
        return false;
    }
    std::string Describe() const {
        std::string all = "stderr:\n" + Err();
        for (int line = 0; line < 3; ++line)
            all += "line " + std::to_string(line) + ":\n" + Output(line);
        return all;
    }

  private:
    fs::path dir_;
    pid_t pid_ = -1;
};

class RedisSystems : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string& status = RedisServer::Get().Status();
        if (status == "absent") GTEST_SKIP() << "redis-server is not installed";
        ASSERT_EQ(status, "ready");
        ns_ = RedisServer::FreshNamespace("systems");
    }
    std::unique_ptr<SharedCoord> Observer(uint32_t leaseMs = 15000) {
        SharedCoord::Settings s;
        s.address = RedisServer::Get().Socket();
        s.nameSpace = ns_;
        s.serverName = "observer";
        s.leaseMs = leaseMs;
        s.waitMs = 3000;
        return std::make_unique<SharedCoord>(s);
    }
    std::string ns_;
};

const char* const kAlphaMain = R"(function twice(x, y)
{
result = 0
r = InterLineCall(7, 30, 1, result)
Print("call: " + r + " result " + result + " y " + y)
}
SetMsgField(0, 101)
SetMsgField(1, "one")
SendMsg(-1, 5, "first", 2)
SetMsgField(0, 102)
SetMsgField(1, "two")
SendMsg(-1, 5, "second", 2)
SetMsgField(0, 777)
r = AcdListSend("sales", 1)
Print("agent registered " + r)
twice(21, 0)
while(1)
{
Sleep(0.2)
}
)";

const char* const kBetaMain = R"(function twice(x, y)
{
y = x * 2
return(x + 1)
}
s = 0
t = 0
f = 0
n = 0
ok = 0
got = 0
while(1)
{
r = RecvMsg(-1, 5, s, t, f, n, ok)
if(r == 1)
{
g = GetMsgFieldVal(1)
Print("msg " + t + " " + f + " " + g + " n " + n + " from " + s)
}
InterLineServer(7)
Sleep(0.05)
}
)";

// Lines 1-10 of alpha add to the counter.
const char* const kAdder = R"(v = 0
i = 0
while(i < 50)
{
IncShareMem(-1, "counter", 1, v)
i = i + 1
}
Print("inc done")
while(1)
{
Sleep(0.5)
}
)";

// Lines 1-10 of beta add to the counter too; lines 1-20 of beta compete for the agent
// until the test says stop.
const char* const kWorker = R"(v = 0
i = 0
if(_lineNo <= 10)
{
while(i < 50)
{
IncShareMem(-1, "counter", 1, v)
i = i + 1
}
Print("inc done")
}
w = 0
stop = -1
while(stop < 0)
{
r = AcdListRecv(0, 777)
if(r > 0)
{
Print("took agent")
}
Sleep(0.02)
stop = GetShareMem(-1, "stop", w)
}
Print("worker end")
while(1)
{
Sleep(0.5)
}
)";

TEST_F(RedisSystems, TwoSystemsShareMessagesAgentsCountersAndCalls) {
    std::unique_ptr<SharedCoord> observer = Observer();
    TagVar key, value;
    key.SetText("counter");
    value.SetInt(0);
    ASSERT_EQ(observer->MemSet(key, value), 1);

    System beta("beta", ns_, 21, "", {{"b0.kvs", kBetaMain}, {"worker.kvs", kWorker}},
                "0 = b0.kvs\n1-20 = worker.kvs\n");
    System alpha("alpha", ns_, 11, "", {{"a0.kvs", kAlphaMain}, {"adder.kvs", kAdder}},
                 "0 = a0.kvs\n1-10 = adder.kvs\n");
    ASSERT_TRUE(alpha.Running() && beta.Running());

    // The messages cross with their fields and in order, from alpha's line 0.
    ASSERT_TRUE(beta.WaitFor(0, "msg second")) << beta.Describe() << alpha.Describe();
    const std::string received = beta.Output(0);
    EXPECT_NE(received.find("msg first 101 one n 2 from 0"), std::string::npos) << received;
    EXPECT_LT(received.find("msg first"), received.find("msg second"));
    // The inter-line call is served by beta's line 0.
    ASSERT_TRUE(alpha.WaitFor(0, "call: ")) << alpha.Describe() << beta.Describe();
    EXPECT_NE(alpha.Output(0).find("call: 1 result 22 y 42"), std::string::npos) << alpha.Output(0);

    // The agent: exactly one of beta's 20 lines takes it.
    ASSERT_TRUE(alpha.WaitFor(0, "agent registered 1")) << alpha.Describe();
    const uint32_t start = platform::TickCount();
    int takers = 0;
    while (platform::TickCount() - start < 60000 && takers == 0) {
        for (int line = 1; line <= 20; ++line)
            takers += CountOf(beta.Output(line), "took agent");
        platform::SleepMs(100);
    }
    platform::SleepMs(1500);  // the others keep trying meanwhile
    for (int line = 1; line <= 10; ++line) {
        ASSERT_TRUE(alpha.WaitFor(line, "inc done")) << alpha.Describe();
        ASSERT_TRUE(beta.WaitFor(line, "inc done")) << beta.Describe();
    }
    TagVar stop;
    stop.SetInt(1);
    TagVar stopKey;
    stopKey.SetText("stop");
    observer->MemSet(stopKey, stop);
    takers = 0;
    for (int line = 1; line <= 20; ++line) {
        ASSERT_TRUE(beta.WaitFor(line, "worker end")) << beta.Describe();
        takers += CountOf(beta.Output(line), "took agent");
    }
    EXPECT_EQ(takers, 1);
    EXPECT_EQ(observer->AcdNum("sales"), 0);

    // Standard output names the back-end, its state and the server.
    EXPECT_NE(alpha.Out().find("coord: redis " + RedisServer::Get().Socket() + " up, server alpha"),
              std::string::npos)
        << alpha.Out();

    // 10 lines on each system, 50 each.
    TagVar total;
    EXPECT_GE(observer->MemGet(key, total), 1);
    EXPECT_EQ(total.ToInt(), 1000);
}

const char* const kHolder = R"(s = 0
t = 0
f = 0
n = 0
ok = 0
r = 0
while(r == 0)
{
r = RecvMsg(-1, 8, s, t, f, n, ok)
Sleep(0.05)
}
Print("holding " + f)
while(1)
{
Sleep(0.5)
}
)";

TEST_F(RedisSystems, AMessageHeldByAKilledSystemComesBackAfterTheLeaseOnce) {
    std::unique_ptr<SharedCoord> observer = Observer(1000);
    System alpha("alpha", ns_, 1, "COORD_LEASE = 2\n", {{"hold.kvs", kHolder}}, "0 = hold.kvs\n");
    ASSERT_TRUE(alpha.Running());
    TagMsgFields m;
    m.count = 1;
    m.fields[0].SetInt(4242);
    ASSERT_EQ(observer->GlobalQueue(8, -1).Add(m), 1);
    ASSERT_TRUE(alpha.WaitFor(0, "holding 4242")) << alpha.Describe();
    EXPECT_EQ(observer->GlobalQueue(8, -1).Count(), 0);

    alpha.Kill(SIGKILL);
    const uint32_t killed = platform::TickCount();
    TagMsgFields got;
    bool back = false;
    while (!back && platform::TickCount() - killed < 20000) {
        back = observer->GlobalQueue(8, 0).PopFront(got);
        if (!back) platform::SleepMs(100);
    }
    ASSERT_TRUE(back);
    EXPECT_GE(platform::TickCount() - killed, 1000u);  // not before the lease could lapse
    EXPECT_EQ(got.fields[0].ToInt(), 4242);
    // Once: later looks give nothing more back.
    platform::SleepMs(2500);
    EXPECT_FALSE(observer->GlobalQueue(8, 0).PopFront(got));
}

const char* const kSender = R"(i = 0
while(i < 300)
{
i = i + 1
SetMsgField(0, i)
r = SendMsg(-1, 9, "seq", 1)
Print("sent " + i + " " + r)
Sleep(0.02)
}
Print("sender end")
while(1)
{
Sleep(0.5)
}
)";

const char* const kReceiver = R"(s = 0
t = 0
f = 0
n = 0
ok = 0
while(1)
{
r = RecvMsg(-1, 9, s, t, f, n, ok)
if(r == 1)
{
Print("recv " + f)
}
if(r != 1)
{
Sleep(0.02)
}
}
)";

// The numbers after word in the lines of text ("sent 5 1" gives 5 -> 1).
std::map<int, int> Numbers(const std::string& text, const std::string& word) {
    std::map<int, int> out;
    size_t at = 0;
    while ((at = text.find(word, at)) != std::string::npos) {
        at += word.size();
        int a = 0, b = 1;
        if (std::sscanf(text.c_str() + at, "%d %d", &a, &b) >= 1) out[a] = b;
    }
    return out;
}

TEST_F(RedisSystems, RedisRestartedUnderRunningLinesLosesNothingAcknowledged) {
    std::unique_ptr<SharedCoord> observer = Observer();
    System alpha("alpha", ns_, 2, "COORD_WAIT_MS = 200\n",
                 {{"send.kvs", kSender}, {"recv.kvs", kReceiver}}, "0 = send.kvs\n1 = recv.kvs\n");
    ASSERT_TRUE(alpha.Running());
    ASSERT_TRUE(alpha.WaitFor(0, "sent 40 ")) << alpha.Describe();
    ASSERT_TRUE(RedisServer::Get().Stop());
    platform::SleepMs(1500);
    ASSERT_TRUE(RedisServer::Get().Start());
    ASSERT_TRUE(alpha.WaitFor(0, "sender end", 60000)) << alpha.Describe();
    // The receiver drains the queue.
    const uint32_t start = platform::TickCount();
    while (observer->GlobalQueue(9, -1).Count() > 0 && platform::TickCount() - start < 30000)
        platform::SleepMs(100);
    platform::SleepMs(500);

    const std::map<int, int> sent = Numbers(alpha.Output(0), "sent ");
    const std::map<int, int> received = Numbers(alpha.Output(1), "recv ");
    ASSERT_EQ(sent.size(), 300u);
    int failed = 0;
    for (const auto& [i, r] : sent) {
        if (r == 0) {
            ++failed;  // refused while Redis was away: the documented failure
            continue;
        }
        EXPECT_EQ(received.count(i), 1u) << "acknowledged message " << i << " lost";
    }
    EXPECT_GT(failed, 0) << "Redis was away for longer than the wait time";
    const std::string err = alpha.Err();
    EXPECT_EQ(CountOf(err, "Redis unreachable"), 1) << err;
}

}  // namespace
