// The MariaDB server of the database tests. Under ctest a fixture starts one
// for all of them and names its directory in WINDRELLE_MARIADB_DIR; a test
// program run by hand starts a private one in a temporary directory on first
// use and stops it at exit. Tests that restart or stop the server run one at
// a time (ctest resource lock "mariadb").
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/script_server.h"

class MariaDbServer : public ScriptServer {
  public:
    static MariaDbServer& Get() {
        static MariaDbServer server;
        return server;
    }

  private:
    MariaDbServer() : ScriptServer({"WINDRELLE_MARIADB_DIR", "mariadb-test-server.sh", "socket"}) {}
};

// At the top of a test that needs the server: skips when no server is
// installed at all, fails when one is installed but did not start.
#define REQUIRE_MARIADB()                                                              \
    do {                                                                               \
        const std::string& status_ = MariaDbServer::Get().Status();                    \
        if (status_ == "absent") GTEST_SKIP() << "mariadbd is not installed";          \
        ASSERT_EQ(status_, "ready") << "the MariaDB test server did not start";       \
    } while (0)
