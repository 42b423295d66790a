// Starting the web console (console_start.h).
#include "app/web/console_start.h"

#include "app/operator_alerts.h"
#include "app/web/web_access.h"
#include "telephony/tel_drive.h"

namespace app::web {

// Returns the started console, or null when the config says the console is off, when a needed
// token cannot be generated, or when the server does not start; only the last two post an operator
// alert.
std::unique_ptr<WebConsole> StartWebConsole(telephony::TagTelDrive* drive,
                                            monitor::TagMonitor* monitor,
                                            ConsoleActions actions, ConsoleFacts facts,
                                            uint32_t intervalMs) {
    ConsoleConfig config = ReadConsoleConfig();
    if (!config.Enabled()) return nullptr;
    // A token is generated only when none is configured and the console listens on a loopback
    // address.
    if (config.accessToken.empty() && IsLoopbackAddress(config.address)) {
        const std::string error = GenerateConsoleToken(&config);
        if (!error.empty()) {
            PostOperatorAlert("Web console", error);
            return nullptr;
        }
    }
    if (drive != nullptr) {
        // Each line starts out marked not virtual, so a line whose GetCall returns null stays
        // false.
        facts.virtualLines.assign(static_cast<size_t>(drive->LineCount()), false);
        for (int i = 0; i < drive->LineCount(); ++i) {
            uint8_t kind = 0;
            // GetCall logs a line without a channel; every line of a built host has one.
            if (drive->GetCall(i, kind) != nullptr)
                facts.virtualLines[i] = kind == telephony::kCardVir;
        }
    }
    // The facts, with their virtual-line flags, and the actions are moved into the console.
    auto console = std::make_unique<WebConsole>(config, std::move(facts), std::move(actions));
    const std::string error = console->Start(monitor, intervalMs);
    if (!error.empty()) {
        PostOperatorAlert("Web console", error);
        return nullptr;
    }
    return console;
}

}  // namespace app::web
