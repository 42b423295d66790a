// The Redis server of the shared coordination tests. Under ctest a fixture starts one for
// all of them and names its directory in WINDRELLE_REDIS_DIR; a test program run by hand
// starts a private one in a temporary directory on first use and stops it at exit. Every
// test uses a namespace of its own; the tests run one at a time (ctest resource lock
// "redis") because one of them restarts the server.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/script_server.h"

class RedisServer : public ScriptServer {
  public:
    static RedisServer& Get() {
        static RedisServer server;
        return server;
    }
    // A namespace no other test or run uses.
    static std::string FreshNamespace(const std::string& tag) {
        static int counter = 0;
        return "t" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" + tag;
    }

  private:
    RedisServer() : ScriptServer({"WINDRELLE_REDIS_DIR", "redis-test-server.sh", "redis.sock"}) {}
};

// At the top of a test that needs the server: skips when no server is installed at all,
// fails when one is installed but did not start.
#define REQUIRE_REDIS()                                                              \
    do {                                                                             \
        const std::string& status_ = RedisServer::Get().Status();                    \
        if (status_ == "absent") GTEST_SKIP() << "redis-server is not installed";    \
        ASSERT_EQ(status_, "ready") << "the Redis test server did not start";       \
    } while (0)
