// The web console's routes: one table of small handlers. Adding a page or an API is one
// entry here and one function in console_routes.cpp (or a file of its own beside it).
//
// Every request has passed the checks of web_access.h before its handler runs, and a
// handler runs on the console server's thread: it answers from what it is given and never
// waits on a line.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "app/web/console_request.h"
#include "app/web/web_console.h"

namespace app::web {

class HttpServer;

// What a handler may use.
struct ConsoleContext {
    ConsoleModel& model;
    const ConsoleActions& actions;
    const ConsoleConfig& config;
    monitor::TagMonitor* monitor;
    const std::string& csrfToken;
    const HttpServer& server;
};

using ConsoleHandler = void (*)(ConsoleContext& context, const ConsoleRequest& request,
                                HttpReply* reply, std::unique_ptr<HttpStream>* stream);

struct ConsoleRoute {
    const char* method;  // "GET" (also answers HEAD) or "POST"
    const char* path;    // the whole path
    ConsoleHandler handler;
};

// The console's own routes.
std::span<const ConsoleRoute> ConsoleRoutes();
// The route for method and path; null when none.
const ConsoleRoute* FindConsoleRoute(const std::string& method, const std::string& path);

// What is not in the table: the pages of lower layers (monitor/web_routes.h), then the
// page's files, else 404.
void AnswerOtherPath(ConsoleContext& context, const ConsoleRequest& request, HttpReply* reply);

// The configuration file's text with the value of every key whose name holds PASSWORD,
// TOKEN or SECRET hidden, on commented-out lines too.
std::string MaskSecrets(const std::string& text);

}  // namespace app::web
