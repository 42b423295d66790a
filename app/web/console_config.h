// The web console's run keys, read once at start:
//   WEB_ADDRESS  the address to listen on (default "127.0.0.1")
//   WEB_PORT     the port (default 2005; 0 any free port, the one taken is printed;
//                a negative port turns the console off)
//   WEB_TOKEN    the access token; required when WEB_ADDRESS is not a loopback address.
//                On loopback without one, a token is made at start (GenerateConsoleToken),
//                so another account of the machine cannot use the console either
//   WEB_ROOT     a directory to serve the page's files from instead of the copies built
//                into the program (empty: the built-in copies)
#pragma once

#include <string>

namespace app::web {

struct ConsoleConfig {
    static constexpr int kDefaultPort = 2005;

    std::string address = "127.0.0.1";
    int port = kDefaultPort;
    std::string accessToken;
    std::string root;
    bool tokenGenerated = false;  // accessToken was made at start, not configured
    std::string tokenFile;        // where a made token was written for the operator

    bool Enabled() const { return port >= 0; }
};

// The keys of the process's run configuration.
ConsoleConfig ReadConsoleConfig();

// Empty when the console may start with config; otherwise why not (an operator alert).
std::string ConsoleConfigError(const ConsoleConfig& config);

// On a loopback console without a configured token: makes one and writes it to
// "windrelle-web-token" (with the instance suffix) in the private runtime directory, a file
// only this user can read, for scripts and tools of the operator. Empty on success, else
// why not (the console then does not start).
std::string GenerateConsoleToken(ConsoleConfig* config);

}  // namespace app::web
