// The Redis server of the shared coordination tests. Under ctest a fixture starts one for
// all of them and names its directory in WINDRELLE_REDIS_DIR; a test program run by hand
// starts a private one in a temporary directory on first use and stops it at exit. Every
// test uses a namespace of its own; the tests run one at a time (ctest resource lock
// "redis") because one of them restarts the server.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

class RedisServer {
  public:
    static RedisServer& Get() {
        static RedisServer server;
        return server;
    }
    // "ready", "absent" (no server installed) or what went wrong.
    const std::string& Status() const { return status_; }
    std::string Socket() const { return dir_ + "/redis.sock"; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

    bool Stop() { return Run("stop"); }
    bool Start() { return Run("start") && Read(); }
    // A namespace no other test or run uses.
    static std::string FreshNamespace(const std::string& tag) {
        static int counter = 0;
        return "t" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" + tag;
    }

  private:
    RedisServer() {
        if (const char* dir = std::getenv("WINDRELLE_REDIS_DIR"); dir != nullptr && *dir) {
            dir_ = dir;
        } else {
            char tmpl[] = "/tmp/windrelle_redis_XXXXXX";
            if (::mkdtemp(tmpl) == nullptr) {
                status_ = "no temporary directory";
                return;
            }
            dir_ = tmpl;
            owned_ = true;
            Run("start");
        }
        Read();
    }
    ~RedisServer() {
        if (!owned_) return;
        Run("stop");
        Shell("rm -rf '" + dir_ + "'");
    }
    static int Shell(const std::string& command) { return std::system(command.c_str()); }
    bool Run(const char* what) {
        return Shell(std::string("'") + WINDRELLE_SOURCE_DIR + "/scripts/redis-test-server.sh' " +
                     what + " '" + dir_ + "' >/dev/null") == 0;
    }
    bool Read() {
        std::ifstream status(dir_ + "/status"), port(dir_ + "/port");
        status_ = "not started (no " + dir_ + "/status)";
        std::string s;
        if (status >> s) status_ = s;
        port >> port_;
        return status_ == "ready";
    }

    std::string dir_;
    std::string status_;
    int port_ = 0;
    bool owned_ = false;
};

// At the top of a test that needs the server: skips when no server is installed at all,
// fails when one is installed but did not start.
#define REQUIRE_REDIS()                                                              \
    do {                                                                             \
        const std::string& status_ = RedisServer::Get().Status();                    \
        if (status_ == "absent") GTEST_SKIP() << "redis-server is not installed";    \
        ASSERT_EQ(status_, "ready") << "the Redis test server did not start";       \
    } while (0)
