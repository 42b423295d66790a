// The MariaDB server of the database tests. Under ctest a fixture starts one
// for all of them and names its directory in WINDRELLE_MARIADB_DIR; a test
// program run by hand starts a private one in a temporary directory on first
// use and stops it at exit. Tests that restart or stop the server run one at
// a time (ctest resource lock "mariadb").
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

class MariaDbServer {
  public:
    static MariaDbServer& Get() {
        static MariaDbServer server;
        return server;
    }
    // "ready", "absent" (no server installed) or what went wrong.
    const std::string& Status() const { return status_; }
    std::string Socket() const { return dir_ + "/socket"; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    int Port() const { return port_; }

    bool Stop() { return Run("stop"); }
    bool Start() { return Run("start") && Read(); }

  private:
    MariaDbServer() {
        if (const char* dir = std::getenv("WINDRELLE_MARIADB_DIR"); dir != nullptr && *dir) {
            dir_ = dir;
        } else {
            char tmpl[] = "/tmp/windrelle_mariadb_XXXXXX";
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
    ~MariaDbServer() {
        if (!owned_) return;
        Run("stop");
        Shell("rm -rf '" + dir_ + "'");
    }
    static int Shell(const std::string& command) { return std::system(command.c_str()); }
    bool Run(const char* what) {
        return Shell(std::string("'") + WINDRELLE_SOURCE_DIR + "/scripts/mariadb-test-server.sh' " +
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

// At the top of a test that needs the server: skips when no server is
// installed at all, fails when one is installed but did not start.
#define REQUIRE_MARIADB()                                                              \
    do {                                                                               \
        const std::string& status_ = MariaDbServer::Get().Status();                    \
        if (status_ == "absent") GTEST_SKIP() << "mariadbd is not installed";          \
        ASSERT_EQ(status_, "ready") << "the MariaDB test server did not start";       \
    } while (0)
