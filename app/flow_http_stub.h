// The stub HTTP server of a call-flow test: canned answers by request path, on a loopback
// port the test file names, for the script's Http( to reach. A path without an answer
// gets 404. Runs on a thread of its own from Start until the object goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/flow_file.h"

namespace app {

class FlowHttpStub {
  public:
    FlowHttpStub();
    ~FlowHttpStub();
    FlowHttpStub(const FlowHttpStub&) = delete;
    FlowHttpStub& operator=(const FlowHttpStub&) = delete;

    // Listens on every address:port of answers with the answers for it. false (and error)
    // when a port cannot be had.
    bool Start(const std::vector<FlowHttpAnswer>& answers, std::string& error);
    // Requests served ("GET /path"), in order.
    std::vector<std::string> Requests() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace app
