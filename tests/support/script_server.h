// A throw-away server of the tests, run by one of the scripts/*-test-server.sh scripts in a
// directory of its own. Under ctest a fixture starts one for all tests and names its
// directory in an environment variable; a test program run by hand starts a private one in a
// temporary directory on first use and stops it at exit. The script writes DIR/status
// ("ready", or "absent" when no server is installed) and DIR/port.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

class ScriptServer {
  public:
    struct Kind {
        const char* dirVariable;  // the fixture's directory, when ctest started the server
        const char* script;       // under scripts/
        const char* socketName;   // in the server's directory
    };

    // "ready", "absent" (no server installed) or what went wrong.
    const std::string& Status() const { return status_; }
    std::string Socket() const { return dir_ + "/" + kind_.socketName; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    int Port() const { return port_; }

    bool Stop() { return Run("stop"); }
    bool Start() { return Run("start") && Read(); }

  protected:
    explicit ScriptServer(const Kind& kind) : kind_(kind) {
        if (const char* dir = std::getenv(kind.dirVariable); dir != nullptr && *dir) {
            dir_ = dir;
        } else {
            char tmpl[] = "/tmp/windrelle_server_XXXXXX";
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
    ~ScriptServer() {
        if (!owned_) return;
        Run("stop");
        Shell("rm -rf '" + dir_ + "'");
    }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

  private:
    static int Shell(const std::string& command) { return std::system(command.c_str()); }
    bool Run(const char* what) {
        return Shell(std::string("'") + WINDRELLE_SOURCE_DIR + "/scripts/" + kind_.script + "' " +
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

    Kind kind_;
    std::string dir_;
    std::string status_;
    int port_ = 0;
    bool owned_ = false;
};
