// Routes that the monitor layer's pages add to the operator's web console.
//
// The console's HTTP server lives in app/ (it owns the process: reload, exit, the
// configuration and the run log). Pages whose model sits in this layer (the script
// debugger) register their handlers here at start-up; the server looks them up after its
// own routes. The server has already checked the access token and, for a POST, the
// request's origin before a handler runs; a handler that changes state must be registered
// for POST only. Handlers run on the server's threads, never on a line's thread, and must
// not block longer than a look at the lines takes.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace monitor {

struct WebRequest {
    std::string method;                         // "GET" or "POST"
    std::string path;                           // without the query, e.g. "/api/debug/3/step"
    std::map<std::string, std::string> params;  // query and form parameters, decoded
    std::string body;                           // raw body of a POST
};

struct WebResponse {
    int status = 200;
    std::string contentType = "application/json; charset=utf-8";
    std::string body;  // UTF-8
};

using WebHandler = std::function<WebResponse(const WebRequest&)>;

struct WebRoute {
    std::string method;      // "GET" or "POST"
    std::string pathPrefix;  // matches a path equal to it or continuing with '/'
    WebHandler handler;
};

// Adds a route; routes added first match first. Thread-safe.
void AddWebRoute(WebRoute route);
// A copy of the routes added so far.
std::vector<WebRoute> WebRoutes();
// The route whose method equals method and whose prefix matches path; null when none.
const WebRoute* FindWebRoute(const std::vector<WebRoute>& routes, const std::string& method,
                             const std::string& path);

}  // namespace monitor
