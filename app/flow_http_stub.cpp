// The stub HTTP server of the call-flow tests, on cpp-httplib.
#include "app/flow_http_stub.h"

#include <httplib.h>

#include <map>
#include <mutex>
#include <thread>

namespace app {

struct FlowHttpStub::Impl {
    struct Listener {
        httplib::Server server;
        std::thread thread;
    };
    std::vector<std::unique_ptr<Listener>> listeners;
    mutable std::mutex mutex;
    std::vector<std::string> requests;
};

FlowHttpStub::FlowHttpStub() : impl_(std::make_unique<Impl>()) {}

FlowHttpStub::~FlowHttpStub() {
    for (auto& listener : impl_->listeners) listener->server.stop();
    for (auto& listener : impl_->listeners)
        if (listener->thread.joinable()) listener->thread.join();
}

bool FlowHttpStub::Start(const std::vector<FlowHttpAnswer>& answers, std::string& error) {
    std::map<int, std::vector<FlowHttpAnswer>> byPort;
    for (const FlowHttpAnswer& answer : answers) byPort[answer.port].push_back(answer);
    for (auto& [port, list] : byPort) {
        auto listener = std::make_unique<Impl::Listener>();
        Impl* impl = impl_.get();
        const std::vector<FlowHttpAnswer> canned = list;
        auto handler = [impl, canned](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard<std::mutex> lock(impl->mutex);
                impl->requests.push_back(request.method + " " + request.path);
            }
            for (const FlowHttpAnswer& answer : canned) {
                if (answer.path != request.path) continue;
                response.status = answer.status;
                response.set_content(answer.body, "text/plain");
                return;
            }
            response.status = 404;
            response.set_content("no canned answer for " + request.path, "text/plain");
        };
        listener->server.Get(".*", handler);
        listener->server.Post(".*", handler);
        if (!listener->server.bind_to_port("127.0.0.1", port)) {
            error = "the http stub cannot listen on 127.0.0.1:" + std::to_string(port);
            return false;
        }
        httplib::Server* server = &listener->server;
        listener->thread = std::thread([server] { server->listen_after_bind(); });
        impl_->listeners.push_back(std::move(listener));
    }
    return true;
}

std::vector<std::string> FlowHttpStub::Requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

}  // namespace app
