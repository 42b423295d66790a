// The web console's run keys (console_config.h).
#include "app/web/console_config.h"

#include "app/web/web_access.h"
#include "base/run_cfg.h"

namespace app::web {

ConsoleConfig ReadConsoleConfig() {
    ConsoleConfig config;
    config.address = base::RunKeyText("WEB_ADDRESS", config.address);
    if (config.address.empty()) config.address = "127.0.0.1";
    config.port = base::RunKeyInt("WEB_PORT", ConsoleConfig::kDefaultPort);
    config.accessToken = base::RunKeyText("WEB_TOKEN", "");
    config.root = base::RunKeyText("WEB_ROOT", "");
    return config;
}

std::string ConsoleConfigError(const ConsoleConfig& config) {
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

}  // namespace app::web
