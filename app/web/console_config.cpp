// The web console's run keys (console_config.h).
#include "app/web/console_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/web/web_access.h"
#include "base/run_cfg.h"
#include "platform/instance_name.h"

namespace app::web {

ConsoleConfig ReadConsoleConfig() {
    ConsoleConfig config;
    // WEB_ADDRESS set to an empty value also falls back to loopback, so the console is never
    // started on an empty address; WEB_TOKEN and WEB_ROOT default to empty.
    config.address = base::RunKeyText("WEB_ADDRESS", config.address);
    if (config.address.empty()) config.address = "127.0.0.1";
    config.port = base::RunKeyInt("WEB_PORT", ConsoleConfig::kDefaultPort);
    config.accessToken = base::RunKeyText("WEB_TOKEN", "");
    config.root = base::RunKeyText("WEB_ROOT", "");
    return config;
}

std::string ConsoleConfigError(const ConsoleConfig& config) {
    // The checks run in order and the first failing one is the answer: a port above 65535, then a
    // non-loopback address with no token, then any non-empty token shorter than 16 characters. A
    // negative port is not refused here; Enabled() treats it as off.
    if (config.port > 65535) return "WEB_PORT " + std::to_string(config.port) + " is not a port";
    if (!IsLoopbackAddress(config.address) && config.accessToken.empty()) {
        return "WEB_ADDRESS " + config.address +
               " is not a loopback address and WEB_TOKEN is empty: the web console is off";
    }
    if (!config.accessToken.empty() && config.accessToken.size() < 16) {
        return "WEB_TOKEN is shorter than 16 characters: the web console is off";
    }
    return std::string();
}

std::string GenerateConsoleToken(ConsoleConfig* config) {
    const std::string token = RandomToken();
    if (token.empty()) return "no random source for the access token";
    const std::string dir = platform::RuntimeDirectory();
    if (dir.empty()) return "no private runtime directory for the access token";
    const std::string path =
        dir + "/" + platform::SanitizeObjectName(platform::InstanceObjectName("windrelle-web-token"));
    ::unlink(path.c_str());  // a file left by an earlier run; never written through
    // With O_EXCL and O_NOFOLLOW the open fails if anything, a link included, is at the path after
    // the unlink, so the token only goes into a file this call created, readable by its owner
    // alone (0600).
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
    const std::string line = token + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written) return "cannot write " + path;
    // The config takes the token only after the whole line was written, so every failure above
    // leaves config unchanged.
    config->accessToken = token;
    config->tokenGenerated = true;
    config->tokenFile = path;
    return std::string();
}

}  // namespace app::web
