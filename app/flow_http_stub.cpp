// The stub HTTP server of the call-flow tests, on the console's HTTP server.
#include "app/flow_http_stub.h"

#include <map>
#include <mutex>

#include "app/web/http_server.h"

namespace app {
namespace {

// Answers by request path (the target without its query) from the canned list.
class CannedAnswers final : public web::HttpHandler {
  public:
    // Each handler keeps its own copy of the answers for one port. The mutex and the request log
    // are shared by every handler and belong to the stub's Impl.
    CannedAnswers(std::vector<FlowHttpAnswer> answers, std::mutex& mutex,
                  std::vector<std::string>& requests)
        : answers_(std::move(answers)), mutex_(mutex), requests_(requests) {}

    // Every request is admitted.
    bool Admit(const base::HttpRequest&, const std::string&, web::HttpReply*) override {
        return true;
    }

    void Handle(const base::HttpRequest& request, web::HttpReply* reply,
                std::unique_ptr<web::HttpStream>*) override {
        // The query is ignored: "/balance?id=3" is looked up as "/balance".
        const std::string path = request.target.substr(0, request.target.find('?'));
        {
            // The lock is needed because the servers run on their own threads while Requests() may
            // read the log.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request.method + " " + path);
        }
        reply->contentType = "text/plain";
        // The first answer with the same path wins, so later duplicates for that path are never
        // used.
        for (const FlowHttpAnswer& answer : answers_) {
            if (answer.path != path) continue;
            reply->status = answer.status;
            reply->body = answer.body;
            return;
        }
        reply->status = 404;
        reply->body = "no canned answer for " + path;
    }

  private:
    const std::vector<FlowHttpAnswer> answers_;
    std::mutex& mutex_;
    std::vector<std::string>& requests_;
};

}  // namespace

// Within each Listener, server is declared after handler, so it is destroyed first and never holds
// a dangling handler.
struct FlowHttpStub::Impl {
    struct Listener {
        std::unique_ptr<CannedAnswers> handler;
        std::unique_ptr<web::HttpServer> server;
    };
    std::vector<Listener> listeners;
    mutable std::mutex mutex;
    std::vector<std::string> requests;
};

FlowHttpStub::FlowHttpStub() : impl_(std::make_unique<Impl>()) {}

FlowHttpStub::~FlowHttpStub() {
    // Every server is stopped before Impl, with the handlers and log they use, is destroyed.
    for (auto& listener : impl_->listeners) listener.server->Stop();
}

bool FlowHttpStub::Start(const std::vector<FlowHttpAnswer>& answers, std::string& error) {
    // Answers are grouped by port, so each port gets one server that knows all of its paths. Ports
    // are started in ascending order.
    std::map<int, std::vector<FlowHttpAnswer>> byPort;
    for (const FlowHttpAnswer& answer : answers) byPort[answer.port].push_back(answer);
    for (auto& [port, list] : byPort) {
        Impl::Listener listener;
        listener.handler = std::make_unique<CannedAnswers>(list, impl_->mutex, impl_->requests);
        listener.server = std::make_unique<web::HttpServer>(web::HttpServerLimits{},
                                                            web::HttpFields{},
                                                            listener.handler.get());
        // If a port fails, the listeners already started stay running until the destructor stops
        // them.
        const std::string why = listener.server->Listen("127.0.0.1", port);
        if (!why.empty()) {
            error = "the http stub cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why;
            return false;
        }
        listener.server->Start();
        impl_->listeners.push_back(std::move(listener));
    }
    return true;
}

// Returns a copy taken under the lock, so the caller never sees the log while a server thread is
// adding to it.
std::vector<std::string> FlowHttpStub::Requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

}  // namespace app
