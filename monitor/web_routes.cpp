/*
 * Keeps a process-wide list of web routes behind a lock. AddWebRoute appends to it, and WebRoutes
 * returns a copy so that callers can match without holding the lock. FindWebRoute returns the
 * first route, in order of addition, whose method and path prefix fit.
 */
#include "monitor/web_routes.h"

#include <mutex>

namespace monitor {
namespace {

std::mutex& RoutesLock() {
    static std::mutex lock;
    return lock;
}

std::vector<WebRoute>& Routes() {
    static std::vector<WebRoute> routes;
    return routes;
}

}  // namespace

void AddWebRoute(WebRoute route) {
    std::lock_guard<std::mutex> hold(RoutesLock());
    Routes().push_back(std::move(route));
}

std::vector<WebRoute> WebRoutes() {
    std::lock_guard<std::mutex> hold(RoutesLock());
    return Routes();
}

const WebRoute* FindWebRoute(const std::vector<WebRoute>& routes, const std::string& method,
                             const std::string& path) {
    for (const WebRoute& route : routes) {
        if (route.method != method || path.compare(0, route.pathPrefix.size(), route.pathPrefix) != 0)
            continue;
        // A prefix matches only at a path segment boundary: "/api" takes "/api" and "/api/x" but
        // not "/apix".
        if (path.size() == route.pathPrefix.size() || path[route.pathPrefix.size()] == '/')
            return &route;
    }
    return nullptr;
}

}  // namespace monitor
